// The tools shipped to users: the copy maker and the digest printer.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/japanese_text.h"
#include "support/paths.h"
#include "support/scenario.h"
#include "tandrel_version.h"
#include "test_environment.h"

namespace {

using support::Scenario;

// Runs the shipped console programs as child processes on folders laid out by Scenario, and checks
// their exit code, their output and what they leave in the folder. RunTool takes a program from
// the distribution and RunProgram any path; both send the output to a file and return it as a
// ToolRun. That file mostly lies in the folder under test, so Listing leaves it out when a test
// compares the folder before and after. In these tests exit code 0 means done, 2 that something
// needed is absent or an argument is not accepted, and 1 that something present stands in the way.
struct ToolRun {
    unsigned long exit_code;
    std::string output;  // CR LF as the console program wrote it, made LF
};

// A copy tool's first line is its version, checked here and left out of run.output.
ToolRun RunProgram(const std::string& program, const std::string& args, const std::string& output) {
    ToolRun run;
    run.exit_code = support::RunProcess("\"" + program + "\" " + args, output);
    // Every carriage return is dropped, not only those before a line feed. This cannot damage
    // Japanese output either, as no second byte of a character in code page 932 has that value.
    for (char c : support::ReadTextFile(output))
        if (c != '\r') run.output += c;
    // The name after the last slash or backslash. Without either, npos + 1 is 0 and the whole
    // string is the name.
    const std::string name = program.substr(program.find_last_of("\\/") + 1);
    const std::string tail = "-copies.exe";
    // The length is compared first, as the subtraction would wrap for a shorter name.
    // tandrel-kelvra-x4-copies.exe passes, tandrel-digests.exe does not and keeps its output
    // whole.
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        // The version is joined to the text as adjacent literals, so TANDREL_VERSION must be a
        // string literal.
        const std::string first = "Tandrel " TANDREL_VERSION " (" + name + ")\n";
        // An EXPECT, because GoogleTest's ASSERT macros can only be used in functions that return
        // void.
        EXPECT_EQ(run.output.substr(0, first.size()), first) << run.output;
        // Erased only when it matched, so a wrong first line stays in the output and shows up in
        // the caller's checks too.
        if (run.output.compare(0, first.size(), first) == 0) run.output.erase(0, first.size());
    }
    return run;
}

ToolRun RunTool(const std::string& tool, const std::string& args, const Scenario& scenario) {
    return RunProgram(support::DistFile(tool), args, scenario.dir() + "\\tool-output.txt");
}

// The tool's folder is the current one it is started in.
class InFolder {
public:
    // The old folder must be noted before the new one is set. The current folder belongs to the
    // whole process, so no other thread may rely on it meanwhile, and nested objects must end in
    // reverse order.
    explicit InFolder(const std::string& folder) {
        GetCurrentDirectoryA(sizeof before_, before_);
        SetCurrentDirectoryA(folder.c_str());
    }
    // Runs however the block is left. It also matters for cleaning up, as Windows does not remove
    // a folder that is a process's current one.
    ~InFolder() { SetCurrentDirectoryA(before_); }

private:
    char before_[MAX_PATH * 4] = {};
};

// Keeps a path with spaces one argument on the command line. The path must not end in a backslash,
// which would escape the closing quote.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

bool SameBytes(const std::string& a, const std::string& b) {
    return support::ReadTextFile(a) == support::ReadTextFile(b);
}

