#pragma once
#include <string>
#include <vector>

namespace support {

// The generated paths use '/'; Windows programs get '\'.
std::string WindowsPath(std::string path);
std::string DistFile(const std::string& name);
// A fresh, empty folder of the scratch area.
std::string FreshFolder(const std::string& name);
void CopyFileTo(const std::string& from, const std::string& to);
void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace support
