// The session report against what the host and the modules saw: every frame
// asked for is accounted for once, every module's frames are its own log's,
// drops are counted for their reason, and a report that cannot be written
// changes nothing.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

// The text opens its own section, so it can follow any settings that end their last line, whatever
// section they were in. It also stands alone where nothing else needs to be set.
const char kReportOn[] = "[report]\nfile=1\n";

// One block of <plug-in>.log.
struct Block {
    // A name that comes twice in a block keeps the later line's value.
    std::map<std::string, std::string> values;  // "frames asked" -> "24"
    std::vector<std::string> problems;          // the indented lines, as written
};

// Swaps the plug-in's extension for .log ("tandrel-kelvra-x4.auf" gives "tandrel-kelvra-x4.log")
// and splits the text at its headings, one Block for each session appended to the file. Blocks
// come in file order, and lines before the first heading are skipped.
std::vector<Block> ReadReport(const Scenario& scenario, const std::string& plugin) {
    std::vector<Block> blocks;
    const std::string log = scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".log";
    for (std::string line : support::ReadLines(log)) {
        // A carriage return left on the line would end up in the values and make every comparison
        // with a plain string fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("== session report ", 0) == 0) blocks.emplace_back();
        if (blocks.empty() || line.empty()) continue;
        if (line.rfind("  ", 0) == 0) {
            blocks.back().problems.push_back(line);
            continue;
        }
        // The first ": " splits the line, and the value may hold more of them. For "workers: 4"
        // the colon is at 7, the name is "workers" and the value starts at 9.
        const auto colon = line.find(": ");
        if (colon != std::string::npos) blocks.back().values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return blocks;
}

// The raw text of the same file that ReadReport parses, for the tests to append to their failure
// messages.
std::string ReportText(const Scenario& scenario, const std::string& plugin) {
    return support::ReadTextFile(scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".log");
}

// What the line name says; a failure if there is none.
std::string Get(const Block& block, const std::string& name) {
    // The failure is recorded without ending the test, so the remaining lines are still checked.
    // The text returned in place of a value holds no digits, so Value and Figure turn it into -1.
    const auto found = block.values.find(name);
    if (found != block.values.end()) return found->second;
    ADD_FAILURE() << "no line \"" << name << ": \" in the report";
    return "(none)";
}

// The number under name; -1 (a failure) if there is none.
long long Value(const Block& block, const std::string& name) {
    const std::string value = Get(block, name);
    // Digits only: a sign, a space, a unit or a dash is refused. A true count is therefore never
    // negative, and -1 can't be mistaken for one.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        ADD_FAILURE() << "\"" << name << ": " << value << "\" is no count";
        return -1;
    }
    return std::stoll(value);
}

// Whether the host asked for some frame more than once.
bool AskedTwice(const std::vector<std::string>& procs) {
    // "proc frame=" is 11 characters long, so the search from there finds the space after the
    // frame number, and "proc frame=7 ret=1 ..." is cut to "proc frame=7". Results are left out on
    // purpose: a frame asked for twice counts even if its two answers differ. Sorting then brings
    // equal entries side by side.
    std::vector<std::string> frames;
    for (const std::string& line : procs) frames.push_back(line.substr(0, line.find(' ', 11)));
    std::sort(frames.begin(), frames.end());
    return std::adjacent_find(frames.begin(), frames.end()) != frames.end();
}

// Counts the lines that begin with the proc prefix; rfind with position 0 tests only the start of
// the line. Other lines in a module's log don't count.
int ProcLines(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("proc frame=", 0) == 0; }));
}

// Modules count from 1. The first is the filter's own file, the others are the copies: with 4
// workers, kelvra.dll and then kelvra-2.dll to kelvra-4.dll.
std::string Module(int n) { return n == 1 ? "kelvra.dll" : "kelvra-" + std::to_string(n) + ".dll"; }

