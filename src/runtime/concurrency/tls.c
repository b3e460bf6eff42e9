/* The per-thread block of threadlocal globals: one zeroed block per thread,
 * created at its first access after zelk_tls_setup, scanned by the collector
 * (it may hold strings) and freed when the thread ends. Its list and map
 * words start with a container of the thread's own, as a global's do, and
 * its struct, option, result, tuple and enum words with zeroed blocks of
 * their own (zelk_structs_own). */
#include "../runtime.h"

static atomic_int zelk_tls_ready;
static atomic_int zelk_tls_bytes;
static const int32_t* _Atomic zelk_tls_containers;
static atomic_int zelk_tls_container_count;
static const int64_t* _Atomic zelk_tls_structs;
static atomic_int zelk_tls_struct_count;

ZELK_API void zelk_tls_setup(int32_t bytes, const int32_t* containers, int32_t count) {
    atomic_store(&zelk_tls_bytes, bytes > 0 ? bytes : 0);
    atomic_store(&zelk_tls_containers, containers);
    atomic_store(&zelk_tls_container_count, containers && count > 0 ? count : 0);
    atomic_store(&zelk_tls_ready, 1);
}

/* Entries {byte offset, count, block shape} as zelk_structs_own takes
 * them: the words of the block that hold structs or cells. */
ZELK_API void zelk_tls_setup_structs(const int64_t* entries, int32_t count) {
    atomic_store(&zelk_tls_structs, entries);
    atomic_store(&zelk_tls_struct_count, entries && count > 0 ? count : 0);
}

/* The lists and maps of a new block, by the kind of each word: 1 a list,
 * 2 + key kind a map. A thread that ends leaves them, since its words may
 * have been handed to others. */
static void tls_fill_containers(int64_t* block, int bytes) {
    const int32_t* table = atomic_load(&zelk_tls_containers);
    int count = atomic_load(&zelk_tls_container_count);
    for (int i = 0; i < count; i++) {
        int32_t word = table[2 * i], kind = table[2 * i + 1];
        if (word < 0 || (int64_t)word * 8 >= bytes) continue;
        if (kind == 1) block[word] = (int64_t)(uintptr_t)zelk_list_new();
        else if (kind >= 2) block[word] = (int64_t)(uintptr_t)zelk_map_new(kind - 2);
    }
}

ZELK_API int64_t* zelk_tls_block(void) {
    if (!atomic_load(&zelk_tls_ready)) return NULL;
    ZelkThread* t = zelk_thread();
    if (!t->tlsBlock) {
        int bytes = atomic_load(&zelk_tls_bytes);
        int64_t* block = zelk_scanned_calloc(bytes > 0 ? (size_t)bytes : 8);
        if (!block) zelk_die("zelk: out of memory em bloco threadlocal\n");
        tls_fill_containers(block, bytes);
        t->tlsBlock = block;
        /* The block is the thread's before its structs are made: a
         * collection in between sees the ones made so far. */
        const int64_t* entry = atomic_load(&zelk_tls_structs);
        int count = atomic_load(&zelk_tls_struct_count);
        for (int i = 0; i < count; i++, entry += 3)
            if (entry[0] >= 0 && entry[0] + 8 * entry[1] <= bytes)
                zelk_structs_own(block + entry[0] / 8, entry[1], (const int64_t*)(uintptr_t)entry[2]);
    }
    return t->tlsBlock;
}
