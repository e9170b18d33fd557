// LoadSibling builds its path in bytes: directory + name may have 2046 bytes,
// not one more. The system calls are stood in for, since no file system lets
// a plug-in live in a folder that deep.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "filter/load_sibling.h"
#include "filter/module_state.h"
#include "support/child_process.h"
#include "support/expected_texts.h"
#include "support/paths.h"
#include "test_environment.h"
#include "tools/common/import_patch.h"

namespace {

// Tests how LoadSibling builds a library's path from its own module's directory and what it
// reports on failure. The path tests patch two system imports: fake_module_path and load_error
// script the answers, and loaded_path records what was asked for. Failures end in a message, so
// they run as child cases in another process, which the parent tests start by name and judge by
// exit code and message text. The damaged-file cases use the real system calls on files the parent
// has prepared.
std::string fake_module_path;
std::string loaded_path;
DWORD load_error = 0;
constexpr char kPluginFile[] = "p.auf";
// An arbitrary non-null value that is compared and never followed.
const HMODULE kFakeModule = reinterpret_cast<HMODULE>(0x12340000);

DWORD WINAPI FakeGetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
    // An empty path plays the system call's failure, which is reported as length 0.
    if (fake_module_path.empty()) return 0;
    lstrcpynA(buffer, fake_module_path.c_str(), static_cast<int>(size));
    return static_cast<DWORD>(lstrlenA(buffer));
}

HMODULE WINAPI FakeLoadLibraryA(LPCSTR path) {
    // The path is recorded before the outcome is chosen, so a refused load leaves it behind too.
    loaded_path = path;
    if (load_error == 0) return kFakeModule;
    SetLastError(load_error);
    return nullptr;
}

// A plug-in path whose directory, closing separator included, has d bytes.
// filler is repeated to make up the length (a two-byte character counts twice).
std::string PluginPathWithDirectoryBytes(std::size_t d, const std::string& filler = "d") {
    // The loop keeps one byte free for the closing separator. For d = 2037 and a two-byte filler,
    // 3 + 1016 * 2 = 2035 bytes fit, one 'e' makes 2036, and the separator completes 2037.
    std::string directory = "C:\\";
    while (directory.size() + filler.size() + 1 <= d) directory += filler;
    while (directory.size() + 1 < d) directory += 'e';
    return directory + "\\" + kPluginFile;
}

// Swaps the test program's own imports for as long as the object lives. PatchImport returns the
// previous pointer, which the destructor puts back so that later tests reach the real system
// calls.
struct Patched {
    void* original_path;
    void* original_load;
    Patched() {
        HMODULE self = GetModuleHandleA(nullptr);
        original_path = tools::PatchImport(self, "KERNEL32.dll", "GetModuleFileNameA",
                                           reinterpret_cast<void*>(&FakeGetModuleFileNameA));
        original_load = tools::PatchImport(self, "KERNEL32.dll", "LoadLibraryA",
                                           reinterpret_cast<void*>(&FakeLoadLibraryA));
    }
    ~Patched() {
        HMODULE self = GetModuleHandleA(nullptr);
        tools::PatchImport(self, "KERNEL32.dll", "GetModuleFileNameA", original_path);
        tools::PatchImport(self, "KERNEL32.dll", "LoadLibraryA", original_load);
    }
};

TEST(LoadSibling, LoadsFromThePluginsDirectoryAtUpTo2046Bytes) {
    Patched patched;
    // A null original means the import was not found, and the test would then run against the real
    // loader.
    ASSERT_NE(patched.original_load, nullptr);
    struct Case {
        std::size_t directory_bytes;
        const char* filler;
    } cases[] = {{40, "d"}, {2036, "d"}, {2036, "\x83\x65"}};
    for (const Case& c : cases) {
        fake_module_path = PluginPathWithDirectoryBytes(c.directory_bytes, c.filler);
        load_error = 0;
        EXPECT_EQ(tandrel::LoadSibling("kelvra.dll"), kFakeModule);
        // sizeof counts the terminating zero, hence the - 1: five bytes of file name are cut off
        // and the separator stays.
        const std::string directory = fake_module_path.substr(0, fake_module_path.size() - (sizeof kPluginFile - 1));
        ASSERT_EQ(directory.size(), c.directory_bytes);
        EXPECT_EQ(loaded_path, directory + "kelvra.dll");
    }
    // The last case has a 2036-byte directory, and "kelvra.dll" adds 10.
    EXPECT_EQ(loaded_path.size(), 2046u);
}

CHILD_CASE(PathOf2047Bytes) {
    support::EnterChildCase();
    Patched patched;
    // 2037 + 10 = 2047, one byte past what is accepted.
    fake_module_path = PluginPathWithDirectoryBytes(2037);
    tandrel::LoadSibling("kelvra.dll");
    support::LeaveChildCase();
}

CHILD_CASE(PathOf2047BytesWithDoubleByteCharacters) {
    support::EnterChildCase();
    Patched patched;
    // In characters this path has only about half its 2047 bytes, so a limit that counted
    // characters would let it through.
    fake_module_path = PluginPathWithDirectoryBytes(2037, "\x83\x65");
    tandrel::LoadSibling("kelvra.dll");
    support::LeaveChildCase();
}

CHILD_CASE(NoModulePath) {
    support::EnterChildCase();
    Patched patched;
    fake_module_path.clear();
    tandrel::LoadSibling("kelvra.dll");
    support::LeaveChildCase();
}

