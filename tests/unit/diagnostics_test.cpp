// The error box as the user reads it, and the system error text in details.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "diag/fatal.h"
#include "filter/module_state.h"
#include "support/child_process.h"
#include "support/expected_texts.h"
#include "support/paths.h"
#include "test_environment.h"
#include "tools/common/import_patch.h"

namespace {

using support::ChildOutcome;
using support::RunChildCase;

// The checks shared by the box tests. The child's exit code comes first, because a child that
// ended some other way explains a missing box better than the box checks would.
void ExpectBox(const ChildOutcome& outcome, const std::string& caption, const std::string& text) {
    EXPECT_EQ(outcome.exit_code, 0u) << "FatalError ends the process with 0";
    // ASSERT returns from this helper only: without a box there is no caption or text to compare,
    // but the calling test carries on after it.
    ASSERT_TRUE(outcome.message.present);
    EXPECT_EQ(outcome.message.style, 0x2010u);
    EXPECT_EQ(outcome.message.caption, caption);
    EXPECT_EQ(outcome.message.text, text);
}

// The plug-in each case stands for: a module of a folder of its own, so that
// its log is that case's alone while cases run side by side.
struct StandIn {
    std::string plugin;  // its full path
    std::string log;
    std::string filter;  // the filter it would load beside it (the core is built for kelvra)
};

// Works out paths from the name and touches no file. The test and its child are separate processes
// and share no variables, so both must arrive at the same three paths from the name alone.
StandIn StandInFor(const std::string& name) {
    const std::string folder = support::WindowsPath(std::string(test_environment::kScratchDir) + "/Fatal_" + name);
    return {folder + "\\tandrel-probe.dll", folder + "\\tandrel-probe.log", folder + "\\kelvra.dll"};
}

// In the test, before the child runs.
StandIn PrepareStandIn(const std::string& name) {
    // The folder has to be there before the copy into it. Only the plug-in becomes a real file
    // here; the log and the filter are just paths at this point.
    support::FreshFolder("Fatal_" + name);
    const StandIn stand_in = StandInFor(name);
    support::CopyFileTo(test_environment::kNoEntryDll, stand_in.plugin);
    return stand_in;
}

// In the child.
void BecomeStandIn(const std::string& name) {
    support::EnterChildCase();
    // The box's caption and paths follow from own_module, so it must be a really loaded module
    // whose path lies in the case's folder. It is never freed, as the handle has to stay valid
    // until FatalError has used it. The load relies on PrepareStandIn having run in the test
    // first.
    tandrel::own_module = LoadLibraryA(StandInFor(name).plugin.c_str());
}

constexpr char kCaption[] = "tandrel-probe.dll";

CHILD_CASE(FatalWithoutDetail) {
    BecomeStandIn("WithoutDetail");
    // Nothing follows the call, not even LeaveChildCase: the process is expected to end inside it.
    tandrel::FatalError(2405);
}

CHILD_CASE(FatalWithDetail) {
    BecomeStandIn("WithDetail");
    // The escaped bytes stand unchanged in the expected text too, so a detail beyond plain ASCII
    // has to reach the box byte for byte.
    tandrel::FatalError(2286, "detail \x83\x65\x83\x58\x83\x67");
}

CHILD_CASE(FatalWithLongDetail) {
    BecomeStandIn("WithLongDetail");
    // 3000 bytes of detail are alone more than the 2047 that the box keeps. The temporary string
    // lives until the call's full expression ends, which is long enough for its pointer.
    tandrel::FatalError(2286, std::string(3000, 'x').c_str());
}

CHILD_CASE(FatalWithoutModulePath) {
    support::EnterChildCase();
    // No module can be loaded at such a low address, so asking the system for this handle's path
    // fails.
    tandrel::own_module = reinterpret_cast<HMODULE>(0x10);
    tandrel::FatalError(1888);
}

DWORD WINAPI FatalOnThisThread(void*) { tandrel::FatalError(1855); }

CHILD_CASE(FatalOnAnotherThread) {
    BecomeStandIn("OnAnotherThread");
    HANDLE thread = CreateThread(nullptr, 0, &FatalOnThisThread, nullptr, 0, nullptr);
    // Holds the main thread, so that the process can end only through the other one. The line
    // after it is reached only if the thread ended without taking the process along.
    WaitForSingleObject(thread, INFINITE);
    support::LeaveChildCase();
}

TEST(FatalError, WithoutDetailAsksTheUserToReportTheCode) {
    const StandIn stand_in = PrepareStandIn("WithoutDetail");
    // The footer names the plug-in for this code, while code 2286 in the next test names the
    // filter: the code decides which file the box is about.
    ExpectBox(RunChildCase("FatalWithoutDetail"), kCaption,
              support::UnexpectedErrorMessage(2405) + support::BoxFooter(stand_in.plugin, stand_in.log));
}

TEST(FatalError, WithDetailShowsItAfterTheCode) {
    const StandIn stand_in = PrepareStandIn("WithDetail");
    ExpectBox(RunChildCase("FatalWithDetail"), kCaption,
              support::ErrorWithDetailMessage(2286, "detail \x83\x65\x83\x58\x83\x67") +
                  support::BoxFooter(stand_in.filter, stand_in.log));
}

TEST(FatalError, LongTextIsCutAt2047BytesAndTheFileAndLogFollow) {
    const StandIn stand_in = PrepareStandIn("WithLongDetail");
    // The cut applies to the message alone. The footer is added whole after those 2047 bytes, so
    // the box's text is longer than that and still says where to look.
    const std::string full = support::ErrorWithDetailMessage(2286, std::string(3000, 'x'));
    ExpectBox(RunChildCase("FatalWithLongDetail"), kCaption,
              full.substr(0, 2047) + support::BoxFooter(stand_in.filter, stand_in.log));
}

TEST(FatalError, WithoutModulePathTheCaptionFallsBackAndTheFileIsUnknown) {
    const std::string unknown = support::Cp932("(不明)");
    ExpectBox(RunChildCase("FatalWithoutModulePath"), "Mervane_for_XXXX",
              support::UnexpectedErrorMessage(1888) + support::BoxFooter(unknown, unknown, false));
}

TEST(FatalError, EndsTheProcessFromAnyThread) {
    const StandIn stand_in = PrepareStandIn("OnAnotherThread");
    ExpectBox(RunChildCase("FatalOnAnotherThread"), kCaption,
              support::UnexpectedErrorMessage(1855) + support::BoxFooter(stand_in.plugin, stand_in.log));
}

// Two threads at once: one box, one block, and the process ends.
DWORD WINAPI FatalAtOnce(void* code) { tandrel::FatalError(static_cast<int32_t>(reinterpret_cast<intptr_t>(code))); }

CHILD_CASE(FatalOnTwoThreadsAtOnce) {
    BecomeStandIn("Twice");
    // The code travels in the thread's pointer argument, and FatalAtOnce turns it back into a
    // number. Different codes let the test tell which thread's box was shown.
    HANDLE threads[2] = {CreateThread(nullptr, 0, &FatalAtOnce, reinterpret_cast<void*>(1855), 0, nullptr),
                         CreateThread(nullptr, 0, &FatalAtOnce, reinterpret_cast<void*>(1878), 0, nullptr)};
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    support::LeaveChildCase();
}

TEST(FatalError, TwoThreadsAtOnceShowOneBoxAndAppendOneBlock) {
    const StandIn stand_in = PrepareStandIn("Twice");
    // Which thread comes first is up to the scheduler, so one run proves little; ten give the race
    // more chances to go wrong.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        // Blocks are appended, so a log left by the run before would make the count below 2 or
        // more. On the first run there is no log, and the failed delete does not matter.
        DeleteFileA(stand_in.log.c_str());
        const ChildOutcome outcome = RunChildCase("FatalOnTwoThreadsAtOnce");
        EXPECT_EQ(outcome.exit_code, 0u);
        ASSERT_TRUE(outcome.message.present);
        EXPECT_EQ(outcome.message.caption, kCaption);
        const std::string footer = support::BoxFooter(stand_in.plugin, stand_in.log);
        // Either thread may win, but the text has to be wholly one code's message: a mixture of
        // both matches neither.
        const bool first = outcome.message.text == support::UnexpectedErrorMessage(1855) + footer;
        const bool second = outcome.message.text == support::UnexpectedErrorMessage(1878) + footer;
        EXPECT_TRUE(first || second) << outcome.message.text;
        const std::string written = support::ReadTextFile(stand_in.log);
        std::size_t blocks = 0;
        // Each search starts one past the last match, so every heading is counted once and the
        // loop ends at npos.
        for (std::size_t at = written.find("== fatal error "); at != std::string::npos;
             at = written.find("== fatal error ", at + 1))
            ++blocks;
        EXPECT_EQ(blocks, 1u) << written;
        // The thread that shows the box must also be the one that writes the log: a box for 1878
        // beside a block for 1855 fails here.
        EXPECT_NE(written.find(first ? "code: 1855\r\n" : "code: 1878\r\n"), std::string::npos)
            << "the block is the box's\n" << written;
    }
}

