/* The collector's heap: one reserved address range cut into 64 KiB pages. A
 * small page holds blocks of one size class (16-byte header, then payload)
 * with a state byte per block; a large object owns a run of whole pages.
 * Any address maps in constant time to the block that contains it.
 *
 * Small blocks: a thread allocates from the free blocks of one page per
 * class that it owns, listed in address order, and takes gc_lock only to
 * change pages. Blocks freed by anyone but the owner only change state and
 * count in their page: a page with free blocks that no thread owns waits on
 * its class's list until a thread takes it, and a page whose blocks are all
 * free goes back to the page runs, for any class or a large object.
 *
 * Page runs: free runs merge with their free neighbours and wait in bins by
 * size. A run given back keeps its memory (dirty: zeroed again when reused),
 * since the heap will soon grow back to what it held; a sweep of the whole
 * heap gives the memory of the free runs beyond the retention limit back to
 * the system, as does a single free run larger than the limit. Every page
 * of a free run reads as unused. Under an address-space limit a free run
 * may also give back its address space (gone: mapped again when taken),
 * for the C heap and the collector's own tables. */
#include "gc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
#define HEAP_LARGE_OFFSET 64 /* a large run's block starts here, after the page header */
#define HEAP_SMALL_MAX 32752  /* the largest payload of a small block */
#define HEAP_RUN_BINS 26
#define HEAP_RETAIN_FLOOR ((size_t)16 << 20) /* dirty free pages always kept, in bytes */
#define HEAP_LIST_FRACTION 8 /* a page is offered again once this part of its blocks is free */

enum { PAGE_UNUSED = 0, PAGE_SMALL = 1, PAGE_LARGE = 2 };

typedef struct HeapPage {
    atomic_uint kind; /* stored last when a page is set up, so readers see the rest */
    uint32_t cls;
    uint32_t blockSize;
    uint32_t count;
    uint32_t first;          /* offset of block 0 */
    atomic_uchar largeState; /* the state of a large run's one block */
    uint8_t owned;           /* a thread allocates from its blocks (changed under gc_lock) */
    uint8_t listed;          /* on its class's list of pages with free blocks (gc_lock) */
    atomic_uchar noted;      /* waits in the notes of a collection (see heap_settle_notes) */
    atomic_uint freeCount;   /* free blocks on no thread's list */
    uint64_t pages;          /* pages of a large run */
    uint64_t reciprocal;     /* ceil(2^48 / blockSize): block indexes without a division */
    struct HeapPage* nextFree; /* links of the class's list */
    struct HeapPage* prevFree;
    atomic_uchar states[]; /* one per block of a small page */
} HeapPage;

_Static_assert(sizeof(HeapPage) <= HEAP_LARGE_OFFSET, "a large run's header fits before its block");

/* Block sizes, header included: 32, 40 (an object of three words), 48, then
 * 16-byte steps to 128 and four per doubling. Payloads are 8-byte aligned. */
#define HEAP_MIN_BLOCK 32 /* the smallest class's block */
static const uint32_t heap_class_size[ZELK_HEAP_CLASSES] = {
    HEAP_MIN_BLOCK, 40,    48,    64,    80,    96,    112,   128,   160,   192,   224,   256,   320,
    384,   448,   512,   640,   768,   896,   1024,  1280,  1536,  1792,  2048,  2560,  3072,  3584,
    4096,  5120,  6144,  7168,  8192,  10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768};

/* A free run is described at its first page (head) and, when longer than
 * one page, at its last (tail); every other entry is zero. */
typedef struct HeapRunMark {
    uint32_t pages;
    uint32_t next; /* bin links: page index + 1, 0 for none */
    uint32_t prev;
    uint8_t edge;   /* 0 none, 1 head, 2 tail */
    uint8_t memory; /* at the head: RUN_CLEAN, RUN_DIRTY or RUN_GONE */
} HeapRunMark;

enum { RUN_NONE = 0, RUN_HEAD = 1, RUN_TAIL = 2 };
/* A free run's memory: mapped and zero, mapped with old contents, or not
 * mapped at all. */
enum { RUN_CLEAN = 0, RUN_DIRTY = 1, RUN_GONE = 2 };
/* heap_delta of every page of a gone run: no block lies there. */
#define HEAP_PAGE_GONE UINT32_MAX

static char* heap_base;
static size_t heap_reserved; /* bytes of address range the heap may span */
static size_t heap_mapped;   /* bytes of it mapped so far (gc_lock) */
static atomic_size_t heap_top; /* bytes of the range handed out as pages */
static atomic_uint* heap_delta; /* per page: how many pages back its run's header lies (HEAP_PAGE_GONE) */
static HeapRunMark* heap_runs;  /* per page: free-run marks (gc_lock) */
static size_t heap_meta_pages;  /* pages whose entries of both tables are mapped (gc_lock) */
static bool heap_limited;       /* claimed under an address-space limit: mapped as it grows */
static size_t heap_headroom;    /* address space left under the limit to the C heap and the tables */
static pthread_once_t heap_once = PTHREAD_ONCE_INIT;
static uint8_t heap_class_index[HEAP_SMALL_MAX / 8 + 2];

