/*
 * Converts text between UTF-8 and code page 932 by way of UTF-16, using the Windows conversion
 * calls, and checks whether bytes are valid code page 932.
 */
#include "support/japanese_text.h"

#include <windows.h>

namespace support {

namespace {

std::string Convert(const std::string& text, UINT from, UINT to, DWORD flags = 0) {
    if (text.empty()) return "";
    // Each conversion is called twice: with no buffer to learn the length, then to fill a string
    // of that size.
    const int wide_length = MultiByteToWideChar(from, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide_length == 0) return "<not convertible>";
    std::wstring wide(wide_length, L'\0');
    MultiByteToWideChar(from, flags, text.data(), static_cast<int>(text.size()), &wide[0], wide_length);
    const int length = WideCharToMultiByte(to, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string out(length, '\0');
    WideCharToMultiByte(to, 0, wide.data(), wide_length, &out[0], length, nullptr, nullptr);
    return out;
}

}  // namespace

std::string Cp932(const std::string& utf8) { return Convert(utf8, CP_UTF8, 932); }
std::string Utf8(const std::string& cp932) { return Convert(cp932, 932, CP_UTF8); }

bool IsCp932(const std::string& bytes) {
    // Empty text passes here because the call answers 0 for a zero length.
    return bytes.empty() ||
           MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

}  // namespace support