// The system's own texts, one of them with an insert ("%1") that no
// argument fills.
TEST(SystemErrorTextOfTheSystem, IsTheSystemsTextWithItsInsertsAsWritten) {
    for (DWORD error : {DWORD{ERROR_BAD_EXE_FORMAT}, DWORD{ERROR_MOD_NOT_FOUND}}) {
        const std::string expected = support::SystemErrorForm(error);
        ASSERT_NE(expected.find('('), std::string::npos) << expected;
        // Without a system text the form holds only the number, such as "(193)" for
        // ERROR_BAD_EXE_FORMAT. The comparison below would then prove nothing about inserts, so
        // the test stops here.
        ASSERT_NE(expected.substr(expected.find('(')), "(" + std::to_string(error) + ")")
            << "the system here has no text for " << error;
        // Filled with question marks, so that a missing terminator shows up as trailing marks in
        // the comparison.
        std::string out(1024, '?');
        tandrel::SystemErrorText(error, &out[0], out.size());
        EXPECT_EQ(out.c_str(), expected) << "error " << error;
    }
}

// FormatMessageA made to answer with a chosen text, or with none.
const char* fake_system_text = nullptr;
// Keeps the two parts of the real function's contract that matter here: 0 means failure, and
// otherwise the result is the length without the terminator. lstrcpynA copies at most size - 1
// characters and always terminates.
DWORD WINAPI FakeFormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR buffer, DWORD size, va_list*) {
    if (fake_system_text == nullptr) return 0;
    lstrcpynA(buffer, fake_system_text, static_cast<int>(size));
    return lstrlenA(buffer);
}

