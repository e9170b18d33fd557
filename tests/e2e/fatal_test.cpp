// Every broken setup ends in the error box with its code, exactly as the user
// reads it, and the host process ends with exit code 0.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/paths.h"
#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::HostRun;
using support::Scenario;

// The file that AddPlugin("kelvra", 4) lays out. Tests that drop AddPlugin's return value and run
// kPlugin rely on the two names agreeing, so a change of filter or worker count must reach both.
constexpr char kPlugin[] = "tandrel-kelvra-x4.auf";

// Caption and text are compared whole, so callers build the complete box text: the message for the
// code followed by the footer. The host's output is attached to the first two checks because it is
// the main clue when no box came up.
void ExpectFatal(const HostRun& run, const std::string& caption, const std::string& text) {
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    // A failed ASSERT returns from this helper only, not from the test that called it. Callers
    // therefore carry on, and those that read the log afterwards check its block count themselves.
    ASSERT_TRUE(run.message.present) << "no message box\n" << run.Text();
    EXPECT_EQ(run.message.style, 0x2010u);
    EXPECT_EQ(run.message.caption, caption);
    EXPECT_EQ(run.message.text, text);
}

// The lines the box ends with for a fatal error about file (in the
// scenario's folder) in plugin's session.
std::string Footer(const Scenario& scenario, const std::string& plugin, const std::string& file) {
    // The log takes the plug-in's name with the part from the last dot replaced:
    // tandrel-kelvra-x4.auf gives tandrel-kelvra-x4.log. The file may be the plug-in itself, as it
    // is for errors that no filter file causes.
    return support::BoxFooter(scenario.dir() + "\\" + file,
                              scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".log");
}

// The fatal blocks of plugin's log, each as its lines.
std::vector<std::vector<std::string>> FatalBlocks(const Scenario& scenario, const std::string& plugin) {
    std::vector<std::vector<std::string>> blocks;
    for (std::string line : support::ReadLines(scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".log")) {
        // The log is written with CRLF line ends, and a carriage return left on a line would make
        // the exact comparisons of field values fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any line starting with "== " opens a block, whatever its title. A block count of 1
        // therefore also shows that no other kind of block was written, and the title itself has
        // to be checked separately.
        if (line.rfind("== ", 0) == 0) blocks.emplace_back();
        // Lines before the first header are dropped, as are blank ones. The header is stored too,
        // so a block is never empty and its element 0 is the header.
        if (!blocks.empty() && !line.empty()) blocks.back().push_back(line);
    }
    return blocks;
}

// The text after "name: " in block, or "(none)".
std::string Field(const std::vector<std::string>& block, const std::string& name) {
    // The name must stand at the start of the line and be followed by a colon and a space; the
    // first match wins. For "code: 2361" the value starts at 4 + 2 = 6, giving "2361". Later
    // colons, as in a path with a drive letter, stay in the value.
    for (const std::string& line : block)
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    // Differs from an empty value, which comes back as "", and from the "-" that the log writes
    // where there is no system reason.
    return "(none)";
}

// Ends each line with a newline, so only an empty list gives "". The tests that expect a copy not
// to have been loaded compare its log with "" on that ground.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

struct SetupCase {
    const char* name;
    const char* config;        // target.cfg
    // Null leaves the laid-out files as they are.
    const char* no_entry_as;   // a module without GetFilterTable laid out as this file
    const char* missing;       // a file of the layout left out
    // Null runs the host without a --fail option.
    const char* fail;          // an import of the plug-in made to fail
    int code;
    const char* file;          // the file the box and the log name
    bool system_reason;        // the log gives the system's reason
};

constexpr char kPluginFile[] = "tandrel-kelvra-x4.auf";

