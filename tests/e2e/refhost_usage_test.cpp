// The reference host tells how it is used when asked, and when it cannot use
// its command line.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/paths.h"

namespace {

struct UsageCase {
    const char* args;
    unsigned long exit_code;
};

TEST(RefHostUsage, HelpPrintsTheUsageAndSucceedsAndABadLinePrintsItAndFails) {
    const std::string folder = support::FreshFolder("RefHostUsage");
    const UsageCase kCases[] = {{"--help", 0}, {"-h", 0}, {"--dir X --module Y --help getft", 0},
                                {"--no-such-option", 2}, {"getft", 2}};
    std::string help;
    for (const UsageCase& c : kCases) {
        SCOPED_TRACE(c.args);
        const std::string output = folder + "\\output.txt";
        const unsigned long exit_code =
            support::RunProcess("\"" + support::DistFile("refhost.exe") + "\" " + c.args, output);
        std::string text;
        for (char ch : support::ReadTextFile(output))
            if (ch != '\r') text += ch;
        EXPECT_EQ(exit_code, c.exit_code) << text;
        EXPECT_EQ(text.rfind("usage: refhost --dir D --module M [options] command...\n", 0), 0u) << text;
        for (const char* word : {"--size WxH", "--render-cost US", "--script FILE", "--help", "commands:", "play=A-B",
                                 "sleep=MS", "exit code"})
            EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
        if (help.empty()) help = text;
        EXPECT_EQ(text, help) << "the same text every time";
    }
}

}  // namespace
