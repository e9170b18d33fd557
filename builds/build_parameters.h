#pragma once
// The parameters of one build, handed in by the build system from a builds/ file.
#include <cstdint>

#ifndef TANDREL_TARGET_NAME
#error "TANDREL_TARGET_NAME must be defined by the build"
#endif

namespace tandrel {

constexpr char TARGET_NAME[] = TANDREL_TARGET_NAME;
constexpr int WORKER_COUNT = TANDREL_WORKER_COUNT;
constexpr uint32_t EXPECTED_NAME_DIGEST = TANDREL_EXPECTED_NAME_DIGEST;
constexpr uint32_t EXPECTED_EXTRA_DIGEST = TANDREL_EXPECTED_EXTRA_DIGEST;

// Room in every build: the workers array and worker service tables for 8
// workers, frame slots and batch requests for 7.
constexpr int MAX_WORKERS = 8;
constexpr int MAX_SLOTS = MAX_WORKERS - 1;

static_assert(WORKER_COUNT >= 2 && WORKER_COUNT <= MAX_WORKERS, "2 to 8 workers");

}  // namespace tandrel
