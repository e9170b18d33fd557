// The session report's block as the user reads it, from counters set by hand.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag/session_report.h"
#include "tandrel_version.h"

namespace {

using namespace tandrel;

// Sets counters by hand, formats the session report or the settings block into a buffer, splits it
// at CRLF and looks for whole lines. PrepareSessionReport comes first in each test that formats a
// block: it sets the schedule and check shown and empties the list of settings problems, which
// lives outside the counters. Notes on the settings file and its problems are added after it and
// before formatting, or they would be lost.
std::vector<std::string> Lines(const SessionCounters& counters, std::size_t size = 16 * 1024) {
    // Filled with 'x' so that the zero expected at the returned length must have been written by
    // the formatter.
    std::vector<char> out(size, 'x');
    const std::size_t length = FormatSessionReport(counters, out.data(), out.size());
    EXPECT_LT(length, size);
    EXPECT_EQ(out[length], '\0');
    std::vector<std::string> lines;
    const std::string text(out.data(), length);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CRLF: " << text.substr(start);
        // Without this stop, end + 2 would wrap round from npos and the loop would start over near
        // the front of the text.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        // Steps over both characters of the CRLF. A blank line at the end thus becomes an empty
        // last entry, which the tests look for with lines.back().
        start = end + 2;
    }
    return lines;
}

// Compares whole lines, so "failed: 2" isn't satisfied by "failed: 20" or by a longer line that
// contains it.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// "== title date time, Tandrel x.y.z ==": the version a user quotes from the log.
bool EndsWithVersion(const std::string& header) {
    const std::string end = ", Tandrel " TANDREL_VERSION " ==";
    // The size is compared first because the subtraction is unsigned and would wrap round for a
    // header shorter than the ending.
    return header.size() > end.size() && header.compare(header.size() - end.size(), end.size(), end) == 0;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The counter's frequency differs between machines, so the tests build their tick counts from it
// and can expect fixed milliseconds.
int64_t TicksPerSecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

TEST(SessionReportBlock, SaysEachCountAndTheTimesDerivedFromThem) {
    PrepareSessionReport(false, "ahead", true);
    const int64_t second = TicksPerSecond();
    SessionCounters c;
    c.frames_asked = 40;
    c.served_ahead = 26;
    // A ten-thousandth of a second is 0.1 ms, times 3 for each of 26 frames. At 10,000,000 ticks a
    // second that is 1000 * 3 * 26 = 78000 ticks, which the report divides by the 26 frames again.
    c.served_ahead_ticks = second / 10000 * 3 * 26;  // 0.3 ms each
    c.served_again = 4;
    c.computed_on_call = 8;
    c.failed = 2;
    // Four different numbers, so that a count printed beside the wrong DLL is noticed. They add up
    // to the 46 frames that the filter time below is spread over.
    const int64_t by[] = {10, 11, 12, 13};
    for (int k = 0; k < 4; ++k) c.computed_by[k] = by[k];
    c.filter_ticks = second / 1000 * 23 * 46;  // 23 ms a frame over 46 frames
    c.dropped[kDropSettingsChanged] = 3;
    c.dropped[kDropInputsChanged] = 4;
    c.dropped[kDropLeftBehind] = 5;
    c.dropped[kDropOther] = 6;
    c.checks_failed = 7;
    c.rests = 1;
    c.fell_back_for_memory = 2;
    c.workers_not_started = 3;
    c.results_handed_over = 20;
    c.results_copied_by_worker = 17;
    c.first_asked_at = 1000;
    // The start is not 0, so the wall time must be the difference of the two stamps and not the
    // last one alone.
    c.last_answered_at = 1000 + second / 2;        // half a second
    // 8 ms for each of 40 frames makes 320 ms inside proc. The rest of the 500 ms is the host's
    // own: 180 ms over 40 frames gives the 4.50 ms expected below.
    c.ticks_in_proc = second / 1000 * 8 * 40;      // 8 ms a frame inside proc
    const std::vector<std::string> lines = Lines(c);
    const std::string text = Joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("== session report ", 0), 0u) << text;
    EXPECT_TRUE(EndsWithVersion(lines[0])) << lines[0];
    for (const char* line :
         {"filter: kelvra", "workers: 4", "schedule: ahead", "check: on", "settings lines not understood: 0",
          "frames asked: 40", "served from work done ahead: 26",
          "served again, asked before with the same inputs: 4", "computed on the host's call: 8", "failed: 2",
          "computed by kelvra.dll: 10", "computed by kelvra-2.dll: 11", "computed by kelvra-3.dll: 12",
          "computed by kelvra-4.dll: 13", "dropped, settings or geometry changed: 3", "dropped, inputs changed: 4",
          "dropped, left behind by the run: 5", "dropped, other: 6", "failed checks: 7", "rests: 1",
          "slower for want of memory: 2", "workers not started: 3",
          "filter time a frame: 23.00 ms", "host time a frame: 4.50 ms", "host wait a frame: 8.00 ms",
          "a frame served from work done ahead: 0.300 ms, its check and copy",
          "frames served copied by the filter's thread during a fetch: 17 of 20", "wall time: 0.500 s",
          // 23 ms for each of the 38 frames served (a frame served again too), over the 320 ms the host waited in its calls,
          "speedup: 2.73",
          // and over the 500 ms of the whole session.
          "wall-clock speedup: 1.75"})
        EXPECT_TRUE(Has(lines, line)) << line << " in\n" << text;
    EXPECT_EQ(lines.back(), "") << "a blank line ends the block";
}

