#pragma once
// One worker's private view of the target: its own filter record, the copy
// module its callbacks live in, and room for the host's settings values.
#include <windows.h>

#include <cstddef>

#include "host/host_records.h"
#include "pool/growable_array.h"
#include "pool/identity_digest.h"
#include "pool/settings_snapshot.h"

namespace tandrel {

class FrameSource {
public:
    virtual void* RequestFrame(FilterTable* record, Word host_handle, int32_t frame) = 0;

protected:
    ~FrameSource() = default;
};

struct FilterInstance {
    FilterTable record{};
    HMODULE module = nullptr;
    FilterTable* source_table = nullptr;
    // As many places as the host's arrays have values, never fewer than one
    // once applied, so that the record never shows a null array; until the
    // next successful ApplySettings the worker is given nothing to do. Written by the host thread
    // while the worker is idle (ApplySettings), read by the worker after the
    // command that follows: the post hands them over.
    GrowableArray<int32_t> settings_a_values;
    GrowableArray<int32_t> settings_b_values;
    FrameSource* owner = nullptr;

    // Host thread, inside InitHook.
    void SetupFromHost(FilterTable* host_record, FrameSource* new_owner);
    void SetupFromCopy(int k, FrameSource* new_owner);
    // At the exit: the copy's own exit first, as the pool's exit calls it.
    void Unload();
    // At a FreeLibrary without the exit: freed as the host frees the filter alone.
    void FreeWithoutExit();

    // Host thread, while the worker is idle: the values its next proc or
    // update sees. The worker's command hands them over. False, and the
    // worker must be given nothing to do, without memory for them.
    bool ApplySettings(const SettingsSnapshot& settings);

    // Worker thread.
    Bool32 CallProc(FrameRequest* request);
    Bool32 CallUpdate(Word status);
    void CallInit();
};

}  // namespace tandrel
