// The error box as the user reads it, and the system error text in details.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "diag/fatal.h"
#include "front/module_state.h"
#include "support/child_process.h"
#include "support/expected_texts.h"
#include "tools/common/import_patch.h"

namespace {

using support::ChildOutcome;
using support::RunChildCase;

std::string OwnFileName() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(s.find_last_of('\\') + 1);
}

void ExpectBox(const ChildOutcome& outcome, const std::string& caption, const std::string& text) {
    EXPECT_EQ(outcome.exit_code, 0u) << "FatalError ends the process with 0";
    ASSERT_TRUE(outcome.message.present);
    EXPECT_EQ(outcome.message.style, 0x2010u);
    EXPECT_EQ(outcome.message.caption, caption);
    EXPECT_EQ(outcome.message.text, text);
}

CHILD_CASE(FatalWithoutDetail) {
    support::EnterChildCase();
    tandrel::own_module = GetModuleHandleA(nullptr);
    tandrel::FatalError(2405);
}

CHILD_CASE(FatalWithDetail) {
    support::EnterChildCase();
    tandrel::own_module = GetModuleHandleA(nullptr);
    tandrel::FatalError(2286, "detail \x83\x65\x83\x58\x83\x67");
}

CHILD_CASE(FatalWithLongDetail) {
    support::EnterChildCase();
    tandrel::own_module = GetModuleHandleA(nullptr);
    tandrel::FatalError(2286, std::string(3000, 'x').c_str());
}

CHILD_CASE(FatalWithoutModulePath) {
    support::EnterChildCase();
    tandrel::own_module = reinterpret_cast<HMODULE>(0x10);
    tandrel::FatalError(1888);
}

DWORD WINAPI FatalOnThisThread(void*) { tandrel::FatalError(1855); }

CHILD_CASE(FatalOnAnotherThread) {
    support::EnterChildCase();
    tandrel::own_module = GetModuleHandleA(nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &FatalOnThisThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    support::LeaveChildCase();
}

TEST(FatalError, WithoutDetailAsksTheUserToReportTheCode) {
    ExpectBox(RunChildCase("FatalWithoutDetail"), OwnFileName(), support::UnexpectedErrorMessage(2405));
}

TEST(FatalError, WithDetailShowsItAfterTheCode) {
    ExpectBox(RunChildCase("FatalWithDetail"), OwnFileName(),
              support::ErrorWithDetailMessage(2286, "detail \x83\x65\x83\x58\x83\x67"));
}

TEST(FatalError, LongTextIsCutAt2047Bytes) {
    const std::string full = support::ErrorWithDetailMessage(2286, std::string(3000, 'x'));
    ExpectBox(RunChildCase("FatalWithLongDetail"), OwnFileName(), full.substr(0, 2047));
}

TEST(FatalError, WithoutModulePathTheCaptionFallsBack) {
    ExpectBox(RunChildCase("FatalWithoutModulePath"), "Mervane_for_XXXX",
              support::UnexpectedErrorMessage(1888));
}

TEST(FatalError, EndsTheProcessFromAnyThread) {
    ExpectBox(RunChildCase("FatalOnAnotherThread"), OwnFileName(), support::UnexpectedErrorMessage(1855));
}

// The system's own texts, one of them with an insert ("%1") that no
// argument fills.
TEST(SystemErrorTextOfTheSystem, IsTheSystemsTextWithItsInsertsAsWritten) {
    for (DWORD error : {DWORD{ERROR_BAD_EXE_FORMAT}, DWORD{ERROR_MOD_NOT_FOUND}}) {
        const std::string expected = support::SystemErrorForm(error);
        ASSERT_NE(expected.find('('), std::string::npos) << expected;
        ASSERT_NE(expected.substr(expected.find('(')), "(" + std::to_string(error) + ")")
            << "the system here has no text for " << error;
        std::string out(1024, '?');
        tandrel::SystemErrorText(error, &out[0], out.size());
        EXPECT_EQ(out.c_str(), expected) << "error " << error;
    }
}

// FormatMessageA made to answer with a chosen text, or with none.
const char* fake_system_text = nullptr;
DWORD WINAPI FakeFormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR buffer, DWORD size, va_list*) {
    if (fake_system_text == nullptr) return 0;
    lstrcpynA(buffer, fake_system_text, static_cast<int>(size));
    return lstrlenA(buffer);
}

class SystemErrorText : public ::testing::Test {
protected:
    void SetUp() override {
        original_ = tools::PatchImport(GetModuleHandleA(nullptr), "KERNEL32.dll", "FormatMessageA",
                                       reinterpret_cast<void*>(&FakeFormatMessageA));
        ASSERT_NE(original_, nullptr);
    }
    void TearDown() override {
        tools::PatchImport(GetModuleHandleA(nullptr), "KERNEL32.dll", "FormatMessageA", original_);
    }
    static std::string Text(DWORD error, std::size_t size = 1024) {
        std::string out(size, '?');
        tandrel::SystemErrorText(error, &out[0], size);
        return out.c_str();
    }
    void* original_ = nullptr;
};

TEST_F(SystemErrorText, RemovesOneFinalCarriageReturnLineFeedOnly) {
    struct Case {
        const char* system_text;
        const char* expected;
    } cases[] = {
        {"Module not found.\r\n", "0000007e(Module not found.)"},
        {"Two lines.\r\n\r\n", "0000007e(Two lines.\r\n)"},
        {"Bare line feed.\n", "0000007e(Bare line feed.\n)"},
        {"\r\n", "0000007e()"},
        {"\n", "0000007e(\n)"},
        {"No break", "0000007e(No break)"},
    };
    for (const Case& c : cases) {
        fake_system_text = c.system_text;
        EXPECT_EQ(Text(126), c.expected) << "system text: " << c.system_text;
    }
}

TEST_F(SystemErrorText, WithoutSystemTextShowsTheCodeInDecimal) {
    fake_system_text = nullptr;
    EXPECT_EQ(Text(126), "0000007e(126)");
    EXPECT_EQ(Text(0x80004005), "80004005(-2147467259)");
}

TEST_F(SystemErrorText, FitsTheCallersBuffer) {
    fake_system_text = "Module not found.\r\n";
    EXPECT_EQ(Text(126, 12), "0000007e(Mo");
}

}  // namespace
