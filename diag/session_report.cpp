#include "diag/session_report.h"

#include <windows.h>

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/fixed_text.h"
#include "diag/own_log.h"
#include "diag/own_path.h"
#include "diag/run_trace.h"

namespace tandrel {

namespace {

constexpr std::size_t kNameBytes = 260;
constexpr std::size_t kProblemBytes = 8192;
// A file full of garbage is listed this far; the rest is counted.
constexpr int kProblemsListed = 20;
constexpr std::size_t kShownLineBytes = 72;

// Written once, by PrepareSessionReport and the notes of the settings file,
// before the first frame is computed; read by the writer.
struct ReportSetup {
    bool prepared = false;
    bool wanted = false;
    bool written = false;
    char plugin[kNameBytes] = "";
    char log_path[kOwnPathBytes] = "";
    char schedule[64] = "";
    bool check = false;
    char settings_file[kOwnPathBytes] = "";
    // Something about the file the user must learn even without a report.
    bool settings_worth_telling = false;
    char near_misses[kProblemBytes] = "";
    char problems[kProblemBytes] = "";
    int problem_count = 0;
    int64_t ticks_per_second = 0;
};
ReportSetup setup;

const char* const kDropNames[kDropReasons] = {
    "dropped, settings or geometry changed",
    "dropped, inputs changed",
    "dropped, left behind by the run",
    "dropped, other",
};

// Module k's file: the filter's own, then its numbered copies.
void ModuleName(int k, char* out, std::size_t size) {
    FixedText name(out, size);
    name.Add(TARGET_NAME);
    if (k > 0) name.Add("-").Number(k + 1);
    name.Add(".dll");
}

double Milliseconds(int64_t ticks, int64_t count) {
    if (count <= 0 || setup.ticks_per_second <= 0) return -1;
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(setup.ticks_per_second) / count;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The memory budget, what was held at most, and what the budget cut.
void AddMemoryLines(const SessionCounters& c, FixedText& text) {
    text.Add("memory budget: ");
    if (!c.memory_measured) text.Add("-");
    else
        text.Fixed(Megabytes(c.memory_budget_bytes), 0).Add(" MB of ").Fixed(Megabytes(c.memory_room_bytes), 0)
            .Add(c.memory_set ? " MB free, as set" : " MB free, the default share");
    text.Add("\r\n");
    text.Add("memory held at most: Tandrel's buffers ").Fixed(Megabytes(c.memory_held_most), 0)
        .Add(" MB, the host's frames asked for ").Number(c.host_asked_most).Add(" (")
        .Fixed(Megabytes(c.host_asked_most_bytes), 0).Add(" MB)\r\n");
    text.Add("limited for memory: ");
    const uint32_t cuts = c.memory_cuts;
    if (cuts == 0) text.Add("nothing");
    const char* separator = "";
    const auto add = [&](const char* what) {
        text.Add(separator).Add(what);
        separator = ", ";
    };
    if ((cuts & kCutCopies) != 0 && c.copies_at_work_least == 0) {
        add("nothing computed ahead");
    } else {
        if ((cuts & kCutServed) != 0) {
            add("frames kept to serve again ");
            text.Number(c.served_kept_least);
        }
        if ((cuts & kCutKeeps) != 0) add("the host keeps only the filter's own frames");
        if ((cuts & kCutWindow) != 0) add("look-ahead one round");
        if ((cuts & kCutBuffers) != 0) {
            add("buffers ");
            text.Number(c.buffers_least);
        }
        if ((cuts & kCutCopies) != 0) {
            add("copies at work ");
            text.Number(c.copies_at_work_least).Add(" of ").Number(WORKER_COUNT - 1);
        }
    }
    text.Add("\r\n");
    text.Add("limited for the host's cache: ");
    if (c.host_kept_least == 0) {
        text.Add("nothing");
    } else {
        text.Add("look-ahead one round, the host keeps ").Number(c.host_kept_least).Add(" frames, the check of two needs ")
            .Number(c.host_kept_needed);
    }
    text.Add("\r\n");
}

// Heap and C runtime are avoided here: see the header.
char block[16 * 1024];

}  // namespace

void PrepareSessionReport(bool wanted, const char* schedule, bool check) {
    setup = ReportSetup{};
    setup.prepared = true;
    // Found in any case: a block about the settings file is written without a report.
    const bool named = OwnFileName(setup.plugin, sizeof setup.plugin) &&
                       OwnSiblingPath(".log", setup.log_path, sizeof setup.log_path);
    setup.wanted = wanted && named;
    FixedText(setup.schedule, sizeof setup.schedule).Add(schedule);
    setup.check = check;
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) setup.ticks_per_second = frequency.QuadPart;
}

void NoteSettingsFile(const std::string& state, bool worth_telling) {
    FixedText(setup.settings_file, sizeof setup.settings_file).Add(state.c_str());
    setup.settings_worth_telling = setup.settings_worth_telling || worth_telling;
}

void AddSettingsNearMiss(const std::string& name, const std::string& what) {
    FixedText(setup.near_misses, sizeof setup.near_misses, true)
        .Add("  ").Add(name.c_str()).Add(": ").Add(what.c_str()).Add("\r\n");
    setup.settings_worth_telling = true;
}

void AddSettingsProblem(int line, const std::string& text, const std::string& what) {
    setup.settings_worth_telling = true;
    if (setup.problem_count++ >= kProblemsListed) return;
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (unsigned char c : text.substr(0, kShownLineBytes)) {
        if (c >= 0x20 && c < 0x7f) shown += static_cast<char>(c);
        else shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    if (text.size() > kShownLineBytes) shown += "...";
    FixedText(setup.problems, sizeof setup.problems, true)
        .Add("  line ").Number(line).Add(" \"").Add(shown.c_str()).Add("\": ").Add(what.c_str()).Add("\r\n");
}

namespace {

// What the settings file was and what of it was not understood: in both blocks.
void AddSettingsLines(FixedText& text) {
    text.Line("settings file", setup.settings_file[0] != '\0' ? setup.settings_file : "-");
    text.Add(setup.near_misses);
    text.Line("settings lines not understood", setup.problem_count);
    text.Add(setup.problems);
    if (setup.problem_count > kProblemsListed)
        text.Add("  and ").Number(setup.problem_count - kProblemsListed).Add(" more\r\n");
}

}  // namespace

std::size_t FormatSettingsBlock(char* out, std::size_t size) {
    FixedText text(out, size);
    AddBlockHeader(text, "settings");
    text.Line("plug-in", setup.plugin);
    text.Line("schedule", setup.schedule);
    text.Line("check", setup.check ? "on" : "off");
    AddSettingsLines(text);
    text.Add("\r\n");
    return text.length();
}

std::size_t FormatSessionReport(const SessionCounters& c, char* out, std::size_t size) {
    FixedText text(out, size);
    AddBlockHeader(text, "session report");
    text.Add("plug-in: ").Add(setup.plugin).Add("\r\n");
    text.Add("filter: ").Add(TARGET_NAME).Add("\r\n");
    text.Line("workers", WORKER_COUNT);
    text.Add("schedule: ").Add(setup.schedule).Add("\r\n");
    text.Add("check: ").Add(setup.check ? "on" : "off").Add("\r\n");
    AddSettingsLines(text);

    text.Line("frames asked", c.frames_asked);
    text.Line("served from work done ahead", c.served_ahead);
    text.Line("served again, asked before with the same inputs", c.served_again);
    text.Line("computed on the host's call", c.computed_on_call);
    text.Line("failed", c.failed);
    int64_t computed = 0;
    char name[kNameBytes];
    for (int k = 0; k < WORKER_COUNT; ++k) {
        ModuleName(k, name, sizeof name);
        text.Add("computed by ").Add(name).Add(": ").Number(c.computed_by[k]).Add("\r\n");
        computed += c.computed_by[k];
    }
    for (int reason = 0; reason < kDropReasons; ++reason) text.Line(kDropNames[reason], c.dropped[reason]);
    text.Line("failed checks", c.checks_failed);
    text.Line("rests", c.rests);
    text.Line("slower for want of memory", c.fell_back_for_memory);
    text.Line("work ahead given back at once for the host's memory", c.given_back_for_host);
    AddMemoryLines(c, text);

    const int64_t wall = c.last_answered_at - c.first_asked_at;
    const int64_t served = c.served_ahead + c.served_again + c.computed_on_call;
    const double filter_ms = Milliseconds(c.filter_ticks, computed);
    const double wall_ms = Milliseconds(wall, 1);
    text.Add("filter time a frame: ").Fixed(filter_ms, 2).Add(" ms\r\n");
    text.Add("host time a frame: ").Fixed(Milliseconds(wall - c.ticks_in_proc, c.frames_asked), 2).Add(" ms\r\n");
    text.Add("host wait a frame: ").Fixed(Milliseconds(c.ticks_in_proc, c.frames_asked), 2).Add(" ms\r\n");
    // Where the host thread's time inside its calls went, a frame.
    static const char* const kPartNames[kHostParts] = {"fetch",     "check",   "copy",
                                                       "hand-over", "waiting", "filter"};
    text.Add("host thread a frame, ms:");
    for (int part = 0; part < kHostParts; ++part)
        text.Add(part == 0 ? " " : ", ").Add(kPartNames[part]).Add(" ").Fixed(Milliseconds(c.host_ticks[part], c.frames_asked), 3);
    text.Add("\r\n");
    text.Add("copies waiting for the host thread a frame: ").Fixed(Milliseconds(c.copies_waiting_ticks, c.frames_asked), 3)
        .Add(" ms\r\n");
    text.Add("a frame served from work done ahead: ").Fixed(Milliseconds(c.served_ahead_ticks, c.served_ahead), 3)
        .Add(" ms, its check and copy\r\n");
    text.Add("frames served copied by the filter's thread during a fetch: ").Number(c.results_copied_by_worker)
        .Add(" of ").Number(c.results_handed_over).Add("\r\n");
    text.Add("wall time: ").Fixed(wall_ms < 0 ? -1 : wall_ms / 1000, 3).Add(" s\r\n");
    // What Tandrel changed: the filter alone would have kept the host waiting
    // its own time for every frame served. The host's time between its calls,
    // pauses included, is the host's and no proxy's; the wall-clock figure
    // beside it counts that too.
    const double waited_ms = Milliseconds(c.ticks_in_proc, 1);
    const bool timed = filter_ms >= 0 && served > 0;
    text.Add("speedup: ").Fixed(timed && waited_ms > 0 ? filter_ms * served / waited_ms : -1, 2).Add("\r\n");
    text.Add("wall-clock speedup: ").Fixed(timed && wall_ms > 0 ? filter_ms * served / wall_ms : -1, 2)
        .Add("\r\n");
    text.Add("\r\n");
    return text.length();
}

void WriteSessionReport() {
    WriteTrace();
    if (!setup.prepared || setup.written) return;
    const bool settings_only = !setup.wanted && setup.settings_worth_telling && setup.log_path[0] != '\0';
    if (!setup.wanted && !settings_only) return;
    setup.written = true;  // once, whatever comes of it
    const std::size_t length = settings_only ? FormatSettingsBlock(block, sizeof block)
                                             : FormatSessionReport(session_counters, block, sizeof block);
    AppendToLog(setup.log_path, block, length);
}

}  // namespace tandrel
