// The reference host tells how it is used when asked, and when it cannot use
// its command line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/paths.h"
#include "test_environment.h"

namespace {

// Runs refhost.exe as a child process, sends its output to a file and checks the text it left
// there. One test gives fixed command lines and compares exit codes and wording; the other pulls
// option and command names out of the host's source by regular expression and looks each up in the
// help. The tests share no state: each names a folder of its own.
struct UsageCase {
    const char* args;
    unsigned long exit_code;
};

TEST(RefHostUsage, HelpPrintsTheUsageAndSucceedsAndABadLinePrintsItAndFails) {
    const std::string folder = support::FreshFolder("RefHostUsage");
    // The third case puts help after other options and before a command, and still expects 0.
    // "getft" alone fails because it comes without --dir and --module.
    const UsageCase kCases[] = {{"--help", 0}, {"-h", 0}, {"--dir X --module Y --help getft", 0},
                                {"--no-such-option", 2}, {"getft", 2}};
    std::string help;
    for (const UsageCase& c : kCases) {
        SCOPED_TRACE(c.args);
        const std::string output = folder + "\\output.txt";
        const unsigned long exit_code =
            support::RunProcess("\"" + support::DistFile("refhost.exe") + "\" " + c.args, output);
        // Carriage returns are dropped so that the first line can be matched up to its "\n".
        std::string text;
        for (char ch : support::ReadTextFile(output))
            if (ch != '\r') text += ch;
        EXPECT_EQ(exit_code, c.exit_code) << text;
        // Searching backward from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind("usage: refhost --dir D --module M [options] command...\n", 0), 0u) << text;
        for (const char* word : {"--size WxH", "--render-cost US", "--script FILE", "--help", "commands:", "play=A-B",
                                 "sleep=MS", "exit code"})
            EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
        // The first non-empty output becomes the reference, so failing lines are held to the same
        // text as --help.
        if (help.empty()) help = text;
        EXPECT_EQ(text, help) << "the same text every time";
    }
}

// Every option the host takes and every command it runs, as its source names
// them: the help is kept whole as both grow.
std::vector<std::string> NamesInSource(const std::string& source, const std::regex& pattern) {
    std::vector<std::string> names;
    // Group 1 is the name itself, so a pattern passed here needs one; repeated names are kept.
    for (std::sregex_iterator it(source.begin(), source.end(), pattern), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

TEST(RefHostUsage, NamesEveryOptionAndCommand) {
    const std::string output = support::FreshFolder("RefHostUsageWhole") + "\\output.txt";
    ASSERT_EQ(support::RunProcess("\"" + support::DistFile("refhost.exe") + "\" --help", output), 0u);
    const std::string help = support::ReadTextFile(output);
    const std::string source =
        support::ReadTextFile(support::WindowsPath(std::string(test_environment::kSourceDir) + "/tools/refhost/main.cpp"));
    const std::vector<std::string> options = NamesInSource(source, std::regex("arg == \"(--[a-z-]+)\""));
    // Takes "getft" from an equality test and "play=" from a prefix test.
    const std::vector<std::string> commands =
        NamesInSource(source, std::regex("command(?: == \"|\\.rfind\\(\")([a-z-]+=?)\""));
    // Without these floors, a pattern that matched nothing would leave the loops below empty and
    // the test passing.
    ASSERT_GT(options.size(), 15u) << "the source's options are no longer found so";
    ASSERT_GT(commands.size(), 20u) << "the source's commands are no longer found so";
    for (const std::string& option : options)
        if (option != "--dir" && option != "--module")
            EXPECT_NE(help.find(option), std::string::npos) << option << " is not in the help:\n" << help;
    for (const std::string& command : commands) {
        // "update=" is also written "update[=S]".
        const std::string optional = command.back() == '=' ? command.substr(0, command.size() - 1) + "[=" : command;
        EXPECT_TRUE(help.find(command) != std::string::npos || help.find(optional) != std::string::npos)
            << command << " is not in the help:\n" << help;
    }
}

}  // namespace