static uint32_t heap_run_bins[HEAP_RUN_BINS]; /* free runs by size: page index + 1 */
static size_t heap_dirty_pages;               /* pages of free runs that hold old contents */
static size_t heap_retain_pages = HEAP_RETAIN_FLOOR >> HEAP_PAGE_SHIFT;
static HeapPage* heap_partial[ZELK_HEAP_CLASSES]; /* unowned pages with free blocks (gc_lock) */

/* Pages whose counts a collection changed, settled after it (gc_lock). */
static void** heap_notes;
static size_t heap_note_count, heap_note_cap;

/* ---- the address range ----
 *
 * Without a limit on the address space the whole range is mapped at once,
 * where the system puts it: nothing is committed before it is touched.
 * Under a limit (ulimit -v) a mapping of the whole range would fail, or
 * take the room the C heap and the threads' stacks need, so the range is
 * only claimed at a fixed place that the system does not hand out on its
 * own, and mapped piece by piece as the heap grows: as much as the limit
 * gives, and no more than the heap uses. The tables of pages (heap_delta,
 * heap_runs) lie before the pages, mapped as far as the pages are. */

#define HEAP_SPAN ((size_t)1 << 40)       /* 1 TiB of pages */
#define HEAP_GROW_MIN ((size_t)4 << 20)   /* the first piece mapped under a limit */
#define HEAP_GROW_MAX ((size_t)1 << 30)   /* the largest piece mapped at once */
#define HEAP_SYS_PAGE ((size_t)4096)
#define HEAP_HEADROOM_MIN ((size_t)8 << 20) /* the least headroom under a limit */
#define HEAP_C_BLOCK_MAPPED (256 << 10)       /* C-heap blocks from this size on are mappings of their own */
#define HEAP_HUGE_FROM ((size_t)4 << 20)      /* the heap's first bytes stay on small pages */

static size_t heap_round_up(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

/* Asks for 2 MiB pages on [from, to) of the range: fewer page faults as
 * the heap grows (a hint only). Its first HEAP_HUGE_FROM bytes stay on
 * small pages, so that a small heap is not rounded up to 2 MiB of memory
 * (a program with a few thousand tasks held one or two such pages more,
 * by chance). */
static void heap_hint_pages(size_t from, size_t to) {
    if (from < HEAP_HUGE_FROM) {
        size_t small = to < HEAP_HUGE_FROM ? to : HEAP_HUGE_FROM;
        madvise(heap_base + from, small - from, MADV_NOHUGEPAGE);
    }
    if (to > HEAP_HUGE_FROM) {
        if (from < HEAP_HUGE_FROM) from = HEAP_HUGE_FROM;
        madvise(heap_base + from, to - from, MADV_HUGEPAGE);
    }
}

static void* heap_map_noreserve(size_t size) {
    void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}

/* Maps [at, at + size) where nothing is mapped yet; false when the limit,
 * the system or another mapping stands in the way. */
static bool heap_map_at(char* at, size_t size) {
    void* p = mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    if (p != at) { /* a system that takes the place as a hint only */
        munmap(p, size);
        return false;
    }
    return true;
}

/* Bytes of each page table for a range of the given pages. */
static size_t heap_delta_bytes(size_t pages) { return heap_round_up(pages * sizeof(atomic_uint), HEAP_PAGE); }
static size_t heap_runs_bytes(size_t pages) { return heap_round_up(pages * sizeof(HeapRunMark), HEAP_PAGE); }

/* The whole range, mapped at once at a page boundary: 1 TiB, or less when
 * the system refuses that much (a sanitizer's layout), down to 4 GiB. */
static bool heap_reserve_whole(void) {
    for (size_t span = HEAP_SPAN; span >= ((size_t)1 << 32); span >>= 1) {
        size_t pages = span >> HEAP_PAGE_SHIFT;
        size_t tables = heap_delta_bytes(pages) + heap_runs_bytes(pages);
        char* p = heap_map_noreserve(tables + span + HEAP_PAGE);
        if (!p) continue;
        char* tablesAt = (char*)heap_round_up((uintptr_t)p, HEAP_PAGE);
        heap_delta = (atomic_uint*)tablesAt;
        heap_runs = (HeapRunMark*)(tablesAt + heap_delta_bytes(pages));
        heap_base = tablesAt + tables;
        heap_reserved = heap_mapped = span;
        heap_meta_pages = pages;
        heap_hint_pages(0, span);
        return true;
    }
    return false;
}

/* The range claimed at one of a few places far from where the system maps
 * (it hands out addresses from below the stack downwards), its first page
 * of each table mapped; the pages are mapped as the heap grows. */
static bool heap_reserve_growing(void) {
    static const uintptr_t places[] = {(uintptr_t)32 << 40, (uintptr_t)48 << 40, (uintptr_t)16 << 40,
                                       (uintptr_t)64 << 40};
    size_t pages = HEAP_SPAN >> HEAP_PAGE_SHIFT;
    size_t deltaBytes = heap_delta_bytes(pages), tables = deltaBytes + heap_runs_bytes(pages);
    for (size_t i = 0; i < sizeof places / sizeof places[0]; i++) {
        char* at = (char*)places[i];
        if (!heap_map_at(at, HEAP_SYS_PAGE)) continue;
        if (!heap_map_at(at + deltaBytes, HEAP_SYS_PAGE)) {
            munmap(at, HEAP_SYS_PAGE);
            continue;
        }
        heap_delta = (atomic_uint*)at;
        heap_runs = (HeapRunMark*)(at + deltaBytes);
        heap_base = at + tables;
        heap_reserved = HEAP_SPAN;
        heap_mapped = 0;
        heap_limited = true;
        heap_meta_pages = HEAP_SYS_PAGE / sizeof(HeapRunMark);
        return true;
    }
    return false;
}

/* Maps the table entries of pages up to `pages`, from the system page
 * after those mapped. */
static bool heap_map_tables(size_t pages) {
    if (pages <= heap_meta_pages) return true;
    char* delta = (char*)heap_delta;
    char* runs = (char*)heap_runs;
    size_t deltaFrom = heap_round_up(heap_meta_pages * sizeof(atomic_uint), HEAP_SYS_PAGE);
    size_t deltaTo = heap_round_up(pages * sizeof(atomic_uint), HEAP_SYS_PAGE);
    size_t runsFrom = heap_round_up(heap_meta_pages * sizeof(HeapRunMark), HEAP_SYS_PAGE);
    size_t runsTo = heap_round_up(pages * sizeof(HeapRunMark), HEAP_SYS_PAGE);
    if (deltaTo > deltaFrom && !heap_map_at(delta + deltaFrom, deltaTo - deltaFrom)) return false;
    if (runsTo > runsFrom && !heap_map_at(runs + runsFrom, runsTo - runsFrom)) {
        if (deltaTo > deltaFrom) munmap(delta + deltaFrom, deltaTo - deltaFrom);
        return false;
    }
    heap_meta_pages = pages;
    return true;
}

/* Address space the process may still map under its limit, or SIZE_MAX
 * when that cannot be told. */
static size_t heap_space_left(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    char text[64];
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0) close(fd);
    if (n <= 0) return SIZE_MAX;
    text[n] = 0;
    size_t used = (size_t)strtoull(text, NULL, 10) * (size_t)sysconf(_SC_PAGESIZE);
    return limit.rlim_cur > used ? (size_t)(limit.rlim_cur - used) : 0;
}

