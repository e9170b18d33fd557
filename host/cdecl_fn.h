#pragma once
// Every callback and service of the host takes N 32-bit values and returns one,
// caller cleans up. These templates turn an arity into exactly that signature,
// so forwarders, relays and recorders are generated from arity tables.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tandrel {

using Word = uint32_t;

template <std::size_t> using WordAt = Word;

template <std::size_t N, typename = std::make_index_sequence<N>>
struct CdeclFn;

template <std::size_t N, std::size_t... I>
struct CdeclFn<N, std::index_sequence<I...>> {
    using Pointer = Word(__cdecl*)(WordAt<I>...);

    // Calls whatever Resolve() yields at the moment of the call.
    template <auto Resolve>
    static Word __cdecl Forward(WordAt<I>... args) {
        return reinterpret_cast<Pointer>(Resolve())(args...);
    }

    // Calls Resolve() if it yields a function; otherwise answers TRUE.
    template <auto Resolve>
    static Word __cdecl ForwardOrTrue(WordAt<I>... args) {
        auto target = reinterpret_cast<Pointer>(Resolve());
        return target ? target(args...) : 1;
    }

    // As ForwardOrTrue, with Before() called first when there is a function.
    template <auto Resolve, auto Before>
    static Word __cdecl ForwardOrTrueAfter(WordAt<I>... args) {
        auto target = reinterpret_cast<Pointer>(Resolve());
        if (!target) return 1;
        Before();
        return target(args...);
    }

    // Hands the arguments, as an array, to Sink(slot, args, count).
    template <auto Sink, int Slot>
    static Word __cdecl Collect(WordAt<I>... args) {
        const Word values[N + 1] = {args..., 0};
        return Sink(Slot, values, static_cast<int>(N));
    }
};

template <std::size_t N>
using CdeclPointer = typename CdeclFn<N>::Pointer;

}  // namespace tandrel
