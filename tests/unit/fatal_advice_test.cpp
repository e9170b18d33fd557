// Every fatal code has its row: the file it is about and what to do, in the
// log's block and in the user's guide, in the same order as the codes.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "diag/fatal.h"
#include "diag/fatal_advice.h"
#include "diag/fatal_log.h"
#include "support/paths.h"
#include "test_environment.h"

namespace {

using namespace tandrel;

std::string SourceFile(const std::string& name) {
    return support::ReadTextFile(support::WindowsPath(std::string(test_environment::kSourceDir) + "/" + name));
}

// The codes the plug-in can end with, as diag/fatal.h lists them.
std::vector<int> DeclaredCodes() {
    const std::string header = SourceFile("diag/fatal.h");
    std::vector<int> codes;
    // An entry counts only when written with single spaces round the equals sign and a comma after
    // the number, so a new code has to be declared in that form.
    const std::regex code("FATAL_[A-Z0-9_]+ = ([0-9]+),");
    for (std::sregex_iterator it(header.begin(), header.end(), code), end; it != end; ++it)
        codes.push_back(std::stoi((*it)[1]));
    // Sorted because the guide test compares this list with the guide's rows position by position.
    std::sort(codes.begin(), codes.end());
    return codes;
}

TEST(FatalAdvice, EveryCodeHasARowOfItsOwn) {
    const std::vector<int> codes = DeclaredCodes();
    // Without this floor a pattern that matched nothing would leave the loop below with no codes
    // to check.
    ASSERT_GT(codes.size(), 10u) << "diag/fatal.h no longer lists its codes so";
    int count = 0;
    const FatalAdvice* rows = AdviceRows(&count);
    std::set<int> with_rows;
    for (int i = 0; i < count; ++i) EXPECT_TRUE(with_rows.insert(rows[i].code).second) << "two rows for " << rows[i].code;
    for (int code : codes) {
        EXPECT_EQ(with_rows.count(code), 1u) << code << " has no row";
        EXPECT_EQ(AdviceFor(code).code, code) << code;
    }
    // Each declared code has been looked up by now, so a larger count can only come from a row
    // nobody declared.
    EXPECT_EQ(with_rows.size(), codes.size()) << "a row for a code that is not declared";
}

TEST(FatalAdvice, EveryBlockHasItsNamesGivenAndEndsWithABlankLine) {
    int count = 0;
    const FatalAdvice* rows = AdviceRows(&count);
    for (int i = 0; i < count; ++i) {
        char block[8192];
        const std::size_t length =
            FormatFatalBlock(rows[i].code, "C:\\Host\\Plugins\\kelvra-2.dll", ERROR_MOD_NOT_FOUND, block, sizeof block);
        const std::string text(block, length);
        EXPECT_EQ(text.find('{'), std::string::npos) << text;
        EXPECT_NE(text.find("\r\ncode: " + std::to_string(rows[i].code) + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nfile: C:\\Host\\Plugins\\kelvra-2.dll\r\n"), std::string::npos) << text;
        // Both sides are booleans: the dash has to be missing exactly when the row says it wants
        // the system's reason.
        EXPECT_EQ(text.find("system's reason: -\r\n") == std::string::npos, rows[i].system_reason) << text;
        EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n") << text;
    }
    // A failure that set no error gives no reason.
    char block[8192];
    // The call fills the block before the string's constructor reads from it, so passing the
    // buffer and the returned length together is sound.
    const std::string text(block, FormatFatalBlock(FATAL_BATCH_WAIT, nullptr, ERROR_SUCCESS, block, sizeof block));
    EXPECT_NE(text.find("\r\nsystem's reason: -\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nfile: unknown\r\n"), std::string::npos) << text;
}

TEST(FatalAdvice, TheGuideHasARowForEveryCodeInOrderWithTheBoxsText) {
    const std::string guide = SourceFile("GUIDE.md");
    ASSERT_FALSE(guide.empty());
    std::vector<int> rows;
    // A match starts at the newline before its row and stops short of the next one, so rows that
    // follow each other directly are all found.
    const std::regex row("\n\\| ([0-9]{4}) \\| ([^\n]*)");
    for (std::sregex_iterator it(guide.begin(), guide.end(), row), end; it != end; ++it) {
        const int code = std::stoi((*it)[1]);
        rows.push_back(code);
        const std::string text = (*it)[2];
        EXPECT_NE(text.find("[ 004 - " + std::to_string(code) + " ]"), std::string::npos)
            << code << "'s row shows no box text:\n" << text;
    }
    // The declared list is ascending, so one comparison catches a missing row, a doubled row and a
    // row out of place.
    EXPECT_EQ(rows, DeclaredCodes()) << "one row a code, in numeric order";
}

}  // namespace