// Swaps the FormatMessageA entry in the test program's own import table for the length of each
// test, so the code under test must be linked into this program for the fake to be reached. The
// swap holds for the whole process, which is why TearDown puts the old pointer back.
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
    // Returns the text up to its first terminator; the buffer size can be chosen, to test the cut.
    static std::string Text(DWORD error, std::size_t size = 1024) {
        std::string out(size, '?');
        tandrel::SystemErrorText(error, &out[0], size);
        return out.c_str();
    }
    void* original_ = nullptr;
};

// Only a whole carriage return and line feed pair at the very end goes, and only once: "Two
// lines." keeps the first of its two pairs, and a bare line feed stays. 126 is 7e in hexadecimal,
// hence the common prefix.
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
    // The decimal form is signed: 0x80004005 is 2147500037 unsigned, and less 2^32 that is
    // -2147467259.
    EXPECT_EQ(Text(0x80004005), "80004005(-2147467259)");
}

TEST_F(SystemErrorText, FitsTheCallersBuffer) {
    fake_system_text = "Module not found.\r\n";
    // Twelve bytes hold eleven characters and the terminator: eight digits, the parenthesis and
    // "Mo". The closing parenthesis is lost to the cut.
    EXPECT_EQ(Text(126, 12), "0000007e(Mo");
}

}  // namespace
