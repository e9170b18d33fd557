/*
 * Builds the texts tests compare messages with: each Japanese literal is converted from UTF-8 to
 * code page 932 first, then filled in printf style. Inserted names, paths and details go in byte
 * for byte, so they must already be in that code page. LoadFailureDetail takes its error part from
 * SystemErrorForm.
 */
#include "support/expected_texts.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace support {

// Converts by way of UTF-16, calling each function once for the size and once for the text. The
// length -1 makes the sizes include the terminator: one kana of 3 UTF-8 bytes needs 2 wide
// characters, then 3 bytes. The returned string stops at that terminator.
std::string Cp932(const char* utf8) {
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::vector<wchar_t> wide(wide_length);
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), wide_length);
    const int length = WideCharToMultiByte(932, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> narrow(length);
    WideCharToMultiByte(932, 0, wide.data(), -1, narrow.data(), length, nullptr, nullptr);
    return std::string(narrow.data());
}

namespace {

std::string Format(const std::string& format, ...) {
    // A longer result is cut to 8191 bytes and its terminator. Formats arrive already converted,
    // which leaves their % signs intact, since second bytes in code page 932 start at 0x40, above
    // '%'.
    char text[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format.c_str(), args);
    va_end(args);
    return text;
}

}  // namespace

std::string UnexpectedErrorMessage(int code) {
    return Format(Cp932("想定外のエラーを検出しました。\n処理を続行できないので強制終了します。\n\n"
                        "[ %s - %d ] ← この数字を作者に知らせてください。\n\n"),
                  "004", code);
}

std::string ErrorWithDetailMessage(int code, const std::string& detail) {
    return Format(Cp932("エラーを検出しました。\n処理を続行できないので強制終了します。\n\n[ %s - %d ] %s\n\n"),
                  "004", code, detail.c_str());
}

std::string BoxFooter(const std::string& file, const std::string& log, bool log_written) {
    // Both formats take the file and then the log, so the same arguments fit whichever is chosen.
    return Format(Cp932(log_written ? "対象のファイル = %s\n説明と対処法のログ = %s\n"
                                    : "対象のファイル = %s\n説明と対処法のログ = %s (書き込めませんでした)\n"),
                  file.c_str(), log.c_str());
}

std::string LoadFailureDetail(const std::string& name, const std::string& path, unsigned error) {
    return Format(Cp932("フィルタ本体のDLLを読込めません。\n対象のDLLのファイル名 = %s\n"
                        "対象のDLLのフルパス = %s\nエラーコード = %s"),
                  name.c_str(), path.c_str(), SystemErrorForm(error).c_str());
}

std::string CopyDiffersDetail(const std::string& target_path, const std::string& copy_path,
                              const std::string& target, int workers) {
    // The target's name is used twice near the end: kelvra with 4 workers gives kelvra-2.dll and
    // tandrel-kelvra-x4-copies.exe.
    return Format(Cp932("番号付きのコピーがフィルタ本体のDLLと同じファイルではありません。\n"
                        "フィルタを更新した後に古いコピーが残っている可能性があります。\n"
                        "フィルタ本体のDLLのフルパス = %s\n番号付きのコピーのフルパス = %s\n"
                        "番号付きのコピー(%s-2.dll など)をすべて削除してから、"
                        "tandrel-%s-x%d-copies.exe をもう一度実行してください。"),
                  target_path.c_str(), copy_path.c_str(), target.c_str(), target.c_str(), workers);
}

std::string OtherBuildDetail(const std::string& other_build_path, const std::string& target_path) {
    return Format(Cp932("同じフィルタ本体のDLLを使う別のプラグインが、すでに読込まれています。\n"
                        "別のプラグインのフルパス = %s\nフィルタ本体のDLLのフルパス = %s\n"
                        "1つのフィルタに同時に使えるプラグインは1つだけです。"
                        "使わない方のプラグインをフォルダから移してください。"),
                  other_build_path.c_str(), target_path.c_str());
}

std::string SystemErrorForm(unsigned error) {
    char text[1024] = {};
    // Without IGNORE_INSERTS a system text containing %1 would look for arguments that are not
    // passed. If the system has no text for the code, the decimal value stands in: 0x20000001
    // gives 20000001(536870913).
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                       text, sizeof text - 1, nullptr) == 0)
        return Format("%08x(%d)", error, static_cast<int>(error));
    std::string system_text = text;
    // The size is tested first because size() - 2 would wrap around on a shorter text. Only one
    // final CR LF is removed.
    if (system_text.size() >= 2 && system_text.compare(system_text.size() - 2, 2, "\r\n") == 0)
        system_text.resize(system_text.size() - 2);
    return Format("%08x(%s)", error, system_text.c_str());
}

}  // namespace support
