/* The C interface of the ZE-LK runtime library: every function that generated
 * code calls by name, with the records whose layout generated code relies on.
 * Every function carries ZELK_API, the Win64 convention of generated code on
 * every x86-64 host; inside the runtime C calls C as usual. */
#ifndef ZELK_RUNTIME_API_H
#define ZELK_RUNTIME_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) && !defined(_WIN32)
#define ZELK_API __attribute__((ms_abi))
#else
#define ZELK_API
#endif

#if defined(__cplusplus)
#define ZELK_NORETURN [[noreturn]]
extern "C" {
#else
#define ZELK_NORETURN _Noreturn
#endif

/* ---- The contract with the collector -------------------------------------
 *
 * Collected blocks. Strings from the runtime, class instances
 * (zelk_shared_alloc_typed), and every block generated code makes that
 * nobody frees for sure (option, result and enum cells, closures and their
 * environments, task environments, struct copies, boxes, tuples) are
 * collected: allocate them with zelk_gc_alloc (class index 0: every word is
 * scanned; otherwise the class descriptor's bitmap says which words are
 * references). Such a block lives while it is reachable; zelk_w64_free may
 * free one early. The C heap (zelk_w64_malloc and friends) is for blocks the
 * program frees itself; those are scanned whole as roots until freed. List
 * and map records are C-heap records the runtime manages.
 *
 * References. A word that holds the address of a collected block, or any
 * address inside one, keeps the block alive when the collector finds it in
 * a root, a register or stack slot, a scanned block or another live block.
 * Nothing else does once generated main has called zelk_init_args (its
 * first call); before that, while no root is registered, a block whose
 * reference count is not 0 is kept too.
 *
 * Barrier. After storing a reference into a collected block that may be
 * old, generated code runs the inline test on that block's header (bit 32
 * set and bit 36 clear) and then calls zelk_write_barrier(stored-to
 * address, value), which finds the block from any address inside it; it
 * may call that without the test. A copy of many words is followed by
 * zelk_write_barrier_range(first address, bytes); zelk_write_barrier_slow
 * (block) stands for a store anywhere in the block. Large old blocks are
 * remembered by the 512-byte cards stored into: they never get bit 36, so
 * every store into one reaches the call, and a minor collection reads only
 * those cards. A store through zelk_list_data into a list's slots
 * must be followed by zelk_write_barrier(slot address, value): minor
 * collections read list buffers only where they changed.
 *
 * Safepoints. A collection runs only while every other thread is parked:
 * blocked in a runtime wait, in a function of a native library (called
 * through zelk_c_call), or at a safepoint. Every runtime call that
 * allocates is a safepoint: a thread that enters one while a collection is
 * requested waits there, its registers spilled to its stack, until the
 * collection ends. A thread that neither blocks nor allocates within a
 * bounded time of its own running makes the collection skip (one that
 * waits for a processor is waited for); code that loops long without
 * allocating should therefore call a runtime allocation or wait now and
 * then. Values live across a runtime call must be in callee-saved registers
 * or stack slots (as the Win64 convention already requires).
 */

/* ---- Records shared with generated code ---------------------------------- */

/* The 16 bytes before every collected object's payload. */
typedef struct ObjectHeader {
    int64_t refcount;
    uint64_t word; /* bits 0-31 size, 32 old, 33 mark, 34 collector's use, 36 remembered,
                      37-46 class, 56 leaf, 63 set; objects are at most 0xFFFFFFFF bytes */
} ObjectHeader;

#define ZELK_HDR_SIZE_MASK 0xFFFFFFFFull
#define ZELK_HDR_OLD (1ull << 32)
#define ZELK_HDR_MARK (1ull << 33)
#define ZELK_HDR_REMEMBERED (1ull << 36)
#define ZELK_HDR_CLASS_SHIFT 37
#define ZELK_HDR_CLASS_MASK 0x3FFull
/* The payload holds no references (strings): the collector never reads it. */
#define ZELK_HDR_LEAF (1ull << 56)
#define ZELK_HDR_OBJECT (1ull << 63)

typedef struct ClassDescriptor {
    int32_t size;
    int32_t bitmapBytes;
    const uint8_t* bitmap;
} ClassDescriptor;

typedef struct ArenaChunk {
    struct ArenaChunk* next;
    uint64_t used;
    uint64_t cap;
    unsigned char data[];
} ArenaChunk;

/* Generated code reads len and buf in place (len first) and stores into
 * the elements below len; everything else goes through the runtime. */
typedef struct ListRecord {
    int64_t len;
    int64_t cap;
    int64_t* buf;
    int32_t lock; /* held by changes once tasks run */
    int32_t unused;
    struct ListRetired* retired; /* buffers replaced while tasks ran, freed with the list */
} ListRecord;

typedef struct MapRecord {
    int64_t count;
    int64_t cap;
    int64_t* slots;  /* key, value, key, value, ... */
    uint8_t* tags;   /* per slot: 0 empty, 1 deleted, 0x80 | hash bits used */
    int64_t deleted; /* slots deleted since the arrays were made */
    int32_t keyKind; /* 1: string keys */
    int32_t lock;    /* held by every operation once tasks run */
} MapRecord;

/* Words 0-4: resume address, stack pointer, frame pointer, previous record,
 * thrown value; the rest holds the callee-saved registers of the resume
 * point, the thread's root count and the thrown value's tag. */
#define ZELK_HANDLER_WORDS 38
typedef struct HandlerRecord {
    uint64_t w[ZELK_HANDLER_WORDS];
} HandlerRecord;

/* ---- Failures, checks, exceptions, start-up (core) ----------------------- */

ZELK_API void zelk_bounds_check(int64_t index, int64_t length);
ZELK_API int64_t zelk_list_check(int64_t index, ListRecord* list);
ZELK_API void zelk_overflow_check(int64_t value, int64_t min, int64_t max);
/* Bits of the `shape` of zelk_int_overflow and zelk_shift_overflow above
 * the type's width. */
#define ZELK_OVF_UNSIGNED_TYPE 0x10000
#define ZELK_OVF_UNSIGNED_VALUE 0x20000
ZELK_NORETURN ZELK_API void zelk_int_overflow(int64_t low, int64_t high, int64_t shape);
ZELK_NORETURN ZELK_API void zelk_shift_overflow(int64_t value, int64_t count, int64_t shape);
ZELK_NORETURN ZELK_API void zelk_float_int_overflow(double value, int64_t shape);
ZELK_NORETURN ZELK_API void zelk_wide_overflow(const uint64_t* words, int64_t count, int64_t shift, int64_t shape);
ZELK_API void zelk_float_overflow_check(const double* value);
ZELK_NORETURN ZELK_API void zelk_divide_by_zero(void);
ZELK_NORETURN ZELK_API void zelk_match_fail(void);
ZELK_NORETURN ZELK_API void zelk_panic(const char* message);
/* The end of a function with a result reached without a return. */
ZELK_NORETURN ZELK_API void zelk_missing_return(const char* function, int64_t line);
ZELK_API void zelk_assert(int64_t condition, const char* message);

ZELK_API HandlerRecord* zelk_exc_new(void);
ZELK_API void zelk_exc_free(HandlerRecord* rec);
ZELK_API void zelk_exc_push(HandlerRecord* rec);
ZELK_API int32_t zelk_exc_begin(HandlerRecord* rec) __attribute__((returns_twice));
ZELK_API void zelk_exc_end(HandlerRecord* rec);
ZELK_API void* zelk_exc_payload(HandlerRecord* rec);
ZELK_NORETURN ZELK_API void zelk_exc_restore(HandlerRecord* rec);
/* Which thrown values a catch clause takes, as the compiler lists them: the
 * keys of their types (8-byte aligned addresses), a class by its virtual
 * table. A throw tags its value with its type's key, or an object with the
 * key of its static type plus 1: such a value, when not null, is looked up
 * by the virtual table it points to. */
typedef struct ExcCatchTable {
    int64_t count;
    uint64_t keys[];
} ExcCatchTable;
ZELK_API uint64_t zelk_exc_tag(HandlerRecord* rec);
ZELK_API int64_t zelk_exc_catches(uint64_t value, uint64_t tag, const ExcCatchTable* table);
ZELK_NORETURN ZELK_API void zelk_throw(void* value, uint64_t tag);

ZELK_API long zelk_crash_handler(void* context);
ZELK_API void* zelk_install_crash_handler(void);
ZELK_API void zelk_crash_handler_init(void);
ZELK_API void zelk_primitives_init(void);
ZELK_API void zelk_init_args(int32_t argc, char** argv);
ZELK_API int64_t zelk_runtime_abi_version(void);
ZELK_API int64_t* zelk_box_i64(int64_t value);
ZELK_API int64_t zelk_unbox_i64(int64_t* box);
ZELK_API void* zelk_struct_copy(const void* source, uint64_t size);
ZELK_API void* zelk_struct_copy_deep(const void* source, const int64_t* shape);
ZELK_API void zelk_structs_own(void* words, int64_t count, const int64_t* shape);

/* Win64-convention entries for the C library functions that generated code
 * calls by name. Blocks from these allocators are scanned by the collector
 * until zelk_w64_free releases them; zelk_w64_free also frees a collected
 * block at once. */
ZELK_API void* zelk_w64_malloc(uint64_t size);
ZELK_API void* zelk_w64_calloc(uint64_t count, uint64_t size);
ZELK_API void* zelk_w64_realloc(void* block, uint64_t size);
ZELK_API void zelk_w64_free(void* block);
ZELK_API double zelk_w64_fmin(double a, double b);
ZELK_API double zelk_w64_fmax(double a, double b);
/* A `float<128>` crossing a C call from x64 code, which holds it as a
 * double: widened exactly into the 16 bytes at quad, or rounded to
 * nearest from them. */
ZELK_API void zelk_quad_of_double(double d, void* quad);
ZELK_API double zelk_double_of_quad(const void* quad);

/* ---- Thread-local block and handle table (concurrency) ------------------- */

/* containers holds count pairs (word index, kind): the words of the block
 * that each thread's block starts with a new empty list (kind 1) or map
 * (kind 2 + its key kind) in. */
ZELK_API void zelk_tls_setup(int32_t bytes, const int32_t* containers, int32_t count);
ZELK_API void zelk_tls_setup_structs(const int64_t* entries, int32_t count);
ZELK_API int64_t* zelk_tls_block(void);
ZELK_API void zelk_track_semaphore(void* handle);
ZELK_API void zelk_track_event(void* handle);
ZELK_API void zelk_track_barrier(void* handle);
ZELK_API void zelk_untrack_semaphore(void* handle);
ZELK_API void zelk_untrack_event(void* handle);
ZELK_API void zelk_untrack_barrier(void* handle);
ZELK_API void zelk_handle_atexit(void);

/* ---- Tasks, regions, locks, channels, synchronisation (concurrency) ------ */

/* A task body: called as fn(env, &result) on a worker or a waiting thread. */
typedef void(ZELK_API* ZelkTaskFn)(void* env, int64_t* result);
/* A cooperative task body, called with its two argument words. */
typedef void(ZELK_API* ZelkCoopFn)(int64_t first, int64_t second);

/* The handle of a spawned task: a collected block, valid while the program
 * holds it (or the task is queued or running). */
typedef struct TaskRecord {
    ZelkTaskFn fn;
    void* env;      /* released with zelk_w64_free once the body returns */
    int64_t result; /* the word the body writes; 0 at start */
    struct TaskRecord* next;
    void* region;   /* the region open on the spawning thread, or null */
    int32_t taken;
    int32_t done;
    int32_t cancelled;
    void* lockObject; /* whose lock the body holds while it runs, or null */
    void* waiters;    /* the contexts blocked waiting for it (the runtime's own records) */
    void* runner;     /* the context that runs it, null while queued and once done */
} TaskRecord;

typedef struct ChannelRecord ChannelRecord;

ZELK_API TaskRecord* zelk_spawn_task_ex(ZelkTaskFn fn, void* env);
/* A task whose body runs holding the lock of `object` (an async method
 * called on an actor). */
ZELK_API TaskRecord* zelk_spawn_task_locked(ZelkTaskFn fn, void* env, void* object);
ZELK_API int64_t zelk_wait_task(TaskRecord* task);
/* How a task body hands over its value: stores the word into the result
 * word it was given and passes the record's barrier, before anything can
 * park (freeing the body's locals may). */
ZELK_API void zelk_task_set_result(int64_t* result, int64_t value);
ZELK_API void zelk_cancel_task(TaskRecord* task);
ZELK_API int64_t zelk_task_iscancelled(void);
ZELK_API int64_t zelk_worker_count(void);
ZELK_API void zelk_join_tasks(void);
ZELK_API int64_t zelk_region_begin(void);
ZELK_API void zelk_region_join(void);
ZELK_API void zelk_lock_begin(void* object);
ZELK_API void zelk_lock_end(void* object);
/* Generated code's in-frame handler records: the address of the calling
 * thread's chain head (0 when no record is linked), and the mark a try takes
 * of the thread's root and lock stacks (two words), which the handler
 * restores: roots registered and objects locked since then are dropped. */
ZELK_API void** zelk_exc_head(void);
ZELK_API void zelk_unwind_mark(int64_t* mark);
ZELK_API void zelk_unwind_to(const int64_t* mark);
ZELK_API ChannelRecord* zelk_channel_new(int64_t cap);
ZELK_API void zelk_channel_send(ChannelRecord* channel, int64_t word);
ZELK_API int64_t zelk_channel_receive(ChannelRecord* channel);
ZELK_API void* zelk_mutex_new(void);
ZELK_API void zelk_mutex_lock(void* mutex);
ZELK_API void zelk_mutex_unlock(void* mutex);
ZELK_API void zelk_mutex_destroy(void* mutex);
ZELK_API void* zelk_condvar_new(void);
ZELK_API int32_t zelk_condvar_wait(void* condvar, void* mutex);
ZELK_API void zelk_condvar_signal(void* condvar);
ZELK_API void zelk_condvar_broadcast(void* condvar);
ZELK_API void zelk_condvar_destroy(void* condvar);
ZELK_API void* zelk_semaphore_new(int64_t initial);
ZELK_API void zelk_semaphore_wait(void* semaphore);
ZELK_API void zelk_semaphore_signal(void* semaphore);
ZELK_API void zelk_semaphore_destroy(void* semaphore);
ZELK_API void* zelk_event_new(void);
ZELK_API void zelk_event_wait(void* event);
ZELK_API void zelk_event_set(void* event);
ZELK_API void zelk_event_reset(void* event);
ZELK_API void zelk_event_destroy(void* event);
ZELK_API void* zelk_barrier_new(int64_t participants);
ZELK_API void zelk_barrier_wait(void* barrier);
ZELK_API void zelk_barrier_destroy(void* barrier);
ZELK_API int64_t zelk_atomic_load_i64(int64_t* p);
ZELK_API void zelk_atomic_store_i64(int64_t* p, int64_t value);
ZELK_API int64_t zelk_atomic_add_i64(int64_t* p, int64_t n);
ZELK_API int64_t zelk_atomic_sub_i64(int64_t* p, int64_t n);
ZELK_API int64_t zelk_atomic_cas_i64(int64_t* p, int64_t expected, int64_t desired);
/* Places wider than a word: a read, a store, and a compare-and-swap of
 * their bytes (concurrency/atomic.c). */
ZELK_API void zelk_atomic_load_bytes(const void* place, void* seen, int64_t bytes);
ZELK_API void zelk_atomic_store_bytes(void* place, const void* value, int64_t bytes);
ZELK_API int64_t zelk_atomic_cas_bytes(void* place, void* seen, const void* next, int64_t bytes);
ZELK_API void* zelk_coop_spawn(ZelkCoopFn fn, int64_t first, int64_t second);
ZELK_API int32_t zelk_coop_run(void);
ZELK_API int32_t zelk_async_yield(void);

/* ---- Debug hooks (debug) ------------------------------------------------- */

extern uint64_t zelk_dbg_meta[6];
ZELK_API void zelk_dbg_enter(void); /* function index in r10 */
ZELK_API void zelk_dbg_enter_frame(int64_t function, void* frame);
ZELK_API void zelk_dbg_trap(int64_t line);
ZELK_API void zelk_dbg_leave(void);

/* ---- Objects and allocators (alloc) -------------------------------------- */

ZELK_API void* zelk_shared_alloc(uint64_t len);
/* A zeroed collected block (reference count 0) for cells, closures,
 * environments, copies, boxes and tuples; see the contract above. */
ZELK_API void* zelk_gc_alloc(uint64_t len, uint32_t classIndex);
ZELK_API void* zelk_shared_alloc_typed(uint64_t len, uint32_t classIndex);
ZELK_API char* zelk_str_alloc(uint64_t len);
ZELK_API void* zelk_shared_retain(void* obj);
ZELK_API int64_t zelk_shared_release(void* obj);
ZELK_API void zelk_str_free(char* s);
ZELK_API void zelk_gc_free_managed(void* obj);
ZELK_API int64_t zelk_gc_is_managed(const void* p);
ZELK_API void* zelk_tc_alloc(uint64_t len);
ZELK_API void zelk_tc_free(void* obj, uint64_t size);
ZELK_API int32_t zelk_set_class_desc(int32_t size, int32_t bitmapBytes, const uint8_t* bitmap);
ZELK_API void* zelk_arena_alloc(ArenaChunk** slot, uint64_t len);
ZELK_API void zelk_arena_free_all(ArenaChunk* first);
ZELK_API void zelk_arena_reset(ArenaChunk** slot);
ZELK_API void* zelk_pool_alloc(uint64_t len);
ZELK_API void zelk_pool_free(void* block, uint64_t size);

/* ---- Collector (gc) ------------------------------------------------------ */

ZELK_API void zelk_gc_init(void);
/* Objects are registered young when allocated. zelk_gc_unregister takes one
 * out of the collector's hands (kept, never scanned or freed); register and
 * register_old put it back. A block that is not the collector's is refused
 * with a failure line. */
ZELK_API void zelk_gc_register(void* obj);
ZELK_API void zelk_gc_register_old(void* obj);
ZELK_API void zelk_gc_unregister(void* obj);
ZELK_API void zelk_write_barrier(void* target, void* value);
ZELK_API void zelk_write_barrier_slow(void* obj);
ZELK_API void zelk_write_barrier_range(void* at, int64_t bytes);
/* Safepoint polls of code that loops without calling the runtime: while a
 * collection waits for threads to park, zelk_gc_poll is not 0, and
 * zelk_safepoint parks the calling thread until the collection has ended. */
extern int32_t zelk_gc_poll;
ZELK_API void zelk_safepoint(void);
/* Functions of native libraries are called through zelk_c_call, in the
 * host's C convention: the arguments in place as for the function itself,
 * the function's address in r11 and the number of its argument words on
 * the stack in r10. The thread counts as parked while the function runs,
 * so a long call stops no collection; the words the function received and
 * the caller's callee-saved registers stay where the collector reads them.
 * Not callable from C. */
void zelk_c_call(void);
ZELK_API void zelk_gc_rem_add(void* obj);
ZELK_API void zelk_gc_cards_clear(void);
ZELK_API void zelk_gc_cards_scan(void);
ZELK_API int32_t zelk_gc_step(int32_t budget);
ZELK_API void zelk_gc_push_stack(void* low, void* high);
ZELK_API int64_t zelk_gc_minor(void);
ZELK_API int64_t zelk_gc_sweep(void);
ZELK_API int64_t zelk_gc_major(void);
ZELK_API int64_t zelk_gc(void);
ZELK_API int64_t zelk_gc_pressure(void);
ZELK_API void zelk_gc_add_root(void* addr);
ZELK_API void zelk_gc_remove_root(void* addr);
ZELK_API void zelk_gc_add_roots_batch(void** addrs, int32_t n);
ZELK_API void zelk_gc_remove_roots_batch(void** addrs, int32_t n);
/* A frame's collector slots: zelk_gc_register_slots pushes the addresses
 * base + offsets[i] on the calling thread's root stack, zelk_gc_pop_roots
 * takes the last n off (to none at least). Generated code does both in line
 * while it can: through the thread-local zelk_thread_self (the thread's
 * record, null before its first runtime call that needs one) it stores the
 * addresses after the entries in use of the record's root array and adds
 * their number to the count, as long as the capacity allows; otherwise it
 * calls zelk_gc_register_slots, which makes the record or grows the array.
 * The record's layout for this (roots, count, capacity) is fixed in
 * runtime.h. With ZELK_GC_CONSERVATIVE=0 the slots are all the collector
 * reads of a frame that registers any: they list every word of it that may
 * hold a reference while something can collect (the arguments a call is
 * being given included); the stack below the lowest slot registered (the
 * runtime's own frames, frames that registered none) is scanned. */
ZELK_API void zelk_gc_register_slots(const int64_t* offsets, void* base, int32_t n);
ZELK_API void zelk_gc_unregister_slots(const int64_t* offsets, void* base, int32_t n);
ZELK_API void zelk_gc_pop_roots(int32_t n);
/* Code without slot tables (the LLVM back end's) keeps references in
 * registers and frame slots that only the scan of the machine stacks finds:
 * its main calls this before anything else, and the stacks are scanned even
 * with ZELK_GC_CONSERVATIVE=0. */
ZELK_API void zelk_gc_scan_stacks(void);
ZELK_API int64_t zelk_gc_stats_collections(void);
ZELK_API int64_t zelk_gc_stats_freed(void);
ZELK_API int64_t zelk_gc_stats_max_pause(void);
ZELK_API int64_t zelk_gc_stats_last_freed(void);
ZELK_API int64_t zelk_gc_stats_total_pause(void); /* nanoseconds in all collections */
ZELK_API int64_t zelk_gc_stats_contexts_passed(void); /* parked contexts minor collections did not scan */
ZELK_API void zelk_gc_cleanup(void);
ZELK_API void zelk_gc_cleanup_rem(void);

/* ---- Lists, maps, tuples (collections) ----------------------------------- */

ZELK_API ListRecord* zelk_list_new(void);
ZELK_API ListRecord* zelk_list_with_cap(int64_t n);
ZELK_API void zelk_list_free(ListRecord* list);
ZELK_API int64_t zelk_list_add_i(ListRecord* list, int64_t word);
ZELK_API int64_t zelk_list_add_f(ListRecord* list, double value);
ZELK_API int64_t zelk_list_len(ListRecord* list);
ZELK_API void* zelk_list_data(ListRecord* list);
ZELK_API ListRecord* zelk_list_slice(ListRecord* list, int64_t start, int64_t count, int64_t elemSize);
ZELK_API void zelk_list_grow(ListRecord* list);
ZELK_API MapRecord* zelk_map_new(int32_t keyKind);
ZELK_API void zelk_map_free(MapRecord* map);
ZELK_API void zelk_map_put(MapRecord* map, int64_t key, int64_t value);
ZELK_API int64_t zelk_map_get(MapRecord* map, int64_t key);
ZELK_API int64_t zelk_map_contains(MapRecord* map, int64_t key);
ZELK_API int64_t zelk_map_remove(MapRecord* map, int64_t key);
ZELK_API void zelk_map_clear(MapRecord* map);
ZELK_API int64_t zelk_map_len(MapRecord* map);
ZELK_API void zelk_map_grow(MapRecord* map);
ZELK_API int64_t* zelk_tuple_new(int64_t n);
ZELK_API int64_t* zelk_tuple_clone(const int64_t* source, int64_t n);

/* ---- Strings and printing (strings) -------------------------------------- */

ZELK_API int64_t zelk_str_len(const char* s);
ZELK_API int64_t zelk_str_eq(const char* a, const char* b);
ZELK_API int64_t zelk_str_cmp(const char* a, const char* b);
ZELK_API int64_t zelk_str_index_of(const char* s, const char* pattern);
ZELK_API int64_t zelk_str_last_index_of(const char* s, const char* pattern);
ZELK_API int64_t zelk_str_contains(const char* s, const char* pattern);
ZELK_API int64_t zelk_str_starts(const char* s, const char* prefix);
ZELK_API int64_t zelk_str_ends(const char* s, const char* suffix);
ZELK_API int64_t zelk_str_char_index(const char* s, int64_t i);
ZELK_API int64_t zelk_str_ord(const char* s);
ZELK_API int64_t zelk_str_ord_at(const char* s, int64_t i);
ZELK_API int64_t zelk_parse_int(const char* s);
ZELK_API double zelk_parse_f64(const char* s);
ZELK_API int64_t zelk_is_numeric(const char* s);
ZELK_API char* zelk_str_concat(const char* a, const char* b);
ZELK_API void* zelk_strbuf_add(void* buf, const char* s);
ZELK_API char* zelk_strbuf_end(void* buf);
ZELK_API char* zelk_str_sub(const char* s, int64_t start, int64_t len);
ZELK_API char* zelk_str_char_at(const char* s, int64_t i);
ZELK_API char* zelk_str_chr(int64_t byte);
ZELK_API char* zelk_str_up(const char* s);
ZELK_API char* zelk_str_down(const char* s);
ZELK_API char* zelk_str_trim(const char* s);
ZELK_API char* zelk_str_pad_left(const char* s, int64_t n, const char* fill);
ZELK_API char* zelk_str_pad_right(const char* s, int64_t n, const char* fill);
ZELK_API char* zelk_str_replace(const char* s, const char* from, const char* to);
ZELK_API char* zelk_str_format(const char* fmt, const char* arg);
ZELK_API char* zelk_str_format_int(const char* fmt, int64_t value);
ZELK_API char* zelk_str_format_float(const char* fmt, double value);
ZELK_API char* zelk_str_from_int(int64_t value);
ZELK_API char* zelk_str_from_uint(uint64_t value);
ZELK_API char* zelk_str_from_wide(const uint64_t* words, int64_t count, int64_t is_signed);
ZELK_API char* zelk_str_from_float(double value);
ZELK_API char* zelk_str_from_bool(int64_t value);
ZELK_API char* zelk_str_from_char(int64_t value);
ZELK_API char* zelk_join(ListRecord* list, const char* sep);
ZELK_API ListRecord* zelk_split(const char* s, const char* sep);
ZELK_API char* zelk_gas_str(const char* s);
ZELK_API void zelk_print_int(int64_t value);
ZELK_API void zelk_print_uint(uint64_t value);
ZELK_API void zelk_print_float(double value);
ZELK_API void zelk_print_bool(int64_t value);
ZELK_API void zelk_print_char(int64_t value);
ZELK_API void zelk_print_string(const char* s);

/* ---- Files, environment, time, mathematics, JSON text (core) ------------- */

ZELK_API int64_t zelk_write_file(const char* path, const char* text);
ZELK_API int64_t zelk_append_file(const char* path, const char* text);
ZELK_API int64_t zelk_write_lines(const char* path, ListRecord* lines);
ZELK_API char* zelk_read_file(const char* path);
ZELK_API ListRecord* zelk_read_lines(const char* path);
ZELK_API char* zelk_read_line(void);
ZELK_API int64_t zelk_file_exists(const char* path);
ZELK_API int64_t zelk_remove_file(const char* path);
ZELK_API int64_t zelk_mkdir(const char* path);
ZELK_API ListRecord* zelk_list_dir(const char* dir);
ZELK_API char* zelk_stat(const char* path);
ZELK_API char* zelk_env_var(const char* name);
ZELK_API int64_t zelk_set_env(const char* name, const char* value);
ZELK_API ListRecord* zelk_args(void);
ZELK_API int64_t zelk_sleep_ms(int32_t ms);
ZELK_NORETURN ZELK_API void zelk_exit_prog(int32_t status);
ZELK_NORETURN ZELK_API void zelk_abort(void);
ZELK_API int64_t zelk_now(void);
ZELK_API int64_t zelk_now_ms(void);
ZELK_API int64_t zelk_now_us(void);
ZELK_API int64_t zelk_clock_ns(void);
ZELK_API char* zelk_format_date(int64_t time, const char* format);
ZELK_API int64_t zelk_parse_date(const char* text, const char* format);
ZELK_API double zelk_sin(double x);
ZELK_API double zelk_cos(double x);
ZELK_API double zelk_tan(double x);
ZELK_API double zelk_asin(double x);
ZELK_API double zelk_acos(double x);
ZELK_API double zelk_atan(double x);
ZELK_API double zelk_log(double x);
ZELK_API double zelk_log2(double x);
ZELK_API double zelk_exp(double x);
ZELK_API double zelk_exp2(double x);
ZELK_API double zelk_sqrt(double x);
ZELK_API double zelk_floor(double x);
ZELK_API double zelk_ceil(double x);
ZELK_API double zelk_trunc(double x);
ZELK_API double zelk_round(double x);
ZELK_API double zelk_atan2(double y, double x);
ZELK_API double zelk_pow(double base, double exponent);
ZELK_API double zelk_fmod(double a, double b);
ZELK_API double zelk_abs_f64(double x);
ZELK_API int64_t zelk_abs_i64(int64_t x);
ZELK_API int64_t zelk_min_i64(int64_t a, int64_t b);
ZELK_API int64_t zelk_max_i64(int64_t a, int64_t b);
ZELK_API double zelk_pi(void);
ZELK_API double zelk_e(void);
ZELK_API double zelk_random(void);
ZELK_API int64_t zelk_random_int(int64_t lo, int64_t hi);
ZELK_API char* zelk_json_parse(const char* text);
ZELK_API char* zelk_json_stringify(const char* text);
ZELK_API char* zelk_json_get(const char* json, const char* key);
ZELK_API char* zelk_json_set(const char* json, const char* key, const char* value);

/* ---- Images, sockets, raw memory (img, net, mem) ------------------------ */

ZELK_API ListRecord* zelk_img_grayscale(ListRecord* pixels);
ZELK_API ListRecord* zelk_img_flip_h(ListRecord* pixels, int64_t w, int64_t h);
ZELK_API ListRecord* zelk_img_resize(ListRecord* pixels, int64_t w, int64_t h, int64_t nw, int64_t nh);
ZELK_API ListRecord* zelk_img_blur(ListRecord* pixels, int64_t w, int64_t h, int64_t radius);
ZELK_API int64_t zelk_img_ppm_save(const char* path, ListRecord* pixels, int64_t w, int64_t h);
ZELK_API int64_t zelk_img_png_save(const char* path, ListRecord* pixels, int64_t w, int64_t h);
ZELK_API ListRecord* zelk_img_ppm_load(const char* path);

ZELK_API int64_t zelk_socket(int32_t family, int32_t type, int32_t protocol);
ZELK_API int64_t zelk_connect(int64_t socket, const char* host, int64_t port);
ZELK_API int64_t zelk_bind(int64_t socket, int64_t port);
ZELK_API int64_t zelk_listen(int64_t socket, int32_t backlog);
ZELK_API int64_t zelk_accept(int64_t socket);
ZELK_API int64_t zelk_send(int64_t socket, const char* text);
ZELK_API char* zelk_recv(int64_t socket, int64_t size);
ZELK_API int64_t zelk_close_socket(int64_t socket);

ZELK_API void* zelk_mem_alloc(int64_t size);
ZELK_API void zelk_mem_free(void* p);
ZELK_API void zelk_mem_copy(void* dst, const void* src, int64_t len);
ZELK_API void zelk_mem_copy_off(void* dst, int64_t dstOffset, const void* src, int64_t srcOffset,
                                int64_t len);
ZELK_API void zelk_mem_fill(void* p, int64_t byte, int64_t len);
ZELK_API void zelk_mem_zero(void* p, int64_t len);
ZELK_API void zelk_mem_poke_i32(void* p, int64_t offset, int64_t value);
ZELK_API int64_t zelk_mem_peek_i32(const void* p, int64_t offset);
ZELK_API void zelk_mem_poke_u32(void* p, int64_t offset, int64_t value);
ZELK_API int64_t zelk_mem_peek_u32(const void* p, int64_t offset);
ZELK_API void zelk_mem_poke_i64(void* p, int64_t offset, int64_t value);
ZELK_API int64_t zelk_mem_peek_i64(const void* p, int64_t offset);
ZELK_API void zelk_mem_poke_ptr(void* p, int64_t offset, void* value);
ZELK_API void* zelk_mem_peek_ptr(const void* p, int64_t offset);
ZELK_API void zelk_mem_poke_f32(void* p, int64_t offset, double value);
ZELK_API double zelk_mem_peek_f32(const void* p, int64_t offset);
ZELK_API void zelk_mem_poke_f64(void* p, int64_t offset, double value);
ZELK_API double zelk_mem_peek_f64(const void* p, int64_t offset);

#if defined(__cplusplus)
}
#endif

#endif
