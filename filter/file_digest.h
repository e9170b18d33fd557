#pragma once
// A file's size and the digest of its bytes, read in pieces, so that a filter
// of any size costs one small buffer: by path, through a handle closed before
// the call returns, or through a file held open by the caller.
#include <windows.h>

#include <cstdint>

namespace tandrel {

// ERROR_SUCCESS, or the system's reason the file could not be read.
DWORD FileSize(const char* path, uint64_t* size);
// XXH3 (64 bits) of every byte of the file.
DWORD FileDigest(const char* path, uint64_t* digest);

// Open from construction to destruction for reading only, shared for reading
// only: while it is held nobody may write, replace, rename or delete the
// file, so that a load of its path maps the bytes read through it.
class HeldFile {
public:
    explicit HeldFile(const char* path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // ERROR_SUCCESS once open, else the system's reason it is not.
    DWORD error() const { return error_; }
    DWORD Size(uint64_t* size) const;
    // From the file's first byte, wherever earlier reads left off.
    DWORD Digest(uint64_t* digest) const;

private:
    HANDLE handle_;
    DWORD error_;
};

}  // namespace tandrel
