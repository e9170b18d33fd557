#include "scheduler/ahead/check_rests.h"

#include "diag/session_counters.h"

namespace tandrel {

bool CheckRests::Failed() {
    ++session_counters.checks_failed;
    if (++failed_ < 2) return false;
    requests_left_ = length_;
    ++session_counters.rests;
    if (length_ < kLongest) length_ *= 2;
    return true;
}

void CheckRests::Passed() {
    failed_ = 0;
    length_ = kShortest;
}

void CheckRests::CountPlay() {
    if (requests_left_ > 0) --requests_left_;
}

}  // namespace tandrel