// With all counters at zero there is nothing to divide by, so each time and ratio must appear as a
// dash. The settings file shows a dash too, as none has been noted since the report was prepared.
TEST(SessionReportBlock, TimesOfASessionWithoutFramesAreDashes) {
    PrepareSessionReport(false, "batch", false);
    const std::vector<std::string> lines = Lines(SessionCounters{});
    for (const char* line : {"schedule: batch", "check: off", "frames asked: 0", "filter time a frame: - ms",
                             "host wait a frame: - ms", "a frame served from work done ahead: - ms, its check and copy",
                             "speedup: -", "wall-clock speedup: -", "settings file: -"})
        EXPECT_TRUE(Has(lines, line)) << line << " in\n" << Joined(lines);
}

TEST(SessionReportBlock, GivesTheMemoryBudgetWhatWasHeldAndWhatWasGivenUp) {
    PrepareSessionReport(false, "ahead", true);
    constexpr uint64_t kMegabyte = 1 << 20;
    struct Case {
        bool measured, set;
        uint32_t cuts;
        int copies, buffers;
        const char* budget;
        const char* limited;
    };
    // The first row shows that measured decides: the loop fills in 600 and 1500 MB for it as well,
    // yet the budget line stays a dash. Each cut adds its own words, joined by commas. A cut to 0
    // copies is worded differently from one to 2, because then nothing is computed ahead at all.
    const Case cases[] = {
        {false, false, 0, 0, 0, "memory budget: -", "limited for memory: nothing"},
        {true, false, 0, 0, 0, "memory budget: 600 MB of 1500 MB free, the default share", "limited for memory: nothing"},
        {true, true, kCutKeeps | kCutWindow, 0, 0, "memory budget: 600 MB of 1500 MB free, as set",
         "limited for memory: the host keeps only the filter's own frames, look-ahead one round"},
        {true, false, kCutKeeps | kCutWindow | kCutBuffers | kCutCopies, 2, 4,
         "memory budget: 600 MB of 1500 MB free, the default share",
         "limited for memory: the host keeps only the filter's own frames, look-ahead one round, buffers 4, "
         "copies at work 2 of 3"},
        {true, true, kCutCopies, 0, 0, "memory budget: 600 MB of 1500 MB free, as set",
         "limited for memory: nothing computed ahead"},
    };
    for (const Case& c : cases) {
        SessionCounters counters;
        counters.memory_measured = c.measured;
        counters.memory_set = c.set;
        counters.memory_budget_bytes = 600 * kMegabyte;
        counters.memory_room_bytes = 1500 * kMegabyte;
        counters.memory_held_most = 300 * kMegabyte;
        counters.host_asked_most = 9;
        counters.host_asked_most_bytes = 72 * kMegabyte;
        counters.memory_cuts = c.cuts;
        // Set only when the row names the cut; otherwise the counter keeps its initial value, as
        // in a session that never cut it.
        if ((c.cuts & kCutCopies) != 0) counters.copies_at_work_least = c.copies;
        if ((c.cuts & kCutBuffers) != 0) counters.buffers_least = c.buffers;
        const std::vector<std::string> lines = Lines(counters);
        // The line on memory held is the same in every row, so it must appear whether or not a
        // budget was measured.
        for (const char* line : {c.budget, c.limited,
                                 "memory held at most: Tandrel's buffers 300 MB, the host's frames asked for 9 (72 MB)"})
            EXPECT_TRUE(Has(lines, line)) << line << " in\n" << Joined(lines);
    }
}

