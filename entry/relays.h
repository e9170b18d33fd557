#pragma once
// The seven relays, generated from the pass-through arities: each has exactly
// its callback's signature and calls the target's saved callback, or answers
// TRUE when the target had none. A relay the host calls while worker 0
// computes in the main module waits for its turn there.
#include "filter/module_state.h"
#include "host/cdecl_fn.h"
#include "pool/main_module_turn.h"

namespace tandrel {

template <int K>
const void* SavedPassthrough() {
    return saved_passthrough[K - 1];
}

template <int K>
constexpr PassthroughCallback<K> kRelay =
    &CdeclFn<kPassthroughArity[K - 1]>::template ForwardOrTrueAfter<&SavedPassthrough<K>, &AwaitMainModuleTurn>;

// Saves the target's callback in field and puts the relay in its place; a null
// field stays null.
template <int K>
void InstallRelay(PassthroughCallback<K>& field) {
    if (field == nullptr) return;
    saved_passthrough[K - 1] = reinterpret_cast<const void*>(field);
    field = kRelay<K>;
}

}  // namespace tandrel
