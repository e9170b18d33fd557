#include "filter/copy_check.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <cstdio>

#include "builds/build_parameters.h"
#include "diag/fatal.h"
#include "diag/messages.h"
#include "filter/file_digest.h"
#include "filter/load_sibling.h"
#include "filter/module_state.h"

namespace tandrel {

namespace {

// The target's file, read once for all its copies. Host thread only, inside
// InitHook, which builds the pool once a load; the loaded module stays.
struct TargetFile {
    // Flags tell what has been read, since 0 is a possible size and a possible digest.
    bool sized = false;
    uint64_t size = 0;
    bool digested = false;
    uint64_t digest = 0;
};
TargetFile target_file;

void TargetPath(char (&path)[kTextBufferBytes]) {
    const DWORD length = GetModuleFileNameA(target_module, path, sizeof path);
    // A length that fills the buffer may mean a cut path, which would name another file.
    if (length == 0 || length >= sizeof path - 1) FatalError(FATAL_TARGET_NO_MODULE);
    path[length] = '\0';
}

void ReadOrEnd(DWORD error, const char* path) {
    if (error != ERROR_SUCCESS) SiblingFailure(PathFindFileNameA(path), path, error);
}

[[noreturn]] void RefuseCopy(const char* target_path, const char* copy_path) {
    char detail[kTextBufferBytes];
    detail[sizeof detail - 1] = '\0';
    _snprintf(detail, sizeof detail - 1, kCopyDiffersText, target_path, copy_path, TARGET_NAME,
              TARGET_NAME, WORKER_COUNT);
    FatalError(FATAL_COPY_DIFFERS, detail);
}

}  // namespace

HMODULE LoadCheckedCopy(const char* copy_name) {
    char copy_path[kTextBufferBytes];
    SiblingPath(copy_name, copy_path);
    const HeldFile copy(copy_path);
    // Said as the load would say it, the box a missing copy always had.
    if (copy.error() == ERROR_FILE_NOT_FOUND || copy.error() == ERROR_PATH_NOT_FOUND)
        SiblingFailure(copy_name, copy_path, ERROR_MOD_NOT_FOUND);
    ReadOrEnd(copy.error(), copy_path);
    uint64_t copy_size = 0;
    ReadOrEnd(copy.Size(&copy_size), copy_path);

    char target_path[kTextBufferBytes];
    TargetPath(target_path);
    if (!target_file.sized) {
        ReadOrEnd(FileSize(target_path, &target_file.size), target_path);
        target_file.sized = true;
    }
    // Most stale copies are of another size: no byte of either need be read.
    if (copy_size != target_file.size) RefuseCopy(target_path, copy_path);

    if (!target_file.digested) {
        ReadOrEnd(FileDigest(target_path, &target_file.digest), target_path);
        target_file.digested = true;
    }
    uint64_t copy_digest = 0;
    ReadOrEnd(copy.Digest(&copy_digest), copy_path);
    if (copy_digest != target_file.digest) RefuseCopy(target_path, copy_path);
    // Still held: the loader's own open shares reading, as this one does.
    return LoadSiblingAt(copy_name, copy_path);
}

}  // namespace tandrel
