// Makes the numbered copies a build loads: <target>-2.dll .. <target>-N.dll,
// each a byte-for-byte copy of <target>.dll, in the host's plug-in folder. It
// first checks that folder as the plug-in will, so that "ready" means the
// host will start it: the plug-in is there and no other build of the filter,
// <target>.dll is the filter this build is for, and no <target>.auf beside it
// would be loaded directly as well. A refusal changes nothing, and a file in
// the way is never touched.
//
//   tandrel-<target>-x<N>-copies.exe [folder]
// The folder given (a folder dropped on the program is given so); else the
// current folder if the plug-in is there; else this program's own.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diag/fatal.h"
#include "tandrel_version.h"
#include "tools/copies/filter_identity.h"

namespace {

const std::string kTarget = TANDREL_TARGET_NAME;
const int kWorkers = TANDREL_WORKER_COUNT;
const std::string kPlugin = "tandrel-" + kTarget + "-x" + std::to_string(kWorkers) + ".auf";

enum Outcome { kReady = 0, kRefused = 1, kMissing = 2 };

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Full, without a closing backslash (but "C:\" stays whole).
std::string FullFolder(const std::string& folder) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
    std::string path = length > 0 && length < sizeof full ? std::string(full, length) : folder;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string OwnFolder() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string s(path, length);
    return s.substr(0, s.find_last_of("\\/"));
}

std::string CurrentFolder() {
    char path[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryA(sizeof path, path);
    return FullFolder(std::string(path, length));
}

std::string In(const std::string& folder, const std::string& name) {
    return folder + (folder.back() == '\\' ? "" : "\\") + name;
}

int Refuse(Outcome outcome, const std::string& folder, const std::string& why) {
    std::printf("not ready: %s\nnothing was changed in %s\n", why.c_str(), folder.c_str());
    return outcome;
}

// Another build of this filter in folder (tandrel-kelvra-x2.auf beside
// tandrel-kelvra-x4.auf), "" if none: the host would load both.
std::string OtherBuild(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(In(folder, "tandrel-" + kTarget + "-x*.auf").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return "";
    std::string other;
    do {
        const std::string name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && _stricmp(name.c_str(), kPlugin.c_str()) != 0)
            other = name;
    } while (other.empty() && FindNextFileA(search, &found));
    FindClose(search);
    return other;
}

// What the plug-in checks of the folder before it loads any copy; kReady if all is well.
int CheckFolder(const std::string& folder) {
    const std::string filter = kTarget + ".dll";
    const std::string direct = kTarget + ".auf";
    if (!IsFile(In(folder, kPlugin)))
        return Refuse(kMissing, folder,
                      kPlugin + " is not in " + folder + ": put it there first, or give the folder where it is");
    if (!IsFile(In(folder, filter))) {
        if (IsFile(In(folder, direct)))
            return Refuse(kMissing, folder, "there is " + direct + " in " + folder + " but no " + filter +
                                                ": rename " + direct + " to " + filter);
        return Refuse(kMissing, folder, "there is no " + filter + " in " + folder + ": put the filter there first, as " +
                                            filter);
    }
    if (IsFile(In(folder, direct)))
        return Refuse(kRefused, folder, direct + " is beside " + filter + " in " + folder +
                                            ": the host would load it directly as well; move " + direct +
                                            " away (keep " + filter + ")");
    const std::string other = OtherBuild(folder);
    if (!other.empty())
        return Refuse(kRefused, folder, other + " is beside " + kPlugin + " in " + folder +
                                            ": two builds of one filter cannot run in one host (code 2406); move "
                                            "the one you do not use away");
    // The plug-in's own limit on a path it loads (code 2290).
    const std::string longest = In(folder, kTarget + "-" + std::to_string(kWorkers) + ".dll");
    if (longest.size() >= tandrel::kTextBufferBytes - 1)
        return Refuse(kRefused, folder, "the path of " + folder + " is too long for the plug-in: move the folder");

    const copies::IdentityCheck check = copies::CheckIdentity(In(folder, filter));
    switch (check.identity) {
        case copies::Identity::ThisBuilds: return kReady;
        case copies::Identity::CannotLoad:
            return Refuse(kRefused, folder, filter + " in " + folder + " cannot be loaded: " + check.found);
        case copies::Identity::NotAFilter:
            return Refuse(kRefused, folder, filter + " in " + folder +
                                                " is not a filter (no GetFilterTable, or no table from it)");
        case copies::Identity::OtherName:
            return Refuse(kRefused, folder, filter + " in " + folder + " is another filter than " + kPlugin +
                                                " is for: its name is \"" + check.found +
                                                "\"; use a build made for that filter");
        case copies::Identity::OtherExtraText:
            return Refuse(kRefused, folder, filter + " in " + folder + " is another version than " + kPlugin +
                                                " is for: its extra text is \"" + check.found +
                                                "\"; use a build made for that version");
    }
    return kRefused;
}

// Started by a double-click, or by dropping the folder on it, the program has
// a window of its own that closes as it ends: its last words must stay.
void KeepOwnWindowOpen() {
    DWORD mode = 0;
    DWORD processes[2];
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;  // output to a file or a pipe
    if (GetConsoleProcessList(processes, 2) != 1) return;                 // a command prompt's window
    std::printf("press Enter to close this window\n");
    std::fflush(stdout);
    std::getchar();
}

int MakeCopies(int argc, char** argv) {
    if (argc > 2) {
        std::printf("usage: %s [folder]\n", argv[0]);
        return kMissing;
    }
    std::string folder;
    if (argc == 2) {
        folder = FullFolder(argv[1]);
        std::printf("folder: %s (the folder given)\n", folder.c_str());
        if (!IsFolder(folder))
            return Refuse(kMissing, folder, folder + " is not a folder: give the host's plug-in folder");
    } else if (IsFile(In(CurrentFolder(), kPlugin))) {
        folder = CurrentFolder();
        std::printf("folder: %s (the current folder, where %s is)\n", folder.c_str(), kPlugin.c_str());
    } else {
        folder = OwnFolder();
        std::printf("folder: %s (this program's own: the current folder, %s, holds no %s)\n", folder.c_str(),
                    CurrentFolder().c_str(), kPlugin.c_str());
    }

    const int checked = CheckFolder(folder);
    if (checked != kReady) return checked;

    const std::string original = In(folder, kTarget + ".dll");
    std::string bytes;
    if (!ReadWhole(original, bytes)) return Refuse(kMissing, folder, "cannot read " + original);

    // Look at every name first, so that a refusal leaves the folder as it was.
    std::vector<std::string> to_create;
    int refused = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::string name = kTarget + "-" + std::to_string(n) + ".dll";
        std::string existing;
        if (GetFileAttributesA(In(folder, name).c_str()) == INVALID_FILE_ATTRIBUTES) {
            to_create.push_back(name);
        } else if (ReadWhole(In(folder, name), existing) && existing == bytes) {
            std::printf("kept %s: already a copy of %s.dll\n", name.c_str(), kTarget.c_str());
        } else {
            std::printf("refused %s: it is not a copy of %s.dll; move it away and run again\n", name.c_str(),
                        kTarget.c_str());
            ++refused;
        }
    }
    if (refused > 0) {
        std::printf("nothing was changed in %s\n", folder.c_str());
        return kRefused;
    }
    for (const std::string& name : to_create) {
        if (!CopyFileA(original.c_str(), In(folder, name).c_str(), TRUE)) {
            std::printf("could not create %s in %s (error %lu)\n", name.c_str(), folder.c_str(), GetLastError());
            return kRefused;
        }
        std::printf("created %s\n", name.c_str());
    }
    std::printf("ready: %s in %s runs %s.dll and its copies on %d workers\n", kPlugin.c_str(), folder.c_str(),
                kTarget.c_str(), kWorkers);
    return kReady;
}

}  // namespace

int main(int argc, char** argv) {
    // First, so that whoever quotes the output quotes the version too; flushed,
    // for a later line may be written past the C runtime's buffer.
    std::printf("Tandrel %s (tandrel-%s-x%d-copies.exe)\n", TANDREL_VERSION, kTarget.c_str(), kWorkers);
    std::fflush(stdout);
    const int outcome = MakeCopies(argc, argv);
    KeepOwnWindowOpen();
    return outcome;
}