// The look-ahead's round given up for the host's cache, with the fewest frames
// it kept; nothing otherwise.
TEST(SessionReportBlock, SaysWhatTheHostsCacheLimited) {
    PrepareSessionReport(false, "ahead", true);
    struct Case {
        int32_t kept, needed;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "limited for the host's cache: nothing"},
        {8, 15, "limited for the host's cache: look-ahead one round, the host keeps 8 frames, the check of two needs 15"},
    };
    for (const Case& c : cases) {
        SessionCounters counters;
        counters.host_kept_least = c.kept;
        counters.host_kept_needed = c.needed;
        const std::vector<std::string> lines = Lines(counters);
        EXPECT_TRUE(Has(lines, c.line)) << c.line << " in\n" << Joined(lines);
    }
    // The fewest is kept with what two rounds needed then.
    const SessionCounters saved = session_counters;
    session_counters = SessionCounters{};
    // The first call must take 10 although the counter starts at 0, which means nothing counted
    // yet and not a fewest of 0. Then 8 replaces 10 and brings its own 15 along, and 9 changes
    // neither.
    CountOneRoundForHost(10, 17);
    CountOneRoundForHost(8, 15);
    CountOneRoundForHost(9, 16);
    EXPECT_EQ(session_counters.host_kept_least, 8);
    EXPECT_EQ(session_counters.host_kept_needed, 15);
    session_counters = saved;
}

TEST(SessionReportBlock, ListsLinesNotUnderstoodReadablyAndCountsTheRest) {
    PrepareSessionReport(false, "ahead", true);
    AddSettingsProblem(3, "mode=fast", "not ahead or batch; mode=ahead used");
    AddSettingsProblem(4, "\x01\xff=", "outside any section; ignored");
    // 102 characters, more than the report shows of a line: 72 are kept and "..." follows, so the
    // "=1" at the end is gone.
    AddSettingsProblem(5, std::string(100, 'k') + "=1", "an unknown key in [cache]; ignored");
    for (int line = 6; line < 26; ++line) AddSettingsProblem(line, "x", "not key=value; ignored");
    const std::vector<std::string> lines = Lines(SessionCounters{});
    const std::string text = Joined(lines);
    EXPECT_TRUE(Has(lines, "settings lines not understood: 23")) << text;
    EXPECT_TRUE(Has(lines, "  line 3 \"mode=fast\": not ahead or batch; mode=ahead used")) << text;
    // The bytes 01 and ff must come out as the written text \x01\xff, so that a damaged line can't
    // put control characters into the log.
    EXPECT_TRUE(Has(lines, "  line 4 \"\\x01\\xff=\": outside any section; ignored")) << text;
    EXPECT_TRUE(Has(lines, "  line 5 \"" + std::string(72, 'k') + "...\": an unknown key in [cache]; ignored")) << text;
    EXPECT_TRUE(Has(lines, "  line 22 \"x\": not key=value; ignored")) << text;
    EXPECT_FALSE(Has(lines, "  line 23 \"x\": not key=value; ignored")) << "twenty are listed\n" << text;
    EXPECT_TRUE(Has(lines, "  and 3 more")) << text;

    // Prepared again, the list starts anew.
    PrepareSessionReport(false, "ahead", true);
    EXPECT_TRUE(Has(Lines(SessionCounters{}), "settings lines not understood: 0"));
}

