/* The per-thread block of threadlocal globals: one zeroed block per thread,
 * created at its first access after zelk_tls_setup, scanned by the collector
 * (it may hold strings) and freed when the thread ends. */
#include "../runtime.h"

static atomic_int zelk_tls_ready;
static atomic_int zelk_tls_bytes;

ZELK_API void zelk_tls_setup(int32_t bytes) {
    atomic_store(&zelk_tls_bytes, bytes > 0 ? bytes : 0);
    atomic_store(&zelk_tls_ready, 1);
}

ZELK_API int64_t* zelk_tls_block(void) {
    if (!atomic_load(&zelk_tls_ready)) return NULL;
    ZelkThread* t = zelk_thread();
    if (!t->tlsBlock) {
        int bytes = atomic_load(&zelk_tls_bytes);
        t->tlsBlock = zelk_scanned_calloc(bytes > 0 ? (size_t)bytes : 8);
        if (!t->tlsBlock) zelk_die("zelk: out of memory em bloco threadlocal\n");
    }
    return t->tlsBlock;
}