// The same setting can end in different codes depending on the module it is for: null_table=1
// gives 2402 for kelvra.dll but 2361 for a copy. CopyInitFalseBeforeName gives one copy two
// reasons to fail and expects 2346, not 2361, which fixes the order of the plug-in's checks: the
// init result comes before the name.
const SetupCase kSetupCases[] = {
    {"NoEntryInTarget", "", "kelvra.dll", nullptr, nullptr, 2403, "kelvra.dll", true},
    {"NullTableFromTarget", "null_table=1\n", nullptr, nullptr, nullptr, 2402, "kelvra.dll", false},
    {"CopyInitFalse", "kelvra-2.dll:init_result=0\n", nullptr, nullptr, nullptr, 2346, "kelvra-2.dll", false},
    {"CopyInitFalseBeforeName", "kelvra-4.dll:init_result=0\nkelvra-4.dll:name=x\n", nullptr, nullptr, nullptr, 2346,
     "kelvra-4.dll", false},
    {"CopyNameWrong", "kelvra-3.dll:name=kelvra\n", nullptr, nullptr, nullptr, 2361, "kelvra-3.dll", false},
    {"CopyNameEmpty", "kelvra-2.dll:name=\n", nullptr, nullptr, nullptr, 2361, "kelvra-2.dll", false},
    {"CopyNameNull", "kelvra-4.dll:null_name=1\n", nullptr, nullptr, nullptr, 2361, "kelvra-4.dll", false},
    {"CopyNullTable", "kelvra-2.dll:null_table=1\n", nullptr, nullptr, nullptr, 2361, "kelvra-2.dll", false},
    {"CopyExtraWrong", "kelvra-2.dll:extra=kelvra version 1.1\n", nullptr, nullptr, nullptr, 2376, "kelvra-2.dll",
     false},
    {"CopyExtraEmpty", "kelvra-3.dll:extra=\n", nullptr, nullptr, nullptr, 2376, "kelvra-3.dll", false},
    {"CopyExtraNull", "kelvra-2.dll:null_extra=1\n", nullptr, nullptr, nullptr, 2376, "kelvra-2.dll", false},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes, mostly pointer values.
void PrintTo(const SetupCase& c, std::ostream* out) { *out << c.name; }

class SetupFailure : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupFailure, EndsWithItsCode) {
    const SetupCase& c = GetParam();
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    // Has to come after AddTarget, which lays out a working file of the same name; in the other
    // order the working filter would be the one left in place.
    if (c.no_entry_as) scenario.AddFile(test_environment::kNoEntryDll, c.no_entry_as);
    scenario.Configure(c.config);
    std::vector<std::string> args;
    if (c.fail) args = {"--fail", c.fail};
    args.insert(args.end(), {"getft", "init", "play=0-3", "exit"});
    const HostRun run = scenario.Run(kPlugin, args);
    ExpectFatal(run, kPlugin, support::UnexpectedErrorMessage(c.code) + Footer(scenario, kPlugin, c.file));

    // The log explains it, with no settings file asking for any report.
    const auto blocks = FatalBlocks(scenario, kPlugin);
    // Must stop the test on failure, since blocks[0] is read next and would be out of range for a
    // missing or empty log.
    ASSERT_EQ(blocks.size(), 1u) << "one block, of the fatal error";
    const std::vector<std::string>& block = blocks[0];
    // rfind with position 0 looks at the start of the string only, so this is a "starts with"
    // test. What follows the prefix in the header is left open.
    EXPECT_EQ(block[0].rfind("== fatal error ", 0), 0u) << Joined(block);
    EXPECT_EQ(Field(block, "plug-in"), kPlugin) << Joined(block);
    EXPECT_EQ(Field(block, "code"), std::to_string(c.code)) << Joined(block);
    EXPECT_EQ(Field(block, "file"), scenario.dir() + "\\" + c.file) << Joined(block);
    if (c.system_reason) EXPECT_NE(Field(block, "system's reason"), "-") << Joined(block);
    else EXPECT_EQ(Field(block, "system's reason"), "-") << Joined(block);
    for (const char* said : {"what it means", "what to do"}) {
        const std::string text = Field(block, said);
        // Only the presence of real advice is asked for here: more than ten characters rules out a
        // bare "-". The exact wording for 2361, 2376 and 2402 is held by kAdviceCases.
        EXPECT_TRUE(text != "(none)" && text.size() > 10) << said << "\n" << Joined(block);
    }
}

