/*
 * Derives names from the path of own_module's file. Both public functions start from OwnPath,
 * which refuses a path that may have been cut; one swaps the extension in place in the caller's
 * buffer, the other copies out the part after the last folder.
 */
#include "diag/own_path.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "diag/own_module.h"

namespace tandrel {

HMODULE own_module = nullptr;

namespace {

bool OwnPath(char* path, std::size_t size) {
    const DWORD length = GetModuleFileNameA(own_module, path, static_cast<DWORD>(size));
    // A path cut at the buffer's end is not guaranteed a terminator on every system.
    if (length == 0 || length >= size - 1) return false;
    path[length] = '\0';
    return true;
}

}  // namespace

bool OwnSiblingPath(const char* extension, char* out, std::size_t size) {
    if (!OwnPath(out, size)) return false;
    const std::size_t length = std::strlen(out);
    char* dot = std::strrchr(out, '.');
    char* slash = std::strrchr(out, '\\');
    // A dot before the last backslash belongs to a folder: for C:\a.b\plug the extension goes at
    // the end, giving C:\a.b\plug.log.
    if (dot == nullptr || (slash != nullptr && dot < slash)) dot = out + length;
    const std::size_t extension_bytes = std::strlen(extension) + 1;
    if (static_cast<std::size_t>(dot - out) + extension_bytes > size) return false;
    std::memcpy(dot, extension, extension_bytes);
    return true;
}

bool OwnFileName(char* out, std::size_t size) {
    char path[kOwnPathBytes];
    if (!OwnPath(path, sizeof path)) return false;
    const char* name = PathFindFileNameA(path);
    const std::size_t bytes = std::strlen(name) + 1;
    if (bytes > size) return false;
    std::memcpy(out, name, bytes);
    return true;
}

}  // namespace tandrel
