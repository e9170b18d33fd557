#pragma once
// Rendering a frame through one level of the host: its work image filled as
// hosts fill it, its proc called, what it left checked. In a chain the filter
// after the upstream one reads the upstream filter's output: the host renders
// that frame through the upstream filter, nested inside the call that asks
// for it, unless it holds it.
#include <windows.h>

#include <cstdint>

#include "host_state.h"

namespace refhost {

// Whether the host fills level's work image before its proc: it skips a
// table's that says it fills its own, unless it fills every one.
bool FillsWorkImage(const Level& level);

// Fills level's work image (when the host does), sets up its request and
// calls its proc for frame; started is when the host began on the frame,
// after its garbage for a filter that fills its own.
tandrel::Bool32 RenderLevel(Level& level, int32_t frame, LARGE_INTEGER* started);

// What level's services hand out of frame: the clip's frame, or in a chain,
// for the filter after the upstream one, the upstream filter's output. Sets
// the frame's size.
const uint8_t* LevelInput(Level& level, int32_t frame, Fetch fetch, int32_t* width, int32_t* height);

// Whether level reads the upstream filter's output rather than the clip.
bool ReadsUpstream(const Level& level);

// The upstream filter's output changed, or what it was rendered from did.
void ForgetRenders();

// The chain's counts, for the session's closing lines.
uint32_t UpstreamProcs();

}  // namespace refhost
