// The guides a package ships quote every error box as the box shows it: each
// fixed piece of each text, between its placeholders, from the box's own bytes.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/box_footer.h"
#include "diag/fatal_advice.h"
#include "diag/messages.h"
#include "support/paths.h"
#include "test_environment.h"

namespace {

std::string Utf8FromCodePage932(const std::string& bytes) {
    const int wide = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                         nullptr, 0);
    std::wstring text(wide, L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), &text[0], wide);
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(narrow, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &out[0], narrow, nullptr, nullptr);
    return out;
}

// The guide as one run of text, its line ends and indents dropped: a box line
// the guide wraps is found whole.
std::string Joined(const std::string& guide) {
    std::string text;
    for (std::size_t i = 0; i < guide.size(); ++i) {
        if (guide[i] == '\r' || guide[i] == '\n') {
            while (i + 1 < guide.size() && (guide[i + 1] == '\r' || guide[i + 1] == '\n' || guide[i + 1] == ' ')) ++i;
        } else {
            text += guide[i];
        }
    }
    return text;
}

// The pieces of a box text a reader must find: its lines, cut at every placeholder.
std::vector<std::string> FixedPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    const auto flush = [&] {
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
        if (!piece.empty()) pieces.push_back(piece);
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            flush();
        } else if (text[i] == '%' && i + 1 < text.size()) {
            flush();
            ++i;
        } else {
            piece += text[i];
        }
    }
    flush();
    return pieces;
}

struct Box {
    const char* name;
    const char* text;
};

const Box kBoxes[] = {
    {"unexpected error", tandrel::kUnexpectedErrorText}, {"error with detail", tandrel::kErrorWithDetailText},
    {"load failure (2286)", tandrel::kLoadFailureText},  {"copy differs (2384)", tandrel::kCopyDiffersText},
    {"other build (2406)", tandrel::kOtherBuildText},    {"file line", tandrel::kBoxFileText},
    {"log line", tandrel::kBoxLogText},                  {"log not written", tandrel::kBoxLogUnwrittenText},
};

TEST(ShippedGuides, QuoteEveryBoxAsItShows) {
    for (const char* guide_path : test_environment::kGuides) {
        SCOPED_TRACE(guide_path);
        const std::string guide = support::ReadTextFile(support::WindowsPath(guide_path));
        ASSERT_FALSE(guide.empty());
        const std::string joined = Joined(guide);
        for (const Box& box : kBoxes) {
            SCOPED_TRACE(box.name);
            const std::vector<std::string> pieces = FixedPieces(Utf8FromCodePage932(box.text));
            ASSERT_FALSE(pieces.empty());
            for (const std::string& piece : pieces)
                EXPECT_NE(joined.find(piece), std::string::npos) << "not in the guide: " << piece;
        }
        // Every code the plug-in explains in its log, in the form the box shows it.
        int count = 0;
        const tandrel::FatalAdvice* rows = tandrel::AdviceRows(&count);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            const std::string line =
                std::string("[ ") + tandrel::VERSION_TAG + " - " + std::to_string(rows[i].code) + " ]";
            EXPECT_NE(guide.find(line), std::string::npos) << "no " << line;
        }
    }
}

}  // namespace