/* Bytes of the range the heap may have mapped: under a limit, what it has
 * and what the process may still map but the headroom. */
static size_t heap_mappable(void) {
    if (!heap_limited) return heap_reserved;
    size_t left = heap_space_left();
    if (left == SIZE_MAX) return heap_reserved;
    size_t more = left > heap_headroom ? (left - heap_headroom) & ~(HEAP_PAGE - 1) : 0;
    return heap_reserved - heap_mapped > more ? heap_mapped + more : heap_reserved;
}

/* Maps one more piece of the range, so that `need` bytes of it are mapped
 * (gc_lock held): twice what is mapped (an eighth more under a limit),
 * halved down to the need while the limit refuses it, and under a limit
 * never into the headroom. False, the heap short of room, when not even
 * the need fits. */
static bool heap_grow(size_t need) {
    if (need <= heap_mapped) return true;
    size_t most = heap_mappable();
    heap_short = need > most;
    if (heap_short) return false;
    /* Under a limit, what is mapped ahead of the heap's use is kept small. */
    size_t step = heap_round_up(heap_limited ? heap_mapped / 8 : heap_mapped, HEAP_PAGE);
    size_t want = heap_mapped + (step < HEAP_GROW_MIN ? HEAP_GROW_MIN : step > HEAP_GROW_MAX ? HEAP_GROW_MAX : step);
    if (want > most) want = most;
    need = heap_round_up(need, HEAP_PAGE);
    for (;;) {
        if (want < need) want = need;
        if (heap_map_tables(want >> HEAP_PAGE_SHIFT)) {
            if (heap_map_at(heap_base + heap_mapped, want - heap_mapped)) {
                heap_hint_pages(heap_mapped, want);
                heap_mapped = want;
                return true;
            }
        }
        if (want <= need) {
            heap_short = true;
            return false;
        }
        size_t half = heap_mapped + heap_round_up((want - heap_mapped) / 2, HEAP_PAGE);
        want = half < want ? half : need;
    }
}

/* Under a limit the C heap keeps one arena: glibc would reserve 64 MiB of
 * address space for each thread's own, which the collector's heap then
 * cannot have. Its large blocks (tables, list buffers) stay mappings of
 * their own, which grow by remapping: from its arena, a block that grows
 * would be copied, the old and the new one held at once. */
static void heap_reserve(void) {
    struct rlimit limit;
    bool unlimited = getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY;
    if (!unlimited) {
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_THRESHOLD, HEAP_C_BLOCK_MAPPED);
        size_t sixteenth = (size_t)(limit.rlim_cur / 16);
        heap_headroom = sixteenth > HEAP_HEADROOM_MIN ? sixteenth : HEAP_HEADROOM_MIN;
    }
    if (!(unlimited && heap_reserve_whole()) && !heap_reserve_growing())
        zelk_die("zelk: nao foi possivel reservar o heap do coletor\n");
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

