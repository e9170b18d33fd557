// Makes the numbered copies a build loads: <target>-2.dll .. <target>-N.dll,
// each a byte-for-byte copy of <target>.dll, in the host's plug-in folder. It
// first checks that folder as the plug-in will, so that "ready" means the
// host will start it: the plug-in is there and no other build of the filter,
// <target>.dll is the filter this build is for, and no <target>.auf beside it
// would be loaded directly as well. A refusal changes nothing, and a file in
// the way is never touched.
//
//   tandrel-<target>-x<N>-copies.exe [--language=ja|en] [folder]
// The folder given (a folder dropped on the program is given so); else the
// current folder if the plug-in is there; else this program's own. It speaks
// as the plug-in does (diag/language.h): the option, else [report] language=
// in the plug-in's settings file in that folder, else the system's language.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diag/fatal.h"
#include "scheduler/settings/schedule_settings.h"
#include "tools/copies/console_text.h"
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

using copies::Say;

int Refuse(Outcome outcome, const std::string& folder, Say why, const std::vector<std::string>& args) {
    copies::PrintNotReady(why, args);
    copies::PrintLine(Say::NothingChanged, {folder});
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

std::string ToolName() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string s(path, length);
    return s.substr(s.find_last_of("\\/") + 1);
}

// What the plug-in checks of the folder before it loads any copy; kReady if
// all is well. own: the folder is this program's own, taken for want of one
// given: most likely the unzipped package, double-clicked.
int CheckFolder(const std::string& folder, bool own) {
    const std::string filter = kTarget + ".dll";
    const std::string direct = kTarget + ".auf";
    if (!IsFile(In(folder, kPlugin))) return Refuse(kMissing, folder, Say::PluginMissing, {kPlugin, folder});
    if (!IsFile(In(folder, filter))) {
        if (IsFile(In(folder, direct))) return Refuse(kMissing, folder, Say::AufNoDll, {direct, folder, filter});
        if (own) return Refuse(kMissing, folder, Say::NoFilterInPackage, {filter, folder, kPlugin, ToolName()});
        return Refuse(kMissing, folder, Say::NoFilter, {filter, folder});
    }
    if (IsFile(In(folder, direct))) return Refuse(kRefused, folder, Say::AufBeside, {direct, filter, folder});
    const std::string other = OtherBuild(folder);
    if (!other.empty()) return Refuse(kRefused, folder, Say::OtherBuild, {other, kPlugin, folder});
    // The plug-in's own limit on a path it loads (code 2290).
    const std::string longest = In(folder, kTarget + "-" + std::to_string(kWorkers) + ".dll");
    if (longest.size() >= tandrel::kTextBufferBytes - 1) return Refuse(kRefused, folder, Say::PathTooLong, {folder});

    const copies::IdentityCheck check = copies::CheckIdentity(In(folder, filter));
    switch (check.identity) {
        case copies::Identity::ThisBuilds: return kReady;
        case copies::Identity::CannotLoad: return Refuse(kRefused, folder, Say::CannotLoad, {filter, folder, check.found});
        case copies::Identity::NotAFilter: return Refuse(kRefused, folder, Say::NotAFilter, {filter, folder});
        case copies::Identity::OtherName:
            return Refuse(kRefused, folder, Say::OtherName, {filter, folder, kPlugin, check.found});
        case copies::Identity::OtherExtraText:
            return Refuse(kRefused, folder, Say::OtherVersion, {filter, folder, kPlugin, check.found});
    }
    return kRefused;
}

// The language of the plug-in's settings file in folder, if it names one.
bool SettingsLanguage(const std::string& folder, tandrel::Language* language) {
    std::string bytes;
    const std::string stem = kPlugin.substr(0, kPlugin.size() - 4);
    if (!ReadWhole(In(folder, stem + ".ini"), bytes) || tandrel::LooksUtf16(bytes)) return false;
    const tandrel::ScheduleSettings settings = tandrel::ParseScheduleSettings(bytes);
    *language = settings.language;
    return settings.language_set;
}

// Started by a double-click, or by dropping the folder on it, the program has
// a window of its own that closes as it ends: its last words must stay.
void KeepOwnWindowOpen() {
    DWORD mode = 0;
    DWORD processes[2];
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;  // output to a file or a pipe
    if (GetConsoleProcessList(processes, 2) != 1) return;                 // a command prompt's window
    copies::PrintLine(Say::PressEnter);
    std::fflush(stdout);
    std::getchar();
}

int MakeCopies(int argc, char** argv) {
    std::vector<std::string> args;
    bool language_given = false;
    tandrel::Language language = tandrel::SystemLanguage();
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, 11, "--language=") == 0) {
            std::string word = arg.substr(11);
            for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            language_given = tandrel::ParseLanguage(word.c_str(), &language);
            usage = usage || !language_given;
        } else {
            args.push_back(arg);
        }
    }
    copies::ChooseToolLanguage(language);
    if (usage || args.size() > 1) {
        copies::PrintLine(Say::Usage, {argv[0]});
        return kMissing;
    }
    std::string folder;
    Say where = Say::FolderGiven;
    if (args.size() == 1) {
        folder = FullFolder(args[0]);
    } else if (IsFile(In(CurrentFolder(), kPlugin))) {
        folder = CurrentFolder();
        where = Say::FolderCurrent;
    } else {
        folder = OwnFolder();
        where = Say::FolderOwn;
    }
    if (!language_given && SettingsLanguage(folder, &language)) copies::ChooseToolLanguage(language);
    copies::PrintLine(where, {folder, where == Say::FolderCurrent ? kPlugin : CurrentFolder(), kPlugin});
    if (where == Say::FolderGiven && !IsFolder(folder)) return Refuse(kMissing, folder, Say::NotAFolder, {folder});

    // Double-clicked in the unzipped package, the folder is this program's own
    // however it was found.
    const bool own = where != Say::FolderGiven && _stricmp(folder.c_str(), OwnFolder().c_str()) == 0;
    const int checked = CheckFolder(folder, own);
    if (checked != kReady) return checked;

    const std::string original = In(folder, kTarget + ".dll");
    std::string bytes;
    if (!ReadWhole(original, bytes)) return Refuse(kMissing, folder, Say::CannotRead, {original});

    // Look at every name first, so that a refusal leaves the folder as it was.
    std::vector<std::string> to_create;
    int refused = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::string name = kTarget + "-" + std::to_string(n) + ".dll";
        std::string existing;
        if (GetFileAttributesA(In(folder, name).c_str()) == INVALID_FILE_ATTRIBUTES) {
            to_create.push_back(name);
        } else if (ReadWhole(In(folder, name), existing) && existing == bytes) {
            copies::PrintLine(Say::Kept, {name, kTarget + ".dll"});
        } else {
            copies::PrintLine(Say::Refused, {name, kTarget + ".dll"});
            ++refused;
        }
    }
    if (refused > 0) return Refuse(kRefused, folder, Say::RefusedInWay, {kTarget + ".dll"});
    for (const std::string& name : to_create) {
        if (!CopyFileA(original.c_str(), In(folder, name).c_str(), TRUE)) {
            // The copies made before it stay: each is exact, and the next run keeps them.
            const DWORD error = GetLastError();
            copies::PrintNotReady(Say::CouldNotCreate, {name, folder, std::to_string(error)});
            return kRefused;
        }
        copies::PrintLine(Say::Created, {name});
    }
    copies::PrintLine(Say::Ready, {kPlugin, folder, kTarget + ".dll", std::to_string(kWorkers)});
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
