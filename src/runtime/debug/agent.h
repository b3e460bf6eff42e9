/* State of the debug agent shared by its three parts: the link to the client
 * (link.c), the hooks and stops (hooks.c) and the command loop
 * (commands.c). Everything here is internal to the runtime's one unit. */
#ifndef ZELK_DEBUG_AGENT_H
#define ZELK_DEBUG_AGENT_H

#include "../runtime.h"

enum { DBG_UNTRIED = 0, DBG_OFF = 1, DBG_ON = 2 };
enum { DBG_LINE_MAX = 1023, DBG_TEXT_MAX = 512, DBG_MAX_BPS = 512, DBG_MAX_WPS = 64, DBG_MAX_STOPS = 64 };
enum { DBG_STEP_RUN = 0, DBG_STEP_NEXT = 1, DBG_STEP_IN = 2, DBG_STEP_OUT = 3 };
/* Local flags: by reference, parameter, data in the frame, a copy that
 * writes cannot reach, a copy whose variable's address lies below the frame
 * (its home: the word at frame - 8 - 8k for the slot k at offset -8k), and
 * a variable reached in place (by reference or through its home) at its
 * type's width rather than as a word: bool and char one byte, char<16>
 * and char<32> two and four, float<16>, float<32> and float<128> a half, a
 * float and a quadruple. Reads and writes of a copy with a home reach its
 * variable (a write also the copy); a copy without one is only read. */
enum {
    DBG_LOC_BYREF = 1,
    DBG_LOC_PARAM = 2,
    DBG_LOC_INFRAME = 4,
    DBG_LOC_COPY = 8,
    DBG_LOC_HOMED = 16,
    DBG_LOC_SIZED = 32,
};

typedef struct DebugLocalRecord {
    const char* name;
    const char* type;
    int64_t offset;
    uint64_t flags;
} DebugLocalRecord;

/* A function's scope table gives each local, by its position among the
 * locals, the first and the last source line at which it is live: from the
 * first trap after its declaration to the last one before its scope ends.
 * Parameters, `this` and captured values, there before the first trap, are
 * live from line 0. Without a table every local is live everywhere. */
typedef struct DebugFnRecord {
    const char* name;
    const char* file;
    const int64_t* scopes; /* two words per local, or null */
    uint64_t localCount;
    const DebugLocalRecord* const* locals;
    uint64_t trapCount;
    const uint64_t* traps;
} DebugFnRecord;

/* Global flags: bit 0 the storage is the data (a fixed array), and
 * DBG_LOC_SIZED the global is held at its type's width, as a local is. */
typedef struct DebugGlobalRecord {
    const char* name;
    const char* type;
    int64_t tlsIndex;
    uint64_t address;
    uint64_t flags;
} DebugGlobalRecord;

/* Field flags: DBG_LOC_SIZED the field is held at its type's width. */
typedef struct DebugFieldRecord {
    const char* name;
    const char* type;
    uint64_t offset;
    uint64_t flags;
} DebugFieldRecord;

typedef struct DebugClassRecord {
    const char* name;
    uint64_t fieldCount;
    const DebugFieldRecord* const* fields;
} DebugClassRecord;

typedef struct DebugFrameEntry {
    int64_t function;
    uint64_t frame;
    int64_t line;
} DebugFrameEntry;

/* A stopped thread: its debug stack is published here while it is stopped,
 * so requests about its frames can be checked; `arrival` orders the
 * threads that wait for their turn to serve. Guarded by dbg_stop_mu. */
typedef struct StopSlot {
    int used;
    int tid;
    uint64_t arrival;
    int condReady;
    pthread_cond_t cond;
    const DebugFrameEntry* stack;
    int64_t depth;
} StopSlot;

typedef struct BreakpointSlot {
    int64_t function;
    int64_t line;
    int log;
    char message[256];
} BreakpointSlot;

typedef struct WatchSlot {
    int active;
    int kind; /* 0 local, 1 global */
    int64_t function;
    const DebugLocalRecord* local;
    int64_t global; /* index in the global table */
    char name[64];
    uint64_t frame; /* local: the frame it was set in, 0 for any frame of the function */
    int tid;        /* the thread whose frame or thread-local copy it watches, 0 for any */
    int armed;
    uint64_t last;
    uint64_t serial; /* tells a thread's own state of this watch from an earlier one's */
} WatchSlot;

/* A watch on a local of any frame, as one thread sees it: the frame of the
 * function it follows there and the value it last read in it. */
typedef struct WatchOwn {
    uint64_t serial;
    uint64_t frame;
    uint64_t last;
} WatchOwn;

__attribute__((visibility("hidden"))) extern _Atomic int zelk_dbg_state;

/* link.c */
static void dbg_try_init(void);
static bool dbg_send(const char* line);
static int dbg_read_line(char* out);
static bool dbg_poll_lines(void);
static bool dbg_peek(uint64_t address, void* out, size_t bytes);
static size_t dbg_peek_some(uint64_t address, void* out, size_t bytes);
static bool dbg_poke(uint64_t address, const void* in, size_t bytes);
static void dbg_esc(const char* in, char* out, size_t cap, bool blanks);
static void dbg_unesc(const char* in, char* out, size_t cap);
static void dbg_disconnect(void);
static void dbg_release_output(void);

/* hooks.c */
static int dbg_tid(void);
static int dbg_host_tid(void);
static void dbg_pause_now(int met);
static void dbg_set_pause(int tid);
static void dbg_pause_done(int tid);
static void dbg_wake_all(void);
static bool dbg_frame_line(int64_t function, uint64_t frame, int64_t* line);
static void dbg_send_meta(void);

/* commands.c */
static int dbg_serve(void); /* returns the resuming step mode, or -1 when the client went */
static const DebugFnRecord* dbg_fn(int64_t index);
static const DebugLocalRecord* dbg_local_at(int64_t function, int64_t line, const char* name, size_t len);
static bool dbg_local_address(const DebugLocalRecord* l, uint64_t frame, uint64_t* address);
static bool dbg_local_word(const DebugLocalRecord* l, uint64_t frame, uint64_t* word);
static int64_t dbg_find_global(const char* name);
static uint64_t dbg_global_storage(const DebugGlobalRecord* g);

#endif
