// Room on the stack for deep recursion. A flat operator chain of any length
// makes a tree as deep as the chain is long, and the stages walk trees
// recursively; each recursive step goes through withStackRoom, which goes
// on on a fresh stack segment when the thread's own stack runs low.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelk {

namespace stack_room {

// Below this address the current stack (the thread's or a segment) has too
// little room left for another step; 0 until the thread first asks.
extern thread_local uintptr_t limit;

uintptr_t computeLimit();

// Runs fn(arg) on a fresh segment and returns after it, passing on an
// exception it threw.
void runOnFreshSegment(void (*fn)(void*), void* arg);

inline bool low() {
    uintptr_t l = limit ? limit : computeLimit();
    // The frame address, not a local's: sanitizers may place locals on a
    // heap-allocated fake stack.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < l;
}

} // namespace stack_room

// f() on the current stack, or on a fresh segment when it runs low.
template <class F>
auto withStackRoom(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "results are returned by value");
    if (!stack_room::low()) return f();
    if constexpr (std::is_void_v<R>) {
        stack_room::runOnFreshSegment([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
    } else {
        std::optional<R> result;
        auto call = [&] { result.emplace(f()); };
        stack_room::runOnFreshSegment([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call);
        return std::move(*result);
    }
}

} // namespace zelk
