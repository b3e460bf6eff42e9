/* The collector's heap: one reserved address range cut into 64 KiB pages. A
 * small page holds blocks of one size class (16-byte header, then payload)
 * with a state byte per block; a large object owns a run of whole pages.
 * Any address maps in constant time to the block that contains it. Threads
 * allocate from free lists of their own and take gc_lock only to refill. */
#include "gc.h"

#include <sys/mman.h>

#if defined(ZELK_ASAN)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#define HEAP_PAGE_SHIFT 16
#define HEAP_PAGE ((size_t)1 << HEAP_PAGE_SHIFT)
#define HEAP_LARGE_OFFSET 64 /* a large run's block starts here */
#define HEAP_SMALL_MAX 32752 /* the largest payload of a small block */
#define HEAP_BATCH_BYTES 32768

enum { PAGE_UNUSED = 0, PAGE_SMALL = 1, PAGE_LARGE = 2 };

typedef struct HeapPage {
    atomic_uint kind; /* stored last when a page is set up, so readers see the rest */
    uint32_t cls;
    uint32_t blockSize;
    uint32_t count;
    uint32_t first;          /* offset of block 0 */
    atomic_uchar largeState; /* the state of a large run's one block */
    uint64_t pages;          /* pages of a large run */
    uint64_t reciprocal;     /* ceil(2^48 / blockSize): block indexes without a division */
    atomic_uchar states[];   /* one per block of a small page */
} HeapPage;

/* Block sizes, header included: 32, 40 (an object of three words), 48, then
 * 16-byte steps to 128 and four per doubling. Payloads are 8-byte aligned. */
static const uint32_t heap_class_size[ZELK_HEAP_CLASSES] = {
    32,    40,    48,    64,    80,    96,    112,   128,   160,   192,   224,   256,   320,
    384,   448,   512,   640,   768,   896,   1024,  1280,  1536,  1792,  2048,  2560,  3072,  3584,
    4096,  5120,  6144,  7168,  8192,  10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768};

static char* heap_base;
static size_t heap_reserved;
static atomic_size_t heap_top; /* bytes of the range handed out as pages */
static atomic_uint* heap_delta; /* per page: how many pages back its run's header lies */
static pthread_once_t heap_once = PTHREAD_ONCE_INIT;
static uint8_t heap_class_index[HEAP_SMALL_MAX / 8 + 2];

/* Free blocks of each class that no thread holds, in batches: a batch is a
 * list linked through word 0, batches through word 1 of their first block. */
static void* heap_batches[ZELK_HEAP_CLASSES];
static void* heap_filling[ZELK_HEAP_CLASSES];
static size_t heap_filling_count[ZELK_HEAP_CLASSES];

typedef struct HeapRun {
    size_t first;
    size_t pages;
} HeapRun;

static HeapRun* heap_free_runs; /* page runs given back, reused first fit */
static size_t heap_free_run_count, heap_free_run_cap;
static atomic_long heap_large_bytes;