static HeapPage* heap_page_at(size_t index) { return (HeapPage*)(heap_base + (index << HEAP_PAGE_SHIFT)); }

static size_t heap_page_index(const HeapPage* pg) { return (size_t)(((const char*)pg - heap_base) >> HEAP_PAGE_SHIFT); }

/* ---- page runs (callers hold gc_lock) ---- */

static int heap_run_bin(size_t pages) {
    int b = 63 - __builtin_clzll((unsigned long long)pages);
    return b < HEAP_RUN_BINS ? b : HEAP_RUN_BINS - 1;
}

static void heap_run_link(size_t first) {
    HeapRunMark* m = &heap_runs[first];
    int b = heap_run_bin(m->pages);
    m->prev = 0;
    m->next = heap_run_bins[b];
    if (m->next) heap_runs[m->next - 1].prev = (uint32_t)first + 1;
    heap_run_bins[b] = (uint32_t)first + 1;
}

static void heap_run_unlink(size_t first) {
    HeapRunMark* m = &heap_runs[first];
    if (m->prev) heap_runs[m->prev - 1].next = m->next;
    else heap_run_bins[heap_run_bin(m->pages)] = m->next;
    if (m->next) heap_runs[m->next - 1].prev = m->prev;
}

static void heap_run_mark(size_t first, size_t pages, int memory) {
    heap_runs[first] = (HeapRunMark){(uint32_t)pages, 0, 0, RUN_HEAD, (uint8_t)memory};
    if (pages > 1) heap_runs[first + pages - 1] = (HeapRunMark){(uint32_t)pages, 0, 0, RUN_TAIL, 0};
    if (memory == RUN_DIRTY) heap_dirty_pages += pages;
}

/* Takes a linked run out of the free runs: its marks go. */
static void heap_run_remove(size_t first) {
    HeapRunMark m = heap_runs[first];
    heap_run_unlink(first);
    heap_runs[first] = (HeapRunMark){0};
    if (m.pages > 1) heap_runs[first + m.pages - 1] = (HeapRunMark){0};
    if (m.memory == RUN_DIRTY) heap_dirty_pages -= m.pages;
}

/* Marks the pages of a run mapped again or given up: every delta 0, or
 * HEAP_PAGE_GONE. */
static void heap_pages_mark_gone(size_t first, size_t pages, bool gone) {
    for (size_t i = 0; i < pages; i++)
        atomic_store_explicit(&heap_delta[first + i], gone ? HEAP_PAGE_GONE : 0, memory_order_relaxed);
}

/* A run of the given pages: from the free runs (first fit from its bin up;
 * a gone one mapped again) or from the untouched end of the range;
 * HEAP_NO_PAGES when the range or the address space is full. *dirty says
 * whether its memory may hold old contents. */
#define HEAP_NO_PAGES SIZE_MAX
static size_t heap_pages_take(size_t pages, bool* dirty) {
    for (int b = heap_run_bin(pages); b < HEAP_RUN_BINS; b++) {
        for (uint32_t at = heap_run_bins[b]; at; at = heap_runs[at - 1].next) {
            size_t first = at - 1;
            HeapRunMark m = heap_runs[first];
            if (m.pages < pages) continue;
            if (m.memory == RUN_GONE && !heap_map_at((char*)heap_page_at(first), pages << HEAP_PAGE_SHIFT)) continue;
            heap_run_remove(first);
            if (m.pages > pages) {
                heap_run_mark(first + pages, m.pages - pages, m.memory);
                heap_run_link(first + pages);
            }
            if (m.memory == RUN_GONE) heap_pages_mark_gone(first, pages, false);
            *dirty = m.memory == RUN_DIRTY;
            return first;
        }
    }
    size_t top = atomic_load_explicit(&heap_top, memory_order_relaxed);
    if (pages > (heap_reserved - top) >> HEAP_PAGE_SHIFT || !heap_grow(top + (pages << HEAP_PAGE_SHIFT)))
        return HEAP_NO_PAGES;
    atomic_store_explicit(&heap_top, top + (pages << HEAP_PAGE_SHIFT), memory_order_release);
    *dirty = false;
    return top >> HEAP_PAGE_SHIFT;
}

/* The first page of the free run that ends just before page `index`, or
 * SIZE_MAX when that page is not free. */
static size_t heap_run_before(size_t index) {
    if (index == 0) return SIZE_MAX;
    const HeapRunMark* m = &heap_runs[index - 1];
    if (m->edge == RUN_TAIL) return index - m->pages;
    if (m->edge == RUN_HEAD) return index - 1; /* a run of one page */
    return SIZE_MAX;
}

/* Whether a neighbour's memory joins a run's: mapped with mapped (dirty
 * when either is), gone with gone. */
static bool heap_run_joins(int memory, int neighbour, int* merged) {
    if ((memory == RUN_GONE) != (neighbour == RUN_GONE)) return false;
    if (neighbour == RUN_DIRTY) *merged = RUN_DIRTY;
    return true;
}

/* Lists a free run, merged with the free neighbours whose memory joins
 * its own. */
