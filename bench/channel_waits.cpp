// What the channel's hand-over costs under each way of waiting: a round trip
// to one worker, and a round of four workers with about 30 us of work each,
// collected through WaitAnyReply as the schedules do. With the machine as it
// is, with every core busy, and on four cores only (a user's machine for x4:
// the host thread and four workers share them). Wall time and the channel
// threads' own processor time (a core that spins is one a copy cannot use),
// per operation, median of interleaved repeats.
//   channel_waits [--repeats R] [--seconds S] [--spin-us US,US,...]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pool/channel_waits.h"
#include "pool/thread_channel.h"

using namespace tandrel;

namespace {

// Puts each way of waiting through two tests under three machine conditions and prints a table of
// medians. main builds the list of modes, sets up a condition, then calls Measure for each repeat,
// mode and test. Measure selects the mode through the shared channel_waits settings, starts its
// own channels and workers, and returns one wall figure and one processor figure per operation.
// The samples gather in two flat arrays indexed by mode, test and condition. Repeats are the outer
// loop and modes the inner one, so a slow drift of the machine falls on all modes alike.
constexpr int kRoundWorkers = 4;
constexpr int kWorkMicroseconds = 30;
constexpr int kConditions = 3;
const char* const kConditionNames[kConditions] = {"idle", "busy", "4 cores"};

struct Mode {
    std::string name;
    Blocking blocking;
    bool spin;
    int spin_us;  // 0: the channel's own length
};

struct Figures {
    double wall_us = 0;
    double cpu_us = 0;
};

int64_t TicksPerSecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

// Kernel and user time together, in FILETIME's unit of 100 ns, which Measure later divides by 10
// to get microseconds.
int64_t ThreadCpu100ns(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    auto value = [](FILETIME t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return value(kernel) + value(user);
}

// Replies at once, or after work_ticks of busy work.
struct Task final : Runnable {
    ThreadChannel* channel = nullptr;
    int64_t work_ticks = 0;
    void Run() override {
        // The work is measured by the clock, not by a count of steps, so it lasts about as long on
        // any machine. Time during which the thread is off its core counts towards it too.
        if (work_ticks > 0) {
            const int64_t start = Ticks();
            while (Ticks() - start < work_ticks) YieldProcessor();
        }
        channel->Reply(ProcDone, 0);
    }
};

// Keeps a core busy until stopped.
std::atomic<bool> busy_stop{false};
std::atomic<unsigned> busy_sink{0};
DWORD WINAPI Busy(void*) {
    unsigned value = 1;
    // The flag is read once per 10000 steps, so the thread's time goes into arithmetic and not
    // into the shared flag. Relaxed order is enough because the flag guards no other data.
    while (!busy_stop.load(std::memory_order_relaxed))
        for (int i = 0; i < 10000; ++i) value = value * 1664525u + 1013904223u;
    // Using the result keeps the compiler from dropping the arithmetic as dead code.
    busy_sink += value;
    return 0;
}

// One measurement: `workers` channels, operations until `seconds` or `limit`.
Figures Measure(const Mode& mode, int workers, int64_t work_ticks, double seconds, int limit) {
    if (!UseChannelWaits(mode.blocking, mode.spin)) {
        std::fprintf(stderr, "%s is not available here\n", mode.name.c_str());
        std::exit(1);
    }
    // Set after UseChannelWaits and before the workers start, so that the mode's own length is in
    // force for the whole run. At 10,000,000 ticks per second, 50 us gives 500 ticks.
    if (mode.spin_us > 0) channel_waits.spin_ticks = channel_waits.ticks_per_second * mode.spin_us / 1000000;
    // Made at full size and not grown afterwards: the tasks, the list and the running threads hold
    // pointers to the elements.
    std::vector<ThreadChannel> channels(workers);
    std::vector<Task> tasks(workers);
    std::vector<ThreadChannel*> list(workers);
    for (int k = 0; k < workers; ++k) {
        tasks[k].channel = &channels[k];
        tasks[k].work_ticks = work_ticks;
        list[k] = &channels[k];
        channels[k].StartThread(&tasks[k]);
    }
    // A pseudo handle that means the calling thread; it needs no closing.
    HANDLE host = GetCurrentThread();
    // A first round off the books: threads started, pages touched.
    for (int k = 0; k < workers; ++k) channels[k].Send(RunProc, nullptr);

    // Processor time is read just outside the timed stretch, before the clock starts and after it
    // stops, so these calls do not add to the wall time.
    int64_t cpu_before = ThreadCpu100ns(host);
    for (ThreadChannel& channel : channels) cpu_before += ThreadCpu100ns(channel.thread);
    const int64_t per_second = TicksPerSecond();
    const int64_t start = Ticks();
    const int64_t end = start + static_cast<int64_t>(seconds * per_second);
    int done = 0;
    // The clock is looked at only when done is a multiple of 16, which spreads its cost; a run may
    // therefore pass its end by up to 16 operations.
    while (done < limit && (done % 16 != 0 || Ticks() < end)) {
        if (workers == 1) {
            channels[0].Send(RunProc, nullptr);
        } else {
            // Every post goes out before a reply is awaited, so the workers run side by side. One
            // reply is then collected per post, in whatever order they finish, and none is left
            // over for the next round.
            for (ThreadChannel& channel : channels) channel.Post(RunProc, nullptr);
            for (int replies = 0; replies < workers; ++replies)
                list[WaitAnyReply(list.data(), workers, INFINITE)]->WaitReply();
        }
        ++done;
    }
    const int64_t elapsed = Ticks() - start;
    int64_t cpu_after = ThreadCpu100ns(host);
    // Read before StopThread, in the same set of threads as cpu_before, so that the difference
    // leaves out the cost of ending them.
    for (ThreadChannel& channel : channels) cpu_after += ThreadCpu100ns(channel.thread);
    for (ThreadChannel& channel : channels) channel.StopThread();
    // The next measurement starts from normal priority, whatever this one left the host thread at.
    SetThreadPriority(host, THREAD_PRIORITY_NORMAL);

    Figures figures;
    // At 10,000,000 ticks per second, 5,000,000 ticks over 20000 operations are 25 us each.
    figures.wall_us = elapsed * 1e6 / per_second / done;
    figures.cpu_us = (cpu_after - cpu_before) / 10.0 / done;
    return figures;
}

// Takes a copy, so sorting leaves the caller's samples in place. An even count averages the middle
// two: 4, 1, 3, 2 gives 2.5. There must be at least one sample, which main ensures by keeping
// repeats at 1 or more.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int CountBits(DWORD_PTR mask) {
    int count = 0;
    // Each step clears the lowest set bit, so 1011 goes to 1010, 1000 and 0, and counts 3.
    for (; mask != 0; mask &= mask - 1) ++count;
    return count;
}

DWORD_PTR LowestBits(DWORD_PTR mask, int count) {
    DWORD_PTR taken = 0;
    // The bit becomes 0 once shifted past the top, which ends the loop when mask has fewer than
    // count bits; all of mask is then returned. For 11110010 and 4 the result is 01110010.
    for (DWORD_PTR bit = 1; bit != 0 && count > 0; bit <<= 1)
        if (mask & bit) {
            taken |= bit;
            --count;
        }
    return taken;
}

std::vector<int> ParseList(const char* text) {
    std::vector<int> values;
    for (const char* p = text; p != nullptr && *p != '\0';) {
        // atoi stops at the comma by itself, so "5,20" gives 5 and 20. An entry that is no number
        // gives 0, which a Mode reads as the channel's own length.
        values.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (p != nullptr) ++p;
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    double seconds = 0.5;
    std::vector<int> extra_spins;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--repeats") repeats = std::max(1, std::atoi(value));
        else if (arg == "--seconds") seconds = std::atof(value);
        else if (arg == "--spin-us") extra_spins = ParseList(value);
        else {
            std::fprintf(stderr, "usage: channel_waits [--repeats R] [--seconds S] [--spin-us US,US,...]\n");
            return 2;
        }
    }

    std::vector<Mode> modes = {
        {"events", Blocking::Events, false, 0},
        {"spin+events", Blocking::Events, true, 0},
        {"WaitOnAddress", Blocking::Address, false, 0},
        {"spin+WaitOnAddress", Blocking::Address, true, 0},
    };
    for (int us : extra_spins)
        modes.push_back({"spin " + std::to_string(us) + "+WaitOnAddress", Blocking::Address, true, us});

    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    DWORD_PTR process_mask = 0, system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    const int cores = CountBits(process_mask);
    // Chosen here only so that the spin length can be printed below; Measure selects its mode
    // afresh each time.
    UseChannelWaits(Blocking::Address, true);
    std::printf("cores: %lu logical processors, %d for this process; busy: %d more threads of arithmetic\n",
                static_cast<unsigned long>(system.dwNumberOfProcessors), cores, cores);
    std::printf("spin: at most %lld us, while most recent waits ended within it; %d repeats, median\n",
                static_cast<long long>(channel_waits.spin_ticks * 1000000 / channel_waits.ticks_per_second),
                repeats);
    const int64_t work_ticks = TicksPerSecond() * kWorkMicroseconds / 1000000;

    const int n = static_cast<int>(modes.size());
    // Samples by mode, test (round trip, round of 4) and condition.
    auto at = [](int m, int test, int condition) { return (m * 2 + test) * kConditions + condition; };
    // With the four standard modes there are 4 * 2 * 3 = 24 lists; mode 1, round of 4, busy is at
    // (1 * 2 + 1) * 3 + 1 = 10.
    std::vector<std::vector<double>> wall(n * 2 * kConditions), cpu(n * 2 * kConditions);
    for (int condition = 0; condition < kConditions; ++condition) {
        std::vector<HANDLE> busy;
        // The previous condition left this true; it must be cleared before the busy threads start,
        // or they would end at once.
        busy_stop = false;
        if (condition == 1)
            for (int k = 0; k < cores; ++k) busy.push_back(CreateThread(nullptr, 0, &Busy, nullptr, 0, nullptr));
        // Binds the whole process, so workers that Measure starts later share these cores with the
        // host thread. With four cores or fewer to begin with, it changes nothing.
        if (condition == 2) SetProcessAffinityMask(GetCurrentProcess(), LowestBits(process_mask, 4));
        for (int r = 0; r < repeats; ++r) {
            for (int m = 0; m < n; ++m) {
                const Figures trip = Measure(modes[m], 1, 0, seconds, 20000);
                const Figures round = Measure(modes[m], kRoundWorkers, work_ticks, seconds, 20000);
                wall[at(m, 0, condition)].push_back(trip.wall_us);
                cpu[at(m, 0, condition)].push_back(trip.cpu_us);
                wall[at(m, 1, condition)].push_back(round.wall_us);
                cpu[at(m, 1, condition)].push_back(round.cpu_us);
            }
        }
        // Must come before the waits below, which would otherwise not end.
        busy_stop = true;
        for (HANDLE thread : busy) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        if (condition == 2) SetProcessAffinityMask(GetCurrentProcess(), process_mask);
    }

    std::printf("\nus per operation: wall / processor time of the channel threads\n%-22s", "");
    // The headings run by test and then by condition, the same order as the cells of each row
    // below.
    for (const char* test : {"round trip", "round of 4"})
        for (const char* condition : kConditionNames) {
            char head[40];
            std::snprintf(head, sizeof head, "%s, %s", test, condition);
            std::printf(" %-18s", head);
        }
    std::printf("\n");
    for (int m = 0; m < n; ++m) {
        std::printf("%-22s", modes[m].name.c_str());
        for (int test = 0; test < 2; ++test)
            for (int condition = 0; condition < kConditions; ++condition) {
                char cell[32];
                std::snprintf(cell, sizeof cell, "%.1f / %.1f", Median(wall[at(m, test, condition)]),
                              Median(cpu[at(m, test, condition)]));
                std::printf(" %-18s", cell);
            }
        std::printf("\n");
    }
    std::printf("(a round of 4 is at best %d us of wall time and %d us of processor time)\n", kWorkMicroseconds,
                kRoundWorkers * kWorkMicroseconds);
    return 0;
}