// The lambda turns the case's name into the test's name, such as
// Cases/SetupFailure.EndsWithItsCode/CopyNameWrong. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique within the table.
INSTANTIATE_TEST_SUITE_P(Cases, SetupFailure, ::testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the log tells the user, word for word, for the codes a user can mend.
struct AdviceCase {
    const char* name;
    int code;
    const char* config;
    // This and what_to_do are compared with the whole field, so a change to the plug-in's wording
    // has to be made here as well.
    const char* meaning;
    const char* what_to_do;
};

// The meaning names the one file at fault, while the advice names the whole range of copies: the
// first row breaks copy 3 and the second copy 2, yet both say kelvra-2.dll to kelvra-4.dll. The
// upper end is the worker count of the plug-in under test.
const AdviceCase kAdviceCases[] = {
    {"OtherFilterInACopy", 2361, "kelvra-3.dll:name=dunmoss\n",
     "kelvra-3.dll is another filter than this build is for (its name differs, or it has none)",
     "delete kelvra-2.dll to kelvra-4.dll and run tandrel-kelvra-x4-copies.exe; if it says kelvra.dll is another "
     "filter, use a build made for that filter"},
    {"OtherVersionInACopy", 2376, "kelvra-2.dll:extra=kelvra version 1.1\n",
     "kelvra-2.dll is another version of the filter than this build is for (its extra text differs, or it has none)",
     "delete kelvra-2.dll to kelvra-4.dll and run tandrel-kelvra-x4-copies.exe; if it says kelvra.dll is another "
     "version, use a build made for that version"},
    {"FilterNotAFilter", 2402, "null_table=1\n", "kelvra.dll gave no filter table: it is not a working filter",
     "put the filter itself in the plug-in's folder as kelvra.dll, then run tandrel-kelvra-x4-copies.exe"},
};

void PrintTo(const AdviceCase& c, std::ostream* out) { *out << c.name; }

class FatalLog : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(FatalLog, SaysWhatItMeansAndWhatToDo) {
    const AdviceCase& c = GetParam();
    Scenario scenario(std::string("FatalLog_") + c.name);
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure(c.config);
    const HostRun run = scenario.Run(kPlugin, {"getft", "init", "exit"});
    ASSERT_TRUE(run.message.present) << run.Text();
    const auto blocks = FatalBlocks(scenario, kPlugin);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Field(blocks[0], "code"), std::to_string(c.code)) << Joined(blocks[0]);
    EXPECT_EQ(Field(blocks[0], "what it means"), c.meaning) << Joined(blocks[0]);
    EXPECT_EQ(Field(blocks[0], "what to do"), c.what_to_do) << Joined(blocks[0]);
}