CHILD_CASE(LoadFails) {
    support::EnterChildCase();
    Patched patched;
    fake_module_path = "C:\\plug-ins\\tandrel.auf";
    // The fake loader sets this as the last error, which LoadSibling must pick up for its message.
    load_error = ERROR_FILE_NOT_FOUND;
    tandrel::LoadSibling("kelvra-3.dll");
    support::LeaveChildCase();
}

// A damaged copy, loaded for real from beside a module that stands in for
// the plug-in: its reason is the system's text, which holds an insert ("%1").
std::string DamagedSiblingFolder(const std::string& damage) {
    // Parent and child each work out the folder from the damage name, as the child is given
    // nothing but its case name.
    return support::WindowsPath(std::string(test_environment::kScratchDir) + "/damaged_sibling_" + damage);
}

void LoadDamagedSibling(const std::string& damage) {
    support::EnterChildCase();
    // Making p.dll the own module moves the search for the sibling into its folder. If it does not
    // load, LoadSibling is skipped and the parent misses the expected message.
    tandrel::own_module = LoadLibraryA((DamagedSiblingFolder(damage) + "\\p.dll").c_str());
    if (tandrel::own_module != nullptr) tandrel::LoadSibling("kelvra-2.dll");
    support::LeaveChildCase();
}

CHILD_CASE(DamagedSiblingEmpty) { LoadDamagedSibling("Empty"); }
CHILD_CASE(DamagedSiblingTruncated) { LoadDamagedSibling("Truncated"); }

TEST(LoadSibling, DamagedFileIsNamedWithTheSystemsReason) {
    // Without a system text the error form is just the number, 0xC1 or 193, and the test could not
    // show that the reason is passed on.
    ASSERT_NE(support::SystemErrorForm(ERROR_BAD_EXE_FORMAT), "000000c1(193)")
        << "the system here has no text for 193";
    const std::string bytes = support::ReadTextFile(support::WindowsPath(test_environment::kTargetDll));
    const struct {
        const char* damage;
        std::size_t kept_bytes;
    } cases[] = {{"Empty", 0}, {"Truncated", bytes.size() / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const std::string folder = support::FreshFolder(std::string("damaged_sibling_") + c.damage);
        ASSERT_EQ(folder, DamagedSiblingFolder(c.damage));
        support::CopyFileTo(test_environment::kNoEntryDll, folder + "\\p.dll");
        // The kept part is either nothing or the first half of a real library, so the loader finds
        // the file but cannot accept it as an image.
        support::WriteTextFile(folder + "\\kelvra-2.dll", bytes.substr(0, c.kept_bytes));
        // The name put together here must equal that of a CHILD_CASE above, so a new kind of
        // damage needs both a row and a case.
        const auto outcome = support::RunChildCase(std::string("DamagedSibling") + c.damage);
        EXPECT_EQ(outcome.exit_code, 0u);
        EXPECT_EQ(outcome.message.text,
                  support::ErrorWithDetailMessage(
                      2286, support::LoadFailureDetail("kelvra-2.dll", folder + "\\kelvra-2.dll",
                                                       ERROR_BAD_EXE_FORMAT)) +
                      support::BoxFooter(folder + "\\kelvra-2.dll", folder + "\\p.log"));
    }
}

// The log of a plug-in whose folder does not exist cannot be written.
const std::string kUnknown = support::Cp932("(不明)");

TEST(LoadSibling, EndsAt2047BytesCountingBytesNotCharacters) {
    const struct {
        const char* name;
        const char* filler;
    } cases[] = {{"PathOf2047Bytes", "d"}, {"PathOf2047BytesWithDoubleByteCharacters", "\x83\x65"}};
    for (const auto& c : cases) {
        const auto outcome = support::RunChildCase(c.name);
        EXPECT_EQ(outcome.exit_code, 0u) << c.name;
        // The filter's path is as long as the one refused: too long to name.
        const std::string plugin = PluginPathWithDirectoryBytes(2037, c.filler);
        // The log's name is the plug-in's path with its extension replaced, and it is still
        // expected in the message when the path is too long for the library.
        const std::string log = plugin.substr(0, plugin.rfind('.')) + ".log";
        EXPECT_EQ(outcome.message.text,
                  support::UnexpectedErrorMessage(2290) + support::BoxFooter(kUnknown, log, false))
            << c.name;
    }
}

TEST(LoadSibling, WithoutItsOwnPathEndsWith2294) {
    const auto outcome = support::RunChildCase("NoModulePath");
    EXPECT_EQ(outcome.exit_code, 0u);
    // Both the filter and its log are named from the module's path, so without one both are shown
    // as unknown.
    EXPECT_EQ(outcome.message.text,
              support::UnexpectedErrorMessage(2294) + support::BoxFooter(kUnknown, kUnknown, false));
}

TEST(LoadSibling, FailedLoadNamesTheFileThePathAndTheError) {
    const auto outcome = support::RunChildCase("LoadFails");
    EXPECT_EQ(outcome.exit_code, 0u);
    // The file is the one that failed, whatever else is loaded.
    EXPECT_EQ(outcome.message.text,
              support::ErrorWithDetailMessage(
                  2286, support::LoadFailureDetail("kelvra-3.dll", "C:\\plug-ins\\kelvra-3.dll",
                                                   ERROR_FILE_NOT_FOUND)) +
                  support::BoxFooter("C:\\plug-ins\\kelvra-3.dll", "C:\\plug-ins\\tandrel.log", false));
}

}  // namespace
