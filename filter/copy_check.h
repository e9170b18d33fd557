#pragma once
// A numbered copy must be the loaded filter's file, byte for byte: a copy left
// from an older version passes the name and extra-text checks, and would
// compute that version's frames without a word.

namespace tandrel {

// Before copy_name is loaded: ends in FatalError if its file is not the
// target's, or if either cannot be read. A copy that is not there is left to
// the load, which names it. Host thread, inside InitHook.
void RefuseCopyUnlikeTarget(const char* copy_name);

}  // namespace tandrel
