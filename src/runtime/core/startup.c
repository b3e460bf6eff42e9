/* Start-up hooks, the stored command line, the ABI version and the small
 * helpers for boxed words and copied structures. The two hooks run as
 * constructors before main: handle tracking first, then the crash handler. */
#include "../runtime.h"

static int32_t zelk_argc;
static char** zelk_argv;

/* Constructors are entered in the host convention; the hooks are Win64
 * functions, so they are called from these host-convention thunks. */
__attribute__((constructor(101))) static void zelk_startup_primitives(void) {
    zelk_primitives_init();
}

__attribute__((constructor(102))) static void zelk_startup_crash_handler(void) {
    zelk_crash_handler_init();
}

ZELK_API void zelk_init_args(int32_t argc, char** argv) {
    zelk_argc = argc;
    zelk_argv = argv;
    atomic_store_explicit(&gc_program_started, true, memory_order_relaxed);
}

ZELK_API int64_t zelk_runtime_abi_version(void) { return 100; }

/* Boxes and structure copies are collected blocks: they live while
 * reachable, and zelk_w64_free may still free one early. */
ZELK_API int64_t* zelk_box_i64(int64_t value) {
    int64_t* box = zelk_gc_alloc(sizeof(int64_t), 0);
    *box = value;
    return box;
}

ZELK_API int64_t zelk_unbox_i64(int64_t* box) { return box ? *box : 0; }

ZELK_API void* zelk_struct_copy(const void* source, uint64_t size) {
    void* copy = zelk_gc_alloc(size ? size : 8, 0);
    if (source && size) memcpy(copy, source, size);
    return copy;
}

/* A struct that holds structs gets copies of them too. Its shape is its
 * size, a count n and n entries {offset, count, element shape}: `count`
 * block addresses from byte `offset` on, one per element's width. A
 * missing source, or a missing nested block, gives zeroed blocks all the
 * way down, each with the blocks its shape names. A cell's shape (an
 * option, result, tuple or enum) is {-size, element width, n, entries}:
 * a cell is a value, so a present one is kept, not copied, and a missing
 * one is made zeroed; as an array element it takes the width the array
 * gives it (a tuple's is its inline size). A struct's width is a word. */
static int64_t shape_width(const int64_t* shape) { return shape[0] < 0 ? shape[1] : 8; }

ZELK_API void* zelk_struct_copy_deep(const void* source, const int64_t* shape) {
    const bool cell = shape[0] < 0;
    if (cell && source) return (void*)(uintptr_t)source;
    char* copy = zelk_struct_copy(source, (uint64_t)(cell ? -shape[0] : shape[0]));
    const int64_t* head = cell ? shape + 1 : shape;
    const int64_t* entry = head + 2;
    for (int64_t i = 0; i < head[1]; i++, entry += 3) {
        const int64_t* nestedShape = (const int64_t*)(uintptr_t)entry[2];
        for (int64_t k = 0; k < entry[1]; k++) {
            const int64_t offset = entry[0] + shape_width(nestedShape) * k;
            const void* from = source ? *(void* const*)((const char*)source + offset) : NULL;
            void* nested = zelk_struct_copy_deep(from, nestedShape);
            void** at = (void**)(copy + offset);
            *at = nested;
            /* copy may have aged while the nested allocation collected */
            zelk_write_barrier(at, nested);
        }
    }
    return copy;
}

/* `count` block words from `words` on, one per element's width (a fixed
 * array's elements, an array field, a threadlocal block's word), get
 * blocks of their own: each a deep copy of the struct it names (a cell it
 * names is kept), or a zeroed block by the shape where it names none. So
 * fresh storage starts with zeroed structs and cells, and a copied one
 * holds copies. */
ZELK_API void zelk_structs_own(void* words, int64_t count, const int64_t* shape) {
    const int64_t width = shape_width(shape);
    for (int64_t k = 0; words && k < count; k++) {
        void** at = (void**)((char*)words + width * k);
        void* own = zelk_struct_copy_deep(*at, shape);
        *at = own;
        zelk_write_barrier(at, own);
    }
}
