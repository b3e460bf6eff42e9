/* The 64 striped locks of the lock statement and actor calls, chosen by the
 * object's address ((a >> 4) & 63); reentrant for their holder (owner and
 * depth), so nested locks on one stripe do not deadlock their own thread. */
#include "scheduler.h"

#include <sched.h>

#define STRIPE_COUNT 64
#define STRIPE_FAST_SPINS 256

typedef struct ZelkStripe {
    atomic_uint_fast64_t owner; /* thread id of the holder, 0 when free */
    int64_t depth;              /* touched only by the holder */
    char pad[48];
} ZelkStripe;

static ZelkStripe zelk_locks[STRIPE_COUNT];
static atomic_uint_fast64_t stripe_next_id;
static _Thread_local uint64_t stripe_self_id;

static uint64_t stripe_self(void) {
    if (!stripe_self_id) stripe_self_id = atomic_fetch_add(&stripe_next_id, 1) + 1;
    return stripe_self_id;
}

static ZelkStripe* stripe_of(const void* object) {
    return &zelk_locks[((uintptr_t)object >> 4) & (STRIPE_COUNT - 1)];
}

static bool stripe_try(ZelkStripe* s, uint64_t self) {
    uint_fast64_t expected = 0;
    return atomic_compare_exchange_weak_explicit(&s->owner, &expected, self, memory_order_acquire,
                                                 memory_order_relaxed);
}

typedef struct StripeWait {
    ZelkStripe* stripe;
    uint64_t self;
} StripeWait;

static void stripe_spin_blocking(void* arg) {
    StripeWait* w = arg;
    for (unsigned n = 1;; n++) {
        if (atomic_load_explicit(&w->stripe->owner, memory_order_relaxed) == 0 &&
            stripe_try(w->stripe, w->self))
            return;
        if (n % 64 == 0) sched_yield();
        else __builtin_ia32_pause();
    }
}

/* A stripe not free at once is waited for spinning parked. */
ZELK_API void zelk_lock_begin(void* object) {
    ZelkStripe* s = stripe_of(object);
    uint64_t self = stripe_self();
    if (atomic_load_explicit(&s->owner, memory_order_relaxed) == self) {
        s->depth++;
        return;
    }
    bool held = false;
    for (int i = 0; i < STRIPE_FAST_SPINS && !held; i++) {
        held = atomic_load_explicit(&s->owner, memory_order_relaxed) == 0 && stripe_try(s, self);
        if (!held) __builtin_ia32_pause();
    }
    if (!held) {
        StripeWait w = {s, self};
        zelk_parked_call(stripe_spin_blocking, &w);
    }
    s->depth = 1;
    atomic_thread_fence(memory_order_seq_cst);
}

/* Only the holder releases a stripe; the outermost end frees it. */
ZELK_API void zelk_lock_end(void* object) {
    ZelkStripe* s = stripe_of(object);
    if (atomic_load_explicit(&s->owner, memory_order_relaxed) != stripe_self()) return;
    if (--s->depth > 0) return;
    atomic_thread_fence(memory_order_seq_cst);
    atomic_store_explicit(&s->owner, 0, memory_order_release);
}
