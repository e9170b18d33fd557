#pragma once
// Fatal paths end the process, so each runs in a process of its own: either
// the reference host, or this very test program re-run for one case.
#include <string>

#include "tools/common/message_capture.h"

namespace support {

struct ChildOutcome {
    unsigned long exit_code = 0xFFFFFFFF;
    tools::CapturedMessage message;
};

constexpr unsigned long kChildTimeoutMs = 120000;
constexpr unsigned long kChildHung = 0xDEAD;

// Runs command_line and waits for it; returns its exit code (kChildHung if
// it had to be ended).
// With an output path, the program's standard output and error go there.
unsigned long RunProcess(const std::string& command_line, const std::string& output_path = "");

// A case that runs only in a child: CHILD_CASE(Name) { ... }. Its message
// box goes to a capture file; reaching its end exits with kChildFinished,
// or kChildFinished + 2 if one of its expectations failed.
constexpr unsigned kChildFinished = 77;
#define CHILD_CASE(name) TEST(Child, DISABLED_##name)
ChildOutcome RunChildCase(const std::string& name);
// Called first by every child case: patches this program's own MessageBoxA.
void EnterChildCase();
[[noreturn]] void LeaveChildCase();

}  // namespace support
