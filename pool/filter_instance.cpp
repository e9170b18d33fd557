#include "pool/filter_instance.h"

#include <cstdio>
#include <cstring>

#include "builds/build_parameters.h"
#include "diag/fatal.h"
#include "filter/copy_check.h"
#include "filter/module_state.h"
#include "pool/worker_services.h"

namespace tandrel {

namespace {

std::size_t LengthOrZero(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

}  // namespace

void FilterInstance::SetupFromHost(FilterTable* host_record, FrameSource* new_owner) {
    owner = new_owner;
    module = nullptr;
    source_table = host_record;
    std::memcpy(&record, host_record, sizeof record);
    record.services = WorkerServicesFor(0);
    // The copied table may hold another proc; CallProc must reach saved_proc.
    record.proc = saved_proc;
}

void FilterInstance::SetupFromCopy(int k, FrameSource* new_owner) {
    owner = new_owner;
    module = nullptr;
    source_table = nullptr;

    char file_name[MAX_PATH];
    file_name[sizeof file_name - 1] = '\0';
    _snprintf(file_name, sizeof file_name - 1, "%s-%d.dll", TARGET_NAME, k + 1);
    // Checked before the load, which already runs the copy's own code.
    module = LoadCheckedCopy(file_name);
    if (module == nullptr) FatalError(FATAL_COPY_NO_MODULE);

    auto entry = reinterpret_cast<FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    if (entry == nullptr) FatalError(FATAL_COPY_NO_ENTRY);
    source_table = entry();
    // Not this module's own name or text, and never to be written to.
    if (source_table == nullptr) FatalError(FATAL_COPY_NAME);

    source_table->services = WorkerServicesFor(k);
    std::memcpy(&record, source_table, sizeof record);
    record.host_word_68 = 0;
    record.settings_a = nullptr;
    record.settings_b = nullptr;
    record.host_word_64 = 0;

    if (source_table->init != nullptr && source_table->init(&record) == kFalse)
        FatalError(FATAL_COPY_INIT);

    const std::size_t name_length = LengthOrZero(source_table->name);
    if (name_length == 0 ||
        IdentityDigest(source_table->name, name_length) != EXPECTED_NAME_DIGEST)
        FatalError(FATAL_COPY_NAME);

    if (source_table->flags & FLAG_HAS_EXTRA_TEXT) {
        const std::size_t extra_length = LengthOrZero(source_table->extra_text);
        if (extra_length == 0 ||
            IdentityDigest(source_table->extra_text, extra_length) != EXPECTED_EXTRA_DIGEST)
            FatalError(FATAL_COPY_EXTRA_TEXT);
    }
}

namespace {

// The record's count is the host's, so that the target reads exactly the
// values the host holds, however many.
bool ApplyArray(const GrowableArray<int32_t>& from, GrowableArray<int32_t>& values, int32_t*& field,
                int32_t& count) {
    const int32_t zero = 0;
    // An empty array still stores one zero, so field is not null while count becomes 0.
    if (!(from.empty() ? values.Assign(&zero, 1) : values.Assign(from.data(), from.size()))) return false;
    // Taken only after Assign, because growing may move the storage.
    field = values.data();
    count = from.size();
    return true;
}

}  // namespace

bool FilterInstance::ApplySettings(const SettingsSnapshot& settings) {
    // Stops at the first failure: false may leave the first array applied and the second not.
    return settings.complete &&
           ApplyArray(settings.a, settings_a_values, record.settings_a, record.settings_a_count) &&
           ApplyArray(settings.b, settings_b_values, record.settings_b, record.settings_b_count);
}

Bool32 FilterInstance::CallProc(FrameRequest* request) {
    if (record.proc == nullptr) return kFalse;
    return record.proc(&record, request);
}

Bool32 FilterInstance::CallUpdate(Word status) {
    // A missing update counts as success, unlike a missing proc.
    if (source_table == nullptr || source_table->update == nullptr) return kTrue;
    return source_table->update(&record, status);
}

void FilterInstance::CallInit() {
    if (source_table != nullptr && source_table->init != nullptr) source_table->init(&record);
}

void FilterInstance::Unload() {
    if (module == nullptr) return;
    if (source_table != nullptr && source_table->exit != nullptr) source_table->exit(&record);
    FreeWithoutExit();
}

void FilterInstance::FreeWithoutExit() {
    source_table = nullptr;
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
}

}  // namespace tandrel