static void heap_reserve(void) {
    for (size_t size = (size_t)1 << 40; size >= ((size_t)1 << 32); size >>= 1) {
        void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        size_t deltaBytes = (size >> HEAP_PAGE_SHIFT) * sizeof(atomic_uint);
        void* d = mmap(NULL, deltaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (d == MAP_FAILED) {
            munmap(p, size);
            continue;
        }
        madvise(p, size, MADV_HUGEPAGE); /* fewer page faults as the heap grows; a hint only */
        heap_base = p;
        heap_reserved = size;
        heap_delta = d;
        break;
    }
    if (!heap_base) zelk_die("zelk: nao foi possivel reservar o heap do coletor\n");
    for (size_t i = 0, c = 0; i < sizeof heap_class_index; i++) {
        while (c + 1 < ZELK_HEAP_CLASSES && heap_class_size[c] - 16 < i * 8) c++;
        heap_class_index[i] = (uint8_t)c;
    }
}

static atomic_bool heap_ready;

static void heap_reserve_once(void) {
    heap_reserve();
    atomic_store_explicit(&heap_ready, true, memory_order_release);
}

static inline void heap_init(void) {
    if (!atomic_load_explicit(&heap_ready, memory_order_acquire)) pthread_once(&heap_once, heap_reserve_once);
}

static int heap_class_of(uint64_t len) { return heap_class_index[(len + 7) / 8]; }

/* ---- pages (callers hold gc_lock) ---- */

static size_t heap_pages_take(size_t pages) {
    for (size_t i = 0; i < heap_free_run_count; i++) {
        HeapRun* r = &heap_free_runs[i];
        if (r->pages < pages) continue;
        size_t first = r->first;
        r->first += pages;
        r->pages -= pages;
        if (r->pages == 0) heap_free_runs[i] = heap_free_runs[--heap_free_run_count];
        return first;
    }
    size_t top = atomic_load_explicit(&heap_top, memory_order_relaxed);
    if (pages > (heap_reserved - top) >> HEAP_PAGE_SHIFT) zelk_panic("heap: sem memoria");
    atomic_store_explicit(&heap_top, top + (pages << HEAP_PAGE_SHIFT), memory_order_release);
    return top >> HEAP_PAGE_SHIFT;
}

/* The pages go back zeroed (their memory to the system), so they read as unused. */
static void heap_pages_give_back(size_t first, size_t pages) {
    HeapPage* pg = (HeapPage*)(heap_base + (first << HEAP_PAGE_SHIFT));
    atomic_store_explicit(&pg->kind, PAGE_UNUSED, memory_order_release);
    for (size_t i = 0; i < pages; i++) atomic_store_explicit(&heap_delta[first + i], 0, memory_order_relaxed);
    HEAP_UNPOISON(pg, pages << HEAP_PAGE_SHIFT);
    madvise(pg, pages << HEAP_PAGE_SHIFT, MADV_DONTNEED);
    if (heap_free_run_count == heap_free_run_cap) {
        size_t cap = heap_free_run_cap ? 2 * heap_free_run_cap : 64;
        HeapRun* grown = realloc(heap_free_runs, cap * sizeof *grown);
        if (!grown) zelk_panic("heap: sem memoria");
        heap_free_runs = grown;
        heap_free_run_cap = cap;
    }
    heap_free_runs[heap_free_run_count++] = (HeapRun){first, pages};
}

/* A fresh small page of class cls; its blocks come back as one list. */
static void* heap_small_page(int cls) {
    size_t index = heap_pages_take(1);
    HeapPage* pg = (HeapPage*)(heap_base + (index << HEAP_PAGE_SHIFT));
    uint32_t size = heap_class_size[cls];
    uint32_t count = (uint32_t)((HEAP_PAGE - sizeof(HeapPage)) / (size + 1));
    uint32_t first = (uint32_t)((sizeof(HeapPage) + count + 15) & ~(size_t)15);
    while (first + (size_t)count * size > HEAP_PAGE) first = (uint32_t)((sizeof(HeapPage) + --count + 15) & ~(size_t)15);
    pg->cls = (uint32_t)cls;
    pg->blockSize = size;
    pg->reciprocal = (((uint64_t)1 << 48) + size - 1) / size;
    pg->count = count;
    pg->first = first;
    pg->pages = 1;
    char* blocks = (char*)pg + first;
    for (uint32_t i = 0; i < count; i++)
        *(void**)(blocks + (size_t)i * size) = i + 1 < count ? blocks + (size_t)(i + 1) * size : NULL;
    atomic_store_explicit(&pg->kind, PAGE_SMALL, memory_order_release);
    return blocks;
}

/* ---- lookup ---- */

static HeapPage* heap_page_of(const void* block) {
    return (HeapPage*)((uintptr_t)block & ~(uintptr_t)(HEAP_PAGE - 1));
}

/* offset / blockSize for an offset within a page: exact, since offset <
 * 2^16 and blockSize <= 2^15 keep the reciprocal's error below 2^-17. */
static size_t heap_block_index(const HeapPage* pg, size_t offset) {
    return (size_t)((offset * pg->reciprocal) >> 48);
}

/* The block that contains address w, or null when w lies in no block; its
 * state byte goes to *state. */
static inline char* heap_locate(uintptr_t w, atomic_uchar** state) {
    uintptr_t off = w - (uintptr_t)heap_base;
    if (off >= atomic_load_explicit(&heap_top, memory_order_acquire)) return NULL;
    size_t index = off >> HEAP_PAGE_SHIFT;
    index -= atomic_load_explicit(&heap_delta[index], memory_order_relaxed);
    HeapPage* pg = (HeapPage*)(heap_base + (index << HEAP_PAGE_SHIFT));
    unsigned kind = atomic_load_explicit(&pg->kind, memory_order_acquire);
    uintptr_t rel = w - (uintptr_t)pg;
    if (kind == PAGE_SMALL) {
        if (rel < pg->first) return NULL;
        size_t i = heap_block_index(pg, rel - pg->first);
        if (i >= pg->count) return NULL;
        *state = &pg->states[i];
        return (char*)pg + pg->first + i * pg->blockSize;
    }
    if (kind == PAGE_LARGE && rel >= HEAP_LARGE_OFFSET) {
        *state = &pg->largeState;
        return (char*)pg + HEAP_LARGE_OFFSET;
    }
    return NULL;
}

static char* heap_block_of(uintptr_t w) {
    atomic_uchar* state;
    return heap_locate(w, &state);
}

static atomic_uchar* heap_state(const char* block) {
    HeapPage* pg = heap_page_of(block);
    if (atomic_load_explicit(&pg->kind, memory_order_relaxed) == PAGE_LARGE) return &pg->largeState;
    return &pg->states[heap_block_index(pg, (size_t)(block - (char*)pg - pg->first))];
}

static int heap_block_state(const char* block) {
    return atomic_load_explicit(heap_state(block), memory_order_acquire);
}

/* The payload of the object whose block contains w (an interior address
 * too), or null when that block holds no collected object. */
static inline void* heap_object_of(uintptr_t w) {
    atomic_uchar* state;
    char* block = heap_locate(w, &state);
    return block && atomic_load_explicit(state, memory_order_acquire) == GC_BLOCK_OBJECT ? block + sizeof(ObjectHeader)
                                                                                         : NULL;
}

/* The payload at p exactly, when it is a block in one of the given states. */
static inline bool heap_is_payload(const void* p, int state) {
    atomic_uchar* at;
    char* block = heap_locate((uintptr_t)p, &at);
    return block && block + sizeof(ObjectHeader) == (const char*)p &&
           atomic_load_explicit(at, memory_order_acquire) == state;
}

/* Bytes the payload of the block may use. */
static uint64_t heap_capacity(const char* block) {
    HeapPage* pg = heap_page_of(block);
    if (atomic_load_explicit(&pg->kind, memory_order_relaxed) == PAGE_LARGE)
        return (pg->pages << HEAP_PAGE_SHIFT) - HEAP_LARGE_OFFSET - sizeof(ObjectHeader);
    return pg->blockSize - sizeof(ObjectHeader);
}

/* ---- allocation ---- */

/* Called with a thread's list of class cls empty: a batch of free blocks, or
 * a new page. */
static void* heap_refill(ZelkThread* t, int cls) {
    gc_acquire();
    void* list = heap_batches[cls];
    if (list) {
        heap_batches[cls] = ((void**)list)[1];
        ((void**)list)[1] = NULL;
    } else if (heap_filling[cls]) {
        list = heap_filling[cls];
        heap_filling[cls] = NULL;
        heap_filling_count[cls] = 0;
    } else {
        list = heap_small_page(cls);
    }
    gc_release();
    (void)t;
    return list;
}

static void* heap_alloc_large(uint64_t len) {
    uint64_t bytes = HEAP_LARGE_OFFSET + sizeof(ObjectHeader) + len;
    size_t pages = (size_t)((bytes + HEAP_PAGE - 1) >> HEAP_PAGE_SHIFT);
    gc_acquire();
    size_t index = heap_pages_take(pages);
    HeapPage* pg = (HeapPage*)(heap_base + (index << HEAP_PAGE_SHIFT));
    HEAP_UNPOISON(pg, pages << HEAP_PAGE_SHIFT);
    for (size_t i = 1; i < pages; i++) atomic_store_explicit(&heap_delta[index + i], (unsigned)i, memory_order_relaxed);
    pg->cls = ZELK_HEAP_CLASSES;
    pg->pages = pages;
    pg->count = 1;
    pg->first = HEAP_LARGE_OFFSET;
    pg->blockSize = 0;
    atomic_store_explicit(&pg->largeState, GC_BLOCK_FREE, memory_order_relaxed);
    atomic_store_explicit(&pg->kind, PAGE_LARGE, memory_order_release);
    gc_release();
    atomic_fetch_add_explicit(&heap_large_bytes, (long)(pages << HEAP_PAGE_SHIFT), memory_order_relaxed);
    return (char*)pg + HEAP_LARGE_OFFSET; /* fresh pages are zero */
}

/* Header and state of a new object in block; state published last. */
static inline void* heap_publish(char* block, atomic_uchar* stateByte, uint64_t size, uint64_t classBits, int state) {
    ObjectHeader* h = (ObjectHeader*)block;
    h->refcount = state == GC_BLOCK_OBJECT ? 1 : 0;
    h->word = size | ZELK_HDR_OBJECT | classBits;
    atomic_store_explicit(stateByte, (unsigned char)state, memory_order_release);
    return block + sizeof(ObjectHeader);
}

/* A block of class cls from the thread's list, payload zeroed, or null when
 * the list is empty. A block reused from a list keeps the larger of its
 * recorded size and len. */
static inline void* heap_alloc_cached(ZelkThread* t, int cls, uint64_t len, uint64_t classBits, int state) {
    char* block = t->heapCache[cls];
    if (!block) return NULL;
    uint32_t blockSize = heap_class_size[cls];
    HEAP_UNPOISON(block + sizeof(void*), blockSize - sizeof(void*));
    t->heapCache[cls] = *(void**)block;
    uint64_t old = ((ObjectHeader*)block)->word;
    uint64_t recorded = zelk_header_size(old);
    uint64_t size = len;
    if ((old & ZELK_HDR_OBJECT) && recorded > len && recorded <= blockSize - sizeof(ObjectHeader)) size = recorded;
    uint64_t* payload = (uint64_t*)(block + sizeof(ObjectHeader));
    if (blockSize <= 48) { /* two to four words: no call */
        payload[0] = 0;
        payload[1] = 0;
        if (blockSize > 32) payload[2] = 0;
        if (blockSize > 40) payload[3] = 0;
    } else {
        memset(payload, 0, blockSize - sizeof(ObjectHeader));
    }
    HeapPage* pg = heap_page_of(block);
    atomic_uchar* stateByte = &pg->states[heap_block_index(pg, (size_t)(block - (char*)pg - pg->first))];
    return heap_publish(block, stateByte, size, classBits, state);
}

/* A new object: header set, payload zeroed, state published last. */
static void* heap_alloc(ZelkThread* t, uint64_t len, uint64_t classBits, int state) {
    if (len > HEAP_SMALL_MAX) {
        char* block = heap_alloc_large(len);
        return heap_publish(block, &heap_page_of(block)->largeState, len, classBits, state);
    }
    int cls = heap_class_of(len);
    void* p = heap_alloc_cached(t, cls, len, classBits, state);
    if (p) return p;
    t->heapCache[cls] = heap_refill(t, cls);
    return heap_alloc_cached(t, cls, len, classBits, state);
}

/* ---- freeing ---- */

static void heap_large_free_locked(char* block) {
    HeapPage* pg = heap_page_of(block);
    size_t index = (size_t)(((char*)pg - heap_base) >> HEAP_PAGE_SHIFT);
    size_t pages = pg->pages;
    atomic_fetch_sub_explicit(&heap_large_bytes, (long)(pages << HEAP_PAGE_SHIFT), memory_order_relaxed);
    if (heap_nocache()) {
        HEAP_POISON(block + sizeof(ObjectHeader), heap_capacity(block));
        return; /* left in place, poisoned: a later use is reported */
    }
    heap_pages_give_back(index, pages);
}

/* Takes a block out of use; the state decides who frees it (one caller). */
static bool heap_claim(char* block) {
    unsigned char s = atomic_exchange_explicit(heap_state(block), GC_BLOCK_FREE, memory_order_acq_rel);
    return s != GC_BLOCK_FREE;
}

/* By the collector, with every thread stopped: into the class's free batches.
 * state is the block's state byte. */
static void heap_free_collected_at(char* block, atomic_uchar* state) {
    HeapPage* pg = heap_page_of(block);
    atomic_store_explicit(state, GC_BLOCK_FREE, memory_order_relaxed);
    if (state == &pg->largeState) {
        heap_large_free_locked(block);
        return;
    }
    HEAP_POISON(block + sizeof(void*) * 2, pg->blockSize - sizeof(void*) * 2);
    if (heap_nocache()) return;
    int cls = (int)pg->cls;
    *(void**)block = heap_filling[cls];
    heap_filling[cls] = block;
    if (++heap_filling_count[cls] * pg->blockSize >= HEAP_BATCH_BYTES) {
        ((void**)block)[1] = heap_batches[cls];
        heap_batches[cls] = block;
        heap_filling[cls] = NULL;
        heap_filling_count[cls] = 0;
    }
}

static void heap_free_collected(char* block) { heap_free_collected_at(block, heap_state(block)); }

/* By a program's call (release, explicit free): onto the calling thread's
 * own list, reused by its next allocation of the class. */
static void heap_free_explicit(ZelkThread* t, char* block) {
    if (!heap_claim(block)) return;
    HeapPage* pg = heap_page_of(block);
    if (atomic_load_explicit(&pg->kind, memory_order_relaxed) == PAGE_LARGE) {
        gc_acquire();
        heap_large_free_locked(block);
        gc_release();
        return;
    }
    HEAP_POISON(block + sizeof(void*) * 2, pg->blockSize - sizeof(void*) * 2);
    if (heap_nocache()) return;
    *(void**)block = t->heapCache[pg->cls];
    t->heapCache[pg->cls] = block;
}

/* A leaving thread's lists become batches for the others (gc_lock held). */
static void heap_thread_flush_locked(ZelkThread* t) {
    for (int c = 0; c < ZELK_HEAP_CLASSES; c++) {
        void* list = t->heapCache[c];
        if (!list) continue;
        ((void**)list)[1] = heap_batches[c];
        heap_batches[c] = list;
        t->heapCache[c] = NULL;
    }
}

/* Calls fn on every block in use (state object or unmanaged), page by page. */
static void heap_each_block(void (*fn)(char* block, void* arg), void* arg) {
    size_t pages = atomic_load_explicit(&heap_top, memory_order_relaxed) >> HEAP_PAGE_SHIFT;
    for (size_t i = 0; i < pages;) {
        HeapPage* pg = (HeapPage*)(heap_base + (i << HEAP_PAGE_SHIFT));
        unsigned kind = atomic_load_explicit(&pg->kind, memory_order_relaxed);
        if (kind == PAGE_LARGE) {
            char* block = (char*)pg + HEAP_LARGE_OFFSET;
            i += pg->pages;
            if (atomic_load_explicit(&pg->largeState, memory_order_relaxed) != GC_BLOCK_FREE) fn(block, arg);
            continue;
        }
        if (kind == PAGE_SMALL) {
            for (uint32_t b = 0; b < pg->count; b++)
                if (atomic_load_explicit(&pg->states[b], memory_order_relaxed) != GC_BLOCK_FREE)
                    fn((char*)pg + pg->first + (size_t)b * pg->blockSize, arg);
        }
        i++;
    }
}