// Names only, of files and folders alike: a changed content does not show here. A folder that
// cannot be searched gives an empty list.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already delivered the first entry, so the body runs before the next one
    // is asked for.
    do {
        const std::string name = found.cFileName;
        // tool-output.txt appears between the two listings a test compares, and would make them
        // differ by itself.
        if (name != "." && name != ".." && name != "tool-output.txt") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The search returns names in the order of the file system, so they are sorted to make two
    // listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// kelvra.dll itself serves the first worker, so four workers need the copies 2 to 4. Number 3 is
// there already with the same bytes and must be kept, which leaves 2 and 4 to be made.
TEST(CopyTool, MakesTheMissingCopiesAndKeepsGoodOnes) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
    scenario.AddFile(test_environment::kTargetDll, "kelvra-3.dll");
    const ToolRun run = RunTool("tandrel-kelvra-x4-copies.exe", Quoted(scenario.dir()), scenario);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(run.output, "folder: " + scenario.dir() + " (the folder given)\n"
                          "kept kelvra-3.dll: already a copy of kelvra.dll\n"
                          "created kelvra-2.dll\n"
                          "created kelvra-4.dll\n"
                          "ready: tandrel-kelvra-x4.auf in " + scenario.dir() +
                              " runs kelvra.dll and its copies on 4 workers\n");
    for (const char* copy : {"kelvra-2.dll", "kelvra-4.dll"})
        EXPECT_TRUE(SameBytes(scenario.dir() + "\\" + copy, scenario.dir() + "\\kelvra.dll")) << copy;
    // One number past the last worker: the tool must stop at the build's count.
    EXPECT_FALSE(support::FileExists(scenario.dir() + "\\kelvra-5.dll"));
    // And the plug-in runs on the folder it made.
    const auto host = scenario.Run(plugin, {"--frames", "8", "getft", "init", "play=all", "exit"});
    // The copies are proven by use as well: the session gets all 8 frames and no message box.
    EXPECT_EQ(host.Lines("proc ").size(), 8u) << host.Text();
    EXPECT_FALSE(host.message.present) << host.message.text;
}

// Three workers need dunmoss-2.dll and dunmoss-3.dll. Only number 2 is taken by a foreign file,
// yet number 3 must not be made either: the tool has to look at all the copies before it writes
// the first.
TEST(CopyTool, RefusesToOverwriteAFileThatIsNotACopy) {
    Scenario scenario;
    scenario.AddPlugin("dunmoss", 3);
    scenario.AddFile(test_environment::kTargetDll, "dunmoss.dll");
    support::WriteTextFile(scenario.dir() + "\\dunmoss-2.dll", "someone else's file");
    const ToolRun run = RunTool("tandrel-dunmoss-x3-copies.exe", Quoted(scenario.dir()), scenario);
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_EQ(run.output, "folder: " + scenario.dir() + " (the folder given)\n"
                          "refused dunmoss-2.dll: it is not a copy of dunmoss.dll; move it away and run again\n"
                          "not ready: a file named as a numbered copy (above) is not a copy of dunmoss.dll: move "
                          "it away and run again\n"
                          "nothing was changed in " + scenario.dir() + "\n");
    EXPECT_EQ(support::ReadTextFile(scenario.dir() + "\\dunmoss-2.dll"), "someone else's file");
    EXPECT_FALSE(support::FileExists(scenario.dir() + "\\dunmoss-3.dll"));
}

// A folder the plug-in would not start in, whatever the copies: the tool
// says why, in which folder, and changes nothing.
struct RefusalCase {
    const char* name;
    bool plugin;               // tandrel-kelvra-x4.auf is there
    // The no-entry module is a DLL without the filter's entry point; "text" is a file that is no
    // loadable module at all.
    const char* filter_from;   // laid out as kelvra.dll: "target", "no-entry", "text" or nullptr
    const char* config;        // target.cfg
    bool direct;               // a kelvra.auf, the filter as the host would load it itself
    bool other_build;          // tandrel-kelvra-x2.auf beside the plug-in
    unsigned exit_code;
    // Compared as the beginning of the reason only, so a row may stop where the text is not fixed,
    // as Damaged does after "cannot be loaded: ".
    const char* why;           // after "not ready: ", with <dir> for the folder
};