TEST(SessionReportBlock, NamesTheSettingsFileAndTheFilesThatLookMeantAsIt) {
    PrepareSessionReport(false, "ahead", true);
    NoteSettingsFile("none: no tandrel-kelvra-x4.ini beside the plug-in; the defaults hold", false);
    AddSettingsNearMiss("tandrel-kelvra-x4.ini.txt", "not read");
    AddSettingsNearMiss("tandrel-kelvra-x2.ini", "not read either");
    const std::vector<std::string> lines = Lines(SessionCounters{});
    const std::vector<std::string> expected = {
        "settings file: none: no tandrel-kelvra-x4.ini beside the plug-in; the defaults hold",
        "  tandrel-kelvra-x4.ini.txt: not read",
        "  tandrel-kelvra-x2.ini: not read either",
        "settings lines not understood: 0",
    };
    // The four lines have to follow one another in this order, which Has can't tell. So the first
    // is found, and the stretch from there is compared as a whole.
    const auto at = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(at, lines.end()) << Joined(lines);
    // The shorter of 4 and what is left keeps the range inside the vector when the block ends
    // early. The comparison then fails with the lines shown instead of reading past the end.
    EXPECT_EQ(std::vector<std::string>(at, at + std::min<std::ptrdiff_t>(4, lines.end() - at)), expected)
        << Joined(lines);
}

// The block written without a report: the settings file's lines, no counts.
std::vector<std::string> SettingsBlockLines() {
    std::vector<char> out(16 * 1024, 'x');
    const std::size_t length = FormatSettingsBlock(out.data(), out.size());
    std::vector<std::string> lines;
    const std::string text(out.data(), length);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        // Text after the last CRLF is left out of the result, so a last line without its line end
        // would be missing from what the test sees.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(SettingsBlock, HoldsTheSettingsLinesAndNoCounts) {
    PrepareSessionReport(false, "batch", false);
    NoteSettingsFile("tandrel-kelvra-x4.ini, read", false);
    AddSettingsProblem(1, "[reprot]", "an unknown section ([report]?); its lines are ignored");
    const std::vector<std::string> lines = SettingsBlockLines();
    const std::string text = Joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("== settings ", 0), 0u) << text;
    EXPECT_TRUE(EndsWithVersion(lines[0])) << lines[0];
    for (const char* line : {"schedule: batch", "check: off", "settings file: tandrel-kelvra-x4.ini, read",
                             "settings lines not understood: 1",
                             "  line 1 \"[reprot]\": an unknown section ([report]?); its lines are ignored"})
        EXPECT_TRUE(Has(lines, line)) << line << " in\n" << text;
    // Searches inside each line instead of using Has, so the label is found whatever number stands
    // behind it.
    for (const std::string& line : lines) EXPECT_EQ(line.find("frames asked"), std::string::npos) << text;
    EXPECT_EQ(lines.back(), "") << "a blank line ends the block";
}

TEST(SessionReportBlock, IsCutToTheRoomGivenAndStaysTerminated) {
    PrepareSessionReport(false, "ahead", true);
    SessionCounters c;
    c.frames_asked = 5;
    // Size 1 leaves room for the terminator alone, so the length must be 0. The others cut the
    // block partway; at 300 the length is 299, which needs a report longer than that.
    for (std::size_t size : {1u, 2u, 40u, 300u}) {
        // One byte more than the formatter is told about. It must still hold 'x' afterwards, which
        // shows that the terminator falls within the size given.
        std::vector<char> out(size + 1, 'x');
        const std::size_t length = FormatSessionReport(c, out.data(), size);
        EXPECT_EQ(length, size - 1) << size;
        EXPECT_EQ(out[length], '\0') << size;
        EXPECT_EQ(out[size], 'x') << "written past the room given, size " << size;
    }
}

}  // namespace
