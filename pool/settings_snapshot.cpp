/*
 * Copies the host's two settings arrays into owned memory and later tells whether a record still
 * holds the same values, with complete recording whether both copies succeeded.
 */
#include "pool/settings_snapshot.h"

#include <cstring>

namespace tandrel {

namespace {

int32_t CopyableCount(int32_t count, const int32_t* values) {
    return values == nullptr || count <= 0 ? 0 : count;
}

bool CaptureArray(int32_t count, const int32_t* values, GrowableArray<int32_t>& into) {
    // With a count of 0 Assign never reads values, so null is fine here.
    return into.Assign(values, CopyableCount(count, values));
}

bool SameArray(const GrowableArray<int32_t>& held, int32_t count, const int32_t* values) {
    const int32_t n = CopyableCount(count, values);
    // Sizes are compared first, so memcmp stays within both arrays; n == 0 skips it, as either
    // pointer may then be null.
    return n == held.size() && (n == 0 || std::memcmp(held.data(), values, n * sizeof(int32_t)) == 0);
}

}  // namespace

void SettingsSnapshot::Capture(const FilterTable& host_record) {
    // If the first array fails, b keeps its earlier values; only complete tells.
    complete = CaptureArray(host_record.settings_a_count, host_record.settings_a, a) &&
               CaptureArray(host_record.settings_b_count, host_record.settings_b, b);
}

bool SettingsSnapshot::CopyFrom(const SettingsSnapshot& other) {
    complete = other.complete && a.Assign(other.a.data(), other.a.size()) && b.Assign(other.b.data(), other.b.size());
    return complete;
}

bool SettingsSnapshot::Matches(const FilterTable& host_record) const {
    return complete && SameArray(a, host_record.settings_a_count, host_record.settings_a) &&
           SameArray(b, host_record.settings_b_count, host_record.settings_b);
}

}  // namespace tandrel
