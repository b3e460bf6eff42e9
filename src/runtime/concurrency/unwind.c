/* Unwinding for generated code's in-frame handler records: the per-thread
 * chain head, and the mark a try takes of the root and lock stacks so that a
 * throw from any depth cuts both back to where the try began. */
#include "scheduler.h"

ZELK_API void** zelk_exc_head(void) { return &zelk_thread()->excHdl; }

ZELK_API void zelk_unwind_mark(int64_t* mark) {
    ZelkThread* t = zelk_thread();
    mark[0] = (int64_t)t->rootCount;
    mark[1] = t->lockDepth;
}

ZELK_API void zelk_unwind_to(const int64_t* mark) {
    stack_unwound((uintptr_t)__builtin_frame_address(0));
    ZelkThread* t = zelk_thread();
    if (t->rootCount > (size_t)mark[0]) t->rootCount = (size_t)mark[0];
    while (t->lockDepth > mark[1]) {
        int top = t->lockDepth - 1;
        if (top >= ZELK_LOCK_STACK) { t->lockDepth--; continue; }
        zelk_lock_end(t->lockStack[top]);
    }
}
