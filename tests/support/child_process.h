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

// Runs command_line and waits for it; returns its exit code. A child that
// outlasts timeout_ms, or the time its test has left before the test's own
// time-out, is ended with every process it started (kChildHung), and the
// test fails with what it printed. Every process started here, and theirs,
// also ends with this program, however it ends.
// With an output path, the program's standard output and error go there.
unsigned long RunProcess(const std::string& command_line, const std::string& output_path = "",
                         unsigned long timeout_ms = kChildTimeoutMs);

// A case that runs only in a child: CHILD_CASE(Name) { ... }. Its message
// box goes to a capture file; reaching its end exits with kChildFinished,
// or kChildFinished + 2 if one of its expectations failed.
constexpr unsigned kChildFinished = 77;
#define CHILD_CASE(name) TEST(Child, DISABLED_##name)
// What it prints is shown after it ends.
ChildOutcome RunChildCase(const std::string& name, unsigned long timeout_ms = kChildTimeoutMs);
// Called first by every child case: patches this program's own MessageBoxA.
void EnterChildCase();
[[noreturn]] void LeaveChildCase();

}  // namespace support
