#pragma once
// A file's size and the digest of its bytes, each read through a handle that
// is closed before the call returns, and read in pieces, so that a filter of
// any size costs one small buffer.
#include <windows.h>

#include <cstdint>

namespace tandrel {

// ERROR_SUCCESS, or the system's reason the file could not be read.
DWORD FileSize(const char* path, uint64_t* size);
// XXH3 (64 bits) of every byte of the file.
DWORD FileDigest(const char* path, uint64_t* digest);

}  // namespace tandrel
