#include "filter/file_digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tandrel {

namespace {

// Small enough for the host thread's stack, large enough that a file of tens
// of MB takes a few hundred reads.
constexpr DWORD kPieceBytes = 64 * 1024;

class ReadOnlyFile {
public:
    // Others may read it meanwhile, as the loader does; nobody may write it.
    ReadOnlyFile(const char* path, DWORD share)
        : handle_(CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr)),
          error_(handle_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS) {}
    ~ReadOnlyFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    HANDLE handle() const { return handle_; }
    DWORD error() const { return error_; }

private:
    HANDLE handle_;
    DWORD error_;
};

DWORD SizeOf(HANDLE file, uint64_t* size) {
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(file, &bytes)) return GetLastError();
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return ERROR_SUCCESS;
}

DWORD DigestOf(HANDLE file, uint64_t* digest) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return GetLastError();
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    unsigned char piece[kPieceBytes];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, piece, sizeof piece, &read, nullptr)) return GetLastError();
        if (read == 0) break;
        XXH3_64bits_update(&state, piece, read);
    }
    *digest = XXH3_64bits_digest(&state);
    return ERROR_SUCCESS;
}

constexpr DWORD kShareWithReaders = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

DWORD FileSize(const char* path, uint64_t* size) {
    const ReadOnlyFile file(path, kShareWithReaders);
    if (file.error() != ERROR_SUCCESS) return file.error();
    return SizeOf(file.handle(), size);
}

DWORD FileDigest(const char* path, uint64_t* digest) {
    const ReadOnlyFile file(path, kShareWithReaders);
    if (file.error() != ERROR_SUCCESS) return file.error();
    return DigestOf(file.handle(), digest);
}

// No FILE_SHARE_DELETE: a file open with it can be renamed away and another
// put in its place under the same path.
HeldFile::HeldFile(const char* path)
    : handle_(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)),
      error_(handle_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS) {}

HeldFile::~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

DWORD HeldFile::Size(uint64_t* size) const {
    if (error_ != ERROR_SUCCESS) return error_;
    return SizeOf(handle_, size);
}

DWORD HeldFile::Digest(uint64_t* digest) const {
    if (error_ != ERROR_SUCCESS) return error_;
    return DigestOf(handle_, digest);
}

}  // namespace tandrel
