/*
 * Gathers notes about the settings while the plug-in starts and turns them, with the session's
 * counters, into one block of text for the log. PrepareSessionReport must run first, as it clears
 * setup and any note already in it; the notes then add to setup, and WriteSessionReport picks the
 * full report, the shorter settings block or nothing. The Format functions fill the buffer they
 * are given and return the length, while AppendToLog does the writing. Times and ratios that
 * cannot be worked out appear as -1.
 */
#include "diag/session_report.h"

#include <windows.h>

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/fixed_text.h"
#include "diag/own_log.h"
#include "diag/own_path.h"
#include "diag/run_trace.h"
#include "diag/texts.h"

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
    // Files beside the plug-in that change what the host loads.
    char folder_notes[kProblemBytes] = "";
    char problems[kProblemBytes] = "";
    int problem_count = 0;
    // Stays 0 if the frequency cannot be read, and Milliseconds then gives -1.
    int64_t ticks_per_second = 0;
};
ReportSetup setup;

// Indexed by DropReason, so both orders must change together.
const Text kDropNames[kDropReasons] = {
    Text::DroppedSettings,
    Text::DroppedInputs,
    Text::DroppedLeftBehind,
    Text::DroppedOther,
};

// Module k's file: the filter's own, then its numbered copies.
void ModuleName(int k, char* out, std::size_t size) {
    FixedText name(out, size);
    name.Add(TARGET_NAME);
    // The filter's own file counts as the first, so k 0 has no number and k 1 gets "-2".
    if (k > 0) name.Add("-").Number(k + 1);
    name.Add(".dll");
}

