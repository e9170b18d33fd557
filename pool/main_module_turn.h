#pragma once
// The main module is the filter's own and single-threaded. Worker 0 runs it
// inside the host's call for a frame; the host may meanwhile call into it on
// its own thread from inside a service it answers (a window or dialog
// callback, an init). Such a call takes its turn first.
namespace tandrel {

// On the host thread: returns once worker 0 runs no code of the main module: it has
// replied, with its frame or a request for one (and then waits inside the
// proxy), or it has nothing to do. Takes no reply: the schedule does. Never
// blocks for ever, as worker 0 never waits on the host thread without
// replying first.
void AwaitMainModuleTurn();

}  // namespace tandrel
