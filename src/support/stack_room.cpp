// Fresh stack segments for deep recursion: mapped on demand, entered with
// swapcontext, kept per thread for reuse. The sanitizers are told of every
// switch, so they keep checking the frames on a segment.
#include "support/stack_room.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_ASAN_FIBERS 1
#endif
#endif

#ifdef ZELK_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace zelk::stack_room {

thread_local uintptr_t limit = 0;

namespace {

// Room kept below the limit: what the deepest stretch between two checks
// may use (sanitized frames are large), so a step never reaches the end.
constexpr size_t kMargin = size_t(1) << 20;
constexpr size_t kSegmentSize = size_t(16) << 20;
constexpr size_t kGuard = 4096;

struct Segment {
    char* base = nullptr; // lowest address, the guard page
    size_t size = 0;
    char* bottom() const { return base + kGuard; }
    size_t usable() const { return size - kGuard; }
};

// Segments of this thread not in use; unmapped when the thread ends.
struct FreeSegments {
    std::vector<Segment> list;
    ~FreeSegments() {
        for (const Segment& s : list) munmap(s.base, s.size);
    }
};
thread_local FreeSegments freeSegments;

Segment takeSegment() {
    if (!freeSegments.list.empty()) {
        Segment s = freeSegments.list.back();
        freeSegments.list.pop_back();
        return s;
    }
    void* p = mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    Segment s{static_cast<char*>(p), kSegmentSize};
    mprotect(s.base, kGuard, PROT_NONE); // an overrun faults rather than corrupts
    return s;
}

// A few segments stay mapped for the next deep walk; the rest go back.
void giveBack(const Segment& s) {
    if (freeSegments.list.size() < 4) freeSegments.list.push_back(s);
    else munmap(s.base, s.size);
}

struct Call {
    void (*fn)(void*);
    void* arg;
    Segment segment;
    ucontext_t back;
    std::exception_ptr error;
    const void* callerBottom = nullptr; // the caller's stack, for the sanitizer
    size_t callerSize = 0;
};

void enter(unsigned hi, unsigned lo) {
    Call* call = reinterpret_cast<Call*>((uintptr_t(hi) << 32) | uintptr_t(lo));
#ifdef ZELK_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &call->callerBottom, &call->callerSize);
#endif
    try {
        call->fn(call->arg);
    } catch (...) {
        call->error = std::current_exception();
    }
#ifdef ZELK_ASAN_FIBERS
    // This segment's frames end here: nothing of it is kept.
    __sanitizer_start_switch_fiber(nullptr, call->callerBottom, call->callerSize);
#endif
    // Returning resumes `back` through uc_link.
}

} // namespace

uintptr_t computeLimit() {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    const uintptr_t low = reinterpret_cast<uintptr_t>(addr);
    if (size == 0 || here < low || here > low + size) {
        // Unknown bounds: assume a small stack below this frame.
        limit = here - std::min<uintptr_t>(here, uintptr_t(1) << 20);
    } else {
        const size_t margin = std::min(kMargin, size / 4);
        limit = low + margin;
    }
    return limit;
}

void runOnFreshSegment(void (*fn)(void*), void* arg) {
    Call call{fn, arg, takeSegment(), {}, {}};
    ucontext_t ctx;
    getcontext(&ctx);
    ctx.uc_stack.ss_sp = call.segment.bottom();
    ctx.uc_stack.ss_size = call.segment.usable();
    ctx.uc_link = &call.back;
    const uintptr_t p = reinterpret_cast<uintptr_t>(&call);
    makecontext(&ctx, reinterpret_cast<void (*)()>(&enter), 2, unsigned(p >> 32), unsigned(p & 0xffffffffu));
    const uintptr_t savedLimit = limit ? limit : computeLimit();
    limit = reinterpret_cast<uintptr_t>(call.segment.bottom()) + kMargin;
#ifdef ZELK_ASAN_FIBERS
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, call.segment.bottom(), call.segment.usable());
#endif
    swapcontext(&call.back, &ctx);
#ifdef ZELK_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    limit = savedLimit;
    giveBack(call.segment);
    if (call.error) std::rethrow_exception(call.error);
}

} // namespace zelk::stack_room
