#pragma once
// The full path of the file a fatal error is about.
#include <cstddef>

#include "diag/fatal_advice.h"

namespace tandrel {

// False when it cannot be had: the plug-in's own path is unknown.
bool FatalSubjectPath(FatalSubject subject, char* out, std::size_t size);

}  // namespace tandrel
