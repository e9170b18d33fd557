#pragma once
// A session's trace file (<plug-in>.trace) read back: one span a line.
#include <string>
#include <vector>

namespace support {

struct Span {
    std::string lane;  // "host", "w0", ...
    std::string what;
    int frame = 0;
    double from = 0;
    double to = 0;
};

// Every span of the file; a line that is not one is a test failure.
std::vector<Span> ReadTrace(const std::string& path);
// The host's calls, in their order.
std::vector<const Span*> HostCalls(const std::vector<Span>& spans);

}  // namespace support
