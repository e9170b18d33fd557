#pragma once
// Which calls of one import fail: those numbered from..to, the module's calls
// counted from 1 whichever thread makes them.
//
// The range is the host thread's, set before the module's imports are
// patched and only read after; the counts are any thread's.
#include <atomic>

namespace refhost {

class FailCount {
public:
    static constexpr long kNoEnd = 0;

    void Arm(long from, long to) {
        from_ = from;
        to_ = to;
        armed_ = true;
    }
    bool armed() const { return armed_; }
    // Counts one call; true if it is one that fails.
    bool Next() {
        const long call = ++calls_;
        const bool fails = call >= from_ && (to_ == kNoEnd || call <= to_);
        if (fails) ++failed_;
        return fails;
    }
    long calls() const { return calls_.load(); }
    long failed() const { return failed_.load(); }

private:
    bool armed_ = false;
    long from_ = 1, to_ = kNoEnd;
    std::atomic<long> calls_{0}, failed_{0};
};

}  // namespace refhost
