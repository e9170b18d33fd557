// The reference host as a stricter host than most: images that last only
// until the call that got them returns, a frame cache that keeps only what
// was reserved (and no more than its limit), frames of their own heights and
// taller than their maximum, edits upstream of the filter, a noisy input, work
// of its own, a cost for every frame it does not hold, calls of the system
// that fail by number, calls into the filter from inside its services, a
// module it can unload and load again, and memory of its own; and what the
// stand-in target folds into its output and detects of threads racing it.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

// One proc line of the host, parsed. The -1 values mark what was not read; us keeps its own unless
// the run had --timing.
struct Proc {
    int frame = -1, height = -1;
    double us = -1;
    std::string digest;
};

std::vector<Proc> Procs(const HostRun& run) {
    std::vector<Proc> procs;
    for (const std::string& line : run.Lines("proc frame=")) {
        Proc proc;
        // 16 characters, as the %16s below allows, and the terminating zero.
        char digest[17] = {};
        // The %*d fields are skipped and not counted, so a line without a time gives 3 (frame,
        // height and digest) and one with it gives 4.
        const int fields = std::sscanf(line.c_str(), "proc frame=%d ret=%*d width=%*d height=%d digest=%16s us=%lf",
                                       &proc.frame, &proc.height, digest, &proc.us);
        // The entry is still added after the failure, so the count of procs and the positions of
        // the later ones stay right.
        if (fields < 3) ADD_FAILURE() << "unreadable: " << line;
        proc.digest = digest;
        procs.push_back(proc);
    }
    return procs;
}

std::vector<std::string> Digests(const HostRun& run) {
    std::vector<std::string> digests;
    for (const Proc& proc : Procs(run)) digests.push_back(proc.digest);
    return digests;
}

// Which of the frames the first play=all gave are different in the second.
std::set<int> ChangedBetweenPlays(const HostRun& run, int frames) {
    // Compares by position: frame f of the first play is at f, of the second at frames + f. Both
    // plays must therefore run upwards over the whole clip, with no other proc in the session.
    const std::vector<std::string> digests = Digests(run);
    std::set<int> changed;
    if (digests.size() != 2u * frames) {
        ADD_FAILURE() << "expected two plays of " << frames << " frames\n" << run.Text();
        return changed;
    }
    for (int f = 0; f < frames; ++f)
        if (digests[f] != digests[frames + f]) changed.insert(f);
    return changed;
}

// Turns a set into text such as {2,6}, or {} when empty, so that a failed comparison shows the
// frames on one line.
std::string Show(const std::set<int>& frames) {
    std::string text = "{";
    for (int f : frames) text += (text.size() > 1 ? "," : "") + std::to_string(f);
    return text + "}";
}

// The target alone, as the host loads a filter without the plug-in.
struct Alone {
    // The scenario lives as long as this object, so Run may be called repeatedly on the same
    // target and configuration, and the log read afterwards. Tests that make several of these in
    // one body give each its own name.
    Scenario scenario;
    Alone(const std::string& config, const std::string& name = "") : scenario(name) {
        scenario.AddTarget("kelvra", 1);
        scenario.Configure(config);
    }
    HostRun Run(const std::vector<std::string>& args) const { return scenario.Run("kelvra.dll", args); }
};

constexpr char kOwnSource[] = "";
// Frame f reads f + 1 as well as its own fill, so a change of frame 3 alone shows in frames 2 and
// 3.
constexpr char kAsksNext[] = "neighbors=1\n";
// Marked as filling its work image itself: all it reads is what it asks for.
constexpr char kOnlyAsked[] = "flags=0x08000000\nneighbors=0\n";

TEST(ReservedCache, KeepsOnlyWhatTheFilterReserved) {
    // Two neighbours a frame, asked for before reserving: frame 0 runs on the
    // host's own default of four.
    const std::vector<std::string> play = {"--frames", "8", "getft", "init", "play=all"};
    // Renders the 8 frames with one reserve count, with or without the cache option, and returns
    // their digests. Reserve and option both go into the scenario's name, so the four combinations
    // used below have different names.
    const auto digests = [&play](int reserve, bool cache) {
        Alone alone("neighbors=-1,1\nreserve=" + std::to_string(reserve) + "\n",
                    "ReservedCache" + std::to_string(reserve) + (cache ? "on" : "off"));
        std::vector<std::string> args = play;
        // Put at the front because host options come before the commands.
        if (cache) args.insert(args.begin(), "--reserved-cache");
        const HostRun run = alone.Run(args);
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
        return Digests(run);
    };
    const std::vector<std::string> plain = digests(1, false);
    ASSERT_EQ(plain.size(), 8u);
    EXPECT_EQ(digests(4, false), plain) << "without the option the reserve changes nothing";
    // Each frame asks for two images, f - 1 and f + 1. Four reserved hold both, so nothing
    // changes; with one reserved the second image takes the place of the first, and the filter
    // reads wrong bytes for it.
    const std::vector<std::string> kept = digests(4, true), overwritten = digests(1, true);
    ASSERT_EQ(kept.size(), 8u);
    ASSERT_EQ(overwritten.size(), 8u);
    for (int f = 0; f < 8; ++f) EXPECT_EQ(kept[f], plain[f]) << "frame " << f;
    EXPECT_EQ(overwritten[0], plain[0]) << "frame 0 ran before the filter reserved one";
    // Starts at 1: the reserve made in frame 0 counts from the next frame on, and then all seven
    // must differ.
    for (int f = 1; f < 8; ++f) EXPECT_NE(overwritten[f], plain[f]) << "frame " << f;
}

// A filter that reads its first neighbour's image of the previous call again.
constexpr char kStaleReader[] = "neighbors=-1\nstale_read=1\n";

// Also the parameter of TallerThanItsMaximum, which uses the name and the options but not dies.
struct LifetimeCase {
    const char* name;
    std::vector<std::string> options;
    bool dies;
};

