#include "support/child_process.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/paths.h"
#include "test_environment.h"
#include "tools/common/import_patch.h"

namespace support {

namespace {

constexpr char kCaptureVariable[] = "TANDREL_TEST_CAPTURE";
// Kept back from the test's own time-out: time to end a hung child and say
// what it printed before ctest ends the test, and its children with it.
constexpr ULONGLONG kReportMarginMs = 30000;
constexpr std::size_t kShownBytes = 4000;

// When the running test began, or until one does the program's start.
// Written by the thread that runs the tests, as each starts; read by any
// thread that starts a child, which the atomic hands it to.
std::atomic<ULONGLONG> test_started{GetTickCount64()};

class TestStarts : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { test_started.store(GetTickCount64()); }
};

const bool kListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestStarts);
    return true;
}();

// How long a child may run: at most timeout_ms, and no longer than the test
// has left.
DWORD WaitAllowed(unsigned long timeout_ms, bool* test_time_up) {
    const ULONGLONG deadline = test_started.load() + test_environment::kTestTimeoutSeconds * 1000ull - kReportMarginMs;
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = now < deadline ? deadline - now : 0;
    *test_time_up = left < timeout_ms;
    return static_cast<DWORD>(*test_time_up ? left : timeout_ms);
}

// A job that ends every process in it once its last handle is closed: when
// the child is done, and when this program ends however it ends (killed by
// ctest's time-out too, which the system closes its handles for). Not
// inherited: a child holding it would keep itself alive.
HANDLE EndingJob() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::string Printed(const std::string& output_path) {
    if (output_path.empty()) return "";
    const std::string text = ReadTextFile(output_path);
    if (text.size() <= kShownBytes) return "; it printed:\n" + text;
    return "; it printed, last " + std::to_string(kShownBytes) + " bytes:\n" + text.substr(text.size() - kShownBytes);
}

}  // namespace

unsigned long RunProcess(const std::string& command_line, const std::string& output_path, unsigned long timeout_ms) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!output_path.empty()) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        output = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    HANDLE job = EndingJob();
    EXPECT_NE(job, nullptr) << "no job to end " << command_line << " with: error " << GetLastError();
    PROCESS_INFORMATION process{};
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    // Suspended until it is in the job, so that nothing it starts escapes it.
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) {
        if (job != nullptr) CloseHandle(job);
        return 0xFFFFFFFF;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        ADD_FAILURE() << "not in a job, it could outlive this program: " << command_line << ": error "
                      << GetLastError();
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    // A hang is a failure to report, not a reason to stall the whole run.
    bool test_time_up = false;
    const DWORD allowed = WaitAllowed(timeout_ms, &test_time_up);
    if (WaitForSingleObject(process.hProcess, allowed) == WAIT_TIMEOUT) {
        // With whatever it started: a hung host's children hold files too.
        if (job == nullptr || !TerminateJobObject(job, kChildHung)) TerminateProcess(process.hProcess, kChildHung);
        WaitForSingleObject(process.hProcess, 10000);
        ADD_FAILURE() << "ended after " << allowed / 1000.0 << " s"
                      << (test_time_up ? ", the test's time being up" : "") << ", still running: " << command_line
                      << Printed(output_path);
    }
    DWORD exit_code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Ends anything it left running.
    if (job != nullptr) CloseHandle(job);
    return exit_code;
}

ChildOutcome RunChildCase(const std::string& name, unsigned long timeout_ms) {
    const std::string folder = FreshFolder("child_" + name);
    const std::string capture = folder + "\\message.txt";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    SetEnvironmentVariableA(kCaptureVariable, capture.c_str());
    ChildOutcome outcome;
    const std::string output = folder + "\\output.txt";
    outcome.exit_code = RunProcess("\"" + std::string(self) + "\" --gtest_also_run_disabled_tests" +
                                       " --gtest_filter=Child.DISABLED_" + name,
                                   output, timeout_ms);
    SetEnvironmentVariableA(kCaptureVariable, nullptr);
    // Where its own failures show, as though it had printed them here.
    if (outcome.exit_code != kChildHung) std::fputs(ReadTextFile(output).c_str(), stdout);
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