// No row lays out any numbered copies, so a tool that made them before checking would be caught by
// the listing. FilterNotRenamed and FilterAlsoAsAuf differ only in whether kelvra.dll is there as
// well, which turns the advice from renaming kelvra.auf to moving it away, and the exit code from
// 2 to 1.
const RefusalCase kRefusals[] = {
    {"NoPlugin", false, "target", "", false, false, 2,
     "tandrel-kelvra-x4.auf is not in <dir>: put it there first, or give the folder where it is"},
    {"NoFilter", true, nullptr, "", false, false, 2, "there is no kelvra.dll in <dir>: put the filter there first, as kelvra.dll"},
    {"FilterNotRenamed", true, nullptr, "", true, false, 2,
     "there is kelvra.auf in <dir> but no kelvra.dll: rename kelvra.auf to kelvra.dll"},
    {"FilterAlsoAsAuf", true, "target", "", true, false, 1,
     "kelvra.auf is beside kelvra.dll in <dir>: the host would load it directly as well; move kelvra.auf away "
     "(keep kelvra.dll)"},
    {"AnotherBuildBeside", true, "target", "", false, true, 1,
     "tandrel-kelvra-x2.auf is beside tandrel-kelvra-x4.auf in <dir>: two builds of one filter cannot run in one "
     "host (code 2406); move the one you do not use away"},
    {"AnotherFilter", true, "target", "kelvra.dll:name=another filter\n", false, false, 1,
     "kelvra.dll in <dir> is another filter than tandrel-kelvra-x4.auf is for: its name is \"another filter\"; use a "
     "build made for that filter"},
    {"AnotherVersion", true, "target", "kelvra.dll:extra=kelvra version 1.1\n", false, false, 1,
     "kelvra.dll in <dir> is another version than tandrel-kelvra-x4.auf is for: its extra text is \"kelvra version "
     "1.1\"; use a build made for that version"},
    {"FilterWithoutAName", true, "target", "kelvra.dll:null_name=1\n", false, false, 1,
     "kelvra.dll in <dir> is another filter than tandrel-kelvra-x4.auf is for: its name is \"\"; use a build made for "
     "that filter"},
    {"NotAFilter", true, "no-entry", "", false, false, 1,
     "kelvra.dll in <dir> is not a filter (no GetFilterTable, or no table from it)"},
    {"NoTable", true, "target", "null_table=1\n", false, false, 1,
     "kelvra.dll in <dir> is not a filter (no GetFilterTable, or no table from it)"},
    {"Damaged", true, "text", "", false, false, 1, "kelvra.dll in <dir> cannot be loaded: "},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Replaces every "<dir>", 5 characters long, searching from the start each time. The loop ends
// because a folder's name cannot contain "<" on Windows, so no replacement brings in a new match.
std::string WithFolder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, folder);
    return text;
}

class CopyToolRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CopyToolRefusal, SaysWhyInWhichFolderAndChangesNothing) {
    const RefusalCase& c = GetParam();
    Scenario scenario(std::string("CopyToolRefusal_") + c.name);
    if (c.plugin) scenario.AddPlugin("kelvra", 4);
    // A std::string must not be made from a null pointer; the empty one matches none of the three
    // layouts below, so no kelvra.dll is laid out.
    const std::string filter = c.filter_from != nullptr ? c.filter_from : "";
    if (filter == "target") scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
    if (filter == "no-entry") scenario.AddFile(test_environment::kNoEntryDll, "kelvra.dll");
    if (filter == "text") support::WriteTextFile(scenario.dir() + "\\kelvra.dll", "MZ, no more");
    if (c.direct) scenario.AddFile(test_environment::kTargetDll, "kelvra.auf");
    if (c.other_build) scenario.AddPlugin("kelvra", 2);
    scenario.Configure(c.config);
    // Taken after the last file is laid out and before the tool runs, so any difference later is
    // the tool's doing.
    const std::vector<std::string> before = Listing(scenario.dir());