// A scenario folder set up for one test: the plug-in, its target, the filter's configuration and
// the plug-in's settings. Several runs can share it, and then they also share the files in the
// folder, the report among them.
struct Installed {
    Scenario scenario;
    std::string plugin;
    int workers;
    Installed(int workers_, const std::string& config, const std::string& settings, const std::string& name)
        : scenario(name), workers(workers_) {
        // Set in the body because the name comes from the scenario, and needed before
        // WriteSettings, which takes it. The tests rely on its stem to find the report.
        plugin = scenario.AddPlugin("kelvra", workers);
        scenario.AddTarget("kelvra", workers);
        // Logging is on for every test built on this, since ModuleLog reads what the modules
        // write. The case's own lines follow it.
        scenario.Configure("log=1\n" + config);
        scenario.WriteSettings(plugin, settings);
    }
    // For a test that runs the filter alone and then the plug-in in one folder, so that the first
    // run's lines don't stay in the logs. The result of the deletion is ignored, as a module that
    // hasn't run has no log to delete.
    void ForgetModuleLogs() const {
        for (int n = 1; n <= workers; ++n) DeleteFileA((scenario.dir() + "\\" + Module(n) + ".log").c_str());
    }
    std::vector<std::string> ModuleLog(int n) const { return scenario.Log(Module(n)); }
};

// Puts the clip's length and the opening commands before the case's own. It adds no "exit": a case
// that wants one lists it, which lets kUnloads have a host that ends without it.
std::vector<std::string> Session(int frames, const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"--frames", std::to_string(frames), "getft", "init"};
    args.insert(args.end(), commands.begin(), commands.end());
    return args;
}

struct SessionCase {
    const char* name;
    const char* config;
    std::vector<std::string> commands;
    bool all_good;  // no frame fails: every good frame a copy made is served or dropped
};

// Every session runs on a clip of 24 frames, so frame numbers go from 0 to 23. The last two set
// all_good to false, which makes the test demand failures and skip the balance of frames made by
// the copies.
const SessionCase kSessions[] = {
    {"Forward", "", {"play=0-23", "exit"}, true},
    {"BackwardAndSeeks", "", {"play=23-0", "random=3:20", "play=5-15", "exit"}, true},
    {"UpdateBetweenPlays", "", {"play=0-9", "set=a:0:5", "update", "play=10-23", "play=22-12", "exit"}, true},
    {"FailingFrames", "fail_every=3\n", {"play=0-23", "play=20-5", "exit"}, false},
    {"NoSource", "", {"null-source=6", "play=0-23", "exit"}, false},
};

struct ReportCase {
    // Points into kSessions, which lives as long as the program, so cases can be copied freely.
    const SessionCase* session;
    const char* mode;
    int workers;
};

std::vector<ReportCase> ReportCases() {
    std::vector<ReportCase> cases;
    // Bound by reference, because the address is stored: a copy made for the loop would be gone
    // after each round. Five sessions, two modes and two worker counts give 20 cases.
    for (const SessionCase& session : kSessions)
        for (const char* mode : {"ahead", "batch"})
            for (int workers : {2, 4}) cases.push_back({&session, mode, workers});
    return cases;
}

// GoogleTest finds this by the argument's type and prints it for a failing case in place of the
// object's bytes.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.session->name << " " << c.mode << " x" << c.workers; }

class SessionReport : public ::testing::TestWithParam<ReportCase> {};

