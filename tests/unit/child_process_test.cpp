// The children a test starts: one that hangs is ended, with all it started,
// and its test fails with what it printed; one left running by a program
// that was itself ended (as ctest's time-out ends a test) ends with it.
#include <windows.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/paths.h"
#include "test_environment.h"

namespace {

constexpr char kPrinted[] = "frame 7 of 8, then waits for good";

CHILD_CASE(PrintsAndHangs) {
    support::EnterChildCase();
    std::printf("%s\n", kPrinted);
    std::fflush(stdout);
    Sleep(INFINITE);
}

TEST(ChildProcesses, OneThatHangsIsEndedAndItsTestFailsWithWhatItPrinted) {
    static support::ChildOutcome outcome;
    const DWORD started = GetTickCount();
    EXPECT_NONFATAL_FAILURE(outcome = support::RunChildCase("PrintsAndHangs", 2000), kPrinted);
    EXPECT_EQ(outcome.exit_code, support::kChildHung);
    EXPECT_LT(GetTickCount() - started, 60000u) << "ended long after its time-out";
}

// A file no other process may open while its holder lives.
std::string HeldFile() {
    return support::WindowsPath(std::string(test_environment::kScratchDir) + "/child_held_file.bin");
}

HANDLE OpenAlone(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

CHILD_CASE(HoldsAFileAndHangs) {
    support::EnterChildCase();
    if (OpenAlone(HeldFile(), CREATE_ALWAYS) == INVALID_HANDLE_VALUE) ExitProcess(support::kChildFinished + 3);
    Sleep(INFINITE);
}

// Starts the one above and, once it holds its file, ends at once, with no
// handler and no destructor run, as a program its time-out kills.
CHILD_CASE(StartsAHangingChildAndIsEnded) {
    support::EnterChildCase();
    DeleteFileA(HeldFile().c_str());
    std::thread([] { support::RunChildCase("HoldsAFileAndHangs"); }).detach();
    for (int tries = 0; tries < 600; ++tries) {
        Sleep(50);
        HANDLE file = OpenAlone(HeldFile(), OPEN_EXISTING);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);  // there, but not held yet
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            TerminateProcess(GetCurrentProcess(), support::kChildFinished + 4);
        }
    }
    ExitProcess(support::kChildFinished + 5);  // it never held it
}

TEST(ChildProcesses, OnesLeftRunningByAProgramThatWasEndedEndWithIt) {
    const support::ChildOutcome outcome = support::RunChildCase("StartsAHangingChildAndIsEnded");
    ASSERT_EQ(outcome.exit_code, support::kChildFinished + 4) << "the grandchild never held its file";
    // What the next run would need is free once the system has ended it.
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int tries = 0; tries < 100 && file == INVALID_HANDLE_VALUE; ++tries) {
        if (tries > 0) Sleep(100);
        file = OpenAlone(HeldFile(), OPEN_EXISTING);
        error = GetLastError();
    }
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "still held by the hung child: error " << error;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace
