/* Table of synchronisation handles (semaphores, events, barriers) closed at
 * exit. The objects themselves belong to the synchronisation module, which
 * installs one closer per kind. */
#include "../runtime.h"

#define ZELK_HANDLE_MAX 256

typedef struct ZelkHandleEntry {
    void* handle;
    int32_t kind;
} ZelkHandleEntry;

static ZelkHandleEntry zelk_handle_track[ZELK_HANDLE_MAX];
static int zelk_handle_count;
static pthread_mutex_t zelk_handle_cs = PTHREAD_MUTEX_INITIALIZER;
static bool zelk_handle_init;
static void (*zelk_handle_closers[3])(void* handle);
static pthread_once_t zelk_primitives_once = PTHREAD_ONCE_INIT;

static void zelk_handle_set_closer(int kind, void (*close)(void* handle)) {
    if (kind >= 0 && kind < 3) zelk_handle_closers[kind] = close;
}

static void zelk_track(void* handle, int32_t kind) {
    if (!handle) return;
    pthread_mutex_lock(&zelk_handle_cs);
    zelk_handle_init = true;
    if (zelk_handle_count >= ZELK_HANDLE_MAX) {
        fprintf(stderr, "zelk: handle track overflow (%d); cleanup parcial\n", zelk_handle_count);
    } else {
        zelk_handle_track[zelk_handle_count++] = (ZelkHandleEntry){handle, kind};
    }
    pthread_mutex_unlock(&zelk_handle_cs);
}

static void zelk_untrack(void* handle) {
    if (!handle) return;
    pthread_mutex_lock(&zelk_handle_cs);
    for (int i = 0; i < zelk_handle_count; i++) {
        if (zelk_handle_track[i].handle == handle) {
            zelk_handle_track[i] = zelk_handle_track[--zelk_handle_count];
            break;
        }
    }
    pthread_mutex_unlock(&zelk_handle_cs);
}

ZELK_API void zelk_track_semaphore(void* handle) { zelk_track(handle, ZELK_HANDLE_SEMAPHORE); }
ZELK_API void zelk_track_event(void* handle) { zelk_track(handle, ZELK_HANDLE_EVENT); }
ZELK_API void zelk_track_barrier(void* handle) { zelk_track(handle, ZELK_HANDLE_BARRIER); }
ZELK_API void zelk_untrack_semaphore(void* handle) { zelk_untrack(handle); }
ZELK_API void zelk_untrack_event(void* handle) { zelk_untrack(handle); }
ZELK_API void zelk_untrack_barrier(void* handle) { zelk_untrack(handle); }

ZELK_API void zelk_handle_atexit(void) {
    pthread_mutex_lock(&zelk_handle_cs);
    if (zelk_handle_init) {
        for (int i = zelk_handle_count - 1; i >= 0; i--) {
            ZelkHandleEntry e = zelk_handle_track[i];
            if (e.kind >= 0 && e.kind < 3 && zelk_handle_closers[e.kind])
                zelk_handle_closers[e.kind](e.handle);
        }
        zelk_handle_count = 0;
        zelk_handle_init = false;
    }
    pthread_mutex_unlock(&zelk_handle_cs);
}

static void zelk_handle_atexit_thunk(void) { zelk_handle_atexit(); }

static void zelk_primitives_register(void) { atexit(zelk_handle_atexit_thunk); }

ZELK_API void zelk_primitives_init(void) { pthread_once(&zelk_primitives_once, zelk_primitives_register); }
