#pragma once
// Japanese as the tests write it (UTF-8 literals) and as Tandrel writes it
// (code page 932 bytes), turned into each other by the system's own tables,
// not by the compiler that made the catalogues.
#include <string>

namespace support {

std::string Cp932(const std::string& utf8);
std::string Utf8(const std::string& cp932);
// Whether bytes are code page 932 throughout (no byte the system refuses).
bool IsCp932(const std::string& bytes);

}  // namespace support
