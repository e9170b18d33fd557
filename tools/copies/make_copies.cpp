// Makes the numbered copies a build loads: <target>-2.dll .. <target>-N.dll,
// each a byte-for-byte copy of <target>.dll, in the given folder (or this
// program's own). A file in the way that is not such a copy is never touched.
//
//   tandrel-<target>-x<N>-copies.exe [folder]
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, length);
    return s.substr(0, s.find_last_of("\\/"));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string target = TANDREL_TARGET_NAME;
    const int workers = TANDREL_WORKER_COUNT;
    if (argc > 2) {
        std::printf("usage: %s [folder]\n", argv[0]);
        return 2;
    }
    const std::string folder = argc == 2 ? argv[1] : OwnFolder();
    const std::string original = folder + "\\" + target + ".dll";
    std::string bytes;
    if (!ReadWhole(original, bytes)) {
        std::printf("cannot read %s: put %s.dll in that folder first\n", original.c_str(), target.c_str());
        return 2;
    }

    // Look at every name first, so that a refusal leaves the folder as it was.
    std::vector<std::string> to_create;
    int refused = 0;
    for (int n = 2; n <= workers; ++n) {
        const std::string name = target + "-" + std::to_string(n) + ".dll";
        std::string existing;
        if (GetFileAttributesA((folder + "\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES) {
            to_create.push_back(name);
        } else if (ReadWhole(folder + "\\" + name, existing) && existing == bytes) {
            std::printf("kept %s: already a copy of %s.dll\n", name.c_str(), target.c_str());
        } else {
            std::printf("refused %s: it is not a copy of %s.dll; move it away and run again\n",
                        name.c_str(), target.c_str());
            ++refused;
        }
    }
    if (refused > 0) {
        std::printf("nothing was changed\n");
        return 1;
    }
    for (const std::string& name : to_create) {
        if (!CopyFileA(original.c_str(), (folder + "\\" + name).c_str(), TRUE)) {
            std::printf("could not create %s (error %lu)\n", name.c_str(), GetLastError());
            return 1;
        }
        std::printf("created %s\n", name.c_str());
    }
    std::printf("%s is ready for %d workers\n", folder.c_str(), workers);
    return 0;
}
