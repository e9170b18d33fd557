// A reference host that hangs, run by a test program that its time-out
// ends: the host ends with the program, and the next run of the session in
// the same folder is unaffected. Run in this order by
// tests/check_hung_host.cmake, which ends the first as ctest would.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::HostRun;
using support::Scenario;

constexpr char kFolder[] = "HungHost";
constexpr char kPlugin[] = "tandrel-kelvra-x2.auf";

Scenario Session(const std::string& config) {
    Scenario scenario(kFolder);
    scenario.AddPlugin("kelvra", 2);
    scenario.AddTarget("kelvra", 2);
    scenario.Configure(config);
    return scenario;
}

// Its second frame never returns: the host waits in it for good.
CHILD_CASE(HostThatHangs) {
    support::EnterChildCase();
    const Scenario scenario = Session("stall_frame=1\n");
    scenario.Run(kPlugin, {"--frames", "8", "getft", "init", "proc=0", "proc=1", "exit"});
    support::LeaveChildCase();
}

// Had the host outlived the program, its folder would still hold the
// modules it loaded.
CHILD_CASE(HungHostsFolderIsFreeAgain) {
    support::EnterChildCase();
    const std::string scratch = support::WindowsPath(test_environment::kScratchDir);
    const std::vector<std::string> reported = support::ReadLines(scratch + "\\" + kFolder + "\\report.txt");
    std::string text;
    for (const std::string& line : reported) text += "  " + line + "\n";
    const auto said = [&](const std::string& start) {
        for (const std::string& line : reported)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(said("proc frame=0 ") && !said("proc frame=1 ")) << "the host was not in its second frame:\n" << text;
    // The system ends the host once it has seen the program end.
    bool empty = false;
    for (int tries = 0; tries < 50 && !empty; ++tries) {
        if (tries > 0) Sleep(200);
        const std::string folder = support::FreshFolder(kFolder);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*.*").c_str(), &found);
        empty = true;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) empty = false;
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    EXPECT_TRUE(empty) << "a file of the hung session is still held";
    const Scenario scenario = Session("");
    const HostRun run = scenario.Run(kPlugin, {"--frames", "8", "getft", "init", "play=0-7", "exit"});
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_EQ(run.Lines("proc ").size(), 8u) << run.Text();
    support::LeaveChildCase();
}

}  // namespace
