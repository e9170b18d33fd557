#include "scheduler/ahead/main_share.h"

namespace tandrel {

namespace {

// Beyond this worker 0's share is too small to matter: the copies take all.
constexpr int kRarest = 64;

}  // namespace

void MainShare::Recent::Add(double sample) {
    if (!(sample > 0)) return;
    samples_[next_] = sample;
    next_ = (next_ + 1) % kSize;
    if (count_ < kSize) ++count_;
}

double MainShare::Recent::Median() const {
    if (count_ == 0) return 0;
    double sorted[kSize];
    for (int i = 0; i < count_; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1] > samples_[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = samples_[i];
    }
    return sorted[(count_ - 1) / 2];
}

bool MainShare::HostBoundWithoutCheck(bool bound) const {
    if (!filter_.Full() || !host_less_check_.Full()) return bound;
    const double host_us = host_less_check_.Median();
    const double margin = bound ? 1.1 : 1.0;
    return filter_.Median() <= margin * (workers_ - 1) * host_us;
}

double MainShare::Every() const {
    const double filter_us = filter_.Median();
    const double host_us = host_.Median();
    if (filter_us == 0 || host_us == 0) return 0;
    const double spare = filter_us - (workers_ - 1) * host_us;
    if (spare <= 0) return 0;
    const double every = workers_ * filter_us / spare;
    if (every >= kRarest) return 0;
    return every < workers_ ? workers_ : every;
}

}  // namespace tandrel
