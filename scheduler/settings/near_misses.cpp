/*
 * Lists files beside the settings file that look like a misnamed or misplaced copy of it.
 * SettingsNearMisses walks the folder once and judges each file by its name; only a name that
 * other programs use too has its content searched for one of our sections. The result is sorted
 * and cut to a fixed length.
 */
#include "scheduler/settings/near_misses.h"

#include <windows.h>

#include <algorithm>

#include "builds/build_parameters.h"
#include "scheduler/settings/twins.h"

namespace tandrel {

namespace {

std::string Lower(std::string text) {
    // Changes ASCII letters only, so other bytes of a name stay as they are whatever the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool Begins(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Expects stem and plugin in lower case already; only name is lowered here.
bool NearMiss(const std::string& name, const std::string& stem, const std::string& plugin) {
    const std::string lower = Lower(name);
    if (lower == stem + ".ini" || lower == stem + ".log" || lower == stem + ".trace" || Begins(lower, plugin))
        return false;
    // For the stem tandrel-kelvra-x4 this catches tandrel-kelvra-x4.ini.txt, while the exact .ini
    // was ruled out above.
    if (Begins(lower, stem + ".")) return true;
    // Any settings file of ours: one of another build, or one misnamed.
    return Begins(lower, "tandrel") && lower.find(".ini") != std::string::npos;
}

// Names other programs' files have too: one is named only if it holds a
// section of ours, so that the filter's own kelvra.ini is never one.
bool CommonName(const std::string& lower) {
    for (const std::string& name : {std::string("settings.ini"), std::string("setting.ini"),
                                    std::string("config.ini"), Lower(TARGET_NAME) + ".ini"})
        if (lower == name) return true;
    return false;
}

constexpr DWORD kLookedAtBytes = 64 * 1024;

// A file that cannot be opened or read counts as holding no section.
bool HoldsOurSection(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes(kLookedAtBytes, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, &bytes[0], kLookedAtBytes, &read, nullptr);
    CloseHandle(file);
    if (!ok) return false;
    // Drops the zero bytes left over when the file is shorter than the buffer.
    bytes.resize(read);
    std::string text = Lower(AsciiTwins(bytes));
    // Blanks go, so that "[ Schedule ]" matches too.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }), text.end());
    for (const char* section : {"[schedule]", "[cache]", "[report]", "[memory]"})
        if (text.find(section) != std::string::npos) return true;
    return false;
}

}  // namespace

std::vector<std::string> SettingsNearMisses(const std::string& ini_path, const std::string& plugin_file) {
    std::vector<std::string> found;
    const std::size_t slash = ini_path.find_last_of('\\');
    const std::size_t dot = ini_path.find_last_of('.');
    // A last dot before the last backslash belongs to a folder's name, so the file has no
    // extension to take a stem from.
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) return found;
    const std::string stem = Lower(ini_path.substr(slash + 1, dot - slash - 1));

    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((ini_path.substr(0, slash + 1) + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = entry.cFileName;
        // The name is tested first, so that only the few files with a common name are opened.
        if (NearMiss(name, stem, Lower(plugin_file)) ||
            (CommonName(Lower(name)) && HoldsOurSection(ini_path.substr(0, slash + 1) + name)))
            found.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    // In the order a folder shows them, whatever order the system gave.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    // Cut after sorting, so the names kept are the first in that order, not the first the system
    // returned.
    if (found.size() > kNearMissesListed) found.resize(kNearMissesListed);
    return found;
}

}  // namespace tandrel
