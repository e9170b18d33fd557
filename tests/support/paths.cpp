/*
 * Small file and path helpers for the tests, working on the generated dist and scratch folders.
 * They report no errors themselves: reading a file that cannot be opened gives an empty result, so
 * a caller notices a failed copy or write only by what is absent later.
 */
#include "support/paths.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "test_environment.h"

namespace support {

std::string WindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string DistFile(const std::string& name) {
    return WindowsPath(std::string(test_environment::kDistDir) + "/" + name);
}

std::string FreshFolder(const std::string& name) {
    const std::string folder = WindowsPath(std::string(test_environment::kScratchDir) + "/" + name);
    // Creates one level only, so the scratch folder must exist. If the folder is left from an
    // earlier run this call fails and the loop below deletes its files.
    CreateDirectoryA(folder.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return folder;
}

void CopyFileTo(const std::string& from, const std::string& to) {
    // FALSE lets the copy replace an existing file.
    CopyFileA(WindowsPath(from).c_str(), WindowsPath(to).c_str(), FALSE);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // Binary mode keeps "\n" from becoming CR LF. The temporary stream closes at the end of the
    // statement, before another process may open the file.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    // In binary mode a CR LF line keeps its '\r', which callers must strip.
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace support