static void heap_run_put(size_t first, size_t pages, int memory) {
    size_t before = heap_run_before(first);
    if (before != SIZE_MAX && heap_run_joins(memory, heap_runs[before].memory, &memory)) {
        pages += first - before;
        heap_run_remove(before);
        first = before;
    }
    size_t after = first + pages;
    if (after < atomic_load_explicit(&heap_top, memory_order_relaxed) >> HEAP_PAGE_SHIFT &&
        heap_runs[after].edge == RUN_HEAD && heap_run_joins(memory, heap_runs[after].memory, &memory)) {
        pages += heap_runs[after].pages;
        heap_run_remove(after);
    }
    heap_run_mark(first, pages, memory);
    heap_run_link(first);
}

/* Gives a run back, merged with its free neighbours (dirty when any part
 * is). Every page reads as unused from now on. A run larger than the
 * retention limit gives its memory back to the system at once (reading
 * zero); others keep theirs. */
static void heap_pages_give_back(size_t first, size_t pages, bool dirty) {
    HEAP_UNPOISON(heap_page_at(first), pages << HEAP_PAGE_SHIFT);
    if (dirty && pages > heap_retain_pages) {
        madvise(heap_page_at(first), pages << HEAP_PAGE_SHIFT, MADV_DONTNEED);
        dirty = false;
    }
    for (size_t i = 0; i < pages; i++) {
        atomic_store_explicit(&heap_page_at(first + i)->kind, PAGE_UNUSED, memory_order_release);
        atomic_store_explicit(&heap_delta[first + i], 0, memory_order_relaxed);
    }
    heap_run_put(first, pages, dirty ? RUN_DIRTY : RUN_CLEAN);
}

/* Under a limit (gc_lock held, and no collection's workers at work): the
 * address space the heap holds without using it goes back to the system,
 * for the C heap and the collector's own tables: the mapped end beyond
 * the pages handed out (heap_give_back_end), and every free run's pages,
 * mapped again when the run is taken. The bytes given back. */
static size_t heap_give_back_end(void) {
    size_t top = atomic_load_explicit(&heap_top, memory_order_relaxed), given = 0;
    if (heap_limited && heap_mapped > top) {
        munmap(heap_base + top, heap_mapped - top);
        given = heap_mapped - top;
        heap_mapped = top;
    }
    return given;
}

static size_t heap_give_back_room(void) {
    if (!heap_limited) return 0;
    size_t given = heap_give_back_end(), top = atomic_load_explicit(&heap_top, memory_order_relaxed);
    for (size_t i = 0, pages = top >> HEAP_PAGE_SHIFT; i < pages;) {
        HeapRunMark m = heap_runs[i];
        if (m.edge != RUN_HEAD) {
            i++;
            continue;
        }
        if (m.memory != RUN_GONE) {
            heap_run_remove(i);
            heap_pages_mark_gone(i, m.pages, true);
            munmap(heap_page_at(i), (size_t)m.pages << HEAP_PAGE_SHIFT);
            given += (size_t)m.pages << HEAP_PAGE_SHIFT;
            heap_run_put(i, m.pages, RUN_GONE);
        }
        i += m.pages;
    }
    return given;
}

/* The retention limit, at least HEAP_RETAIN_FLOOR. */
static void heap_set_retention(size_t bytes) {
    size_t floor = HEAP_RETAIN_FLOOR;
    heap_retain_pages = (bytes > floor ? bytes : floor) >> HEAP_PAGE_SHIFT;
}

/* After a sweep: the memory of free runs beyond the retention limit goes
 * back to the system, largest runs first (fewest calls); of the run that
 * crosses the limit only the excess at its end does, as a run of its own. */
