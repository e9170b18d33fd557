#include "message_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tools {

namespace {

std::string capture_path;

// Hex keeps each field on one line whatever it contains: "A\n" becomes "410a".
std::string Hex(const char* s) {
    std::string out;
    if (s == nullptr) return "null";
    for (; *s; ++s) {
        char byte[3];
        // Without the cast a byte such as 0xe9 would be sign-extended to ffffffe9 and cut to "ff".
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*s));
        out += byte;
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

}  // namespace

void SetMessageCaptureFile(const std::string& path) { capture_path = path; }

int WINAPI CaptureMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    std::string record = "style=0x";
    char number[16];
    std::snprintf(number, sizeof number, "%08x", style);
    record += number;
    record += "\ncaption=" + Hex(caption) + "\ntext=" + Hex(text) + "\n";
    // CREATE_ALWAYS replaces an earlier record, so the file holds the latest message only.
    HANDLE file = CreateFileA(capture_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
        CloseHandle(file);
    }
    return IDOK;
}

CapturedMessage ReadCapturedMessage(const std::string& path) {
    CapturedMessage message;
    std::ifstream file(path, std::ios::binary);
    if (!file) return message;
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        // Base 0 lets strtoul accept the 0x prefix.
        if (key == "style") message.style = std::strtoul(value.c_str(), nullptr, 0);
        else if (key == "caption") message.caption = Unhex(value);
        else if (key == "text") message.text = Unhex(value);
    }
    // Depends on the file having opened, not on which keys it held.
    message.present = true;
    return message;
}

}  // namespace tools
