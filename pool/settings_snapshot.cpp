#include "pool/settings_snapshot.h"

#include <cstring>

namespace tandrel {

namespace {

int32_t CopyableCount(int32_t count, const int32_t* values) {
    return values == nullptr || count <= 0 ? 0 : count;
}

void CaptureArray(int32_t count, const int32_t* values, std::vector<int32_t>& into) {
    const int32_t n = CopyableCount(count, values);
    into.assign(values, values + n);
}

bool SameArray(const std::vector<int32_t>& held, int32_t count, const int32_t* values) {
    const int32_t n = CopyableCount(count, values);
    return static_cast<std::size_t>(n) == held.size() &&
           (n == 0 || std::memcmp(held.data(), values, n * sizeof(int32_t)) == 0);
}

}  // namespace

void SettingsSnapshot::Capture(const FilterTable& host_record) {
    CaptureArray(host_record.settings_a_count, host_record.settings_a, a);
    CaptureArray(host_record.settings_b_count, host_record.settings_b, b);
}

bool SettingsSnapshot::Matches(const FilterTable& host_record) const {
    return SameArray(a, host_record.settings_a_count, host_record.settings_a) &&
           SameArray(b, host_record.settings_b_count, host_record.settings_b);
}

}  // namespace tandrel