INSTANTIATE_TEST_SUITE_P(Codes, FatalLog, ::testing::ValuesIn(kAdviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST does not use the FatalLog class above. The parameterised cases run as
// Codes/FatalLog, so this suite, named just FatalLog, does not clash with them.
TEST(FatalLog, IsAppendedWhateverTheReportSettingAfterWhatTheLogHeld) {
    // The report switched off, switched on, and a section that is not named [report] at all: the
    // expected log is the same for the three.
    for (const char* settings : {"[report]\nfile=0\n", "[report]\nfile=1\n", "[reprot]\nfile=1\n"}) {
        SCOPED_TRACE(settings);
        Scenario scenario("FatalLog_WhateverTheSetting");
        scenario.AddPlugin("kelvra", 4);
        scenario.AddTarget("kelvra", 4);
        scenario.Configure("kelvra-2.dll:name=x\n");
        scenario.WriteSettings(kPlugin, settings);
        const std::string log = scenario.dir() + "\\tandrel-kelvra-x4.log";
        // Written before the run, and ended with a line break so that the block's header starts a
        // line of its own.
        support::WriteTextFile(log, "an earlier session's lines\r\n");
        // A session played before the error, whose settings are read.
        const HostRun run = scenario.Run(kPlugin, {"getft", "init", "exit"});
        ASSERT_TRUE(run.message.present) << run.Text();
        const std::string text = support::ReadTextFile(log);
        // One prefix covers both the old text and the header, so it fails if the log was
        // truncated, and also if anything, even a blank line, was put between the two.
        EXPECT_EQ(text.rfind("an earlier session's lines\r\n== fatal error ", 0), 0u) << text;
        // The line breaks on both sides make this match the whole line, and show that the log uses
        // CRLF.
        EXPECT_NE(text.find("\r\ncode: 2361\r\n"), std::string::npos) << text;
    }
}

TEST(FatalLog, ThatCannotBeWrittenIsSaidSoInTheBox) {
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("kelvra-3.dll:name=x\n");
    const std::string log = scenario.dir() + "\\tandrel-kelvra-x4.log";
    // A directory bearing the log's name keeps the plug-in from opening a file there. One that
    // already exists, for instance from an interrupted run, serves as well.
    ASSERT_TRUE(CreateDirectoryA(log.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const HostRun run = scenario.Run(kPlugin, {"getft", "init", "exit"});
    // Removed before the checks, so that a failing one does not leave the directory behind.
    RemoveDirectoryA(log.c_str());
    // Calls BoxFooter directly because Footer has no way to pass the final false, which selects
    // the ending for a log that could not be written.
    ExpectFatal(run, kPlugin,
                support::UnexpectedErrorMessage(2361) + support::BoxFooter(scenario.dir() + "\\kelvra-3.dll", log, false));
}

TEST(FatalError, MissingTargetNamesFilePathAndSystemText) {
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    // No target has been laid out, and the session consists of getft alone, so the failed load has
    // to surface during the table call rather than at init.
    const HostRun run = scenario.Run(kPlugin, {"getft"});
    const std::string path = scenario.dir() + "\\kelvra.dll";
    ExpectFatal(run, kPlugin,
                support::ErrorWithDetailMessage(2286, support::LoadFailureDetail("kelvra.dll", path, 126)) +
                    Footer(scenario, kPlugin, "kelvra.dll"));
    // 126 is 7 * 16 + 14, or 7e in hexadecimal. Spelling the number out here checks the box
    // without relying on the support helpers that built the expected text.
    EXPECT_NE(run.message.text.find("0000007e("), std::string::npos) << run.message.text;
    const auto blocks = FatalBlocks(scenario, kPlugin);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Field(blocks[0], "file"), path) << Joined(blocks[0]);
    EXPECT_EQ(Field(blocks[0], "system's reason"), support::SystemErrorForm(126)) << Joined(blocks[0]);
}

// A damaged filter gives a reason whose system text holds an insert ("%1"):
// the box shows that text as the system gives it, not the bare number.
struct DamagedCase {
    const char* name;
    int kept_percent;  // of the stand-in filter's bytes, from its start
};

const DamagedCase kDamagedCases[] = {{"Empty", 0}, {"Truncated", 50}};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedTarget : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedTarget, BoxHoldsTheSystemsReason) {
    const std::string system_form = support::SystemErrorForm(ERROR_BAD_EXE_FORMAT);
    // 193 is c1 in hexadecimal. On a system with no text for it, the expected form would itself be
    // the bare number, and the test could not tell the right box from the wrong one.
    ASSERT_NE(system_form, "000000c1(193)") << "the system here has no text for 193";
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    const std::string bytes = support::ReadTextFile(support::WindowsPath(test_environment::kTargetDll));
    const std::string path = scenario.dir() + "\\kelvra.dll";
    // Overwrites the filter that AddTarget laid out. Multiplying before dividing keeps the
    // percentage in whole numbers: 50 percent of 1001 bytes is 50050 / 100 = 500.
    support::WriteTextFile(path, bytes.substr(0, bytes.size() * GetParam().kept_percent / 100));
    const HostRun run = scenario.Run(kPlugin, {"getft", "init"});
    ExpectFatal(run, kPlugin,
                support::ErrorWithDetailMessage(
                    2286, support::LoadFailureDetail("kelvra.dll", path, ERROR_BAD_EXE_FORMAT)) +
                    Footer(scenario, kPlugin, "kelvra.dll"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTarget, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A numbered copy that is not the filter's file, byte for byte (a copy left
// from an older version passes the name and extra-text checks), is refused
// before it is loaded; the copies before it load as ever.
enum class CopyChange { MiddleByte, OneByteMore, Empty, Truncated, NoEntryModule };

struct DifferingCopyCase {
    const char* name;
    // From 2 to 4, as kelvra.dll itself has no number. Copies with a lower number are expected to
    // have been loaded, so for 2 there are none to look at.
    int copy_number;
    CopyChange change;
};

const DifferingCopyCase kDifferingCopyCases[] = {
    {"OneByteInTheMiddle", 3, CopyChange::MiddleByte},
    {"OneByteMore", 2, CopyChange::OneByteMore},
    {"Empty", 4, CopyChange::Empty},
    {"Truncated", 2, CopyChange::Truncated},
    // No filter at all: what would end in 2382 once loaded.
    {"NoEntryInCopy", 3, CopyChange::NoEntryModule},
};

void PrintTo(const DifferingCopyCase& c, std::ostream* out) { *out << c.name; }

// Takes the bytes by value, so the caller keeps the original to compare with. MiddleByte needs
// input that is not empty, since it changes a byte in place.
std::string Changed(std::string bytes, CopyChange change) {
    switch (change) {
        // Flips the lowest bit, turning 0x40 into 0x41 for example. The length stays the same, so
        // only a comparison of contents can notice it.
        case CopyChange::MiddleByte: bytes[bytes.size() / 2] ^= 0x01; break;
        // Each original byte is kept and only the length differs, so a comparison that stopped at
        // the end of the filter's own bytes would miss it.
        case CopyChange::OneByteMore: bytes += '\0'; break;
        case CopyChange::Empty: bytes.clear(); break;
        case CopyChange::Truncated: bytes.resize(bytes.size() / 2); break;
        case CopyChange::NoEntryModule:
            bytes = support::ReadTextFile(support::WindowsPath(test_environment::kNoEntryDll));
            break;
    }
    return bytes;
}

class DifferingCopy : public ::testing::TestWithParam<DifferingCopyCase> {};

TEST_P(DifferingCopy, IsRefusedBeforeItIsLoaded) {
    const DifferingCopyCase& c = GetParam();
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    // Makes the filter modules keep the logs that scenario.Log reads below; they are how a copy
    // that was loaded is told from one that was not.
    scenario.Configure("log=1\n");
    const std::string copy = "kelvra-" + std::to_string(c.copy_number) + ".dll";
    const std::string copy_path = scenario.dir() + "\\" + copy;
    const std::string bytes = support::ReadTextFile(support::WindowsPath(test_environment::kTargetDll));
    support::WriteTextFile(copy_path, Changed(bytes, c.change));
    const HostRun run = scenario.Run(kPlugin, {"getft", "init", "play=0-3", "exit"});
    ExpectFatal(run, kPlugin,
                support::ErrorWithDetailMessage(
                    2384, support::CopyDiffersDetail(scenario.dir() + "\\kelvra.dll", copy_path, "kelvra", 4)) +
                    Footer(scenario, kPlugin, copy));
    const auto blocks = FatalBlocks(scenario, kPlugin);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Field(blocks[0], "what to do"),
              "delete kelvra-2.dll to kelvra-4.dll and run tandrel-kelvra-x4-copies.exe") << Joined(blocks[0]);
    EXPECT_EQ(Joined(scenario.Log(copy)), "") << copy << " was loaded";
    // Looks at the copies below the refused one: for copy 4 these are 2 and 3. Their logs must
    // start with getft, which also shows that logging worked, so the empty log of the refused copy
    // means something.
    for (int n = 2; n < c.copy_number; ++n) {
        const std::string before = "kelvra-" + std::to_string(n) + ".dll";
        const auto log = scenario.Log(before);
        EXPECT_TRUE(!log.empty() && log[0] == "getft") << before << " was not loaded:\n" << Joined(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DifferingCopy, ::testing::ValuesIn(kDifferingCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy is the file that was checked: another file moved onto its name once
// its check has opened it, or just before its load, is refused by the system,
// and the copies play the filter alone's frames.
struct ReplacedCopyCase {
    const char* name;
    const char* when;  // refhost --swap: just after the check's open, or just before the load
    CopyChange change;  // what is moved onto the copy's name
};

// Two moments for the move, each with two files. The file with one byte more would still load and
// answer as the filter, so the name and extra-text checks could not tell it from the real copy.
const ReplacedCopyCase kReplacedCopyCases[] = {
    {"NoFilterAfterItsCheckOpensIt", "open", CopyChange::NoEntryModule},
    {"NoFilterBeforeItsLoad", "load", CopyChange::NoEntryModule},
    {"OlderVersionAfterItsCheckOpensIt", "open", CopyChange::OneByteMore},
    {"OlderVersionBeforeItsLoad", "load", CopyChange::OneByteMore},
};

void PrintTo(const ReplacedCopyCase& c, std::ostream* out) { *out << c.name; }

class ReplacedCopy : public ::testing::TestWithParam<ReplacedCopyCase> {};

TEST_P(ReplacedCopy, IsNotLoaded) {
    const ReplacedCopyCase& c = GetParam();
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\n");
    const std::string bytes = support::ReadTextFile(support::WindowsPath(test_environment::kTargetDll));
    support::WriteTextFile(scenario.dir() + "\\other.dll", Changed(bytes, c.change));
    const std::vector<std::string> session = {"getft", "init", "play=0-5", "exit"};
    // The option reads target=source@moment: at that moment other.dll is to be moved onto
    // kelvra-3.dll.
    std::vector<std::string> args = {"--swap", std::string("kelvra-3.dll=other.dll@") + c.when};
    args.insert(args.end(), session.begin(), session.end());
    const HostRun run = scenario.Run(kPlugin, args);
    // The filter run directly as the plug-in, with the same session, gives the frames to compare
    // with.
    const HostRun alone = scenario.Run("kelvra.dll", session);

    // The refused move is the other program's failure, not the plug-in's, so the session must go
    // through without a box.
    EXPECT_FALSE(run.message.present) << run.message.text;
    const auto swaps = run.Lines("swap ");
    // Exactly one line shows that the move was really tried at the chosen moment; without that the
    // remaining checks would pass with nothing tested.
    ASSERT_EQ(swaps.size(), 1u) << run.Text();
    // Windows refuses a rename onto a file open without delete sharing as a
    // sharing violation, Wine as access denied.
    EXPECT_TRUE(swaps[0] == "swap kelvra-3.dll ret=0 error=32" || swaps[0] == "swap kelvra-3.dll ret=0 error=5")
        << swaps[0];
    EXPECT_EQ(support::ReadTextFile(scenario.dir() + "\\kelvra-3.dll"), bytes) << "the copy was replaced";
    const auto log = scenario.Log("kelvra-3.dll");
    EXPECT_TRUE(!log.empty() && log[0] == "getft") << "the checked copy was not loaded:\n" << Joined(log);
    // play=0-5 includes both ends, hence six frames. The count keeps the next comparison from
    // passing on two empty lists.
    ASSERT_EQ(alone.Lines("proc ").size(), 6u) << alone.Text();
    EXPECT_EQ(run.Lines("proc "), alone.Lines("proc ")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedCopy, ::testing::ValuesIn(kReplacedCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy not there when it is checked is not loaded, even if it is there by
// the time it would have been: the box says it is missing, as for a copy
// never made.
TEST(FatalError, CopyThatAppearsAfterItsCheckIsNotLoaded) {
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    // One fewer than the plug-in's four workers: kelvra.dll, kelvra-2.dll and kelvra-3.dll are
    // there, kelvra-4.dll is not.
    scenario.AddTarget("kelvra", 3);
    scenario.Configure("log=1\n");
    // An unchanged filter, so its contents cannot be the reason it is not loaded.
    scenario.AddFile(test_environment::kTargetDll, "spare.dll");
    const HostRun run =
        scenario.Run(kPlugin, {"--swap", "kelvra-4.dll=spare.dll@open", "getft", "init", "play=0-3", "exit"});
    // The move must have succeeded. Otherwise the test would pass merely because the copy never
    // appeared.
    EXPECT_TRUE(run.Has("swap kelvra-4.dll ret=1 error=0")) << run.Text();
    const std::string path = scenario.dir() + "\\kelvra-4.dll";
    ExpectFatal(run, kPlugin,
                support::ErrorWithDetailMessage(2286, support::LoadFailureDetail("kelvra-4.dll", path, 126)) +
                    Footer(scenario, kPlugin, "kelvra-4.dll"));
    EXPECT_EQ(Joined(scenario.Log("kelvra-4.dll")), "") << "kelvra-4.dll was loaded";
    for (const char* before : {"kelvra-2.dll", "kelvra-3.dll"}) {
        const auto log = scenario.Log(before);
        EXPECT_TRUE(!log.empty() && log[0] == "getft") << before << " was not loaded:\n" << Joined(log);
    }
}

TEST(FatalError, CopyAnotherProgramWritesIsNamedWithTheSystemsReason) {
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    const std::string path = scenario.dir() + "\\kelvra-2.dll";
    // The handle asks for write access and lets others only read. Windows then refuses an open
    // that does not itself allow sharing for writing, with ERROR_SHARING_VIOLATION. It must stay
    // open for the whole run.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    const HostRun run = scenario.Run(kPlugin, {"getft", "init"});
    // Closed before the checks, as a failing ASSERT would leave the test without getting here.
    CloseHandle(writer);
    ExpectFatal(run, kPlugin,
                support::ErrorWithDetailMessage(
                    2286, support::LoadFailureDetail("kelvra-2.dll", path, ERROR_SHARING_VIOLATION)) +
                    Footer(scenario, kPlugin, "kelvra-2.dll"));
    const auto blocks = FatalBlocks(scenario, kPlugin);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Field(blocks[0], "system's reason"), support::SystemErrorForm(ERROR_SHARING_VIOLATION))
        << Joined(blocks[0]);
}

TEST(FatalError, MissingCopyIsNamedAfterTheCopiesBeforeIt) {
    for (int workers : {2, 3, 4}) {
        SCOPED_TRACE(workers);
        Scenario scenario("MissingCopy" + std::to_string(workers));
        const std::string plugin = scenario.AddPlugin("dunmoss", workers);
        // Leaves out just the highest copy: with 4 workers dunmoss-4.dll is missing, and with 2
        // only dunmoss.dll is there and dunmoss-2.dll is missing.
        scenario.AddTarget("dunmoss", workers - 1);
        const HostRun run = scenario.Run(plugin, {"getft", "init"});
        const std::string name = "dunmoss-" + std::to_string(workers) + ".dll";
        ExpectFatal(run, plugin,
                    support::ErrorWithDetailMessage(
                        2286, support::LoadFailureDetail(name, scenario.dir() + "\\" + name, 126)) +
                        Footer(scenario, plugin, name));
    }
}

TEST(FatalError, SecondTableCallEnds) {
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    const HostRun run = scenario.Run(kPlugin, {"getft", "getft"});
    ExpectFatal(run, kPlugin, support::UnexpectedErrorMessage(2405) + Footer(scenario, kPlugin, kPlugin));
    // The host prints one getft line, for the first call; the second ends the process before it is
    // answered.
    EXPECT_EQ(run.Lines("getft").size(), 1u) << run.Text();
}

TEST(FatalError, FailedWaitForTheWorkersEndsBeforeTheFrameIsAnswered) {
    // The wait on the flags' address, and the events of a system without it.
    const std::vector<std::string> kInjections[] = {
        {"--fail", "WaitOnAddress"},
        {"--hide", "WaitOnAddress", "--fail", "WaitForMultipleObjects"},
    };
    // The session's first frame needs no worker; the second waits for them:
    // for the whole batch, or for worker 0 while the copies compute ahead.
    // Worker 0 never finishes it, so that no spin can stand in for the wait.
    for (const std::vector<std::string>& injection : kInjections) {
        for (const char* mode : {"batch", "ahead"}) {
            SCOPED_TRACE(injection.back() + " " + mode);
            // back() is the function made to fail, so the names run from
            // FailedWait_WaitOnAddress_batch to FailedWait_WaitForMultipleObjects_ahead, one for
            // each pairing of injection and mode.
            Scenario scenario(std::string("FailedWait_") + injection.back() + "_" + mode);
            scenario.AddPlugin("kelvra", 4);
            scenario.AddTarget("kelvra", 4);
            scenario.ChooseSchedule(kPlugin, mode);
            scenario.Configure("stall_frame=1\n");
            std::vector<std::string> args = injection;
            args.insert(args.end(), {"--frames", "8", "getft", "init", "proc=0", "proc=1"});
            const HostRun run = scenario.Run(kPlugin, args);
            ExpectFatal(run, kPlugin, support::UnexpectedErrorMessage(2085) + Footer(scenario, kPlugin, kPlugin));
            // The one answered frame must be frame 0, as the next check rules out frame 1. That
            // check's prefix ends in a space so that it matches frame 1 alone and not a number
            // that merely begins with 1.
            EXPECT_EQ(run.Lines("proc ").size(), 1u) << run.Text();
            EXPECT_TRUE(run.Lines("proc frame=1 ").empty()) << run.Text();
            EXPECT_TRUE(run.Lines("error ").empty()) << run.Text();
        }
    }
}

TEST(FatalError, CaptionIsThePluginsOwnFileName) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("pyrtane", 2);
    scenario.AddTarget("pyrtane", 2);
    scenario.Configure("pyrtane-2.dll:name=x\n");
    const HostRun run = scenario.Run(plugin, {"getft", "init"});
    // The caption is spelled out instead of reusing the returned name, so the file name's pattern
    // of filter and worker count is tested too.
    ExpectFatal(run, "tandrel-pyrtane-x2.auf",
                support::UnexpectedErrorMessage(2361) + Footer(scenario, plugin, "pyrtane-2.dll"));
}

struct AcceptedCase {
    const char* name;
    const char* config;
};

// These mirror rows of kSetupCases. A wrong or null extra text in a copy ends in 2376 there, and
// here the added flags line makes it harmless; a wrong name ends in 2361 in a copy but is accepted
// in kelvra.dll.
const AcceptedCase kAcceptedCases[] = {
    // Without the flag the extra text is never read.
    {"ExtraTextIgnoredWithoutFlag", "kelvra-2.dll:flags=0\nkelvra-2.dll:extra=wrong\n"},
    {"NullExtraIgnoredWithoutFlag", "kelvra-3.dll:flags=0x100\nkelvra-3.dll:null_extra=1\n"},
    // The main module's identity is not tested.
    {"MainModuleNotTested", "kelvra.dll:name=anything\nkelvra.dll:extra=\n"},
    {"CopyWithoutInit", "kelvra-2.dll:callbacks=proc,exit,update\n"},
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class SetupAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(SetupAccepted, RunsTheSession) {
    Scenario scenario;
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure(GetParam().config);
    const HostRun run = scenario.Run(kPlugin, {"getft", "init", "play=0-5", "exit"});
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_FALSE(run.message.present) << run.message.text;
    EXPECT_EQ(run.Lines("proc ").size(), 6u) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupAccepted, ::testing::ValuesIn(kAcceptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