    const ToolRun run = RunTool("tandrel-kelvra-x4-copies.exe", Quoted(scenario.dir()), scenario);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    const std::string start = "folder: " + scenario.dir() + " (the folder given)\nnot ready: " +
                              WithFolder(c.why, scenario.dir());
    EXPECT_EQ(run.output.substr(0, start.size()), start) << run.output;
    const std::string end = "\nnothing was changed in " + scenario.dir() + "\n";
    // The size is checked first, as the position of the ending would wrap around for a shorter
    // output.
    EXPECT_TRUE(run.output.size() > end.size() && run.output.compare(run.output.size() - end.size(), end.size(), end) == 0)
        << run.output;
    // Three line feeds: the folder, the reason and the closing line. It also holds the open end of
    // a reason, such as the one for Damaged, to a single line.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3) << run.output;
    EXPECT_EQ(Listing(scenario.dir()), before) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyToolRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder's name has spaces, so the message also shows that the quoted path arrived as one
// argument. No plug-in is laid out: the folder itself is refused before the tool looks for
// anything in it.
TEST(CopyTool, AFolderGivenThatIsNoFolderIsNamed) {
    Scenario scenario;
    const std::string missing = scenario.dir() + "\\no such folder";
    const ToolRun run = RunTool("tandrel-pyrtane-x2-copies.exe", Quoted(missing), scenario);
    EXPECT_EQ(run.exit_code, 2u) << run.output;
    EXPECT_EQ(run.output, "folder: " + missing + " (the folder given)\n"
                          "not ready: " + missing + " is not a folder: give the host's plug-in folder\n"
                          "nothing was changed in " + missing + "\n");
}

// Which folder the tool works on when it is given none.
TEST(CopyToolFolder, IsTheCurrentOneWhenThePluginIsThere) {
    Scenario plugins("CopyToolFolder_Plugins");
    plugins.AddPlugin("kelvra", 3);
    plugins.AddFile(test_environment::kTargetDll, "kelvra.dll");
    // Started from the package's folder, where the plug-in also is: the current one wins.
    Scenario package("CopyToolFolder_Package");
    package.AddPlugin("kelvra", 3);
    package.AddFile(test_environment::kTargetDll, "kelvra.dll");
    // The tool is copied, not run from the distribution, because the folder it lies in is one of
    // the two it may choose.
    support::CopyFileTo(support::DistFile("tandrel-kelvra-x3-copies.exe"), package.dir() + "\\tandrel-kelvra-x3-copies.exe");
    // Declared outside the block so that the result outlives InFolder, and the checks run with the
    // old current folder restored.
    ToolRun run;
    {
        InFolder in(plugins.dir());
        run = RunProgram(package.dir() + "\\tandrel-kelvra-x3-copies.exe", "", plugins.dir() + "\\tool-output.txt");
    }
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    // Only the first line is compared whole, as it names the folder and the reason for choosing
    // it.
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')),
              "folder: " + plugins.dir() + " (the current folder, where tandrel-kelvra-x3.auf is)")
        << run.output;
    EXPECT_NE(run.output.find("ready: tandrel-kelvra-x3.auf in " + plugins.dir() + " runs"), std::string::npos)
        << run.output;
    // Three workers, so kelvra-3.dll is the last copy to be made. Found here, and with no
    // kelvra-2.dll in the package, it shows where the tool really worked, not just what it
    // printed.
    EXPECT_TRUE(support::FileExists(plugins.dir() + "\\kelvra-3.dll"));
    EXPECT_FALSE(support::FileExists(package.dir() + "\\kelvra-2.dll")) << "the package's folder is left alone";
}

// The current folder holds no plug-in, so the tool falls back on its own. The package has the
// plug-in but no kelvra.dll, and since nobody gave this folder, the advice is longer than in the
// NoFilter row: it explains that this is not the plug-in folder and how to name the right one.
TEST(CopyToolFolder, IsItsOwnOtherwiseAndSaysSo) {
    // Run from the unpacked package, as a user double-clicks it there.
    Scenario package("CopyToolFolder_OwnPackage");
    package.AddPlugin("kelvra", 3);
    support::CopyFileTo(support::DistFile("tandrel-kelvra-x3-copies.exe"), package.dir() + "\\tandrel-kelvra-x3-copies.exe");
    Scenario elsewhere("CopyToolFolder_Elsewhere");
    ToolRun run;
    {
        InFolder in(elsewhere.dir());
        run = RunProgram(package.dir() + "\\tandrel-kelvra-x3-copies.exe", "", elsewhere.dir() + "\\tool-output.txt");
    }
    EXPECT_EQ(run.exit_code, 2u) << run.output;
    EXPECT_EQ(run.output, "folder: " + package.dir() + " (this program's own: the current folder, " + elsewhere.dir() +
                              ", holds no tandrel-kelvra-x3.auf)\n"
                              "not ready: there is no kelvra.dll in " + package.dir() +
                              ", the folder of this program: this is the unzipped package, not the host's plug-in "
                              "folder. Put tandrel-kelvra-x3.auf in the host's plug-in folder, beside kelvra.dll; "
                              "then drag that folder onto this program, or give it as an argument: "
                              "tandrel-kelvra-x3-copies.exe \"C:\\path\\to\\the plug-in folder\"\n"
                              "nothing was changed in " + package.dir() + "\n");
}

