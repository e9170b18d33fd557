#pragma once
// Files beside the plug-in, named after it.
#include <cstddef>

namespace tandrel {

constexpr std::size_t kOwnPathBytes = 2048;

// The plug-in's full path with its extension replaced by extension (".ini");
// false if the path cannot be had or does not fit.
bool OwnSiblingPath(const char* extension, char* out, std::size_t size);

// The plug-in's file name ("tandrel-kelvra-x4.auf"); false as above.
bool OwnFileName(char* out, std::size_t size);

}  // namespace tandrel