static void heap_trim_free_runs(void) {
    for (int b = HEAP_RUN_BINS - 1; b >= 0 && heap_dirty_pages > heap_retain_pages; b--) {
        uint32_t at = heap_run_bins[b];
        while (at && heap_dirty_pages > heap_retain_pages) {
            size_t first = at - 1;
            HeapRunMark m = heap_runs[first];
            at = m.next;
            if (m.memory != RUN_DIRTY) continue;
            size_t excess = heap_dirty_pages - heap_retain_pages;
            size_t keep = m.pages > excess ? m.pages - excess : 0;
            heap_run_remove(first);
            madvise(heap_page_at(first + keep), (m.pages - keep) << HEAP_PAGE_SHIFT, MADV_DONTNEED);
            if (keep) {
                heap_run_mark(first, keep, RUN_DIRTY);
                heap_run_link(first);
            }
            heap_run_mark(first + keep, m.pages - keep, RUN_CLEAN);
            heap_run_link(first + keep);
        }
    }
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
    unsigned back = atomic_load_explicit(&heap_delta[index], memory_order_relaxed);
    if (back == HEAP_PAGE_GONE) return NULL;
    index -= back;
    HeapPage* pg = heap_page_at(index);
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

/* Bytes of heap the block takes: its size class, or its whole run. */
static uint64_t heap_footprint(const char* block) {
    HeapPage* pg = heap_page_of(block);
    if (atomic_load_explicit(&pg->kind, memory_order_relaxed) == PAGE_LARGE) return pg->pages << HEAP_PAGE_SHIFT;
    return pg->blockSize;
}

/* ---- small pages (gc_lock held) ---- */

static void heap_partial_link(HeapPage* pg) {
    HeapPage** head = &heap_partial[pg->cls];
    pg->prevFree = NULL;
    pg->nextFree = *head;
    if (*head) (*head)->prevFree = pg;
    *head = pg;
    pg->listed = 1;
}

static void heap_partial_unlink(HeapPage* pg) {
    if (pg->prevFree) pg->prevFree->nextFree = pg->nextFree;
    else heap_partial[pg->cls] = pg->nextFree;
    if (pg->nextFree) pg->nextFree->prevFree = pg->prevFree;
    pg->nextFree = pg->prevFree = NULL;
    pg->listed = 0;
}

/* Free blocks at which an unowned page is offered to allocating threads:
 * taking a page costs a look at each of its blocks, so one with only a few
 * free waits for more. */
static uint32_t heap_list_at(const HeapPage* pg) {
    uint32_t n = pg->count / HEAP_LIST_FRACTION;
    return n ? n : 1;
}

/* A page that no thread owns: on its class's list once enough of its
 * blocks are free, back to the page runs once all of them are. */
static void heap_page_settle(HeapPage* pg) {
    if (atomic_load_explicit(&pg->kind, memory_order_relaxed) != PAGE_SMALL || pg->owned) return;
    uint32_t free = atomic_load_explicit(&pg->freeCount, memory_order_relaxed);
    if (free == pg->count) {
        if (pg->listed) heap_partial_unlink(pg);
        heap_pages_give_back(heap_page_index(pg), 1, true);
    } else if (free >= heap_list_at(pg) && !pg->listed) {
        heap_partial_link(pg);
    }
}

/* A new small page of class cls, owned by the caller (taken from the
 * runs under gc_lock, set up after it: see heap_refill); its blocks come
 * back as one list in address order. */
static void* heap_small_page(int cls, HeapPage* pg, bool dirty) {
    HEAP_UNPOISON(pg, HEAP_PAGE);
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
    pg->owned = 1;
    pg->listed = 0;
    pg->nextFree = pg->prevFree = NULL;
    atomic_store_explicit(&pg->noted, 0, memory_order_relaxed);
    atomic_store_explicit(&pg->freeCount, 0, memory_order_relaxed);
    if (dirty) memset((void*)pg->states, 0, count);
    char* blocks = (char*)pg + first;
    for (uint32_t i = 0; i < count; i++) {
        char* block = blocks + (size_t)i * size;
        *(void**)block = i + 1 < count ? block + size : NULL;
        if (dirty) ((ObjectHeader*)block)->word = 0;
    }
    atomic_store_explicit(&pg->kind, PAGE_SMALL, memory_order_release);
    return blocks;
}

/* Whether any of the eight state bytes at p is GC_BLOCK_FREE (zero). */
static bool heap_has_zero_byte(const void* p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

/* The most blocks a small page holds: those of the smallest class, each
 * with its state byte. */
#define HEAP_PAGE_BLOCKS (HEAP_PAGE / (HEAP_MIN_BLOCK + 1) + 8)

/* A page of the class's list, now owned by the caller (gc_lock held): its
 * free blocks so far, their states copied to seen. Blocks freed from now on
 * (by other threads, under gc_lock) only count in freeCount. */
static uint32_t heap_take_partial(HeapPage* pg, uint8_t* seen) {
    heap_partial_unlink(pg);
    pg->owned = 1;
    memcpy(seen, (const void*)pg->states, pg->count);
    return atomic_exchange_explicit(&pg->freeCount, 0, memory_order_relaxed);
}

/* The free blocks that seen shows, as one list in address order. */
static void* heap_partial_list(HeapPage* pg, const uint8_t* seen, uint32_t free) {
    void* head = NULL;
    void** tail = &head;
    char* blocks = (char*)pg + pg->first;
    for (uint32_t i = 0; i < pg->count && free; i++) {
        if (!(i & 7) && i + 8 <= pg->count && !heap_has_zero_byte(&seen[i])) {
            i += 7; /* eight blocks in use */
            continue;
        }
        if (seen[i] != GC_BLOCK_FREE) continue;
        char* block = blocks + (size_t)i * pg->blockSize;
        *tail = block;
        tail = (void**)block;
        free--;
    }
    *tail = NULL;
    return head;
}

/* ---- allocation ---- */

/* Called with a thread's list of class cls empty: the page it owned goes to
 * whoever needs its free blocks, and the thread takes a page with free
 * blocks or a new one. Only the choice holds gc_lock: the thread builds
 * its list after, as no other thread takes blocks of a page it owns and no
 * collection runs before it parks (a new page's first touch may fault). */
static void* heap_refill(ZelkThread* t, int cls) {
    uint8_t seen[HEAP_PAGE_BLOCKS];
    gc_acquire();
    HeapPage* old = t->heapPage[cls];
    if (old) {
        old->owned = 0;
        t->heapPage[cls] = NULL;
        heap_page_settle(old);
    }
    HeapPage* pg = heap_partial[cls];
    bool fresh = !pg, dirty = false;
    uint32_t free = 0;
    if (fresh) {
        size_t index = heap_pages_take(1, &dirty);
        if (index == HEAP_NO_PAGES) {
            gc_release();
            return NULL;
        }
        pg = heap_page_at(index);
    } else {
        free = heap_take_partial(pg, seen);
    }
    t->heapPage[cls] = pg;
    gc_release();
    return fresh ? heap_small_page(cls, pg, dirty) : heap_partial_list(pg, seen, free);
}

/* A large run for len payload bytes, its block's memory zeroed; null when
 * the heap cannot grow. */
static char* heap_alloc_large(uint64_t len) {
    uint64_t bytes = HEAP_LARGE_OFFSET + sizeof(ObjectHeader) + len;
    size_t pages = (size_t)((bytes + HEAP_PAGE - 1) >> HEAP_PAGE_SHIFT);
    bool dirty;
    gc_acquire();
    size_t index = heap_pages_take(pages, &dirty);
    if (index == HEAP_NO_PAGES) {
        gc_release();
        return NULL;
    }
    HeapPage* pg = heap_page_at(index);
    HEAP_UNPOISON(pg, pages << HEAP_PAGE_SHIFT);
    for (size_t i = 1; i < pages; i++) atomic_store_explicit(&heap_delta[index + i], (unsigned)i, memory_order_relaxed);
    pg->cls = ZELK_HEAP_CLASSES;
    pg->pages = pages;
    pg->count = 1;
    pg->first = HEAP_LARGE_OFFSET;
    pg->blockSize = 0;
    pg->owned = pg->listed = 0;
    atomic_store_explicit(&pg->noted, 0, memory_order_relaxed);
    atomic_store_explicit(&pg->largeState, GC_BLOCK_FREE, memory_order_relaxed);
    char* block = (char*)pg + HEAP_LARGE_OFFSET;
    if (dirty) memset(block, 0, sizeof(ObjectHeader) + len); /* before it is published: scans skip it */
    atomic_store_explicit(&pg->kind, PAGE_LARGE, memory_order_release);
    gc_release();
    return block;
}

/* Header and state of a new object in block; state published last. */
static inline void* heap_publish(char* block, atomic_uchar* stateByte, uint64_t size, uint64_t classBits, int state) {
    ObjectHeader* h = (ObjectHeader*)block;
    h->refcount = state == GC_BLOCK_OBJECT ? 1 : 0;
    h->word = size | ZELK_HDR_OBJECT | classBits;
    atomic_store_explicit(stateByte, (unsigned char)state, memory_order_release);
    return block + sizeof(ObjectHeader);
}

/* Zeroes a payload of more than four words, in the convention of the
 * allocation entry points (see obj_alloc_slow). */
static __attribute__((noinline)) ZELK_API void heap_zero(void* payload, size_t bytes) { memset(payload, 0, bytes); }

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
        heap_zero(payload, (size + 7) & ~(uint64_t)7); /* what scans and the program read */
    }
    HeapPage* pg = heap_page_of(block);
    atomic_uchar* stateByte = &pg->states[heap_block_index(pg, (size_t)(block - (char*)pg - pg->first))];
    return heap_publish(block, stateByte, size, classBits, state);
}