// On an English system, Japanese asked for: to a file, in code page 932 as a
// Japanese user's files are, whatever this system's code page.
TEST(CopyToolLanguage, JapaneseAskedForGoesToAFileInCodePage932) {
    for (const bool by_option : {true, false}) {
        Scenario scenario(by_option ? "CopyToolLanguage_Option" : "CopyToolLanguage_Setting");
        const std::string plugin = scenario.AddPlugin("kelvra", 2);
        scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
        // Written only when the option is not used, so each round has one source for the language.
        // The file begins with a UTF-8 mark and has spaces around the equals sign, capitals in the
        // value and CR LF line ends, all of which the tool must accept.
        if (!by_option) scenario.WriteSettings(plugin, "\xef\xbb\xbf[report]\r\nlanguage = JA\r\n");
        const ToolRun run =
            RunTool("tandrel-kelvra-x2-copies.exe", (by_option ? "--language=ja " : "") + Quoted(scenario.dir()), scenario);
        EXPECT_EQ(run.exit_code, 0u) << support::Utf8(run.output);
        // The expected text is written in UTF-8 and converted, so the comparison is made on the
        // bytes of code page 932. Failure messages go the other way, to be readable. With two
        // workers kelvra-2.dll is the only copy.
        EXPECT_EQ(run.output, support::Cp932(u8"フォルダー: " + scenario.dir() + u8"（指定されたフォルダー）\n"
                                             u8"kelvra-2.dll を作りました\n"
                                             u8"準備完了: " + scenario.dir() +
                                             u8" の tandrel-kelvra-x2.auf は kelvra.dll とそのコピーを 2 個の"
                                             u8"ワーカーで動かします\n"))
            << support::Utf8(run.output);
    }
    // An unknown language is refused with the usage text and does not fall back on another one.
    // RunProgram has already taken off the version line, so "usage: " must come right after it.
    Scenario scenario("CopyToolLanguage_Unknown");
    const ToolRun run = RunTool("tandrel-kelvra-x2-copies.exe", "--language=fr " + Quoted(scenario.dir()), scenario);
    EXPECT_EQ(run.exit_code, 2u) << run.output;
    EXPECT_EQ(run.output.rfind("usage: ", 0), 0u) << run.output;
}

TEST(DigestTool, PrintsTheLinesOfABuildFile) {
    for (const auto& build : test_environment::kBuilds) {
        // Takes the builds for four workers only. The digests to compare with come from the same
        // table as the target's name.
        if (build.workers != 4) continue;
        Scenario scenario(std::string("Digests_") + build.target);
        // The same test module is copied under each target's name, and the tool is expected to
        // print that name without its extension.
        const std::string dll = std::string(build.target) + ".dll";
        scenario.AddFile(test_environment::kTargetDll, dll);
        const ToolRun run = RunTool("tandrel-digests.exe", "\"" + scenario.dir() + "\\" + dll + "\"", scenario);
        EXPECT_EQ(run.exit_code, 0u) << run.output;
        // The fixed text and the two digests take 93 characters, which leaves 106 for the name.
        // %08x fills up with zeros: a digest of 0xabc is expected as 0x00000abc.
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "set(TARGET_NAME %s)\nset(EXPECTED_NAME_DIGEST 0x%08x)\nset(EXPECTED_EXTRA_DIGEST 0x%08x)\n",
                      build.target, build.name_digest, build.extra_digest);
        // Searched as one piece, so the three lines must follow each other directly and in this
        // order; other output may stand around them.
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("# flags: 0x00040000\n"), std::string::npos) << run.output;
    }
}

// The module is a DLL but lacks the filter's entry point. Only the reason is looked for, wherever
// it stands in the output.
TEST(DigestTool, RefusesAModuleThatIsNoFilter) {
    Scenario scenario;
    scenario.AddFile(test_environment::kNoEntryDll, "other.dll");
    const ToolRun run = RunTool("tandrel-digests.exe", "\"" + scenario.dir() + "\\other.dll\"", scenario);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_NE(run.output.find("is not a filter"), std::string::npos) << run.output;
}

}  // namespace
