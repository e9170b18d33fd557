#pragma once
// One call of each import named, as a filter's allocation sites make them,
// so that a host that fails some calls of an import shows which.
#include <string>
#include <vector>

namespace test_target {

// False if any of the calls failed, or a name is none the probe knows.
bool ProbeImports(const std::vector<std::string>& names);

}  // namespace test_target
