#pragma once
// The values of the host's two settings arrays at one moment, taken on the
// host thread. Workers compute from a snapshot, never from the host's record,
// which the host may change whenever its thread is not inside our code.
#include <cstdint>
#include <vector>

#include "host/host_records.h"

namespace tandrel {

struct SettingsSnapshot {
    std::vector<int32_t> a;
    std::vector<int32_t> b;

    // Every value the record holds; a negative count or a null array gives none.
    void Capture(const FilterTable& host_record);
    bool Matches(const FilterTable& host_record) const;
};

}  // namespace tandrel