// The mean time of one of count things; a count of 1 gives the plain total. The test for -1 also
// keeps the divisions from a zero. At 10,000,000 ticks a second, 500,000 ticks over 20 frames are
// 50 ms, so 2.5 each.
double Milliseconds(int64_t ticks, int64_t count) {
    if (count <= 0 || setup.ticks_per_second <= 0) return -1;
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(setup.ticks_per_second) / count;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// A number as text, to be given to a text of the catalogue.
struct Numbers {
    // The text lies inside the object, so a temporary's text may be passed on only within the same
    // full expression, as the FillText calls here do; a pointer kept longer would dangle.
    explicit Numbers(int64_t value) { FixedText(text, sizeof text).Number(value); }
    Numbers(double value, int decimals) { FixedText(text, sizeof text).Fixed(value, decimals); }
    char text[32];
};

// The memory budget, what was held at most, and what the budget cut.
void AddMemoryLines(const SessionCounters& c, FixedText& text) {
    text.Add(Say(Text::FieldMemoryBudget)).Add(": ");
    if (!c.memory_measured) {
        text.Add("-");
    } else {
        const Numbers budget(Megabytes(c.memory_budget_bytes), 0), room(Megabytes(c.memory_room_bytes), 0);
        FillText(text, Say(c.memory_set ? Text::BudgetAsSet : Text::BudgetDefault), {budget.text, room.text});
    }
    text.Add("\r\n");
    const Numbers held(Megabytes(c.memory_held_most), 0), asked(c.host_asked_most),
        asked_mb(Megabytes(c.host_asked_most_bytes), 0);
    FillText(text, Say(Text::MemoryHeldMost), {held.text, asked.text, asked_mb.text}).Add("\r\n");
    text.Add(Say(Text::FieldLimitedForMemory)).Add(": ");
    const uint32_t cuts = c.memory_cuts;
    if (cuts == 0) text.Add(Say(Text::Nothing));
    const char* separator = "";
    const auto add = [&](Text what, const char* first = nullptr, const char* second = nullptr) {
        text.Add(separator);
        FillText(text, Say(what), {first, second});
        separator = Say(Text::Separator);
    };
    // With no copies at work the finer cuts no longer matter, so this one text replaces the list.
    if ((cuts & kCutCopies) != 0 && c.copies_at_work_least == 0) {
        add(Text::CutNothingAhead);
    } else {
        if ((cuts & kCutServed) != 0) add(Text::CutServed, Numbers(c.served_kept_least).text);
        if ((cuts & kCutKeeps) != 0) add(Text::CutKeeps);
        if ((cuts & kCutWindow) != 0) add(Text::CutWindow);
        if ((cuts & kCutBuffers) != 0) add(Text::CutBuffers, Numbers(c.buffers_least).text);
        if ((cuts & kCutCopies) != 0)
            add(Text::CutCopies, Numbers(c.copies_at_work_least).text, Numbers(WORKER_COUNT - 1).text);
    }
    text.Add("\r\n");
    text.Add(Say(Text::FieldLimitedForCache)).Add(": ");
    // Nothing computed ahead is the heavier limit, so it is told even if the look-ahead was also
    // cut to one round at some time.
    if (c.filter_reads_more > 0)
        FillText(text, Say(Text::CacheNothingAhead),
                 {Numbers(c.host_kept_too_few).text, Numbers(c.filter_reads_more).text});
    else if (c.host_kept_least == 0)
        text.Add(Say(Text::Nothing));
    else
        FillText(text, Say(Text::CacheLimit), {Numbers(c.host_kept_least).text, Numbers(c.host_kept_needed).text});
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
    // Without both names there is no report. If the file name cannot be had, log_path stays empty,
    // which WriteSessionReport takes as nowhere to write.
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

void AddFolderNote(const std::string& note) {
    FixedText(setup.folder_notes, sizeof setup.folder_notes, true)
        .Add(Say(Text::FolderNoteLine)).Add(": ").Add(note.c_str()).Add("\r\n");
    setup.settings_worth_telling = true;
}

void AddSettingsProblem(int line, const std::string& text, const std::string& what) {
    setup.settings_worth_telling = true;
    // The count rises before the limit is tested: with 25 problems 20 are listed and
    // AddSettingsLines reports 5 more.
    if (setup.problem_count++ >= kProblemsListed) return;
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    // unsigned char matters: a byte from 0x80 up could be negative as char, and the shift would
    // then index outside digits. Byte 0xe9 becomes \xe9, a tab \x09.
    for (unsigned char c : text.substr(0, kShownLineBytes)) {
        if (c >= 0x20 && c < 0x7f) shown += static_cast<char>(c);
        else shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    if (text.size() > kShownLineBytes) shown += "...";
    FixedText problems(setup.problems, sizeof setup.problems, true);
    FillText(problems, Say(Text::ProblemLine), {Numbers(line).text, shown.c_str(), what.c_str()}).Add("\r\n");
}

namespace {

// What the settings file was and what of it was not understood: in both blocks.
void AddSettingsLines(FixedText& text) {
    text.Line(Say(Text::FieldSettingsFile), setup.settings_file[0] != '\0' ? setup.settings_file : "-");
    text.Add(setup.near_misses);
    text.Line(Say(Text::FieldLinesNotUnderstood), setup.problem_count);
    text.Add(setup.problems);
    if (setup.problem_count > kProblemsListed)
        FillText(text, Say(Text::MoreProblems), {Numbers(setup.problem_count - kProblemsListed).text}).Add("\r\n");
    text.Add(setup.folder_notes);
}

}  // namespace

std::size_t FormatSettingsBlock(char* out, std::size_t size) {
    FixedText text(out, size);
    AddBlockHeader(text, Say(Text::SettingsTitle));
    text.Line(Say(Text::FieldPlugin), setup.plugin);
    text.Line(Say(Text::FieldSchedule), setup.schedule);
    text.Line(Say(Text::FieldCheck), Say(setup.check ? Text::On : Text::Off));
    AddSettingsLines(text);
    text.Add("\r\n");
    return text.length();
}

std::size_t FormatSessionReport(const SessionCounters& c, char* out, std::size_t size) {
    FixedText text(out, size);
    AddBlockHeader(text, Say(Text::ReportTitle));
    text.Line(Say(Text::FieldPlugin), setup.plugin);
    text.Line(Say(Text::FieldFilter), TARGET_NAME);
    text.Line(Say(Text::FieldWorkers), WORKER_COUNT);
    text.Line(Say(Text::FieldSchedule), setup.schedule);
    text.Line(Say(Text::FieldCheck), Say(setup.check ? Text::On : Text::Off));
    AddSettingsLines(text);

    text.Line(Say(Text::FieldFramesAsked), c.frames_asked);
    text.Line(Say(Text::FieldServedAhead), c.served_ahead);
    text.Line(Say(Text::FieldServedAgain), c.served_again);
    text.Line(Say(Text::FieldComputedOnCall), c.computed_on_call);
    text.Line(Say(Text::FieldFailed), c.failed);
    // Frames run by any module, ahead or on call, and therefore the divisor for filter_ticks,
    // which CountComputed raises in the same step.
    int64_t computed = 0;
    char name[kNameBytes];
    for (int k = 0; k < WORKER_COUNT; ++k) {
        ModuleName(k, name, sizeof name);
        FillText(text, Say(Text::FieldComputedBy), {name}).Add(": ").Number(c.computed_by[k]).Add("\r\n");
        computed += c.computed_by[k];
    }
    for (int reason = 0; reason < kDropReasons; ++reason) text.Line(Say(kDropNames[reason]), c.dropped[reason]);
    text.Line(Say(Text::FieldFailedChecks), c.checks_failed);
    text.Line(Say(Text::FieldRests), c.rests);
    text.Line(Say(Text::FieldSlowerForMemory), c.fell_back_for_memory);
    text.Line(Say(Text::FieldWorkersNotStarted), c.workers_not_started);
    text.Line(Say(Text::FieldGivenBackForHost), c.given_back_for_host);
    AddMemoryLines(c, text);

    const int64_t wall = c.last_answered_at - c.first_asked_at;
    const int64_t served = c.served_ahead + c.served_again + c.computed_on_call;
    const double filter_ms = Milliseconds(c.filter_ticks, computed);
    const double wall_ms = Milliseconds(wall, 1);
    FillText(text, Say(Text::FilterTime), {Numbers(filter_ms, 2).text}).Add("\r\n");
    // Wall time less time in calls is the host's own. With 10 s of wall time, 4 s in calls and 200
    // frames, this is 30 ms a frame and the wait below 20 ms.
    FillText(text, Say(Text::HostTime), {Numbers(Milliseconds(wall - c.ticks_in_proc, c.frames_asked), 2).text})
        .Add("\r\n");
    FillText(text, Say(Text::HostWait), {Numbers(Milliseconds(c.ticks_in_proc, c.frames_asked), 2).text}).Add("\r\n");
    // Where the host thread's time inside its calls went, a frame.
    static const Text kPartNames[kHostParts] = {Text::PartFetch,    Text::PartCheck,   Text::PartCopy,
                                                Text::PartHandOver, Text::PartWaiting, Text::PartFilter};
    // kPartNames is indexed by HostPart, so its order must match. The parts are divided by the
    // frames asked for, like the host's wait above, which makes the two comparable.
    text.Add(Say(Text::HostThreadParts));
    for (int part = 0; part < kHostParts; ++part)
        text.Add(part == 0 ? " " : ", ").Add(Say(kPartNames[part])).Add(" ")
            .Fixed(Milliseconds(c.host_ticks[part], c.frames_asked), 3);
    text.Add("\r\n");
    FillText(text, Say(Text::CopiesWaiting), {Numbers(Milliseconds(c.copies_waiting_ticks, c.frames_asked), 3).text})
        .Add("\r\n");
    // Divided by the frames served ahead, not by those asked for, so it is the cost of one such
    // frame.
    FillText(text, Say(Text::ServedAheadCost), {Numbers(Milliseconds(c.served_ahead_ticks, c.served_ahead), 3).text})
        .Add("\r\n");
    FillText(text, Say(Text::CopiedByWorker),
             {Numbers(c.results_copied_by_worker).text, Numbers(c.results_handed_over).text})
        .Add("\r\n");
    // -1 is passed on as it is; divided by 1000 it would show as -0.001 and look like a time.
    FillText(text, Say(Text::WallTime), {Numbers(wall_ms < 0 ? -1 : wall_ms / 1000, 3).text}).Add("\r\n");
    // What Tandrel changed: the filter alone would have kept the host waiting
    // its own time for every frame served. The host's time between its calls,
    // pauses included, is the host's and no proxy's; the wall-clock figure
    // beside it counts that too.
    const double waited_ms = Milliseconds(c.ticks_in_proc, 1);
    // Both ratios need a filter time, which is missing when no frame was computed, and at least
    // one frame served.
    const bool timed = filter_ms >= 0 && served > 0;
    // A filter time of 40 ms over 200 frames makes 8000 ms; 4000 ms waited gives 2.00, and 10,000
    // ms of wall time gives 0.80 below.
    text.Add(Say(Text::Speedup)).Add(": ").Fixed(timed && waited_ms > 0 ? filter_ms * served / waited_ms : -1, 2)
        .Add("\r\n");
    text.Add(Say(Text::WallSpeedup)).Add(": ").Fixed(timed && wall_ms > 0 ? filter_ms * served / wall_ms : -1, 2)
        .Add("\r\n");
    text.Add("\r\n");
    return text.length();
}

void WriteSessionReport() {
    // Comes before the tests below, because a trace may be wanted with the report off; WriteTrace
    // has its own flag against a second run.
    WriteTrace();
    if (!setup.prepared || setup.written) return;
    const bool settings_only = !setup.wanted && setup.settings_worth_telling && setup.log_path[0] != '\0';
    if (!setup.wanted && !settings_only) return;
    setup.written = true;  // once, whatever comes of it
    const std::size_t length = settings_only ? FormatSettingsBlock(block, sizeof block)
                                             : FormatSessionReport(session_counters, block, sizeof block);
    // The result is not used: setup.written is already set, so a block that could not be appended
    // is not tried again.
    AppendToLog(setup.log_path, block, length);
}

}  // namespace tandrel
