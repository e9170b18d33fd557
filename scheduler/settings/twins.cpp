#include "scheduler/settings/twins.h"

#include <windows.h>

namespace tandrel {

namespace {

constexpr char kUtf8Mark[] = "\xef\xbb\xbf";

// Bytes of the UTF-8 character starting at text[at], 0 if none starts there.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                               : lead >= 0xf0 && lead < 0xf5                  ? 4
                                                                              : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
    return length;
}

bool IsUtf8(const std::string& text) {
    bool beyond_ascii = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) return false;
        beyond_ascii = beyond_ascii || length > 1;
        at += length;
    }
    return beyond_ascii;
}

// The ASCII twin of a UTF-16 character, or 0 if it has none.
char Twin(unsigned value) {
    if (value == 0x3000) return ' ';
    if (value >= 0xff01 && value <= 0xff5e) return static_cast<char>(value - 0xff01 + 0x21);
    return 0;
}

std::string FromUtf8(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        char twin = 0;
        if (length == 3) {
            const unsigned value = (static_cast<unsigned char>(text[at]) & 0x0f) << 12 |
                                   (static_cast<unsigned char>(text[at + 1]) & 0x3f) << 6 |
                                   (static_cast<unsigned char>(text[at + 2]) & 0x3f);
            twin = Twin(value);
        }
        if (twin != 0) out += twin;
        else out.append(text, at, length == 0 ? 1 : length);  // a stray byte stays as it was
        at += length == 0 ? 1 : length;
    }
    return out;
}

bool Cp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

std::string FromCp932(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (!Cp932Lead(static_cast<unsigned char>(text[at])) || at + 1 >= text.size()) {
            out += text[at++];
            continue;
        }
        // The system's own table, whatever the ANSI code page of this machine.
        wchar_t wide = 0;
        const int made = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, &text[at], 2, &wide, 1);
        const char twin = made == 1 ? Twin(wide) : 0;
        if (twin != 0) out += twin;
        else out.append(text, at, 2);
        at += 2;
    }
    return out;
}

}  // namespace

std::string AsciiTwins(const std::string& bytes) {
    if (bytes.compare(0, 3, kUtf8Mark) == 0) return FromUtf8(bytes.substr(3));
    return IsUtf8(bytes) ? FromUtf8(bytes) : FromCp932(bytes);
}

}  // namespace tandrel
