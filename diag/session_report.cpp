#include "diag/session_report.h"

#include <windows.h>

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/own_path.h"

namespace tandrel {

namespace {

constexpr std::size_t kNameBytes = 260;
constexpr std::size_t kProblemBytes = 8192;
// A file full of garbage is listed this far; the rest is counted.
constexpr int kProblemsListed = 20;
constexpr std::size_t kShownLineBytes = 72;

// Written once, by PrepareSessionReport and AddSettingsProblem, before the
// first frame is computed; read by the writer.
struct ReportSetup {
    bool prepared = false;
    bool wanted = false;
    bool written = false;
    char plugin[kNameBytes] = "";
    char log_path[kOwnPathBytes] = "";
    char schedule[64] = "";
    bool check = false;
    char problems[kProblemBytes] = "";
    int problem_count = 0;
    int64_t ticks_per_second = 0;
};
ReportSetup setup;

// Text into a fixed buffer, cut at its end, always terminated.
class Text {
public:
    Text(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    // Goes on after what out holds.
    Text(char* out, std::size_t size, bool) : out_(out), size_(size) {
        while (length_ + 1 < size_ && out_[length_] != '\0') ++length_;
        out_[length_] = '\0';
    }

    Text& Add(const char* text) {
        while (*text != '\0' && length_ + 1 < size_) out_[length_++] = *text++;
        out_[length_] = '\0';
        return *this;
    }
    Text& Number(int64_t value) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do digits[count++] = static_cast<char>('0' + rest % 10);
        while ((rest /= 10) != 0);
        if (negative) Add("-");
        char text[24];
        for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        text[count] = '\0';
        return Add(text);
    }
    // value with decimals places, or "-" for none.
    Text& Fixed(double value, int decimals) {
        if (!(value >= 0) || value > 1e15) return Add("-");
        int64_t scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        const int64_t scaled = static_cast<int64_t>(value * scale + 0.5);
        Number(scaled / scale);
        if (decimals == 0) return *this;
        Add(".");
        char fraction[24];
        int64_t rest = scaled % scale;
        for (int i = decimals - 1; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
        fraction[decimals] = '\0';
        return Add(fraction);
    }
    Text& TwoDigits(int value) {
        const char text[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), '\0'};
        return Add(text);
    }
    Text& Line(const char* name, int64_t value) { return Add(name).Add(": ").Number(value).Add("\r\n"); }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
};

const char* const kDropNames[kDropReasons] = {
    "dropped, settings or geometry changed",
    "dropped, inputs changed",
    "dropped, left behind by the run",
    "dropped, other",
};

// Module k's file: the filter's own, then its numbered copies.
void ModuleName(int k, char* out, std::size_t size) {
    Text name(out, size);
    name.Add(TARGET_NAME);
    if (k > 0) name.Add("-").Number(k + 1);
    name.Add(".dll");
}

double Milliseconds(int64_t ticks, int64_t count) {
    if (count <= 0 || setup.ticks_per_second <= 0) return -1;
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(setup.ticks_per_second) / count;
}

// Heap and C runtime are avoided here: see the header.
char block[16 * 1024];

}  // namespace

void PrepareSessionReport(bool wanted, const char* schedule, bool check) {
    setup = ReportSetup{};
    setup.prepared = true;
    setup.wanted = wanted && OwnFileName(setup.plugin, sizeof setup.plugin) &&
                   OwnSiblingPath(".log", setup.log_path, sizeof setup.log_path);
    Text(setup.schedule, sizeof setup.schedule).Add(schedule);
    setup.check = check;
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) setup.ticks_per_second = frequency.QuadPart;
}

void AddSettingsProblem(int line, const std::string& text, const std::string& what) {
    if (setup.problem_count++ >= kProblemsListed) return;
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (unsigned char c : text.substr(0, kShownLineBytes)) {
        if (c >= 0x20 && c < 0x7f) shown += static_cast<char>(c);
        else shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    if (text.size() > kShownLineBytes) shown += "...";
    Text(setup.problems, sizeof setup.problems, true)
        .Add("  line ").Number(line).Add(" \"").Add(shown.c_str()).Add("\": ").Add(what.c_str()).Add("\r\n");
}

std::size_t FormatSessionReport(const SessionCounters& c, char* out, std::size_t size) {
    Text text(out, size);
    SYSTEMTIME now;
    GetLocalTime(&now);
    text.Add("== session report ").Number(now.wYear).Add("-").TwoDigits(now.wMonth).Add("-").TwoDigits(now.wDay)
        .Add(" ").TwoDigits(now.wHour).Add(":").TwoDigits(now.wMinute).Add(":").TwoDigits(now.wSecond)
        .Add(" ==\r\n");
    text.Add("plug-in: ").Add(setup.plugin).Add("\r\n");
    text.Add("filter: ").Add(TARGET_NAME).Add("\r\n");
    text.Line("workers", WORKER_COUNT);
    text.Add("schedule: ").Add(setup.schedule).Add("\r\n");
    text.Add("check: ").Add(setup.check ? "on" : "off").Add("\r\n");
    text.Line("settings lines not understood", setup.problem_count);
    text.Add(setup.problems);
    if (setup.problem_count > kProblemsListed)
        text.Add("  and ").Number(setup.problem_count - kProblemsListed).Add(" more\r\n");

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
    text.Add("wall time: ").Fixed(wall_ms < 0 ? -1 : wall_ms / 1000, 3).Add(" s\r\n");
    const bool timed = filter_ms >= 0 && wall_ms > 0 && served > 0;
    text.Add("speedup: ").Fixed(timed ? filter_ms * served / wall_ms : -1, 2).Add("\r\n");
    text.Add("\r\n");
    return text.length();
}

void WriteSessionReport() {
    if (!setup.prepared || !setup.wanted || setup.written) return;
    setup.written = true;  // once, whatever comes of it
    const std::size_t length = FormatSessionReport(session_counters, block, sizeof block);

    HANDLE file = CreateFileA(setup.log_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    LARGE_INTEGER end{};
    DWORD written = 0;
    bool ok = SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) != 0;
    ok = ok && WriteFile(file, block, static_cast<DWORD>(length), &written, nullptr) && written == length;
    // A block cut short is taken back: the file stays as it was.
    if (!ok && existed && SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
    CloseHandle(file);
    if (!ok && !existed) DeleteFileA(setup.log_path);
}

}  // namespace tandrel
