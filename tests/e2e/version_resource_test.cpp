// What Windows shows in a shipped file's properties, read back as Explorer
// reads it: the version a user quotes, in a Japanese and an English block.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diag/messages.h"
#include "support/paths.h"
#include "tandrel_version.h"
#include "test_environment.h"

namespace {

struct VersionInfo {
    std::vector<char> data;
    bool read = false;
    DWORD error = 0;
};

VersionInfo Read(const std::string& path) {
    VersionInfo info;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
        info.error = GetLastError();
        return info;
    }
    info.data.resize(size);
    info.read = GetFileVersionInfoA(path.c_str(), 0, size, info.data.data()) != 0;
    if (!info.read) info.error = GetLastError();
    return info;
}

// One string of a language block, "" if there is none.
std::string Value(VersionInfo& info, const char* block, const char* key) {
    void* value = nullptr;
    UINT length = 0;
    const std::string query = std::string("\\StringFileInfo\\") + block + "\\" + key;
    if (!VerQueryValueA(info.data.data(), query.c_str(), &value, &length) || length == 0) return "";
    return std::string(static_cast<const char*>(value));
}

struct Shipped {
    std::string file;
    DWORD type;
};

std::vector<Shipped> ShippedFiles() {
    std::vector<Shipped> files = {{"tandrel-digests.exe", VFT_APP}};
    for (const auto& build : test_environment::kBuilds) {
        const std::string stem = "tandrel-" + std::string(build.target) + "-x" + std::to_string(build.workers);
        files.push_back({stem + ".auf", VFT_DLL});
        files.push_back({stem + "-copies.exe", VFT_APP});
    }
    return files;
}

TEST(VersionResource, EveryShippedFileCarriesTheVersionInItsProperties) {
    const DWORD packed_high = MAKELONG(TANDREL_VERSION_MINOR, TANDREL_VERSION_MAJOR);
    const DWORD packed_low = MAKELONG(0, TANDREL_VERSION_PATCH);
    for (const Shipped& shipped : ShippedFiles()) {
        SCOPED_TRACE(shipped.file);
        VersionInfo info = Read(support::DistFile(shipped.file));
        ASSERT_TRUE(info.read) << "error " << info.error;

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, packed_high) << std::hex << fixed->dwFileVersionMS;
        EXPECT_EQ(fixed->dwFileVersionLS, packed_low) << std::hex << fixed->dwFileVersionLS;
        EXPECT_EQ(fixed->dwProductVersionMS, packed_high) << std::hex << fixed->dwProductVersionMS;
        EXPECT_EQ(fixed->dwFileType, shipped.type);

        // Japanese first: Explorer shows the first block the file lists.
        DWORD* translations = nullptr;
        ASSERT_TRUE(VerQueryValueA(info.data.data(), "\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translations), &length));
        ASSERT_EQ(length, 2 * sizeof(DWORD));
        EXPECT_EQ(translations[0], MAKELONG(0x0411, 1200)) << std::hex << translations[0];
        EXPECT_EQ(translations[1], MAKELONG(0x0409, 1200)) << std::hex << translations[1];
        for (const char* block : {"041104B0", "040904B0"}) {
            SCOPED_TRACE(block);
            EXPECT_EQ(Value(info, block, "ProductVersion"), TANDREL_VERSION);
            EXPECT_EQ(Value(info, block, "FileVersion"), TANDREL_VERSION);
            EXPECT_EQ(Value(info, block, "ProductName"), "Tandrel");
            EXPECT_EQ(Value(info, block, "OriginalFilename"), shipped.file);
            EXPECT_NE(Value(info, block, "FileDescription"), "");
        }
    }
}

// The Japanese description reaches the system as Japanese, not as the bytes of its UTF-8.
TEST(VersionResource, TheJapaneseDescriptionIsJapanese) {
    const std::string path = support::DistFile("tandrel-kelvra-x4.auf");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(std::wstring(path.begin(), path.end()).c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(std::wstring(path.begin(), path.end()).c_str(), 0, size, data.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\041104B0\\FileDescription", &value, &length));
    const std::wstring description(static_cast<const wchar_t*>(value));
    // "並列" (in parallel), as the build writes it.
    EXPECT_NE(description.find(L"\u4e26\u5217"), std::wstring::npos) << "length " << description.size();
    EXPECT_NE(description.find(L"kelvra"), std::wstring::npos);
}

// The error box's tag is the major version and the two-digit minor: a user who
// quotes "[ 004 - 2361 ]" names the same release as the file's 0.4.x.
TEST(VersionResource, TheBoxTagIsTheMajorAndMinorVersion) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%d%02d", TANDREL_VERSION_MAJOR, TANDREL_VERSION_MINOR);
    EXPECT_STREQ(tandrel::VERSION_TAG, tag) << "version " << TANDREL_VERSION;
}

}  // namespace
