/*
 * Starts child processes with a time limit, and re-runs this test program for a single case that
 * ends its own process. RunChildCase hands the child a capture path through an environment
 * variable; in the child, EnterChildCase reads it and sends MessageBoxA there, and LeaveChildCase
 * turns the test's result into an exit code. The parent then gets both the exit code and the
 * captured message.
 */
#include "support/child_process.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/paths.h"
#include "tools/common/import_patch.h"

namespace support {

namespace {
constexpr char kCaptureVariable[] = "TANDREL_TEST_CAPTURE";
}

unsigned long RunProcess(const std::string& command_line, const std::string& output_path) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!output_path.empty()) {
        // The child can write to this file only if the handle is inheritable and CreateProcessA is
        // told to pass handles on, hence the TRUE here and the matching argument below.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        output = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION process{};
    // CreateProcessA takes a writable, null-terminated buffer, so the command is copied and its
    // terminator added by hand.
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                                        0, nullptr, nullptr, &startup, &process);
    // The child holds its own inherited handle by now. Closing ours before the start is checked
    // releases it on failure too.
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) return 0xFFFFFFFF;
    // A hang is a failure to report, not a reason to stall the whole run.
    if (WaitForSingleObject(process.hProcess, kChildTimeoutMs) == WAIT_TIMEOUT)
        TerminateProcess(process.hProcess, kChildHung);
    DWORD exit_code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exit_code;
}

ChildOutcome RunChildCase(const std::string& name) {
    const std::string folder = FreshFolder("child_" + name);
    const std::string capture = folder + "\\message.txt";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    // A child gets its environment when it starts, so the variable is set before RunProcess and
    // removed after it, which keeps it from processes started later.
    SetEnvironmentVariableA(kCaptureVariable, capture.c_str());
    ChildOutcome outcome;
    outcome.exit_code = RunProcess("\"" + std::string(self) + "\" --gtest_also_run_disabled_tests" +
                                   " --gtest_filter=Child.DISABLED_" + name);
    SetEnvironmentVariableA(kCaptureVariable, nullptr);
    outcome.message = tools::ReadCapturedMessage(capture);
    return outcome;
}

void EnterChildCase() {
    const char* capture = std::getenv(kCaptureVariable);
    if (capture == nullptr) ExitProcess(kChildFinished + 1);  // only ever run as a child
    tools::SetMessageCaptureFile(capture);
    tools::PatchImport(GetModuleHandleA(nullptr), "USER32.dll", "MessageBoxA",
                       reinterpret_cast<void*>(&tools::CaptureMessageBoxA));
}

void LeaveChildCase() {
    // Ending here bypasses gtest's own exit code: the parent sees 77 or 79 only when the case got
    // this far.
    ExitProcess(::testing::Test::HasFailure() ? kChildFinished + 2 : kChildFinished);
}

}  // namespace support
