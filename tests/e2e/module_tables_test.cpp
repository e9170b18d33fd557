// Every built plug-in runs on a clean Windows machine and shows the host one
// entry: GetFilterTable, by name, at ordinal 1; it imports system DLLs only.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/paths.h"
#include "test_environment.h"

namespace {

// Reads a built plug-in as plain bytes, without loading it, so that the two tests below can check
// its export and import tables. The constructor finds the PE headers, Directory gives a table's
// RVA, and At turns that RVA into a pointer into the bytes. valid() has to hold before either is
// called, since both dereference nt_. Each test opens every build in kBuilds afresh.
class PeFile {
public:
    explicit PeFile(const std::string& path) {
        const std::string bytes = support::ReadTextFile(path);
        data_.assign(bytes.begin(), bytes.end());
        // A file too short for a DOS header leaves nt_ null, which valid() reports as false.
        if (data_.size() < sizeof(IMAGE_DOS_HEADER)) return;
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(data_.data());
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS32*>(data_.data() + dos->e_lfanew);
    }
    bool valid() const { return nt_ != nullptr && nt_->Signature == IMAGE_NT_SIGNATURE; }
    const IMAGE_DATA_DIRECTORY& Directory(int index) const {
        return nt_->OptionalHeader.DataDirectory[index];
    }
    // The bytes lie as on disk, not as mapped, so an RVA has to go through its section: with
    // VirtualAddress 0x2000 and PointerToRawData 0x600, RVA 0x2010 is found at offset 0x610. An
    // RVA in no section gives null.
    template <typename T>
    const T* At(DWORD rva) const {
        const auto* section = IMAGE_FIRST_SECTION(nt_);
        for (int i = 0; i < nt_->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress &&
                rva < section->VirtualAddress + std::max(section->Misc.VirtualSize, section->SizeOfRawData))
                return reinterpret_cast<const T*>(data_.data() + section->PointerToRawData +
                                                  (rva - section->VirtualAddress));
        }
        return nullptr;
    }

private:
    // nt_ and every pointer from At point into this buffer, so it must not change after the
    // constructor.
    std::vector<unsigned char> data_;
    const IMAGE_NT_HEADERS32* nt_ = nullptr;
};

std::string PluginPath(const test_environment::Build& build) {
    return support::DistFile("tandrel-" + std::string(build.target) + "-x" +
                             std::to_string(build.workers) + ".auf");
}

TEST(ModuleTables, EveryPluginExportsOnlyGetFilterTableAtOrdinalOne) {
    for (const auto& build : test_environment::kBuilds) {
        SCOPED_TRACE(PluginPath(build));
        PeFile pe(PluginPath(build));
        ASSERT_TRUE(pe.valid());
        EXPECT_EQ(pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress != 0, true);
        const auto* exports = pe.At<IMAGE_EXPORT_DIRECTORY>(
            pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
        ASSERT_NE(exports, nullptr);
        EXPECT_EQ(exports->Base, 1u);
        // This count includes exports without a name, so together with NumberOfNames it rules out
        // a second entry reachable by ordinal alone.
        EXPECT_EQ(exports->NumberOfFunctions, 1u);
        ASSERT_EQ(exports->NumberOfNames, 1u);
        const DWORD name_rva = *pe.At<DWORD>(exports->AddressOfNames);
        EXPECT_STREQ(pe.At<char>(name_rva), "GetFilterTable");
        EXPECT_EQ(*pe.At<WORD>(exports->AddressOfNameOrdinals), 0) << "ordinal = base + this index";
    }
}

TEST(ModuleTables, EveryPluginImportsSystemDllsOnly) {
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "shlwapi.dll", "msvcrt.dll"};
    for (const auto& build : test_environment::kBuilds) {
        SCOPED_TRACE(PluginPath(build));
        PeFile pe(PluginPath(build));
        ASSERT_TRUE(pe.valid());
        const auto* entry = pe.At<IMAGE_IMPORT_DESCRIPTOR>(
            pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
        ASSERT_NE(entry, nullptr);
        int count = 0;
        // The import table carries no count; a descriptor with a zero Name ends it.
        for (; entry->Name != 0; ++entry, ++count) {
            std::string dll = pe.At<char>(entry->Name);
            // Windows ignores case in DLL names, so KERNEL32.dll has to match kernel32.dll.
            std::transform(dll.begin(), dll.end(), dll.begin(), ::tolower);
            EXPECT_TRUE(allowed.count(dll)) << "imports " << dll;
        }
        // An empty table would pass the loop with nothing checked.
        EXPECT_GT(count, 0);
        // Delay-loaded DLLs are listed in a directory of their own, which the loop does not walk.
        EXPECT_EQ(pe.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
    }
}

}  // namespace
