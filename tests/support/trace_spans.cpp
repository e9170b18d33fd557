/*
 * Reads a trace of spans, one per line, and picks out the host's calls in order of their start.
 */
#include "support/trace_spans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/paths.h"

namespace support {

std::vector<Span> ReadTrace(const std::string& path) {
    std::vector<Span> spans;
    for (std::string line : ReadLines(path)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Span span;
        // All five fields must parse. A line that does not fails the test but is skipped, so the
        // remaining spans are still read.
        fields >> span.lane >> span.what >> span.frame >> span.from >> span.to;
        if (fields.fail()) ADD_FAILURE() << "not a span: \"" << line << "\"";
        else spans.push_back(span);
    }
    return spans;
}

// The pointers refer into spans, which must outlive the result and not be resized meanwhile.
std::vector<const Span*> HostCalls(const std::vector<Span>& spans) {
    std::vector<const Span*> calls;
    for (const Span& span : spans)
        if (span.lane == "host" && span.what == "call") calls.push_back(&span);
    std::sort(calls.begin(), calls.end(), [](const Span* a, const Span* b) { return a->from < b->from; });
    return calls;
}

}  // namespace support
