#pragma once
// The values of the host's two settings arrays at one moment, taken on the
// host thread. Workers compute from a snapshot, never from the host's record,
// which the host may change whenever its thread is not inside our code.
#include <cstdint>

#include "host/host_records.h"
#include "pool/growable_array.h"

namespace tandrel {

struct SettingsSnapshot {
    GrowableArray<int32_t> a;
    GrowableArray<int32_t> b;
    // Every value was taken: a snapshot without memory for them matches no
    // record and is handed to no worker.
    bool complete = true;

    // Every value the record holds; a negative count or a null array gives none.
    void Capture(const FilterTable& host_record);
    bool CopyFrom(const SettingsSnapshot& other);
    bool Matches(const FilterTable& host_record) const;
};

}  // namespace tandrel
