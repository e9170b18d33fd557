#pragma once
// One worker's private view of the target: its own filter record, the copy
// module its callbacks live in, and room for the host's settings values.
#include <windows.h>

#include <cstddef>

#include "host/host_records.h"
#include "pool/identity_digest.h"

namespace tandrel {

constexpr int kMaxSettingsValues = 100;

class FrameSource {
public:
    virtual void* RequestFrame(FilterTable* record, Word host_handle, int32_t frame) = 0;

protected:
    ~FrameSource() = default;
};

// How many values of a settings array may be copied into 100 places: none
// for a negative count or a missing array.
int32_t CopyableSettingsCount(int32_t count, const int32_t* values);

struct FilterInstance {
    FilterTable record{};
    HMODULE module = nullptr;
    FilterTable* source_table = nullptr;
    int32_t settings_a_buffer[kMaxSettingsValues];
    int32_t settings_b_buffer[kMaxSettingsValues];
    FrameSource* owner = nullptr;

    // Host thread, inside InitHook.
    void SetupFromHost(FilterTable* host_record, FrameSource* new_owner);
    void SetupFromCopy(int k, FrameSource* new_owner);
    void Unload();

    // Worker thread.
    Bool32 CallProc(const FilterTable* host_record, FrameRequest* request);
    Bool32 CallUpdate(const FilterTable* host_record, Word status);
    void CallInit();
    void RefreshValues(const FilterTable* host_record);
};

}  // namespace tandrel
