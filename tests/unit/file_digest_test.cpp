// A file's size and digest, read in pieces through a handle that does not
// outlive the call, or through a file held open until it is let go.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "filter/file_digest.h"
#include "support/paths.h"

namespace {

// Repeatable noise: the state starts from the same value on each call, so Bytes(7) equals the
// first seven bytes of Bytes(200000). The top byte of the state is used because the low bits of
// such a generator repeat after short cycles.
std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 0x9e3779b9u;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Nothing else may hold the file open: not even for reading, nor with delete shared.
bool OpensAlone(const std::string& path, DWORD* error) {
    // Share mode 0 makes the open fail while any other handle to the file exists, whatever that
    // handle itself shares.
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
        // The expected value hashes the whole buffer in one call, so a piece skipped, repeated or
        // cut short at a boundary shows as a different digest. Size 0 expects the hash of no
        // bytes.
        EXPECT_EQ(digest, XXH3_64bits(bytes.data(), bytes.size()));

        DWORD error = 0;
        // A handle left open would also get in the way of the next size, which writes the same
        // path again.
        EXPECT_TRUE(OpensAlone(path, &error)) << "still held open: error " << error;
    }
}

TEST(FileDigest, MissingFileGivesTheSystemsReason) {
    const std::string path = support::FreshFolder("file_digest_missing") + "\\none.bin";
    // Neither call may touch its output when it fails; the 7 has to survive both.
    uint64_t value = 7;
    EXPECT_EQ(tandrel::FileSize(path.c_str(), &value), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(tandrel::FileDigest(path.c_str(), &value), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(value, 7u);
}

TEST(FileDigest, FileOthersWriteCannotBeRead) {
    const std::string path = support::FreshFolder("file_digest_written") + "\\f.bin";
    support::WriteTextFile(path, Bytes(100));
    // The writer lets others read, so the refusal below comes from the other direction: the
    // digest's own open must not share writing. If it did, the digest could be taken of a file
    // that changes under it.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    uint64_t value = 0;
    EXPECT_EQ(tandrel::FileDigest(path.c_str(), &value), DWORD{ERROR_SHARING_VIOLATION});
    CloseHandle(writer);
}

namespace held {

// While a file is held nobody may write, replace or delete it, yet anyone may
// read it (the loader does); once it is let go, anything goes again.
TEST(HeldFile, NobodyChangesTheFileWhileItIsHeldButAnyoneReadsIt) {
    const std::string folder = support::FreshFolder("held_file");
    const std::string path = folder + "\\f.bin", other = folder + "\\g.bin";
    const std::string bytes = Bytes(200000);
    support::WriteTextFile(path, bytes);
    support::WriteTextFile(other, Bytes(7));
    // Lambdas without captures convert to plain function pointers, so the paths are passed in.
    // Only the replacement uses the second one.
    struct Change {
        const char* name;
        bool (*attempt)(const std::string& path, const std::string& other);
    } changes[] = {
        {"write", [](const std::string& p, const std::string&) {
             // This open shares everything, so a refusal can only come from what the holder does
             // not share. OPEN_EXISTING leaves the contents alone even if the open succeeds.
             HANDLE f = CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
             return f != INVALID_HANDLE_VALUE;
         }},
        {"replace", [](const std::string& p, const std::string& o) {
             // Replacing, renaming and deleting all need delete access to the held file, which
             // Windows refuses while a handle is open that does not share it.
             return MoveFileExA(o.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
         }},
        {"rename", [](const std::string& p, const std::string&) {
             return MoveFileExA(p.c_str(), (p + ".old").c_str(), 0) != FALSE;
         }},
        {"delete", [](const std::string& p, const std::string&) { return DeleteFileA(p.c_str()) != FALSE; }},
    };
    {
        // The inner block sets the holder's lifetime: its destructor has to let go of the file
        // before the last check after the brace.
        const tandrel::HeldFile file(path.c_str());
        ASSERT_EQ(file.error(), DWORD{ERROR_SUCCESS});
        for (const Change& change : changes)
            EXPECT_FALSE(change.attempt(path, other)) << change.name << " succeeded while held";
        // This reader does not share writing, so it also fails if the holder itself was opened
        // with write access.
        HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader beside it: error " << GetLastError();
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        uint64_t size = 0, digest = 0, again = 0;
        ASSERT_EQ(file.Size(&size), DWORD{ERROR_SUCCESS});
        EXPECT_EQ(size, uint64_t{bytes.size()});
        ASSERT_EQ(file.Digest(&digest), DWORD{ERROR_SUCCESS});
        EXPECT_EQ(digest, XXH3_64bits(bytes.data(), bytes.size()));
        ASSERT_EQ(file.Digest(&again), DWORD{ERROR_SUCCESS});
        EXPECT_EQ(again, digest) << "a second digest reads from the first byte again";
    }
    // Index 1 is the replacement, so the table's order matters here. Its source file is still
    // there because the attempt made during the hold failed.
    EXPECT_TRUE(changes[1].attempt(path, other)) << "still held after its end: error " << GetLastError();
}

TEST(HeldFile, MissingFileGivesTheSystemsReason) {
    const std::string path = support::FreshFolder("held_file_missing") + "\\none.bin";
    // A failed open does not throw: the object keeps the error, and Size and Digest hand the same
    // one back without writing to their outputs.
    const tandrel::HeldFile file(path.c_str());
    EXPECT_EQ(file.error(), DWORD{ERROR_FILE_NOT_FOUND});
    uint64_t value = 7;
    EXPECT_EQ(file.Size(&value), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(file.Digest(&value), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(value, 7u);
}

}  // namespace held

}  // namespace