// Only --lasting-images decides whether the old image can be read; --reserved-cache without it
// still ends in the fault.
const LifetimeCase kLifetimeCases[] = {
    {"Default", {}, true},
    {"ReservedCache", {"--reserved-cache"}, true},
    {"LastingImages", {"--lasting-images"}, false},
    {"LastingImagesInTheReservedCache", {"--lasting-images", "--reserved-cache"}, false},
    {"FreshImagesInTheReservedCache", {"--lasting-images", "--reserved-cache", "--fresh-images"}, false},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of its type.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

class ImageLifetime : public ::testing::TestWithParam<LifetimeCase> {};

// The target keeps the address of its first neighbour's image and reads it again in the next call.
// If images end with the call, the second proc of play=0-3 faults, and the run ends with frame 0
// as its one proc line.
TEST_P(ImageLifetime, AnImageFromAnEarlierCallIsUnreadableUnlessImagesLast) {
    const LifetimeCase& c = GetParam();
    Alone alone(kStaleReader);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--frames", "10", "getft", "init", "play=0-3", "exit"});
    const HostRun run = alone.Run(args);
    const std::vector<Proc> procs = Procs(run);
    if (c.dies) {
        // A process ended by an unhandled exception has the exception's code as its exit code,
        // here 0xC0000005, the same code the fault line below must name.
        EXPECT_EQ(run.exit_code, static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION)) << run.Text();
        // Frame 0 had nothing to read again; frame 1 reads frame 0's neighbour.
        ASSERT_EQ(procs.size(), 1u) << run.Text();
        EXPECT_EQ(procs[0].frame, 0) << run.Text();
        // The prefix asks for a read, so a write through the old address would not pass for the
        // expected fault.
        const std::vector<std::string> faults = run.Lines("fault code=0xc0000005 read=");
        ASSERT_EQ(faults.size(), 1u) << run.Text();
        EXPECT_NE(faults[0].find(" thread=host"), std::string::npos) << faults[0];
    } else {
        EXPECT_EQ(run.exit_code, 0u) << run.Text();
        EXPECT_EQ(procs.size(), 4u) << run.Text();
        EXPECT_TRUE(run.Lines("fault").empty()) << run.Text();
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLifetime, ::testing::ValuesIn(kLifetimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageLifetime, ACopyHoldsTheFramesBytesWhileTheCallLasts) {
    // Neighbours on both sides and frames of their own heights, read during the call.
    Alone alone("neighbors=-1,1\n");
    const std::vector<std::string> play = {"--vary-height", "--frames", "8", "getft", "init", "play=all",
                                           "play=reverse"};
    // Three runs of one session, each stricter or looser about how long images last. Equal digests
    // show that during a call the filter sees the same bytes however the host keeps them.
    std::vector<std::string> lasting = play;
    lasting.insert(lasting.begin(), "--lasting-images");
    // Each image written into pages new to the host holds the same bytes.
    std::vector<std::string> fresh = lasting;
    fresh.insert(fresh.begin(), {"--reserved-cache", "--fresh-images"});
    const HostRun strict_run = alone.Run(play), lasting_run = alone.Run(lasting), fresh_run = alone.Run(fresh);
    const std::vector<std::string> strict = Digests(strict_run);
    // 8 frames forwards and the same 8 in reverse. The count is checked first, since two empty
    // lists would also compare equal.
    EXPECT_EQ(strict.size(), 16u) << strict_run.Text();
    EXPECT_EQ(strict, Digests(lasting_run)) << strict_run.Text() << lasting_run.Text();
    EXPECT_EQ(strict, Digests(fresh_run)) << strict_run.Text() << fresh_run.Text();
    EXPECT_TRUE(strict_run.Has("violations=0")) << strict_run.Text();
}

struct RenderCase {
    const char* name;
    const char* config;
    std::vector<std::string> commands;  // on a clip of 10 frames
    // For play=0-5 with one neighbour back, 6 fills and 6 requests make 12 fetches. With two
    // images held, frames 0 and 1 cost one render each and frames 2 to 5 two each, which gives 10.
    unsigned fetches, renders;
};

// Worked out by hand. The host holds the most recently fetched distinct
// frames, as many as the last reserve (4 before any); the target alone has
// each proc's frame fetched by the host's fill, then asks for its
// neighbours, then reserves.
const RenderCase kRenderCases[] = {
    // 0: 0 (-1 is 0, held); 1: 1 (0 held); then f evicts f-1, so f-1 again.
    {"ReserveTwoForward", "neighbors=-1\nreserve=2\n", {"play=0-5"}, 12, 1 + 1 + 2 * 4},
    // Three held: f-1 is still there.
    {"ReserveThreeForward", "neighbors=-1\nreserve=3\n", {"play=0-5"}, 12, 6},
    // One held: from frame 1 on, f and f-1 both.
    {"ReserveOneForward", "neighbors=-1\nreserve=1\n", {"play=0-5"}, 12, 1 + 2 * 5},
    // Four held by default.
    {"NoReserveForward", "neighbors=-1\n", {"play=0-5"}, 12, 6},
    // 5 and 4 at the start; then f is held and only f-1 is new; 0's -1 is 0.
    {"NoReserveBackward", "neighbors=-1\n", {"play=5-0"}, 12, 6},
    // 9: 9, 8 (10 is 9); 0: 0 (-1 is 0), 1.
    {"OutsideTheClipIsItsEnd", "neighbors=-1,1\n", {"proc=9", "proc=0"}, 6, 4},
    // No fill of the host's own: only what it asks for; the second play is all held.
    {"FillingItself", kOnlyAsked, {"play=0-3", "play=0-3"}, 8, 4},
    // An edit drops what the host held, wherever it is.
    {"AfterAnEdit", kOwnSource, {"proc=2", "proc=2", "edit=5:7", "proc=2", "proc=2"}, 4, 2},
};

void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

class RenderCount : public ::testing::TestWithParam<RenderCase> {};

// Runs the session with and without a cost per render and expects the same totals, so the cost may
// slow the host but not alter what it holds.
TEST_P(RenderCount, CountsEveryFetchOfAFrameTheHostDoesNotHold) {
    const RenderCase& c = GetParam();
    Alone alone(c.config);
    const std::string expected = "fetches=" + std::to_string(c.fetches) + " renders=" + std::to_string(c.renders);
    for (const std::vector<std::string>& cost : {std::vector<std::string>{}, {"--render-cost", "50"}}) {
        std::vector<std::string> args = cost;
        args.insert(args.end(), {"--frames", "10", "getft", "init"});
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        const HostRun run = alone.Run(args);
        SCOPED_TRACE(cost.empty() ? "without a cost" : "with a cost");
        // Checked before the subtraction below: on an empty list size() - 2 would wrap round to a
        // huge index.
        ASSERT_GE(run.lines.size(), 2u) << run.Text();
        // The totals are the last line but one and the violation count the last, so a line printed
        // at the end of the host's run would break these checks.
        EXPECT_EQ(run.lines[run.lines.size() - 2], expected) << run.Text();
        EXPECT_EQ(run.lines.back(), "violations=0") << run.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderCount, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit bounds what the host holds whether or not the filter reserves. A reserve of 3 under a
// limit of 2 is refused, yet 2 images are held, and the renders are the 10 of a reserve of 2.
struct ReserveLimitCase {
    const char* name;
    int limit;
    int reserve;  // -1: the filter never reserves
    // Whether the request is answered with success. It is not looked at when the reserve is -1, as
    // there is no request.
    bool granted;
    unsigned renders;  // of the 12 fetches of play=0-5 with one neighbour back
};

// Counted as for RenderCount: what is kept is the count, or the limit if the
// count is above it; the host's own default of four is bounded too.
const ReserveLimitCase kReserveLimitCases[] = {
    {"AboveTheLimit", 2, 3, false, 1 + 1 + 2 * 4},
    {"AtTheLimit", 3, 3, true, 6},
    {"BelowTheLimit", 3, 2, true, 1 + 1 + 2 * 4},
    {"FarAboveTheLimit", 1, 20, false, 1 + 2 * 5},
    {"TheDefaultUnderTheLimit", 1, -1, true, 1 + 2 * 5},
};

void PrintTo(const ReserveLimitCase& c, std::ostream* out) { *out << c.name; }

class ReserveLimit : public ::testing::TestWithParam<ReserveLimitCase> {};

TEST_P(ReserveLimit, ACountAboveItIsRefusedAndTheLimitKept) {
    const ReserveLimitCase& c = GetParam();
    std::string config = "neighbors=-1\nlog=1\n";
    // With -1 the line is left out altogether, so the host stays on its default count, itself cut
    // down to the limit.
    if (c.reserve >= 0) config += "reserve=" + std::to_string(c.reserve) + "\n";
    Alone alone(config);
    const HostRun run = alone.Run({"--reserve-limit", std::to_string(c.limit), "--log-services", "--frames", "10",
                                   "getft", "init", "play=0-5"});
    ASSERT_GE(run.lines.size(), 2u) << run.Text();
    EXPECT_EQ(run.lines[run.lines.size() - 2], "fetches=12 renders=" + std::to_string(c.renders)) << run.Text();
    EXPECT_EQ(run.lines.back(), "violations=0") << run.Text();
    const std::vector<std::string> reserves = run.Lines("reserve_frames ");
    // The host adds ret=0 to the line of a refused request, and a granted one has no ret at all.
    const std::string logged = "reserve_frames width=64 height=16 count=" + std::to_string(c.reserve) +
                               " flags=0" + (c.granted ? "" : " ret=0");
    // The target reserves once in each proc, so six frames give six equal lines. With no reserve
    // the count is 0 and the text built above, with its -1, is compared with nothing.
    EXPECT_EQ(reserves, std::vector<std::string>(c.reserve >= 0 ? 6 : 0, logged)) << run.Text();
    // What the filter itself was answered.
    std::vector<std::string> answers;
    // The same six requests seen from the other side: above is what the host says it answered,
    // here what the target received. Both must agree with granted.
    for (const std::string& line : alone.scenario.Log("kelvra.dll"))
        if (line.rfind("reserve ", 0) == 0) answers.push_back(line);
    const std::string answer =
        "reserve count=" + std::to_string(c.reserve) + " result=" + (c.granted ? "1" : "0");
    EXPECT_EQ(answers, std::vector<std::string>(c.reserve >= 0 ? 6 : 0, answer));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReserveLimit, ::testing::ValuesIn(kReserveLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReserveLimit, BoundsWhatTheReservedCacheKeeps) {
    // Two images a frame, four reserved: a limit of two still holds both, one does not.
    const auto digests = [](const char* limit) {
        Alone alone("neighbors=-1,1\nreserve=4\n", std::string("ReserveLimitCache") + (*limit ? limit : "None"));
        std::vector<std::string> args = {"--reserved-cache", "--frames", "8", "getft", "init", "play=all"};
        if (*limit) args.insert(args.begin(), {"--reserve-limit", limit});
        const HostRun run = alone.Run(args);
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
        return Digests(run);
    };
    // Only two images are in use during a frame, so a limit of two makes the same frames as no
    // limit, although four were asked for.
    const std::vector<std::string> unbounded = digests(""), two = digests("2"), one = digests("1");
    ASSERT_EQ(unbounded.size(), 8u);
    EXPECT_EQ(two, unbounded);
    ASSERT_EQ(one.size(), 8u);
    // Frame 0 too: before any reserve the host keeps no more than the limit.
    for (int f = 0; f < 8; ++f) EXPECT_NE(one[f], unbounded[f]) << "frame " << f;
}

// With one image held, frame 0 costs one render and frames 1 to 5 two each, 11 in all: six fills
// and five neighbours. The time of the procs must cover all 11, at least 220 ms, so the fills are
// counted in it too.
TEST(RenderCost, IsSpentInsideTheCallThatFetches) {
    Alone alone("neighbors=-1\nreserve=1\n");
    const HostRun run = alone.Run({"--render-cost", "20000", "--timing", "--frames", "10", "getft", "init", "play=0-5"});
    // Asserted first because the bound below takes 11 renders for granted.
    ASSERT_TRUE(run.Has("fetches=12 renders=11")) << run.Text();
    double total_us = 0;
    for (const Proc& proc : Procs(run)) total_us += proc.us;
    // A busy wait lasts at least what it is asked for, on any machine: a lower bound only.
    EXPECT_GE(total_us, 11 * 20000.0) << run.Text();
}

// "calls FUNCTION=N failed=M" as numbers; -1 if absent.
std::pair<long, long> Calls(const HostRun& run, const std::string& function) {
    // The = ends the name, so a function whose name merely begins the same does not match. Unless
    // exactly one line is found both numbers stay -1, which callers rule out before using a count.
    // The 7 skipped below is "calls " and the = sign.
    const std::vector<std::string> lines = run.Lines("calls " + function + "=");
    long calls = -1, failed = -1;
    if (lines.size() == 1u)
        std::sscanf(lines[0].c_str() + 7 + function.size(), "%ld failed=%ld", &calls, &failed);
    return {calls, failed};
}

// The frames whose proc returned 0, whatever their digest. The 11 skipped is the length of "proc
// frame=", and atoi stops at the space after the number. As a set, it holds a frame once even if
// it failed in several plays.
std::set<int> FailedFrames(const HostRun& run) {
    std::set<int> frames;
    for (const std::string& line : run.Lines("proc frame="))
        if (line.find(" ret=0 ") != std::string::npos) frames.insert(std::atoi(line.c_str() + 11));
    return frames;
}

// Beyond any call a session makes: counts, fails nothing.
constexpr char kNever[] = "@1000000000";

// These become the three forms of the --fail option: the bare name, name@first for that call and
// those after it, and name@first-last for a closed range.
enum class Failing { kEveryCall, kFromFrame, kFrames };

struct FailCase {
    const char* function;
    Failing failing;
    // Frame numbers, not call numbers; the test adds the calls made before the first frame. last
    // is read only for kFrames.
    int first, last;  // frames whose probe calls fail, with kFromFrame and kFrames
    std::set<int> failed;
};

// The target alone calls the function once in each proc and answers FALSE
// if that call failed; what its loading, getft and init call comes first.
const FailCase kFailCases[] = {
    {"malloc", Failing::kFromFrame, 2, 0, {2, 3, 4, 5, 6, 7, 8, 9}},
    {"calloc", Failing::kFrames, 3, 5, {3, 4, 5}},
    {"realloc", Failing::kFrames, 0, 0, {0}},
    {"VirtualAlloc", Failing::kEveryCall, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"CreateEventA", Failing::kFromFrame, 9, 0, {9}},
    {"WaitForMultipleObjects", Failing::kFrames, 6, 7, {6, 7}},
    {"_beginthreadex", Failing::kFromFrame, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"WaitOnAddress", Failing::kFrames, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"WaitOnAddress", Failing::kEveryCall, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.function; }

class FailCalls : public ::testing::TestWithParam<FailCase> {};

// Calls are numbered from 1 over the whole run, so a first run counts those made by loading, getft
// and init, and frame f's probe is then call made + 1 + f. If 3 were made before, frames 3 to 5
// would be calls 7 to 9.
TEST_P(FailCalls, TheCallsNumberedFailAndAreCounted) {
    const FailCase& c = GetParam();
    Alone alone(std::string("probe=") + c.function + "\n");
    // The range starts at a number no session reaches, so this run counts the calls without
    // failing one.
    const HostRun before = alone.Run({"--fail", c.function + std::string(kNever), "getft", "init"});
    const long made = Calls(before, c.function).first;
    // Calls gives -1 when the line is missing, which would otherwise shift each number worked out
    // below.
    ASSERT_GE(made, 0) << before.Text();
    std::string fail_option = c.function;
    if (c.failing != Failing::kEveryCall) fail_option += "@" + std::to_string(made + 1 + c.first);
    if (c.failing == Failing::kFrames) fail_option += "-" + std::to_string(made + 1 + c.last);
    const HostRun run = alone.Run({"--fail", fail_option, "getft", "init", "play=all"});
    EXPECT_EQ(Show(FailedFrames(run)), Show(c.failed)) << fail_option << "\n" << run.Text();
    // With every call failing, those made before the first frame fail as well, so they are added
    // to the ten of play=all. In the other two forms just the listed frames' calls fail, one each.
    const long failed = c.failing == Failing::kEveryCall ? made + 10 : static_cast<long>(c.failed.size());
    EXPECT_EQ(Calls(run, c.function), std::make_pair(made + 10, failed)) << run.Text();
    ASSERT_GE(run.lines.size(), 3u) << run.Text();
    // The order at the end of the output is the calls lines, then the fetches, then the
    // violations.
    EXPECT_EQ(run.lines[run.lines.size() - 3].rfind("calls ", 0), 0u) << "last before fetches=\n" << run.Text();
    EXPECT_TRUE(run.Lines("error").empty()) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, FailCalls, ::testing::ValuesIn(kFailCases), [](const auto& info) {
    const FailCase& c = info.param;
    const char* how = c.failing == Failing::kEveryCall   ? "EveryCall"
                      : c.failing == Failing::kFromFrame ? "From"
                                                         : "Range";
    // The underscore of _beginthreadex is removed, and the form is added because names must be
    // unique in a suite: WaitOnAddress is listed twice, as a range and for every call.
    std::string name = c.function;
    name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
    return name + how;
});

// Each function has a count of its own. CreateEventA from events + 8 is frame 7 on, and malloc
// from mallocs + 2 to mallocs + 3 is frames 1 and 2, since frame f makes call number count + 1 +
// f.
TEST(FailCalls, SeveralFunctionsAtOnceEachCountedInTheOrderGiven) {
    Alone alone("probe=malloc,CreateEventA\n");
    const std::string never_malloc = std::string("malloc") + kNever;
    const std::string never_event = std::string("CreateEventA") + kNever;
    const HostRun before = alone.Run({"--fail", never_malloc, "--fail", never_event, "getft", "init"});
    const long mallocs = Calls(before, "malloc").first, events = Calls(before, "CreateEventA").first;
    ASSERT_GE(mallocs, 0) << before.Text();
    ASSERT_GE(events, 0) << before.Text();
    // malloc fails in frames 1 and 2, CreateEventA from frame 7 on.
    const HostRun run = alone.Run({"--fail", "CreateEventA@" + std::to_string(events + 8), "--fail",
                                   "malloc@" + std::to_string(mallocs + 2) + "-" + std::to_string(mallocs + 3),
                                   "getft", "init", "play=all"});
    EXPECT_EQ(Show(FailedFrames(run)), Show({1, 2, 7, 8, 9})) << run.Text();
    const std::vector<std::string> counts = run.Lines("calls ");
    // The lines come in the order of the --fail options, not of the probes. The ten calls added
    // for CreateEventA show that a frame whose malloc failed still goes on to call it.
    const std::vector<std::string> expected = {"calls CreateEventA=" + std::to_string(events + 10) + " failed=3",
                                               "calls malloc=" + std::to_string(mallocs + 10) + " failed=2"};
    EXPECT_EQ(counts, expected) << run.Text();
}

TEST(FailCalls, TheModulesOwnLoadingIsCounted) {
    // Its last allocation while loaded is the target's own, kept for its life.
    Alone alone("log=1\nlog_load=1\n");
    // No command is given, so what is counted is loading alone, and the count is also the number
    // of loading's last call. The loop below fails exactly that one, which relies on loading
    // making the same calls each time.
    const long loading = Calls(alone.Run({"--fail", std::string("malloc") + kNever}), "malloc").first;
    ASSERT_GE(loading, 1);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "counting");
        // The whole log is compared below, so lines left by an earlier run must go first.
        DeleteFileA((alone.scenario.dir() + "\\kelvra.dll.log").c_str());
        const std::string at = fails ? "@" + std::to_string(loading) + "-" + std::to_string(loading) : kNever;
        const HostRun run = alone.Run({"--fail", "malloc" + at, "getft"});
        const std::vector<std::string> log = alone.scenario.Log("kelvra.dll");
        const std::string allocation = fails ? "load-allocation=null" : "load-allocation=made";
        EXPECT_EQ(log, (std::vector<std::string>{"getft", allocation})) << run.Text();
        // One failed call, though getft runs after it: the closed range ends at the last call of
        // loading.
        EXPECT_EQ(Calls(run, "malloc").second, fails ? 1 : 0) << run.Text();
    }
}

// A first call of 0, an end before the start, a word for a number, a missing end and text after
// the end are all refused with exit code 2. So is a second range for the same function.
TEST(FailCalls, AnUnreadableRangeIsRefused) {
    Alone alone("");
    for (const char* fail_option : {"malloc@0", "malloc@5-3", "malloc@x", "malloc@3-", "malloc@3-4x"}) {
        const HostRun run = alone.Run({"--fail", fail_option, "getft"});
        EXPECT_EQ(run.exit_code, 2u) << fail_option << "\n" << run.Text();
    }
    const HostRun twice = alone.Run({"--fail", "malloc@3", "--fail", "malloc@5", "getft"});
    EXPECT_EQ(twice.exit_code, 2u) << twice.Text();
}

// The lines strictly between the first that begins with from and the next
// after it that begins with to.
std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to) {
    std::vector<std::string> between;
    bool inside = false;
    for (const std::string& line : lines) {
        // The order of the three checks leaves both boundary lines out: the end is tested before
        // the line is added, and the start is noticed last. Boundaries next to each other give an
        // empty list. If either is missing the test fails, but what was gathered is still
        // returned.
        if (inside && line.rfind(to, 0) == 0) return between;
        if (inside) between.push_back(line);
        if (!inside && line.rfind(from, 0) == 0) inside = true;
    }
    ADD_FAILURE() << "no lines from " << from << " to " << to;
    return between;
}

struct InServiceCase {
    const char* name;
    const char* config;
    const char* calls;
    // A proc's line is printed when the proc returns, so what happens inside frame 4 stands before
    // the line of frame 4 and after that of frame 3.
    std::vector<std::string> reported;  // between proc 3 and proc 4
    std::vector<std::string> logged;    // by the target during proc 4
};

constexpr char kTwoAsked[] = "neighbors=-1,1\nlog=1\npassthrough_result=7\n";

// The arguments of pass-through k are k01, k02 and so on, so 2 gets 201 to 204 and a mixed-up
// argument or callback shows in the log. The last case offers only p1 of the three callbacks
// named: the other two are reported absent, and just one call reaches the target.
const InServiceCase kInServiceCases[] = {
    {"AmongUpdatesAtTheSecondService", kTwoAsked, "update:3,relay:2,init,relay:5@2",
     {"update-in-service status=3 ret=1", "relay-in-service k=2 ret=7", "init-in-service ret=1",
      "relay-in-service k=5 ret=7"},
     {"update status=3 host_thread=1 a0=10", "passthrough 2 args=201,202,203,204",
      "init host_thread=1 settings=set", "passthrough 5 args=501,502,503,504"}},
    {"RelayAlone", kTwoAsked, "relay:1", {"relay-in-service k=1 ret=7"},
     {"passthrough 1 args=101,102,103,104,105,106"}},
    {"InitThenExit", kTwoAsked, "init,exit", {"init-in-service ret=1", "exit-in-service ret=1"},
     {"init host_thread=1 settings=set", "exit host_thread=1 same_record=1"}},
    {"AbsentCallbacks", "neighbors=-1\nlog=1\npassthrough_result=7\ncallbacks=proc,update,p1\n",
     "relay:3,init,relay:1",
     {"relay-in-service k=3 absent", "init-in-service absent", "relay-in-service k=1 ret=7"},
     {"passthrough 1 args=101,102,103,104,105,106"}},
};

void PrintTo(const InServiceCase& c, std::ostream* out) { *out << c.name; }

class InService : public ::testing::TestWithParam<InServiceCase> {};

TEST_P(InService, RelayAndInitAreCalledFromInsideTheServiceOnce) {
    const InServiceCase& c = GetParam();
    Alone alone(c.config);
    const HostRun run = alone.Run(
        {"--frames", "10", "getft", "init", "proc=3", std::string("in-service=") + c.calls, "proc=4", "proc=5"});
    EXPECT_EQ(Between(run.lines, "proc frame=3 ", "proc frame=4 "), c.reported) << run.Text();
    // The calls are made during frame 4 only; frame 5 must not repeat them.
    EXPECT_EQ(Between(run.lines, "proc frame=4 ", "proc frame=5 "), std::vector<std::string>{}) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    EXPECT_TRUE(run.Lines("error").empty()) << run.Text();
    // Made while the target's proc of frame 4 was still running: from inside its service.
    EXPECT_EQ(Between(alone.scenario.Log("kelvra.dll"), "proc frame=4 ", "proc-end frame=4"), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, InService, ::testing::ValuesIn(kInServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnloadCase {
    const char* name;
    bool through_plugin;
    const char* after;  // the command after unload
};

// One case for each kind of command that would enter the module, or unload it a second time. Each
// has to end in the same error and not in a call.
const UnloadCase kUnloadCases[] = {
    {"Proc", false, "proc=1"},         {"Play", false, "play=0-2"}, {"Init", false, "init"},
    {"Exit", false, "exit"},           {"Update", false, "update"}, {"Relay", false, "relay=1"},
    {"GetFilterTable", false, "getft"}, {"UnloadAgain", false, "unload"},
    {"PluginAfterItsExit", true, "proc=1"},
};

void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.name; }

class Unload : public ::testing::TestWithParam<UnloadCase> {};

// The module is unloaded after a finished session and one more command is tried. The sleep before
// it gives a thread still running in the module time to fault, which the exit code would show.
TEST_P(Unload, LaterCallsIntoTheModuleAreRefused) {
    const UnloadCase& c = GetParam();
    Scenario scenario;
    const std::string module = c.through_plugin ? scenario.AddPlugin("kelvra", 4) : "kelvra.dll";
    scenario.AddTarget("kelvra", 4);
    scenario.Configure(kOwnSource);
    // The plug-in's exit ends its workers: nothing of it runs when it goes.
    const HostRun run = scenario.Run(module, {"--frames", "10", "getft", "init", "play=0-5", "exit", "unload",
                                              "sleep=100", c.after, "loaded=" + module});
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_TRUE(run.Has("unload ret=1")) << run.Text();
    // Exactly one error line, and it must be the one for the unloaded module. The command is
    // refused but the host goes on, as the exit code of 0 and the later loaded= command show.
    EXPECT_EQ(run.Lines("error").size(), 1u) << run.Text();
    EXPECT_TRUE(run.Has("error unloaded")) << run.Text();
    EXPECT_TRUE(run.Has("loaded " + module + "=0")) << run.Text();
    // The six frames of play=0-5 and nothing more: the refused proc or play adds no line.
    EXPECT_EQ(Procs(run).size(), 6u) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, Unload, ::testing::ValuesIn(kUnloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reload, TheSameFileLoadedAgainGivesTheSameFrames) {
    // The probe's calls show the module loaded again is patched again.
    Alone alone("log=1\nprobe=VirtualAlloc\n");
    const std::string counting = std::string("VirtualAlloc") + kNever;
    const std::vector<std::string> session = {"getft", "init", "play=0-3"};
    std::vector<std::string> once = {"--fail", counting, "--frames", "10"};
    once.insert(once.end(), session.begin(), session.end());
    // The calls of one load and one session, measured alone so that the run with two of each can
    // be held against double the number.
    const long calls_once = Calls(alone.Run(once), "VirtualAlloc").first;
    ASSERT_GT(calls_once, 0);
    // The run above logged a getft of its own, which would make three of the two counted at the
    // end.
    DeleteFileA((alone.scenario.dir() + "\\kelvra.dll.log").c_str());

    // A setting changed before the unload is the old table's only.
    std::vector<std::string> args = once;
    // The first loaded= must answer 0 and the second 1. The setting is changed after the first
    // play, so if it outlived the unload the digests of the second play would differ from the
    // first.
    args.insert(args.end(), {"set=a:0:99", "unload", "loaded=kelvra.dll", "reload", "loaded=kelvra.dll"});
    args.insert(args.end(), session.begin(), session.end());
    args.push_back("exit");
    const HostRun run = alone.Run(args);
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    for (const char* line :
         {"unload ret=1", "loaded kelvra.dll=0", "reload ret=1", "loaded kelvra.dll=1", "exit ret=1"})
        EXPECT_TRUE(run.Has(line)) << line << "\n" << run.Text();
    const std::vector<std::string> tables = run.Lines("getft ");
    ASSERT_EQ(tables.size(), 2u) << run.Text();
    EXPECT_EQ(tables[1], tables[0]) << "asked of the new module as of the first";
    const std::vector<std::string> digests = Digests(run);
    ASSERT_EQ(digests.size(), 8u) << run.Text();
    EXPECT_EQ(std::vector<std::string>(digests.begin() + 4, digests.end()),
              std::vector<std::string>(digests.begin(), digests.begin() + 4));
    // Twice the count means that the calls of the second load go through the counting as the first
    // did, and that the numbering runs on without starting again.
    EXPECT_EQ(Calls(run, "VirtualAlloc").first, 2 * calls_once) << run.Text();
    EXPECT_TRUE(run.Lines("error").empty()) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    const std::vector<std::string> log = alone.scenario.Log("kelvra.dll");
    EXPECT_EQ(std::count(log.begin(), log.end(), "getft"), 2);
}

// A reload while the module is loaded is an error that leaves the module usable. After a real
// reload the callbacks are absent until getft is asked again, and calling them is reported as
// absent, not as an error.
TEST(Reload, OnlyAfterUnloadAndTheNewModuleOffersNothingBeforeGetft) {
    Alone alone("");
    const HostRun loaded = alone.Run({"getft", "reload", "init"});
    EXPECT_TRUE(loaded.Has("error reload while loaded")) << loaded.Text();
    EXPECT_TRUE(loaded.Lines("reload ").empty()) << loaded.Text();
    EXPECT_TRUE(loaded.Has("init ret=1")) << loaded.Text();
    const HostRun reloaded = alone.Run({"getft", "init", "unload", "reload", "init", "relay=1", "getft", "init"});
    EXPECT_EQ(Between(reloaded.lines, "reload ret=1", "getft flags="),
              (std::vector<std::string>{"init absent", "relay 1 absent"}))
        << reloaded.Text();
    // One from before the unload and one after the second getft; the init between them found no
    // callback.
    EXPECT_EQ(reloaded.Lines("init ret=1").size(), 2u) << reloaded.Text();
    EXPECT_TRUE(reloaded.Lines("error").empty()) << reloaded.Text();
}

struct HeightCase {
    const char* name;
    bool through_plugin;
    std::vector<std::string> options;
    std::vector<int> heights;  // of frames 0..5
};

// The heights go down by one a frame and start again every third frame: 16, 15, 14, then 16. From
// 2 rows that would reach 0 at frame 2, where 1 is the least.
const HeightCase kHeightCases[] = {
    {"Alone", false, {"--vary-height"}, {16, 15, 14, 16, 15, 14}},
    {"ThroughPlugin", true, {"--vary-height"}, {16, 15, 14, 16, 15, 14}},
    {"NeverBelowOneRow", false, {"--vary-height", "--size", "64x2"}, {2, 1, 1, 2, 1, 1}},
    {"OneHeightWithoutTheOption", true, {}, {16, 16, 16, 16, 16, 16}},
};

void PrintTo(const HeightCase& c, std::ostream* out) { *out << c.name; }

class VaryHeight : public ::testing::TestWithParam<HeightCase> {};

TEST_P(VaryHeight, EachFrameHasItsOwnHeight) {
    const HeightCase& c = GetParam();
    Scenario scenario;
    const std::string module = c.through_plugin ? scenario.AddPlugin("kelvra", 4) : "kelvra.dll";
    scenario.AddTarget("kelvra", 4);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--frames", "6", "getft", "init", "play=all", "exit"});
    const HostRun run = scenario.Run(module, args);
    std::vector<int> heights;
    // Taken from the host's proc lines, in the order played, so a missing frame shows as a shorter
    // list.
    for (const Proc& proc : Procs(run)) heights.push_back(proc.height);
    EXPECT_EQ(heights, c.heights) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, VaryHeight, ::testing::ValuesIn(kHeightCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TallerThanItsMaximum : public ::testing::TestWithParam<LifetimeCase> {};

// The picture is 48 rows with a maximum of 32, then 16 rows under the same maximum. The target
// must be told of both sizes as they are, and its frames must match runs where the height stays
// within the maximum.
TEST_P(TallerThanItsMaximum, ReachesTheFilterWholeAndAShorterOneAfter) {
    const LifetimeCase& c = GetParam();
    // Neighbours on both sides: every image handed out is as tall as the picture.
    Alone alone("neighbors=-1,1\nlog=1\nlog_geometry=1\n");
    // Host options first, then the shared opening commands, then the commands of this run.
    const auto session = [&c](const std::vector<std::string>& commands) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--frames", "6", "getft", "init"});
        args.insert(args.end(), commands.begin(), commands.end());
        return args;
    };
    const HostRun run = alone.Run(session({"size=64x48", "max=64x32", "play=all", "size=64x16", "play=all"}));
    // Read before the two reference runs below, which log geometry of their own. The text in front
    // of the width is cut off, so that the six frames of one play give equal lines.
    std::vector<std::string> geometry;
    for (const std::string& line : alone.scenario.Log("kelvra.dll"))
        if (line.rfind("proc-geometry ", 0) == 0) geometry.push_back(line.substr(line.find(" width=")));
    std::vector<std::string> expected(6, " width=64 height=48 max_width=64 max_height=32");
    // Keeps the six tall lines and adds six short ones, in the order of the two plays.
    expected.resize(12, " width=64 height=16 max_width=64 max_height=32");
    EXPECT_EQ(geometry, expected) << run.Text();
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    // The same frames as where the maximum is the picture's own height.
    const std::vector<std::string> digests = Digests(run);
    ASSERT_EQ(digests.size(), 12u) << run.Text();
    const std::vector<std::string> tall = Digests(alone.Run(session({"size=64x48", "max=64x48", "play=all"})));
    const std::vector<std::string> short_ = Digests(alone.Run(session({"size=64x16", "max=64x32", "play=all"})));
    EXPECT_EQ(std::vector<std::string>(digests.begin(), digests.begin() + 6), tall);
    EXPECT_EQ(std::vector<std::string>(digests.begin() + 6, digests.end()), short_);
}

INSTANTIATE_TEST_SUITE_P(Cases, TallerThanItsMaximum, ::testing::ValuesIn(kLifetimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An edit names a seed and a range of frames, up to the clip's end if the range has no last frame.
// changed lists the frames whose digest differs between the plays, which is not the same range
// when the target reads neighbours.
struct EditCase {
    const char* name;
    const char* config;
    bool through_plugin;
    std::vector<std::string> edits;  // between two plays of frames 0..9
    std::set<int> changed;
};

// edit changes both the host's fill and the frames asked for, edit-asked just the latter. A filter
// asking for f + 1 thus sees edit-asked=5:3-4 in frames 2 and 3, and edit=5:3-4 in 2, 3 and 4.
// Seed 0 over 3-5 of an edited 2-6 leaves 2 and 6 changed.
const EditCase kEditCases[] = {
    {"Range", kOwnSource, false, {"edit=5:3-4"}, {3, 4}},
    {"OneFrame", kOwnSource, false, {"edit=5:6-6"}, {6}},
    {"ToTheEnd", kOwnSource, false, {"edit=5:7"}, {7, 8, 9}},
    {"SeedZeroRestores", kOwnSource, false, {"edit=5:2-6", "edit=0:3-5"}, {2, 6}},
    {"AskedOnlyLeavesTheHostsFill", kOwnSource, false, {"edit-asked=5:3-4"}, {}},
    {"AskedOnlyReachesGetFrame", kAsksNext, false, {"edit-asked=5:3-4"}, {2, 3}},
    {"EditReachesBoth", kAsksNext, false, {"edit=5:3-4"}, {2, 3, 4}},
    {"AskedOnlyOverAnEdit", kOnlyAsked, false, {"edit=5:2-6", "edit-asked=0:3-5"}, {2, 6}},
    {"EditReachesGetFrameSized", kOwnSource, true, {"edit=5:3-4"}, {3, 4}},
    {"AskedOnlyLeavesGetFrameSized", kOwnSource, true, {"edit-asked=5:3-4"}, {}},
    {"NoisyFill", kOwnSource, false, {"noisy=1"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"NoisyGetFrame", kOnlyAsked, false, {"noisy=1"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"NoisyGetFrameSized", kOwnSource, true, {"noisy=1"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class UpstreamEdit : public ::testing::TestWithParam<EditCase> {};

// The same frames are played before and after the edits in one run, so the comparison needs no
// second process. Both missing and surplus frames fail it, as the whole sets are compared.
TEST_P(UpstreamEdit, ChangesExactlyTheFramesItNames) {
    const EditCase& c = GetParam();
    Scenario scenario;
    const std::string module = c.through_plugin ? scenario.AddPlugin("kelvra", 2) : "kelvra.dll";
    scenario.AddTarget("kelvra", 2);
    scenario.Configure(c.config);
    std::vector<std::string> args = {"--frames", "10", "getft", "init", "play=all"};
    args.insert(args.end(), c.edits.begin(), c.edits.end());
    args.push_back("play=all");
    const HostRun run = scenario.Run(module, args);
    EXPECT_EQ(Show(ChangedBetweenPlays(run, 10)), Show(c.changed)) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, UpstreamEdit, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpstreamEdit, SameSeedSameBytesInEveryRun) {
    Alone alone(kOnlyAsked);
    const std::vector<std::string> args = {"getft", "init", "proc=2", "edit=7:2-2", "proc=2", "edit=9:2-2",
                                           "proc=2", "edit=7:2-2", "proc=2", "edit=0:2-2", "proc=2"};
    // In order: unedited, seed 7, seed 9, seed 7 again, seed 0. The bytes must depend on the seed
    // alone and not on the edits made before it.
    const std::vector<std::string> digests = Digests(alone.Run(args));
    ASSERT_EQ(digests.size(), 5u);
    EXPECT_EQ(std::set<std::string>({digests[0], digests[1], digests[2]}).size(), 3u)
        << digests[0] << " " << digests[1] << " " << digests[2];
    EXPECT_EQ(digests[3], digests[1]) << "seed 7 again";
    EXPECT_EQ(digests[4], digests[0]) << "seed 0 is the original";
    // Another process must give the same bytes, so nothing in an edit may come from a clock, an
    // address or a random start.
    EXPECT_EQ(Digests(alone.Run(args)), digests) << "a second run";
}

// Frame 4 five times: quiet, three times noisy, quiet again. The first four must all differ, so
// the noise differs from one fetch to the next, and the last must equal the first, so it leaves
// nothing behind.
TEST(Noisy, EveryFetchDiffersUntilTurnedOff) {
    for (const char* config : {kOwnSource, kOnlyAsked}) {
        SCOPED_TRACE(config);
        Alone alone(config, std::string("Noisy") + (*config ? "Asked" : "Own"));
        const std::vector<std::string> digests = Digests(alone.Run(
            {"getft", "init", "proc=4", "noisy=1", "proc=4", "proc=4", "proc=4", "noisy=0", "proc=4"}));
        ASSERT_EQ(digests.size(), 5u);
        EXPECT_EQ(std::set<std::string>(digests.begin(), digests.begin() + 4).size(), 4u)
            << digests[0] << " " << digests[1] << " " << digests[2] << " " << digests[3];
        EXPECT_EQ(digests[4], digests[0]);
    }
}

TEST(HostWork, TakesItsTimeOutsideTheFiltersCall) {
    Alone alone("");
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const HostRun run = alone.Run({"--host-work", "100000", "--timing", "getft", "init", "play=all"});
    QueryPerformanceCounter(&end);
    // The factor 1e3 turns the tick count into a double before the division, so no fraction is
    // lost. The span also holds the host's start and end, which can only lengthen it and so cannot
    // break a lower bound.
    const double ms = (end.QuadPart - start.QuadPart) * 1e3 / frequency.QuadPart;
    const std::vector<Proc> procs = Procs(run);
    ASSERT_EQ(procs.size(), 10u) << run.Text();
    // A busy wait lasts at least what it is asked for, on any machine; how
    // long the filter's own call takes is the benchmark's to say, not a test's.
    EXPECT_GE(ms, 1000.0) << "ten frames of 100 ms of the host's own";
}

// Picks the lines the target wrote into its own log. The violations= line that the host prints at
// its end is a separate count, checked through run.Has.
std::vector<std::string> Violations(const std::vector<std::string>& log) {
    std::vector<std::string> violations;
    for (const std::string& line : log)
        if (line.rfind("violation", 0) == 0) violations.push_back(line);
    return violations;
}

// Nested calls on one thread are allowed, so the detector must stay quiet for them. The two
// updates inside a service come from in-service and from set-in-service, and pass-through 4 is
// logged twice: once called directly, once from inside frame 5.
TEST(EntryDetector, TheFilterAloneOnTheHostThreadNeverTripsIt) {
    // Every callback, and callbacks made from inside others on the same thread.
    Alone alone("detect_entry=1\nlog=1\nneighbors=-1,1\n");
    const HostRun run = alone.Run({"--frames", "10", "getft", "init", "play=0-4", "relay=1", "relay=2",
                                   "relay=3", "relay=4", "relay=5", "relay=6", "relay=7", "update=1",
                                   "in-service=update:2,relay:4,init,relay:6@2", "proc=5",
                                   "set-in-service=a:0:5:1", "proc=6", "exit"});
    EXPECT_EQ(run.Lines("relay-in-service ").size(), 2u) << run.Text();
    EXPECT_EQ(run.Lines("update-in-service ").size(), 2u) << run.Text();
    EXPECT_TRUE(run.Has("init-in-service ret=1")) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    const std::vector<std::string> log = alone.scenario.Log("kelvra.dll");
    EXPECT_EQ(std::count(log.begin(), log.end(), "passthrough 4 args=401,402,403,404,405,406,407"), 2)
        << log.size() << " lines logged";
    EXPECT_EQ(Violations(log), std::vector<std::string>{});
}

// Each of the three procs causes one violation. The relay=3 afterwards enters the same callback
// but with no proc running, so it adds none. Without detect_entry the same race goes unlogged.
TEST(EntryDetector, AnotherThreadInsideTheModuleIsLogged) {
    // Proc waits inside for a thread of its own that calls pass-through 3.
    for (const bool detecting : {true, false}) {
        SCOPED_TRACE(detecting ? "detecting" : "not detecting");
        Alone alone(std::string("race_passthrough=3\n") + (detecting ? "detect_entry=1\n" : ""),
                    detecting ? "RaceDetected" : "RaceUnseen");
        const HostRun run = alone.Run({"--frames", "10", "getft", "init", "play=0-2", "relay=3", "exit"});
        EXPECT_EQ(Procs(run).size(), 3u) << run.Text();
        EXPECT_EQ(Violations(alone.scenario.Log("kelvra.dll")),
                  std::vector<std::string>(detecting ? 3 : 0, "violation concurrent entry callback=p3"));
    }
}

struct Memory {
    double committed = -1, reserved = -1, free = -1, largest_free = -1, largest_block = -1;
    double Total() const { return committed + reserved + free; }
};

std::vector<Memory> MemoryLines(const HostRun& run) {
    std::vector<Memory> found;
    for (const std::string& line : run.Lines("memory ")) {
        Memory m;
        if (std::sscanf(line.c_str(), "memory committed=%lf reserved=%lf free=%lf largest-free=%lf largest-block=%lf",
                        &m.committed, &m.reserved, &m.free, &m.largest_free, &m.largest_block) != 5)
            ADD_FAILURE() << "unreadable: " << line;
        found.push_back(m);
    }
    return found;
}

// The user's part of this process's address space, as large as the host's: both are built alike.
double UserSpaceMegabytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // The maximum is the address of the last usable byte, hence the 1. Adding it as a double also
    // keeps the sum from wrapping at the top of the address type.
    return (reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress) + 1.0 -
            reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress)) / (1024.0 * 1024.0);
}

// Each figure is rounded to a tenth; between two walks the host itself may
// allocate a little, as its heap grows.
constexpr double kRounding = 0.2, kOwnUse = 1.0;

void ExpectWholeSpace(const std::vector<Memory>& walks, const HostRun& run) {
    for (const Memory& m : walks) {
        EXPECT_NEAR(m.Total(), UserSpaceMegabytes(), kRounding) << run.Text();
        EXPECT_LE(m.largest_free, m.free) << run.Text();
        // One block out of what is not committed, as much as one reservation gets.
        EXPECT_GE(m.largest_block, 0.0) << run.Text();
        EXPECT_LE(m.largest_block, m.free + m.reserved + kRounding) << run.Text();
    }
}

// Three walks, before, during and after the hold. The middle one must show 100 MB more committed,
// and the last must be back at the first, so hold=0 gives back what was taken.
TEST(Memory, AHoldIsCommittedUntilHoldZero) {
    Alone alone("");
    const HostRun run = alone.Run({"memory", "hold=100", "memory", "hold=0", "memory"});
    const std::vector<std::string> holds = run.Lines("hold ");
    ASSERT_EQ(holds.size(), 2u) << run.Text();
    // Only the start of the line is compared, as the number of blocks may vary.
    EXPECT_EQ(holds[0].rfind("hold ret=1 mb=100.0 blocks=", 0), 0u) << holds[0];
    EXPECT_EQ(holds[1], "hold ret=1 mb=0.0 blocks=0");
    const std::vector<Memory> walks = MemoryLines(run);
    ASSERT_EQ(walks.size(), 3u) << run.Text();
    ExpectWholeSpace(walks, run);
    EXPECT_NEAR(walks[1].committed - walks[0].committed, 100.0, kOwnUse) << run.Text();
    // Taken from what was not committed: free, or what Wine shows as reserved.
    EXPECT_NEAR((walks[0].free + walks[0].reserved) - (walks[1].free + walks[1].reserved), 100.0, kOwnUse)
        << run.Text();
    EXPECT_NEAR(walks[2].committed, walks[0].committed, kOwnUse) << run.Text();
}

// 5000 MB is more than the 4096 MB a 32-bit process can address at most, so the request fails in
// part: the host reports ret=0 but keeps what it got, and the walks are checked against that
// amount.
TEST(Memory, AHoldLargerThanTheAddressSpaceTakesWhatThereIsInSeveralBlocks) {
    Alone alone("");
    const HostRun run = alone.Run({"memory", "hold=5000", "memory", "hold=0", "memory"});
    // The ret=0 in the prefix leaves out the line of the hold=0 that follows, which succeeds.
    const std::vector<std::string> holds = run.Lines("hold ret=0 ");
    ASSERT_EQ(holds.size(), 1u) << run.Text();
    double mb = 0;
    int blocks = 0;
    ASSERT_EQ(std::sscanf(holds[0].c_str(), "hold ret=0 mb=%lf blocks=%d", &mb, &blocks), 2) << holds[0];
    EXPECT_GT(blocks, 1) << holds[0];
    EXPECT_GT(mb, 0.0) << holds[0];
    const std::vector<Memory> walks = MemoryLines(run);
    ASSERT_EQ(walks.size(), 3u) << run.Text();
    ExpectWholeSpace(walks, run);
    EXPECT_NEAR(walks[1].committed - walks[0].committed, mb, kOwnUse) << run.Text();
    // Releasing has to cover every block of the hold that fell short, or the last walk would still
    // show some committed.
    EXPECT_NEAR(walks[2].committed, walks[0].committed, kOwnUse) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

// A step a frame in one block of its own, up to the total; grow=0 frees it.
TEST(Memory, AGrowTakesAStepBeforeEachFrameUpToItsTotal) {
    Alone alone("");
    const HostRun run =
        alone.Run({"--frames", "8", "getft", "init", "memory", "grow=3:10", "play=0-5", "memory", "grow=0", "memory",
                   "play=6-7", "exit"});
    EXPECT_EQ(run.Lines("grow "), (std::vector<std::string>{"grow ret=1 mb=3.0 total=3.0", "grow ret=1 mb=3.0 total=6.0",
                                                              "grow ret=1 mb=3.0 total=9.0",
                                                              "grow ret=1 mb=1.0 total=10.0"}))
        << run.Text();
    const std::vector<Memory> walks = MemoryLines(run);
    ASSERT_EQ(walks.size(), 3u) << run.Text();
    ExpectWholeSpace(walks, run);
    EXPECT_NEAR(walks[1].committed - walks[0].committed, 10.0, kOwnUse) << run.Text();
    EXPECT_NEAR(walks[2].committed, walks[0].committed, kOwnUse) << run.Text();
    EXPECT_GT(walks[0].largest_block, 10.0) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

// A step larger than any free range fails, holding nothing, and is tried again at the next frame.
TEST(Memory, AGrowStepWithNoRoomFailsAndIsTriedAgain) {
    Alone alone("");
    const HostRun run = alone.Run({"--frames", "4", "getft", "init", "grow=3000:6000", "play=0-1", "grow=x",
                                   "grow=5", "exit"});
    EXPECT_EQ(run.Lines("grow "), (std::vector<std::string>{"grow ret=0 mb=3000.0 total=0.0",
                                                              "grow ret=0 mb=3000.0 total=0.0"}))
        << run.Text();
    EXPECT_TRUE(run.Has("error bad grow grow=x")) << run.Text();
    EXPECT_TRUE(run.Has("error bad grow grow=5")) << run.Text();
}

// Indexes 150 and 199 lie far into arrays of 200, 199 being the last, so a digest over a shorter
// stretch would miss them. The values to restore are 10 + 3 * 150 = 460 and 5 + 7 * 199 = 1398.
TEST(TargetSettings, EveryValueOfLongArraysCounts) {
    Alone alone("settings=200\n");
    // a[i] = 10 + 3i and b[i] = 5 + 7i: setting them back gives the first frame again.
    const std::vector<std::string> digests =
        Digests(alone.Run({"getft", "proc=0", "set=a:150:1", "proc=0", "set=b:199:1", "proc=0",
                           "set=a:150:460", "set=b:199:1398", "proc=0"}));
    ASSERT_EQ(digests.size(), 4u);
    // As first set, with a changed, and with b changed on top of it: three different digests show
    // that each change reached the output.
    EXPECT_EQ(std::set<std::string>(digests.begin(), digests.begin() + 3).size(), 3u)
        << digests[0] << " " << digests[1] << " " << digests[2];
    EXPECT_EQ(digests[3], digests[0]);
}

TEST(TargetSettings, InitLogsTheRecordsHostWordsOnlyWhenAsked) {
    for (const bool words : {true, false}) {
        Alone alone(std::string("log=1\n") + (words ? "log_words=1\n" : ""), words ? "Words" : "NoWords");
        alone.Run({"getft", "init"});
        std::vector<std::string> expected = {"getft", "init host_thread=1 settings=set"};
        if (words) expected.push_back("init-words w64=64646464 w68=68686868");
        // The whole log is compared, so in the run without log_words a line of words would fail
        // the test.
        EXPECT_EQ(alone.scenario.Log("kelvra.dll"), expected);
    }
}

}  // namespace