// Holds the report against two independent witnesses, the host's own "proc" lines and the modules'
// logs. The totals must match the host's, the counts by module must match the logs, and the frames
// made by the copies must balance against those served and dropped.
TEST_P(SessionReport, AccountsForEveryFrameTheHostAskedFor) {
    const ReportCase& c = GetParam();
    Installed installed(c.workers, c.session->config,
                        std::string("[schedule]\nmode=") + c.mode + "\n" + kReportOn,
                        std::string("Report_") + c.session->name + c.mode + std::to_string(c.workers));
    const HostRun run = installed.scenario.Run(installed.plugin, Session(24, c.session->commands));
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const std::vector<Block> blocks = ReadReport(installed.scenario, installed.plugin);
    // Written once, at the exit, not again at unload.
    ASSERT_EQ(blocks.size(), 1u) << ReportText(installed.scenario, installed.plugin);
    const Block& report = blocks[0];
    const std::string text = ReportText(installed.scenario, installed.plugin);

    EXPECT_EQ(Get(report, "plug-in"), installed.plugin) << text;
    EXPECT_EQ(Get(report, "filter"), "kelvra") << text;
    EXPECT_EQ(Value(report, "workers"), c.workers) << text;
    EXPECT_EQ(Get(report, "schedule"), c.mode) << text;
    // The settings here name no verify key, so this is the schedule's own default: the check is on
    // for ahead and off for batch.
    EXPECT_EQ(Get(report, "check"), std::string(c.mode) == "ahead" ? "on" : "off") << text;
    EXPECT_EQ(Value(report, "settings lines not understood"), 0) << text;

    const auto procs = run.Lines("proc ");
    const long long asked = Value(report, "frames asked");
    const long long served = Value(report, "served from work done ahead");
    const long long again = Value(report, "served again, asked before with the same inputs");
    const long long computed = Value(report, "computed on the host's call");
    const long long failed = Value(report, "failed");
    EXPECT_EQ(asked, static_cast<long long>(procs.size())) << text;
    // The four outcomes exclude one another, so their sum is the number of calls. For 24 calls, 15
    // served ahead, 1 served again, 6 computed and 2 failed would balance; a frame counted under
    // two outcomes would give 25.
    EXPECT_EQ(served + again + computed + failed, asked) << text;
    // Only a frame asked for before is served again.
    if (!AskedTwice(procs)) EXPECT_EQ(again, 0) << text;
    // The spaces on both sides hold the match to the whole field, so a longer value that merely
    // starts with 0 isn't taken for a failure.
    const long long answered_false = std::count_if(procs.begin(), procs.end(), [](const std::string& l) {
        return l.find(" ret=0 ") != std::string::npos;
    });
    EXPECT_EQ(failed, answered_false) << text;
    // A session meant to have failures must show some, or the comparison above would pass as 0
    // equals 0.
    if (c.session->all_good) EXPECT_EQ(failed, 0) << text;
    else EXPECT_GT(failed, 0) << text;

    // Module 1 is compared with its log like the others but left out of this sum, which is about
    // the copies alone.
    long long by_copies = 0;
    for (int n = 1; n <= c.workers; ++n) {
        const long long by_module = Value(report, "computed by " + Module(n));
        EXPECT_EQ(by_module, ProcLines(installed.ModuleLog(n))) << Module(n) << "\n" << text;
        if (n > 1) by_copies += by_module;
    }
    // Both must be above zero, or the balance further down could hold with nothing computed ahead
    // at all.
    EXPECT_GT(by_copies, 0) << "the copies took part\n" << text;
    EXPECT_GT(served, 0) << text;
    // A frame the batch has cached may be asked for and served again.
    if (c.session->all_good && (std::string(c.mode) == "ahead" || !AskedTwice(procs))) {
        // The balance covers all four drop reasons. If the copies made 20 frames and the host was
        // served 17 of them, exactly 3 must appear among the drops; a frame lost without a count
        // breaks it.
        const long long dropped = Value(report, "dropped, settings or geometry changed") +
                                  Value(report, "dropped, inputs changed") +
                                  Value(report, "dropped, left behind by the run") + Value(report, "dropped, other");
        EXPECT_EQ(by_copies, served + dropped) << "a frame a copy made is served or dropped\n" << text;
    }
    EXPECT_EQ(Value(report, "failed checks"), 0) << text;
    EXPECT_EQ(Value(report, "rests"), 0) << text;
    // Timings depend on the machine, so only their presence is checked: Get fails if a line is
    // missing, and a dash counts as no figure. The pause test further down checks how the speedups
    // are worked out.
    for (const char* timed : {"filter time a frame", "host time a frame", "host wait a frame", "wall time", "speedup",
                              "wall-clock speedup"})
        EXPECT_NE(Get(report, timed), "-") << timed << "\n" << text;
}

