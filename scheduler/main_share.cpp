#include "scheduler/main_share.h"

#include "builds/build_parameters.h"

namespace tandrel {

namespace {

// Recent frames count most: the filter's cost follows its settings.
void Follow(double& average, double sample) {
    if (sample <= 0) return;
    average = average == 0 ? sample : average + (sample - average) / 8;
}

// Beyond this worker 0's share is too small to matter: the copies take all.
constexpr int kRarest = 64;

}  // namespace

void MainShare::FilterTime(double microseconds) { Follow(filter_us_, microseconds); }

void MainShare::HostTime(double microseconds) { Follow(host_us_, microseconds); }

int MainShare::Every() const {
    if (filter_us_ == 0 || host_us_ == 0) return WORKER_COUNT;
    const double spare = filter_us_ - (WORKER_COUNT - 1) * host_us_;
    if (spare <= 0) return 0;
    const double every = WORKER_COUNT * filter_us_ / spare;
    if (every >= kRarest) return 0;
    const int rounded = static_cast<int>(every + 0.5);
    return rounded < WORKER_COUNT ? WORKER_COUNT : rounded;
}

}  // namespace tandrel