/* A new object: header set, payload zeroed, state published last; null
 * when the heap cannot grow. */
static void* heap_alloc(ZelkThread* t, uint64_t len, uint64_t classBits, int state) {
    if (len > HEAP_SMALL_MAX) {
        char* block = heap_alloc_large(len);
        return block ? heap_publish(block, &heap_page_of(block)->largeState, len, classBits, state) : NULL;
    }
    int cls = heap_class_of(len);
    void* p = heap_alloc_cached(t, cls, len, classBits, state);
    if (p) return p;
    t->heapCache[cls] = heap_refill(t, cls);
    return heap_alloc_cached(t, cls, len, classBits, state);
}

/* ---- freeing ---- */

/* Remembers a page whose counts changed for heap_settle_notes; the
 * workers of a collection note pages at once. */
static ZelkSpin heap_note_lock;

static void heap_note(HeapPage* pg) {
    if (atomic_exchange_explicit(&pg->noted, 1, memory_order_relaxed)) return;
    zelk_spin_lock(&heap_note_lock);
    gc_grow_ptrs(&heap_notes, &heap_note_cap, heap_note_count + 1, "heap: sem memoria");
    heap_notes[heap_note_count++] = pg;
    zelk_spin_unlock(&heap_note_lock);
}

/* After a collection freed blocks (gc_lock held): large runs go back, pages
 * go on their class's list or back to the runs. */
static void heap_settle_notes(void) {
    for (size_t i = 0; i < heap_note_count; i++) {
        HeapPage* pg = heap_notes[i];
        atomic_store_explicit(&pg->noted, 0, memory_order_relaxed);
        if (atomic_load_explicit(&pg->kind, memory_order_relaxed) == PAGE_LARGE) {
            heap_pages_give_back(heap_page_index(pg), pg->pages, true);
            continue;
        }
        heap_page_settle(pg);
    }
    heap_note_count = 0;
}

/* Adds n freed blocks to the page's count; a page no thread owns is noted
 * for settling when the count reaches the listing mark or the whole page. */