// GoogleTest takes only letters, digits and underscores in a test name and needs each one to be
// unique, hence names like "FailingFrames_ahead_x4" built from all three parts.
INSTANTIATE_TEST_SUITE_P(Sessions, SessionReport, ::testing::ValuesIn(ReportCases()), [](const auto& info) {
    return std::string(info.param.session->name) + "_" + info.param.mode + "_x" + std::to_string(info.param.workers);
});

struct DropCase {
    const char* name;
    const char* config;
    const char* settings;
    std::vector<std::string> commands;
    const char* counted;  // the drop line that must count, all others stay 0
    // True for the upstream edits, where the failed check is what reveals the change. A silent
    // change of settings or a jump must leave the failed checks at 0.
    bool checks_fail;
};

// The complete set of drop lines. A case's counted text must be spelled exactly like one of them,
// since the test picks the line by comparing the strings.
const char* const kDropLines[] = {"dropped, settings or geometry changed", "dropped, inputs changed",
                                  "dropped, left behind by the run", "dropped, other"};

// Each case is built to cause drops for one reason only. The batch case with an upstream edit
// turns verify on itself, because batch leaves the check off by default; ahead needs no such line.
const DropCase kDrops[] = {
    // A target without update: the host changes a setting and tells nobody.
    {"SilentSettingsAhead", "callbacks=proc,init,exit\n", "[schedule]\nmode=ahead\n",
     {"play=0-7", "set=a:0:55", "play=8-15", "exit"}, "dropped, settings or geometry changed", false},
    {"SilentSettingsBatch", "callbacks=proc,init,exit\n", "[schedule]\nmode=batch\n",
     {"play=0-7", "set=a:0:55", "play=8-15", "exit"}, "dropped, settings or geometry changed", false},
    // The user edits the frames ahead, upstream of the filter.
    {"UpstreamEditAhead", "", "[schedule]\nmode=ahead\n", {"play=0-7", "edit=7:8", "play=8-15", "exit"},
     "dropped, inputs changed", true},
    {"UpstreamEditBatch", "", "[schedule]\nmode=batch\n[cache]\nverify=1\n",
     {"play=0-7", "edit=7:8", "play=8-15", "exit"}, "dropped, inputs changed", true},
    // Play stops and goes on elsewhere.
    {"JumpAhead", "", "[schedule]\nmode=ahead\n", {"play=0-7", "play=12-15", "exit"},
     "dropped, left behind by the run", false},
    {"JumpBatch", "", "[schedule]\nmode=batch\n", {"play=0-6", "play=12-15", "exit"},
     "dropped, left behind by the run", false},
    // A filter slower than the host: whatever ends the epoch finds every copy
    // in the middle of a frame, which is dropped as it ends, for that reason.
    // Early in the clip, so that the copies still have frames ahead to compute.
    {"SilentSettingsWhileCopiesCompute", "callbacks=proc,init,exit\nwork=300\n", "[schedule]\nmode=ahead\n",
     {"play=0-3", "set=a:0:55", "play=4-15", "exit"}, "dropped, settings or geometry changed", false},
    {"UpstreamEditWhileCopiesCompute", "work=300\n", "[schedule]\nmode=ahead\n",
     {"play=0-3", "edit=7:4", "play=4-15", "exit"}, "dropped, inputs changed", true},
    {"ExitWhileCopiesCompute", "work=300\n", "[schedule]\nmode=ahead\n", {"play=0-7", "exit"},
     "dropped, left behind by the run", false},
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class ReportedDrops : public ::testing::TestWithParam<DropCase> {};

// Runs the same commands on the filter alone and then through the plug-in. Dropping frames must
// not show in what the host gets, and the drops must appear under the expected reason and no
// other.
TEST_P(ReportedDrops, AreCountedForTheirReason) {
    const DropCase& c = GetParam();
    Installed installed(4, c.config, std::string(c.settings) + kReportOn, std::string("Drops_") + c.name);
    const HostRun alone = installed.scenario.Run("kelvra.dll", Session(16, c.commands));
    // Has to come between the two runs: both use kelvra.dll in the same folder, and the first
    // run's log would otherwise still be there for the second.
    installed.ForgetModuleLogs();
    const HostRun run = installed.scenario.Run(installed.plugin, Session(16, c.commands));
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    // The outdated frames must be dropped and computed anew. If one were served, its line would
    // differ from the filter's own.
    EXPECT_EQ(run.Lines("proc "), alone.Lines("proc "));
    const std::vector<Block> blocks = ReadReport(installed.scenario, installed.plugin);
    ASSERT_EQ(blocks.size(), 1u);
    const Block& report = blocks[0];
    const std::string text = ReportText(installed.scenario, installed.plugin);
    // The zero for the other three lines matters as much as the count: a drop filed under the
    // wrong reason fails twice, once on each line.
    for (const char* line : kDropLines) {
        if (std::string(line) == c.counted) EXPECT_GT(Value(report, line), 0) << line << "\n" << text;
        else EXPECT_EQ(Value(report, line), 0) << line << "\n" << text;
    }
    if (c.checks_fail) EXPECT_GT(Value(report, "failed checks"), 0) << text;
    else EXPECT_EQ(Value(report, "failed checks"), 0) << text;
    // Only the host's calls count as asked. Frames computed ahead and dropped must not swell this
    // number.
    EXPECT_EQ(Value(report, "frames asked"), static_cast<long long>(run.Lines("proc ").size())) << text;
}

INSTANTIATE_TEST_SUITE_P(Reasons, ReportedDrops, ::testing::ValuesIn(kDrops),
                         [](const auto& info) { return std::string(info.param.name); });

// The settings mix valid lines in unusual forms (a comment line, spaces around the equals sign, a
// trailing comment, CRLF endings) with three faulty ones. The valid ones must take effect and the
// faulty ones must be reported with their line number.
TEST(SessionReportSettings, NamesEachLineNotUnderstoodAndWhatHeldInItsPlace) {
    Installed installed(4, "",
                        "; a test\n[schedule]\nmode = batch ; as before\nspeed=9\n[cache]\nverify=sure\n"
                        "[shedule]\nmode=ahead\n[report]\r\nfile=1\r\n",
                        "ReportSettings");
    const HostRun run = installed.scenario.Run(installed.plugin, Session(12, {"play=0-11", "exit"}));
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const std::vector<Block> blocks = ReadReport(installed.scenario, installed.plugin);
    ASSERT_EQ(blocks.size(), 1u);
    const std::string text = ReportText(installed.scenario, installed.plugin);
    // Shows two things at once: "mode = batch ; as before" was understood, and the later
    // mode=ahead under the misspelled section didn't override it.
    EXPECT_EQ(Get(blocks[0], "schedule"), "batch") << text;
    EXPECT_EQ(Get(blocks[0], "check"), "off") << text;
    EXPECT_EQ(Value(blocks[0], "settings lines not understood"), 3) << text;
    const std::vector<std::string> expected = {
        "  line 4 \"speed=9\": an unknown key in [schedule]; ignored",
        "  line 6 \"verify=sure\": not 1 or 0, yes or no, on or off, true or false; verify=0 used",
        "  line 7 \"[shedule]\": an unknown section ([schedule]?); its lines are ignored",
    };
    // Compares the whole list, so the order, the wording and the two leading spaces must all
    // match.
    EXPECT_EQ(blocks[0].problems, expected) << text;
}

// The figure before its unit: "36.10 ms" -> 36.10; -1 (a failure) if none.
double Figure(const Block& block, const std::string& name) {
    // strtod reads the leading number and stops at the unit. If it converts nothing, end stays at
    // the start of the text, which is how a dash or a missing line is told apart from a real 0.
    const std::string value = Get(block, name);
    char* end = nullptr;
    const double figure = std::strtod(value.c_str(), &end);
    if (end == value.c_str()) {
        ADD_FAILURE() << "\"" << name << ": " << value << "\" is no figure";
        return -1;
    }
    return figure;
}

// a and b agree to what the report's rounding of the figures they come from allows.
bool Agree(double a, double b) { return std::abs(a - b) <= 0.03 * std::max(a, b) + 0.015; }

TEST(SessionReportSpeedup, IsTheHostsWaitInItsCallsAndAPauseLeavesIt) {
    // The host pauses between two runs of play, as a user stops to look.
    const int kPauseMs = 1500;
    // The added work gives the filter a time that can be measured, as the checks below need times
    // above zero.
    Installed installed(4, "work=3\n", kReportOn, "ReportSpeedupPause");
    const HostRun run = installed.scenario.Run(
        installed.plugin, {"--frames", "32", "--size", "320x180", "--max", "320x180", "--row-bytes", "1280", "getft",
                           "init", "play=0-15", "sleep=" + std::to_string(kPauseMs), "play=16-31", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const std::vector<Block> blocks = ReadReport(installed.scenario, installed.plugin);
    ASSERT_EQ(blocks.size(), 1u) << ReportText(installed.scenario, installed.plugin);
    const Block& report = blocks[0];
    const std::string text = ReportText(installed.scenario, installed.plugin);

    // The frames that cost the filter computing time, whether a copy made them or the host's call
    // did. Frames served again or failed count in asked but not here.
    const double served = static_cast<double>(Value(report, "served from work done ahead") +
                                              Value(report, "computed on the host's call"));
    const double asked = static_cast<double>(Value(report, "frames asked"));
    const double filter_ms = Figure(report, "filter time a frame");
    const double wait_ms = Figure(report, "host wait a frame");
    // The report gives the wall time in seconds and the other times in milliseconds, so this
    // brings them to one unit.
    const double wall_ms = Figure(report, "wall time") * 1000;
    // Both must hold before the ratios are formed: the wait is a divisor below, and a filter time
    // of zero would make the comparisons meaningless.
    ASSERT_GT(filter_ms, 0) << text;
    ASSERT_GT(wait_ms, 0) << text;

    const double speedup = Figure(report, "speedup");
    const double wall_clock = Figure(report, "wall-clock speedup");
    // The filter's time for all frames over the host's total wait. With 36 ms a frame, a wait of 9
    // ms and 32 frames both served and asked, that is 1152 / 288 = 4. Agree would then accept a
    // reported 3.90: the difference of 0.10 is within 0.03 * 4 + 0.015 = 0.135.
    EXPECT_TRUE(Agree(speedup, filter_ms * served / (wait_ms * asked)))
        << "speedup " << speedup << ", the filter's time over the host's wait " << filter_ms * served / (wait_ms * asked)
        << "\n" << text;
    // The same filter time over the whole session. The 1152 ms of the example above over a wall
    // time of 2000 ms, pause included, gives 0.58.
    EXPECT_TRUE(Agree(wall_clock, filter_ms * served / wall_ms))
        << "wall-clock speedup " << wall_clock << ", over the wall time " << filter_ms * served / wall_ms << "\n"
        << text;
    // The pause is in the wall time and not in the host's calls.
    EXPECT_LT(wall_clock, speedup) << text;
}

TEST(SessionReportSettings, EachSessionAppendsItsOwnBlock) {
    Installed installed(2, "", kReportOn, "ReportAppends");
    for (int session = 1; session <= 2; ++session) {
        // The sessions differ in length, play=0-4 and then play=0-8, so that their blocks can be
        // told apart.
        const HostRun run =
            installed.scenario.Run(installed.plugin, Session(12, {"play=0-" + std::to_string(session * 4), "exit"}));
        ASSERT_EQ(run.exit_code, 0u) << run.Text();
    }
    const std::vector<Block> blocks = ReadReport(installed.scenario, installed.plugin);
    ASSERT_EQ(blocks.size(), 2u) << ReportText(installed.scenario, installed.plugin);
    // 5 and then 9 frames: the blocks are in the order of the sessions, and the second starts its
    // count afresh, as a running total would give 14.
    EXPECT_EQ(Value(blocks[0], "frames asked"), 5);
    EXPECT_EQ(Value(blocks[1], "frames asked"), 9);
}

// Sessions the filter's exit does not end: written when the plug-in is unloaded.
struct UnloadCase {
    const char* name;
    const char* config;
    const char* mode;
    std::vector<std::string> commands;
};

// Some cases leave exit out of the filter's callbacks, one leaves it out of the host's commands,
// and others free the plug-in while copies are still busy. The test asks the same of all of them:
// one block, with every call accounted for.
const UnloadCase kUnloads[] = {
    // The copies are all idle once the last frame of the clip is served.
    {"NoExitCallbackAhead", "callbacks=proc,init,update\n", "ahead", {"play=0-11", "exit"}},
    {"NoExitCallbackBatch", "callbacks=proc,init,update\n", "batch", {"play=0-11", "play=5-0", "exit"}},
    {"HostEndsWithoutExit", "", "batch", {"play=0-11"}},
    // The exit comes during a frame, whose call must not wait for the file.
    {"ExitDuringAFrame", "", "ahead", {"play=0-8", "in-service=exit", "proc=9"}},
    // Freed while the copies compute ahead: written once the last frame in
    // work ends, by the thread that gives its reference back.
    {"FreedDuringPlay", "work=1500\n", "ahead",
     {"play=0-5", "unload", "await-unloaded=tandrel-kelvra-x4.auf"}},
    // Or while they wait inside their procs for frames past the clip's end,
    // which keeps the plug-in loaded: written as the process ends, every
    // copy then waiting for a frame.
    {"FreedWithCopiesWaitingForFrames", "work=1500\nneighbors=11\nlate_neighbors=1\n", "ahead",
     {"play=0-5", "unload", "sleep=1000"}},
};

void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.name; }

class ReportAtUnload : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(ReportAtUnload, IsWrittenOnceWithEveryFrame) {
    const UnloadCase& c = GetParam();
    // The 4 workers are part of the plug-in's file name, which kUnloads spells out in
    // await-unloaded. Changing one means changing the other.
    Installed installed(4, c.config, std::string("[schedule]\nmode=") + c.mode + "\n" + kReportOn,
                        std::string("Unload_") + c.name);
    const HostRun run = installed.scenario.Run(installed.plugin, Session(12, c.commands));
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const std::vector<Block> blocks = ReadReport(installed.scenario, installed.plugin);
    // Exactly one: none would mean the session ended without its report, and two that more than
    // one ending wrote it.
    ASSERT_EQ(blocks.size(), 1u) << ReportText(installed.scenario, installed.plugin);
    const long long asked = Value(blocks[0], "frames asked");
    EXPECT_EQ(asked, static_cast<long long>(run.Lines("proc ").size()));
    // Calls are counted, not frames computed. With play=0-5 the four outcomes must add up to 6,
    // even if the copies have gone on to later frames by the time the plug-in is freed.
    EXPECT_EQ(Value(blocks[0], "served from work done ahead") +
                  Value(blocks[0], "served again, asked before with the same inputs") +
                  Value(blocks[0], "computed on the host's call") + Value(blocks[0], "failed"),
              asked);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReportAtUnload, ::testing::ValuesIn(kUnloads),
                         [](const auto& info) { return std::string(info.param.name); });

// Ways the report is not to be written, or cannot be.
struct NoReportCase {
    const char* name;
    const char* settings;
    // What stands at the report's path before the plug-in runs. The test sets it up ahead of the
    // run and checks afterwards that it is unchanged.
    enum { Nothing, HeldOpen, FolderInItsPlace } obstacle;
};

const NoReportCase kNoReports[] = {
    {"FileOff", "[report]\nfile=0\n", NoReportCase::Nothing},
    {"NoReportSection", "[schedule]\nmode=ahead\n", NoReportCase::Nothing},
    {"FileOffInOtherWords", "[report]\nfile=no\n", NoReportCase::Nothing},
    // Wine gives a folder no read-only attribute, and a read-only file is
    // written all the same by root: another program holding the file without
    // sharing it, or a folder of that name, stops the writing anywhere.
    {"HeldOpenByAnotherProgram", kReportOn, NoReportCase::HeldOpen},
    {"AFolderInItsPlace", kReportOn, NoReportCase::FolderInItsPlace},
};

void PrintTo(const NoReportCase& c, std::ostream* out) { *out << c.name; }

class NoReport : public ::testing::TestWithParam<NoReportCase> {};

// Compares the plug-in's session with the filter's own while the report is turned off or its path
// is blocked. Exit code, frames and messages must show no trace of it.
TEST_P(NoReport, LeavesNoFileAndChangesNothingElse) {
    const NoReportCase& c = GetParam();
    Installed installed(4, "", c.settings, std::string("NoReport_") + c.name);
    // Written out in full, so it depends on the 4 workers given above.
    const std::string log = installed.scenario.dir() + "\\tandrel-kelvra-x4.log";
    const std::vector<std::string> session = Session(12, {"play=0-11", "play=6-2", "exit"});
    const HostRun alone = installed.scenario.Run("kelvra.dll", session);
    const char kEarlier[] = "an earlier session's lines\r\n";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.obstacle == NoReportCase::HeldOpen) {
        // The earlier text gives the file contents that a truncation or an append would visibly
        // change.
        support::WriteTextFile(log, kEarlier);
        // A share mode of 0 makes any other attempt to open the file fail for as long as this
        // handle is open, so it has to stay open throughout the plug-in's run.
        held = CreateFileA(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    } else if (c.obstacle == NoReportCase::FolderInItsPlace) {
        ASSERT_TRUE(CreateDirectoryA(log.c_str(), nullptr)) << GetLastError();
    }
    const HostRun run = installed.scenario.Run(installed.plugin, session);
    // Closed before the file is read back, since the open handle would shut out this process's own
    // read too, and before the assertions, so that one that ends the test early doesn't leave it
    // open.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_FALSE(run.message.present) << run.message.text;
    EXPECT_EQ(run.Lines("proc "), alone.Lines("proc "));
    switch (c.obstacle) {
        case NoReportCase::Nothing:
            EXPECT_FALSE(support::FileExists(log)) << support::ReadTextFile(log);
            break;
        case NoReportCase::HeldOpen:
            // An exact match: nothing was added, and the file wasn't emptied by an attempt to
            // write it.
            EXPECT_EQ(support::ReadTextFile(log), kEarlier);
            break;
        case NoReportCase::FolderInItsPlace:
            EXPECT_EQ(GetFileAttributesA(log.c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD{FILE_ATTRIBUTE_DIRECTORY});
            // The call succeeds only on an existing, empty folder, so it also proves that nothing
            // was put inside, and it clears the path again.
            EXPECT_TRUE(RemoveDirectoryA(log.c_str())) << "the folder stays empty";
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoReport, ::testing::ValuesIn(kNoReports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
