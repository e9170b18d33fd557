// The tools shipped to users: the copy maker and the digest printer.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::Scenario;

struct ToolRun {
    unsigned long exit_code;
    std::string output;  // CR LF as the console program wrote it, made LF
};

ToolRun RunTool(const std::string& tool, const std::string& args, const Scenario& scenario) {
    const std::string output = scenario.dir() + "\\tool-output.txt";
    ToolRun run;
    run.exit_code = support::RunProcess("\"" + support::DistFile(tool) + "\" " + args, output);
    for (char c : support::ReadTextFile(output))
        if (c != '\r') run.output += c;
    return run;
}

bool SameBytes(const std::string& a, const std::string& b) {
    return support::ReadTextFile(a) == support::ReadTextFile(b);
}

TEST(CopyTool, MakesTheMissingCopiesAndKeepsGoodOnes) {
    Scenario scenario;
    scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
    scenario.AddFile(test_environment::kTargetDll, "kelvra-3.dll");
    const ToolRun run = RunTool("tandrel-kelvra-x4-copies.exe", "\"" + scenario.dir() + "\"", scenario);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(run.output, "kept kelvra-3.dll: already a copy of kelvra.dll\n"
                          "created kelvra-2.dll\n"
                          "created kelvra-4.dll\n" +
                              scenario.dir() + " is ready for 4 workers\n");
    for (const char* copy : {"kelvra-2.dll", "kelvra-4.dll"})
        EXPECT_TRUE(SameBytes(scenario.dir() + "\\" + copy, scenario.dir() + "\\kelvra.dll")) << copy;
    EXPECT_FALSE(support::FileExists(scenario.dir() + "\\kelvra-5.dll"));
    // And the plug-in runs on the folder it made.
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    const auto host = scenario.Run(plugin, {"--frames", "8", "getft", "init", "play=all", "exit"});
    EXPECT_EQ(host.Lines("proc ").size(), 8u) << host.Text();
    EXPECT_FALSE(host.message.present) << host.message.text;
}

TEST(CopyTool, RefusesToOverwriteAFileThatIsNotACopy) {
    Scenario scenario;
    scenario.AddFile(test_environment::kTargetDll, "dunmoss.dll");
    support::WriteTextFile(scenario.dir() + "\\dunmoss-2.dll", "someone else's file");
    const ToolRun run = RunTool("tandrel-dunmoss-x3-copies.exe", "\"" + scenario.dir() + "\"", scenario);
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_EQ(run.output, "refused dunmoss-2.dll: it is not a copy of dunmoss.dll; move it away and run again\n"
                          "nothing was changed\n");
    EXPECT_EQ(support::ReadTextFile(scenario.dir() + "\\dunmoss-2.dll"), "someone else's file");
    EXPECT_FALSE(support::FileExists(scenario.dir() + "\\dunmoss-3.dll"));
}

TEST(CopyTool, SaysWhatIsMissing) {
    Scenario scenario;
    const ToolRun run = RunTool("tandrel-pyrtane-x2-copies.exe", "\"" + scenario.dir() + "\"", scenario);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.output, "cannot read " + scenario.dir() + "\\pyrtane.dll: put pyrtane.dll in that folder first\n");
}

TEST(DigestTool, PrintsTheLinesOfABuildFile) {
    for (const auto& build : test_environment::kBuilds) {
        if (build.workers != 4) continue;
        Scenario scenario(std::string("Digests_") + build.target);
        const std::string dll = std::string(build.target) + ".dll";
        scenario.AddFile(test_environment::kTargetDll, dll);
        const ToolRun run = RunTool("tandrel-digests.exe", "\"" + scenario.dir() + "\\" + dll + "\"", scenario);
        EXPECT_EQ(run.exit_code, 0u) << run.output;
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "set(TARGET_NAME %s)\nset(EXPECTED_NAME_DIGEST 0x%08x)\nset(EXPECTED_EXTRA_DIGEST 0x%08x)\n",
                      build.target, build.name_digest, build.extra_digest);
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("# flags: 0x00040000\n"), std::string::npos) << run.output;
    }
}

TEST(DigestTool, RefusesAModuleThatIsNoFilter) {
    Scenario scenario;
    scenario.AddFile(test_environment::kNoEntryDll, "other.dll");
    const ToolRun run = RunTool("tandrel-digests.exe", "\"" + scenario.dir() + "\\other.dll\"", scenario);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_NE(run.output.find("is not a filter"), std::string::npos) << run.output;
}

}  // namespace
