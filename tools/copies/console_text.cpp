#include "tools/copies/console_text.h"

#include <windows.h>

#include <cstdio>

namespace copies {

namespace {

tandrel::Language language = tandrel::Language::English;

std::wstring Wide(const std::string& bytes, UINT code_page) {
    if (bytes.empty()) return L"";
    const int length = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], length);
    return wide;
}

std::wstring Filled(const std::wstring& text, const std::vector<std::wstring>& args) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'{' && i + 2 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9' &&
            text[i + 2] == L'}') {
            const std::size_t index = text[i + 1] - L'1';
            if (index < args.size()) out += args[index];
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::wstring Text(Say id, const std::vector<std::string>& ansi_args) {
    const UINT code_page = language == tandrel::Language::Japanese ? 932 : CP_ACP;
    std::vector<std::wstring> args;
    for (const std::string& arg : ansi_args) args.push_back(Wide(arg, CP_ACP));
    return Filled(Wide(CopyText(language, id), code_page), args);
}

void Write(const std::wstring& line) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    std::fflush(stdout);
    if (GetConsoleMode(output, &mode)) {
        DWORD written = 0;
        WriteConsoleW(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    const UINT console = GetConsoleOutputCP();
    const UINT code_page = language == tandrel::Language::Japanese ? 932 : console != 0 ? console : GetACP();
    const int length =
        WideCharToMultiByte(code_page, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(length, '\0');
    WideCharToMultiByte(code_page, 0, line.data(), static_cast<int>(line.size()), &bytes[0], length, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void ChooseToolLanguage(tandrel::Language chosen) { language = chosen; }
tandrel::Language ToolLanguage() { return language; }

std::wstring Line(Say id, const std::vector<std::string>& ansi_args) { return Text(id, ansi_args); }

void PrintLine(Say id, const std::vector<std::string>& ansi_args) { Write(Text(id, ansi_args) + L"\n"); }

void PrintNotReady(Say id, const std::vector<std::string>& ansi_args) {
    const std::wstring why = Text(id, ansi_args);
    const std::wstring line = Filled(Wide(CopyText(language, Say::NotReady), language == tandrel::Language::Japanese ? 932 : CP_ACP), {why});
    Write(line + L"\n");
}

}  // namespace copies