static void heap_count_freed(HeapPage* pg, uint32_t n) {
    uint32_t before = atomic_fetch_add_explicit(&pg->freeCount, n, memory_order_relaxed);
    uint32_t after = before + n, mark = heap_list_at(pg);
    if (!pg->owned && ((before < mark && after >= mark) || after == pg->count)) heap_note(pg);
}

/* Flushes the freer's pending count. */
static void heap_freer_flush(HeapFreer* f) {
    if (f->pending) heap_count_freed(f->page, f->pending);
    f->page = NULL;
    f->pending = 0;
}

/* By the collector, with every thread stopped: the block is free at once;
 * its page is settled by heap_settle_notes. state is the block's state
 * byte. Frees in a row from one page (as a nursery made them) are counted
 * in it at once: the freer holds the count until the page changes or
 * heap_freer_flush. With ZELK_GC_NOCACHE the block stays poisoned and is
 * never reused. Under ZELK_GC_VERIFY the payload is overwritten first, so
 * that a reference the roots missed reads garbage, not the old contents. */
static void heap_free_collected_at(HeapFreer* f, char* block, atomic_uchar* state) {
    HeapPage* pg = heap_page_of(block);
    if (gc_verify_enabled()) gc_verify_fill(block + sizeof(ObjectHeader), heap_capacity(block));
    atomic_store_explicit(state, GC_BLOCK_FREE, memory_order_relaxed);
    if (state == &pg->largeState) {
        HEAP_POISON(block + sizeof(ObjectHeader), heap_capacity(block));
        if (!heap_nocache()) heap_note(pg);
        return;
    }
    HEAP_POISON(block + sizeof(void*) * 2, pg->blockSize - sizeof(void*) * 2);
    if (heap_nocache()) return;
    if (f->page != pg) {
        heap_freer_flush(f);
        f->page = pg;
    }
    f->pending++;
}

static void heap_free_collected(HeapFreer* f, char* block) { heap_free_collected_at(f, block, heap_state(block)); }

/* Takes a block out of use; the state decides who frees it (one caller). */
static bool heap_claim(char* block) {
    unsigned char s = atomic_exchange_explicit(heap_state(block), GC_BLOCK_FREE, memory_order_acq_rel);
    return s != GC_BLOCK_FREE;
}

/* By a program's call (release, explicit free): a block of a page the
 * thread owns goes onto its own list, reused by its next allocation of the
 * class; any other block is counted in its page under gc_lock, as page
 * owners change hands only under it. */
static void heap_free_explicit(ZelkThread* t, char* block) {
    HeapPage* pg = heap_page_of(block);
    bool large = atomic_load_explicit(&pg->kind, memory_order_relaxed) == PAGE_LARGE;
    if (!large && t->heapPage[pg->cls] == pg) {
        if (!heap_claim(block)) return;
        HEAP_POISON(block + sizeof(void*) * 2, pg->blockSize - sizeof(void*) * 2);
        if (heap_nocache()) return;
        *(void**)block = t->heapCache[pg->cls];
        t->heapCache[pg->cls] = block;
        return;
    }
    gc_acquire();
    if (heap_claim(block)) {
        if (large) {
            HEAP_POISON(block + sizeof(ObjectHeader), heap_capacity(block));
            if (!heap_nocache()) heap_pages_give_back(heap_page_index(pg), pg->pages, true);
        } else {
            HEAP_POISON(block + sizeof(void*) * 2, pg->blockSize - sizeof(void*) * 2);
            if (!heap_nocache()) {
                heap_count_freed(pg, 1);
                heap_settle_notes();
            }
        }
    }
    gc_release();
}

/* A leaving thread gives up its pages; the blocks on its lists count as
 * free in them (gc_lock held). */
static void heap_thread_flush_locked(ZelkThread* t) {
    for (int c = 0; c < ZELK_HEAP_CLASSES; c++) {
        HeapPage* pg = t->heapPage[c];
        if (!pg) continue;
        uint32_t listed = 0;
        for (void* b = t->heapCache[c]; b; b = *(void**)b) listed++;
        atomic_fetch_add_explicit(&pg->freeCount, listed, memory_order_relaxed);
        pg->owned = 0;
        t->heapPage[c] = NULL;
        t->heapCache[c] = NULL;
        heap_page_settle(pg);
    }
}

/* Pages of the range handed out so far. */
static size_t heap_page_count(void) { return atomic_load_explicit(&heap_top, memory_order_relaxed) >> HEAP_PAGE_SHIFT; }

/* Calls fn on every block in use (state object or unmanaged) of the runs
 * that begin in pages [firstPage, endPage). */
static void heap_each_block_in(size_t firstPage, size_t endPage, void (*fn)(char* block, void* arg), void* arg) {
    for (size_t i = firstPage; i < endPage;) {
        if (atomic_load_explicit(&heap_delta[i], memory_order_relaxed)) { /* inside a large run, or gone */
            i++;
            continue;
        }
        HeapPage* pg = heap_page_at(i);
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
            i++;
            continue;
        }
        i += heap_runs[i].edge == RUN_HEAD ? heap_runs[i].pages : 1;
    }
}

/* Calls fn on every block in use, page by page. */
static void heap_each_block(void (*fn)(char* block, void* arg), void* arg) {
    heap_each_block_in(0, heap_page_count(), fn, arg);
}
