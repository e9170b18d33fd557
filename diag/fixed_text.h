#pragma once
// Text into a fixed buffer, cut at its end, always terminated. Needs neither
// the heap nor the C runtime, so that the log's blocks can be made while the
// process ends or while another thread may hold the heap's lock.
#include <cstddef>
#include <cstdint>

namespace tandrel {

class FixedText {
public:
    FixedText(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    // Goes on after what out holds.
    FixedText(char* out, std::size_t size, bool) : out_(out), size_(size) {
        while (length_ + 1 < size_ && out_[length_] != '\0') ++length_;
        out_[length_] = '\0';
    }

    // A cut never splits a two-byte character of code page 932, in which
    // the Japanese texts are: half of one would garble the next byte too.
    FixedText& Add(const char* text) {
        while (*text != '\0' && length_ + 1 < size_) {
            if (IsLeadByte(*text) && text[1] != '\0') {
                if (length_ + 2 >= size_) break;
                out_[length_++] = *text++;
            }
            out_[length_++] = *text++;
        }
        out_[length_] = '\0';
        return *this;
    }
    FixedText& Number(int64_t value) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do digits[count++] = static_cast<char>('0' + rest % 10);
        while ((rest /= 10) != 0);
        if (negative) Add("-");
        char text[24];
        for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        text[count] = '\0';
        return Add(text);
    }
    // value with decimals places, or "-" for none.
    FixedText& Fixed(double value, int decimals) {
        if (!(value >= 0) || value > 1e15) return Add("-");
        int64_t scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        const int64_t scaled = static_cast<int64_t>(value * scale + 0.5);
        Number(scaled / scale);
        if (decimals == 0) return *this;
        Add(".");
        char fraction[24];
        int64_t rest = scaled % scale;
        for (int i = decimals - 1; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
        fraction[decimals] = '\0';
        return Add(fraction);
    }
    FixedText& TwoDigits(int value) {
        const char text[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), '\0'};
        return Add(text);
    }
    FixedText& Line(const char* name, int64_t value) { return Add(name).Add(": ").Number(value).Add("\r\n"); }
    FixedText& Line(const char* name, const char* value) { return Add(name).Add(": ").Add(value).Add("\r\n"); }
    std::size_t length() const { return length_; }

private:
    static bool IsLeadByte(char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
    }

    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace tandrel
