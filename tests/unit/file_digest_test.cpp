// A file's size and digest, read in pieces through a handle that does not
// outlive the call.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "filter/file_digest.h"
#include "support/paths.h"

namespace {

// Repeatable bytes that do not follow the piece size, so that a piece left out, repeated or
// swapped changes the digest. A constant fill would hide a swap.
std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 0x9e3779b9u;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator, taken modulo 2^32, repeat
        // after very few steps.
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Nothing else may hold the file open: not even for reading, nor with delete shared.
bool OpensAlone(const std::string& path, DWORD* error) {
    // Share mode 0 makes the open fail while any other handle to the file exists, whatever that
    // handle shares. This is how a leaked handle shows.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    *error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

TEST(FileDigest, IsTheDigestOfEveryByteAndTheFileIsClosedAfter) {
    const std::string folder = support::FreshFolder("file_digest");
    // Either side of a piece's end, and a file of tens of MB.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{65537}, std::size_t{40u * 1024 * 1024 + 3}}) {
        SCOPED_TRACE(size);
        const std::string path = folder + "\\f.bin";
        const std::string bytes = Bytes(size);
        support::WriteTextFile(path, bytes);

        uint64_t file_size = 0;
        ASSERT_EQ(tandrel::FileSize(path.c_str(), &file_size), DWORD{ERROR_SUCCESS});
        EXPECT_EQ(file_size, uint64_t{size});
        uint64_t digest = 0;
        ASSERT_EQ(tandrel::FileDigest(path.c_str(), &digest), DWORD{ERROR_SUCCESS});
        // The expected value is hashed in one go over the bytes in memory, so reading in pieces
        // must give the same result, also for the empty file.
        EXPECT_EQ(digest, XXH3_64bits(bytes.data(), bytes.size()));

        DWORD error = 0;
        // Checked after both calls, so a handle left open by either of them is caught.
        EXPECT_TRUE(OpensAlone(path, &error)) << "still held open: error " << error;
    }
}

TEST(FileDigest, MissingFileGivesTheSystemsReason) {
    const std::string path = support::FreshFolder("file_digest_missing") + "\\none.bin";
    // A value that neither call would leave by chance: it must still be 7 at the end, since a
    // failed call may not touch its output.
    uint64_t value = 7;
    EXPECT_EQ(tandrel::FileSize(path.c_str(), &value), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(tandrel::FileDigest(path.c_str(), &value), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(value, 7u);
}

TEST(FileDigest, FileOthersWriteCannotBeRead) {
    const std::string path = support::FreshFolder("file_digest_written") + "\\f.bin";
    support::WriteTextFile(path, Bytes(100));
    // The writer lets others read, so the violation can only come from the digest's own open,
    // which does not accept a writer beside it. A digest taken during writing could mix old and
    // new bytes.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    uint64_t value = 0;
    EXPECT_EQ(tandrel::FileDigest(path.c_str(), &value), DWORD{ERROR_SHARING_VIOLATION});
    CloseHandle(writer);
}

}  // namespace
