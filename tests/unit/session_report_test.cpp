// The session report's block as the user reads it, from counters set by hand.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/session_report.h"

namespace {

using namespace tandrel;

std::vector<std::string> Lines(const SessionCounters& counters, std::size_t size = 16 * 1024) {
    std::vector<char> out(size, 'x');
    const std::size_t length = FormatSessionReport(counters, out.data(), out.size());
    EXPECT_LT(length, size);
    EXPECT_EQ(out[length], '\0');
    std::vector<std::string> lines;
    const std::string text(out.data(), length);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CRLF: " << text.substr(start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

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
    c.served_ahead_ticks = second / 10000 * 3 * 26;  // 0.3 ms each
    c.served_again = 4;
    c.computed_on_call = 8;
    c.failed = 2;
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
    c.first_asked_at = 1000;
    c.last_answered_at = 1000 + second / 2;        // half a second
    c.ticks_in_proc = second / 1000 * 10 * 40;     // 10 ms a frame inside proc
    const std::vector<std::string> lines = Lines(c);
    const std::string text = Joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("== session report ", 0), 0u) << text;
    for (const char* line :
         {"filter: kelvra", "workers: 4", "schedule: ahead", "check: on", "settings lines not understood: 0",
          "frames asked: 40", "served from work done ahead: 26",
          "served again, asked before with the same inputs: 4", "computed on the host's call: 8", "failed: 2",
          "computed by kelvra.dll: 10", "computed by kelvra-2.dll: 11", "computed by kelvra-3.dll: 12",
          "computed by kelvra-4.dll: 13", "dropped, settings or geometry changed: 3", "dropped, inputs changed: 4",
          "dropped, left behind by the run: 5", "dropped, other: 6", "failed checks: 7", "rests: 1",
          "slower for want of memory: 2",
          "filter time a frame: 23.00 ms", "host time a frame: 2.50 ms", "host wait a frame: 10.00 ms",
          "a frame served from work done ahead: 0.300 ms, its check and copy", "wall time: 0.500 s",
          // 23 ms for each of the 38 frames served (a frame served again too), over 500 ms.
          "speedup: 1.75"})
        EXPECT_TRUE(Has(lines, line)) << line << " in\n" << text;
    EXPECT_EQ(lines.back(), "") << "a blank line ends the block";
}

TEST(SessionReportBlock, TimesOfASessionWithoutFramesAreDashes) {
    PrepareSessionReport(false, "batch", false);
    const std::vector<std::string> lines = Lines(SessionCounters{});
    for (const char* line : {"schedule: batch", "check: off", "frames asked: 0", "filter time a frame: - ms",
                             "host wait a frame: - ms", "a frame served from work done ahead: - ms, its check and copy",
                             "speedup: -"})
        EXPECT_TRUE(Has(lines, line)) << line << " in\n" << Joined(lines);
}

TEST(SessionReportBlock, ListsLinesNotUnderstoodReadablyAndCountsTheRest) {
    PrepareSessionReport(false, "ahead", true);
    AddSettingsProblem(3, "mode=fast", "not ahead or batch; mode=ahead used");
    AddSettingsProblem(4, "\x01\xff=", "outside any section; ignored");
    AddSettingsProblem(5, std::string(100, 'k') + "=1", "an unknown key in [cache]; ignored");
    for (int line = 6; line < 26; ++line) AddSettingsProblem(line, "x", "not key=value; ignored");
    const std::vector<std::string> lines = Lines(SessionCounters{});
    const std::string text = Joined(lines);
    EXPECT_TRUE(Has(lines, "settings lines not understood: 23")) << text;
    EXPECT_TRUE(Has(lines, "  line 3 \"mode=fast\": not ahead or batch; mode=ahead used")) << text;
    EXPECT_TRUE(Has(lines, "  line 4 \"\\x01\\xff=\": outside any section; ignored")) << text;
    EXPECT_TRUE(Has(lines, "  line 5 \"" + std::string(72, 'k') + "...\": an unknown key in [cache]; ignored")) << text;
    EXPECT_TRUE(Has(lines, "  line 22 \"x\": not key=value; ignored")) << text;
    EXPECT_FALSE(Has(lines, "  line 23 \"x\": not key=value; ignored")) << "twenty are listed\n" << text;
    EXPECT_TRUE(Has(lines, "  and 3 more")) << text;

    // Prepared again, the list starts anew.
    PrepareSessionReport(false, "ahead", true);
    EXPECT_TRUE(Has(Lines(SessionCounters{}), "settings lines not understood: 0"));
}

TEST(SessionReportBlock, IsCutToTheRoomGivenAndStaysTerminated) {
    PrepareSessionReport(false, "ahead", true);
    SessionCounters c;
    c.frames_asked = 5;
    for (std::size_t size : {1u, 2u, 40u, 300u}) {
        std::vector<char> out(size + 1, 'x');
        const std::size_t length = FormatSessionReport(c, out.data(), size);
        EXPECT_EQ(length, size - 1) << size;
        EXPECT_EQ(out[length], '\0') << size;
        EXPECT_EQ(out[size], 'x') << "written past the room given, size " << size;
    }
}

}  // namespace
