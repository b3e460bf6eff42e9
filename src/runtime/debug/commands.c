/* The command loop of a stopped thread: one line in, one reply out. Every
 * request is checked before memory is touched: frames must belong to a
 * stopped thread, array reads and writes stay within the length of the
 * type, writes reach only a local's slot (or its by-reference target), a
 * global's storage or a fixed array's element, and every access goes
 * through dbg_peek/dbg_poke. */
#include "agent.h"

#include <errno.h>
#include <unistd.h>

static const DebugFnRecord* dbg_fn(int64_t index) {
    if (index < 0 || (uint64_t)index >= zelk_dbg_meta[0]) return NULL;
    return ((const DebugFnRecord* const*)(uintptr_t)zelk_dbg_meta[1])[index];
}

/* Whether the function's local k is live at the line (its scope range). */
static bool dbg_local_live(const DebugFnRecord* f, uint64_t k, int64_t line) {
    return !f->scopes || (f->scopes[2 * k] <= line && line <= f->scopes[2 * k + 1]);
}

/* The one home of the debugger's names: the local that a name means in a
 * frame of `function` whose line is `line`. Among the function's locals of
 * that name whose scope holds the line, the innermost: the one whose scope
 * begins last (of two that begin on one line, the later in the table).
 * None when no local of the name is live there. Reads, writes, array
 * reads, base addresses, the listing of a frame's locals (read, write,
 * readarr, base, scope) and log points all take their names here. The
 * answer is made from the function, the line and the scope table alone,
 * so it changes with:
 * - the line: every trap the frame reaches (a step, a continue to the next
 *   stop) gives it a new one;
 * - the frame: a request names one frame of a stopped thread, with its
 *   own function and line (the callers' lines are those of their calls);
 * - a scope's end: past the last line of a block, loop body, catch clause
 *   or match arm, the names it declared are not live, and an outer local
 *   of the same name is the one again; before its declaration a local is
 *   not live at all;
 * - a task's state: a task's frames are read only while it is stopped,
 *   at the lines of that stop; once it runs on they name nothing. */
static const DebugLocalRecord* dbg_local_at(int64_t function, int64_t line, const char* name, size_t len) {
    const DebugFnRecord* f = dbg_fn(function);
    const DebugLocalRecord* found = NULL;
    int64_t begins = 0;
    for (uint64_t k = 0; f && k < f->localCount; k++) {
        const DebugLocalRecord* l = f->locals[k];
        if (!l->name || strlen(l->name) != len || memcmp(l->name, name, len) != 0 || !dbg_local_live(f, k, line))
            continue;
        const int64_t start = f->scopes ? f->scopes[2 * k] : 0;
        if (!found || start >= begins) {
            found = l;
            begins = start;
        }
    }
    return found;
}

/* The address of the local's word: frame − offset, or the address stored
 * there for a by-reference local. */
static bool dbg_local_address(const DebugLocalRecord* l, uint64_t frame, uint64_t* address) {
    uint64_t slot = frame - (uint64_t)l->offset;
    if (!(l->flags & DBG_LOC_BYREF)) {
        *address = slot;
        return true;
    }
    return dbg_peek(slot, address, sizeof *address) && *address != 0;
}

/* How a variable reached in place holds its value: as a word, or at the
 * width of its type (SIZED): a bool or char byte, a 16- or 32-bit char, a
 * 16-, 32- or 128-bit float. The protocol's word of a float is a double's
 * bits, of a char its code. */
typedef enum {
    DBG_HELD_WORD,
    DBG_HELD_BOOL,
    DBG_HELD_U8,
    DBG_HELD_U16,
    DBG_HELD_U32,
    DBG_HELD_F16,
    DBG_HELD_F32,
    DBG_HELD_F128,
} DbgHeld;

static DbgHeld dbg_held(const char* type, uint64_t flags) {
    static const struct {
        const char* type;
        DbgHeld held;
    } forms[] = {{"bool", DBG_HELD_BOOL},       {"char", DBG_HELD_U8},        {"char<16>", DBG_HELD_U16},
                 {"char<32>", DBG_HELD_U32},    {"float<16>", DBG_HELD_F16},  {"float<32>", DBG_HELD_F32},
                 {"float<128>", DBG_HELD_F128}};
    for (size_t i = 0; (flags & DBG_LOC_SIZED) && type && i < sizeof forms / sizeof forms[0]; i++)
        if (strcmp(type, forms[i].type) == 0) return forms[i].held;
    return DBG_HELD_WORD;
}

static uint64_t dbg_double_bits(double d) {
    uint64_t word;
    memcpy(&word, &d, sizeof word);
    return word;
}

static double dbg_bits_double(uint64_t word) {
    double d;
    memcpy(&d, &word, sizeof d);
    return d;
}

/* The variable of that type and flags at address as the protocol's word. */
static bool dbg_held_get(const char* type, uint64_t flags, uint64_t address, uint64_t* word) {
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        _Float16 f16;
        float f32;
        __float128 f128;
        uint64_t w;
    } v;
    switch (dbg_held(type, flags)) {
    case DBG_HELD_BOOL:
    case DBG_HELD_U8: return dbg_peek(address, &v.u8, 1) && (*word = v.u8, true);
    case DBG_HELD_U16: return dbg_peek(address, &v.u16, 2) && (*word = v.u16, true);
    case DBG_HELD_U32: return dbg_peek(address, &v.u32, 4) && (*word = v.u32, true);
    case DBG_HELD_F16: return dbg_peek(address, &v.f16, 2) && (*word = dbg_double_bits((double)v.f16), true);
    case DBG_HELD_F32: return dbg_peek(address, &v.f32, 4) && (*word = dbg_double_bits((double)v.f32), true);
    case DBG_HELD_F128: return dbg_peek(address, &v.f128, 16) && (*word = dbg_double_bits((double)v.f128), true);
    case DBG_HELD_WORD: return dbg_peek(address, word, sizeof *word);
    }
    return false;
}

/* The protocol's word into the variable at address, as it holds it. */
static bool dbg_held_put(const char* type, uint64_t flags, uint64_t address, uint64_t word) {
    const double d = dbg_bits_double(word);
    switch (dbg_held(type, flags)) {
    case DBG_HELD_BOOL: {
        uint8_t byte = word != 0;
        return dbg_poke(address, &byte, 1);
    }
    case DBG_HELD_U8: {
        uint8_t byte = (uint8_t)word;
        return dbg_poke(address, &byte, 1);
    }
    case DBG_HELD_U16: {
        uint16_t unit = (uint16_t)word;
        return dbg_poke(address, &unit, 2);
    }
    case DBG_HELD_U32: {
        uint32_t unit = (uint32_t)word;
        return dbg_poke(address, &unit, 4);
    }
    case DBG_HELD_F16: {
        _Float16 h = (_Float16)d;
        return dbg_poke(address, &h, 2);
    }
    case DBG_HELD_F32: {
        float f = (float)d;
        return dbg_poke(address, &f, 4);
    }
    case DBG_HELD_F128: {
        __float128 q = d;
        return dbg_poke(address, &q, 16);
    }
    case DBG_HELD_WORD: return dbg_poke(address, &word, sizeof word);
    }
    return false;
}

static bool dbg_var_get(const DebugLocalRecord* l, uint64_t address, uint64_t* word) {
    return dbg_held_get(l->type, l->flags, address, word);
}

static bool dbg_var_put(const DebugLocalRecord* l, uint64_t address, uint64_t word) {
    return dbg_held_put(l->type, l->flags, address, word);
}

static bool dbg_local_home(const DebugLocalRecord* l, uint64_t frame, uint64_t* home);

/* A local's value as the protocol's word: its by-reference target, its
 * variable when its home is recorded (what the program holds now, also
 * while a callee writes it by reference), else its slot. */
static bool dbg_local_word(const DebugLocalRecord* l, uint64_t frame, uint64_t* word) {
    uint64_t address, home;
    if (!dbg_local_address(l, frame, &address)) return false;
    if (l->flags & DBG_LOC_BYREF) return dbg_var_get(l, address, word);
    if ((l->flags & DBG_LOC_HOMED) && dbg_local_home(l, frame, &home)) return dbg_var_get(l, home, word);
    return dbg_peek(address, word, sizeof *word);
}

static int64_t dbg_find_global(const char* name) {
    for (uint64_t j = 0; j < zelk_dbg_meta[2]; j++)
        if (strcmp(dbg_global((int64_t)j)->name, name) == 0) return (int64_t)j;
    return -1;
}

/* The element count of a fixed array from its type text ("int[3]",
 * "float[2][5]"), or -1 for any other type. */
static int64_t dbg_array_length(const char* type) {
    const char* p = type ? strchr(type, '[') : NULL;
    if (!p) return -1;
    int64_t total = 1;
    while (*p == '[') {
        char* end;
        errno = 0;
        long long n = strtoll(p + 1, &end, 10);
        if (end == p + 1 || *end != ']' || errno || n < 0 || (n > 0 && total > INT64_MAX / n)) return -1;
        total *= n;
        p = end + 1;
    }
    return *p ? -1 : total;
}

/* Writes reach only scalar variables: a word written over a string, list,
 * object, enum cell or array would be taken for a reference and followed.
 * Numbers carry their width ("int<32>"). */
static bool dbg_scalar_type(const char* type) {
    static const char* const scalars[] = {"int", "uint", "float", "char", "bool"};
    for (size_t i = 0; type && i < sizeof scalars / sizeof scalars[0]; i++) {
        size_t n = strlen(scalars[i]);
        if (strncmp(type, scalars[i], n) != 0) continue;
        const char* rest = type + n;
        if (*rest == '\0') return true;
        if (i > 3 || *rest != '<' || rest[1] < '0' || rest[1] > '9') return false;
        rest++;
        while (*rest >= '0' && *rest <= '9') rest++;
        return strcmp(rest, ">") == 0;
    }
    return false;
}

/* Writes reach an element of a fixed array when the element is a scalar
 * held in its word: an integer or a character of at most 64 bits, a bool,
 * a float of at most 64 bits (held as a double). */
static bool dbg_word_element(const char* type) {
    const char* dims = type ? strchr(type, '[') : NULL;
    char element[64];
    if (!dims || (size_t)(dims - type) >= sizeof element || dbg_array_length(type) < 0) return false;
    memcpy(element, type, (size_t)(dims - type));
    element[dims - type] = '\0';
    const char* width = strchr(element, '<');
    return dbg_scalar_type(element) && (!width || strtol(width + 1, NULL, 10) <= 64);
}

/* ---- argument parsing ----------------------------------------------------------- */

typedef struct Args {
    char* word[6];
    int count;
} Args;

/* Splits at single blanks into at most six words. */
static void dbg_split(char* text, Args* a) {
    a->count = 0;
    char* p = text;
    while (*p && a->count < 6) {
        a->word[a->count++] = p;
        char* blank = strchr(p, ' ');
        if (!blank) break;
        *blank = '\0';
        p = blank + 1;
    }
}

static bool dbg_num(const char* s, int base, int64_t* out) {
    if (!s || !*s || *s == '-' || *s == '+' || *s == ' ') return false;
    char* end;
    errno = 0;
    unsigned long long v = strtoull(s, &end, base);
    if (*end || errno) return false;
    *out = (int64_t)v;
    return true;
}

/* A signed decimal, as "loc" lines print frame offsets. */
static bool dbg_signed(const char* s, int64_t* out) {
    if (!s || !(*s == '-' || (*s >= '0' && *s <= '9'))) return false;
    char* end;
    errno = 0;
    long long v = strtoll(s, &end, 10);
    if (end == s || *end || errno) return false;
    *out = v;
    return true;
}

static void dbg_reply(const char* line) { dbg_send(line); }

static void dbg_reply_word(uint64_t word) {
    char line[32];
    snprintf(line, sizeof line, "rvar %llx", (unsigned long long)word);
    dbg_send(line);
}

/* ---- locals and globals ------------------------------------------------------------ */

/* fn frame name [...]: 1 with the local found, 0 for "rvar none", -1 when
 * the request does not hold (unreadable, or a frame no stopped thread has). */
static int dbg_local_of(const Args* a, int64_t* function, uint64_t* frame, const DebugLocalRecord** l) {
    int64_t fr;
    if (a->count < 4 || !dbg_num(a->word[1], 10, function) || !dbg_num(a->word[2], 16, &fr)) return -1;
    *frame = (uint64_t)fr;
    int64_t line = 0;
    if (!dbg_frame_line(*function, *frame, &line)) return -1;
    *l = dbg_local_at(*function, line, a->word[3], strlen(a->word[3]));
    return *l ? 1 : 0;
}

/* The start of a local's data: the slot for data held in the frame, else
 * the word in it. */
static bool dbg_local_base(const DebugLocalRecord* l, uint64_t frame, uint64_t* base) {
    uint64_t address;
    if (!dbg_local_address(l, frame, &address)) return false;
    if (l->flags & DBG_LOC_INFRAME) {
        *base = address;
        return true;
    }
    return dbg_peek(address, base, sizeof *base);
}

/* The address of a copy's variable, which its function records below the
 * frame. */
static bool dbg_local_home(const DebugLocalRecord* l, uint64_t frame, uint64_t* home) {
    if (l->offset > 0 || l->offset % 8 != 0) return false;
    const uint64_t k = (uint64_t)(-l->offset) / 8;
    return dbg_peek(frame - 8 - 8 * k, home, sizeof *home) && *home != 0;
}

/* The word into a scalar local: its slot, its by-reference target, or a
 * copy's variable and then the copy, with what the variable holds now. Any
 * other copy is refused: writing it would change nothing. */
static bool dbg_write_local(const DebugLocalRecord* l, uint64_t frame, uint64_t word) {
    uint64_t address, home;
    if ((l->flags & (DBG_LOC_COPY | DBG_LOC_INFRAME)) || !dbg_scalar_type(l->type) ||
        !dbg_local_address(l, frame, &address))
        return false;
    if (!(l->flags & DBG_LOC_HOMED)) return dbg_var_put(l, address, word);
    return dbg_local_home(l, frame, &home) && dbg_var_put(l, home, word) && dbg_var_get(l, home, &word) &&
           dbg_poke(address, &word, sizeof word);
}

static void dbg_cmd_local(const char* verb, Args* a) {
    int64_t function;
    uint64_t frame, address, word;
    const DebugLocalRecord* l = NULL;
    char fail[32];
    snprintf(fail, sizeof fail, "fail %s", verb);
    bool isRead = strcmp(verb, "read") == 0, isArr = strcmp(verb, "readarr") == 0;
    bool isWrite = strcmp(verb, "write") == 0, isWriteArr = strcmp(verb, "writearr") == 0;
    int need = isWriteArr ? 6 : isArr || isWrite ? 5 : 4;
    if (a->count != need) return dbg_reply(fail);
    int found = dbg_local_of(a, &function, &frame, &l);
    if (found < 0) return dbg_reply(fail);
    int64_t extra = 0, value = 0;
    if (need >= 5 && !dbg_num(a->word[4], isWrite ? 16 : 10, &extra)) return dbg_reply(fail);
    if (isWriteArr && !dbg_num(a->word[5], 16, &value)) return dbg_reply(fail);
    if (!found) return dbg_reply(isWrite || isWriteArr ? fail : "rvar none");
    if (isWrite) return dbg_reply(dbg_write_local(l, frame, (uint64_t)extra) ? "ok" : fail);
    if (isWriteArr)
        return dbg_reply(dbg_word_element(l->type) && extra < dbg_array_length(l->type) &&
                                 dbg_local_base(l, frame, &address) &&
                                 dbg_poke(address + 8 * (uint64_t)extra, &value, sizeof value)
                             ? "ok"
                             : fail);
    if (isRead) {
        if (!dbg_local_word(l, frame, &word)) return dbg_reply(fail);
        return dbg_reply_word(word);
    }
    if (!dbg_local_base(l, frame, &address)) return dbg_reply(fail);
    if (!isArr) return dbg_reply_word(address);
    int64_t length = dbg_array_length(l->type);
    if (extra < 0 || extra >= length || !dbg_peek(address + 8 * (uint64_t)extra, &word, sizeof word))
        return dbg_reply(fail);
    dbg_reply_word(word);
}

/* The last blank-separated number of args, cut off it. */
static bool dbg_last_num(char* args, int base, int64_t* out) {
    char* blank = args ? strrchr(args, ' ') : NULL;
    if (!blank || !dbg_num(blank + 1, base, out)) return false;
    *blank = '\0';
    return true;
}

static void dbg_cmd_global(const char* verb, char* args) {
    bool isArr = strcmp(verb, "readgblarr") == 0, isWrite = strcmp(verb, "writegbl") == 0;
    bool isWriteArr = strcmp(verb, "writegblarr") == 0;
    char fail[32];
    snprintf(fail, sizeof fail, "fail %s", verb);
    int64_t extra = 0, value = 0;
    if (isWriteArr && !dbg_last_num(args, 16, &value)) return dbg_reply(fail);
    if ((isArr || isWrite || isWriteArr) && !dbg_last_num(args, isWrite ? 16 : 10, &extra)) return dbg_reply(fail);
    int64_t j = args ? dbg_find_global(args) : -1;
    if (j < 0) return dbg_reply(isWrite || isWriteArr ? fail : "rvar none");
    const DebugGlobalRecord* g = dbg_global(j);
    uint64_t storage = dbg_global_storage(g), word;
    if (!storage) return dbg_reply(isWrite || isWriteArr ? fail : "rvar none");
    if (isWrite)
        return dbg_reply(!(g->flags & 1) && dbg_scalar_type(g->type) &&
                                 dbg_held_put(g->type, g->flags, storage, (uint64_t)extra)
                             ? "ok"
                             : fail);
    if (strcmp(verb, "readgbl") == 0) {
        if (!dbg_held_get(g->type, g->flags, storage, &word)) return dbg_reply("rvar none");
        return dbg_reply_word(word);
    }
    uint64_t base = storage;
    if (!(g->flags & 1) && !dbg_peek(storage, &base, sizeof base))
        return dbg_reply(isArr || isWriteArr ? fail : "rvar none");
    if (isWriteArr)
        return dbg_reply(dbg_word_element(g->type) && extra < dbg_array_length(g->type) &&
                                 dbg_poke(base + 8 * (uint64_t)extra, &value, sizeof value)
                             ? "ok"
                             : fail);
    if (!isArr) return dbg_reply_word(base);
    if (extra < 0 || extra >= dbg_array_length(g->type) || !dbg_peek(base + 8 * (uint64_t)extra, &word, sizeof word))
        return dbg_reply(fail);
    dbg_reply_word(word);
}

static void dbg_cmd_readstr(Args* a) {
    int64_t address;
    if (a->count != 2 || !dbg_num(a->word[1], 16, &address)) return dbg_reply("fail readstr");
    if (address == 0) return dbg_reply("rstr ");
    char raw[DBG_TEXT_MAX], text[DBG_TEXT_MAX], line[DBG_TEXT_MAX + 8];
    size_t got = 0;
    /* Small pieces, so that text ending just before an unmapped page reads. */
    while (got < sizeof raw - 1) {
        size_t want = sizeof raw - 1 - got < 64 ? sizeof raw - 1 - got : 64;
        size_t n = dbg_peek_some((uint64_t)address + got, raw + got, want);
        if (n == 0) {
            while (want > 1 && n == 0) n = dbg_peek_some((uint64_t)address + got, raw + got, want /= 2);
            if (n == 0) break;
        }
        if (memchr(raw + got, '\0', n)) {
            got += n;
            break;
        }
        got += n;
    }
    if (got == 0) return dbg_reply("fail readstr");
    raw[got] = '\0';
    dbg_esc(raw, text, sizeof text, false);
    snprintf(line, sizeof line, "rstr %s", text);
    dbg_reply(line);
}

static void dbg_cmd_mem(Args* a) {
    int64_t address, count;
    if (a->count != 3 || !dbg_num(a->word[1], 16, &address) || !dbg_num(a->word[2], 10, &count))
        return dbg_reply("fail mem");
    if (count > 256) count = 256;
    uint64_t words[256];
    size_t got = dbg_peek_some((uint64_t)address, words, (size_t)count * 8) / 8;
    if (got == 0 && count > 0) return dbg_reply("fail mem");
    char line[6 + 256 * 17 + 1];
    size_t o = (size_t)snprintf(line, sizeof line, "memok");
    for (size_t i = 0; i < got; i++) o += (size_t)snprintf(line + o, sizeof line - o, " %llx", (unsigned long long)words[i]);
    dbg_reply(line);
}

/* scope fn frame: the positions in the function's table of the locals the
 * frame sees at its line, one for each name (the one dbg_local_at gives),
 * in table order. */
static const DebugFnRecord* dbg_sort_fn; /* the comparison's function: the loop thread's alone */

static int dbg_by_name_and_start(const void* pa, const void* pb) {
    const uint64_t a = *(const uint64_t*)pa, b = *(const uint64_t*)pb;
    const DebugFnRecord* f = dbg_sort_fn;
    int byName = strcmp(f->locals[a]->name, f->locals[b]->name);
    if (byName) return byName;
    const int64_t sa = f->scopes ? f->scopes[2 * a] : 0, sb = f->scopes ? f->scopes[2 * b] : 0;
    if (sa != sb) return sa < sb ? -1 : 1;
    return a < b ? -1 : a > b;
}

static void dbg_cmd_scope(Args* a) {
    int64_t function, fr, line = 0;
    if (a->count != 3 || !dbg_num(a->word[1], 10, &function) || !dbg_num(a->word[2], 16, &fr) ||
        !dbg_frame_line(function, (uint64_t)fr, &line))
        return dbg_reply("fail scope");
    const DebugFnRecord* f = dbg_fn(function);
    const uint64_t n = f->localCount;
    uint64_t* live = malloc((n + 1) * sizeof *live);
    bool* seen = calloc(n + 1, sizeof *seen);
    char* out = malloc(6 + 21 * (n + 1));
    if (!live || !seen || !out) {
        free(live);
        free(seen);
        free(out);
        return dbg_reply("fail scope");
    }
    uint64_t count = 0;
    for (uint64_t k = 0; k < n; k++)
        if (f->locals[k]->name && dbg_local_live(f, k, line)) live[count++] = k;
    dbg_sort_fn = f;
    qsort(live, count, sizeof *live, dbg_by_name_and_start);
    for (uint64_t i = 0; i < count; i++)
        if (i + 1 == count || strcmp(f->locals[live[i]]->name, f->locals[live[i + 1]]->name) != 0) seen[live[i]] = true;
    size_t o = (size_t)sprintf(out, "scope");
    for (uint64_t k = 0; k < n; k++)
        if (seen[k]) o += (size_t)sprintf(out + o, " %llu", (unsigned long long)k);
    dbg_reply(out);
    free(live);
    free(seen);
    free(out);
}

/* ---- breakpoints and watches ----------------------------------------------------------- */

static void dbg_bp_reindex(void) {
    memset(dbg_bp_index, 0xff, sizeof dbg_bp_index);
    for (int i = 0; i < dbg_bp_count; i++) {
        uint32_t h = dbg_bp_hash(dbg_bps[i].function, dbg_bps[i].line);
        while (dbg_bp_index[h] >= 0) h = (h + 1) & (DBG_BP_HASH - 1);
        dbg_bp_index[h] = (int16_t)i;
    }
}

static void dbg_bp_count_fn(int64_t function, int delta) {
    if (dbg_bp_per_fn && function >= 0 && function < dbg_fn_count) atomic_fetch_add(&dbg_bp_per_fn[function], delta);
}

/* bpx fn line on [message]: the message is everything after the fourth
 * blank of the line, in the escapes of the protocol's texts, so that it can
 * hold line ends without ending the line. */
static void dbg_cmd_bpx(const char* text) {
    char head[DBG_LINE_MAX + 1];
    const char* message = text;
    for (int blanks = 0; blanks < 4 && message; blanks++) {
        message = strchr(message, ' ');
        if (message) message++;
    }
    size_t headLen = message ? (size_t)(message - 1 - text) : strlen(text);
    memcpy(head, text, headLen);
    head[headLen] = '\0';
    Args words;
    Args* a = &words;
    dbg_split(head, a);
    int64_t function, line, on;
    if (a->count != 4 || !dbg_signed(a->word[1], &function) || !dbg_signed(a->word[2], &line) ||
        !dbg_num(a->word[3], 10, &on))
        return dbg_reply("fail bpx");
    if (!message || on != 1) message = "";
    pthread_rwlock_wrlock(&dbg_bp_lock);
    int i = dbg_bp_find(function, line);
    if (on == 1) {
        if (i < 0 && dbg_bp_count < DBG_MAX_BPS) {
            i = dbg_bp_count++;
            dbg_bps[i].function = function;
            dbg_bps[i].line = line;
            dbg_bp_reindex();
            dbg_bp_count_fn(function, 1);
        }
        if (i >= 0) {
            dbg_bps[i].log = *message != '\0';
            dbg_unesc(message, dbg_bps[i].message, sizeof dbg_bps[i].message);
        }
    } else if (on == 0 && i >= 0) {
        dbg_bps[i] = dbg_bps[--dbg_bp_count];
        dbg_bp_reindex();
        dbg_bp_count_fn(function, -1);
    }
    pthread_rwlock_unlock(&dbg_bp_lock);
    dbg_reply("ok");
}

static void dbg_wp_relist(void) {
    int n = 0;
    for (int k = 0; k < DBG_MAX_WPS; k++)
        if (dbg_wps[k].active) dbg_wp_list[n++] = k;
    atomic_store(&dbg_wp_active, n);
    if (n > 0) atomic_fetch_or(&dbg_busy, DBG_BUSY_WATCH);
    else atomic_fetch_and(&dbg_busy, ~DBG_BUSY_WATCH);
}

/* Counts the watches set, under dbg_wp_mu. */
static uint64_t dbg_wp_serial;

/* wploc fn offset on / wpg name on */
static void dbg_cmd_watch(bool local, Args* a) {
    const char* fail = local ? "fail wploc" : "fail wpg";
    int64_t function = 0, offset = 0, on;
    if (a->count != (local ? 4 : 3) || !dbg_num(a->word[a->count - 1], 10, &on) || on > 1) return dbg_reply(fail);
    if (local && (!dbg_num(a->word[1], 10, &function) || !dbg_signed(a->word[2], &offset))) return dbg_reply(fail);
    const DebugLocalRecord* target = NULL;
    int64_t global = -1;
    if (local) {
        const DebugFnRecord* f = dbg_fn(function);
        for (uint64_t k = 0; f && k < f->localCount && !target; k++)
            if (f->locals[k]->offset == offset) target = f->locals[k];
    } else {
        if (strlen(a->word[1]) > 255) return dbg_reply(fail);
        global = dbg_find_global(a->word[1]);
    }
    /* Armed with the value it has now: the first write after this counts.
     * A local's watch keeps to the frame it was set in, the innermost one
     * of its function on this thread, when there is one; else each thread
     * arms it in its own frame of the function. */
    uint64_t frame = 0, address = 0, value = 0;
    for (int64_t k = dbg_depth; local && target && k-- > 0 && !frame;)
        if (dbg_stack[k].function == function) frame = dbg_stack[k].frame;
    bool armed = false;
    if (local && frame) {
        armed = dbg_local_word(target, frame, &value);
    } else if (!local && global >= 0) {
        address = dbg_global_storage(dbg_global(global));
        armed = address && dbg_peek(address, &value, sizeof value);
    }
    int slot = -1;
    pthread_mutex_lock(&dbg_wp_mu);
    for (int k = 0; k < DBG_MAX_WPS && slot < 0; k++) {
        WatchSlot* w = &dbg_wps[k];
        if (on == 1 && !w->active && (local ? target != NULL : global >= 0)) {
            /* A frame, and a thread-local global's copy, are the serving
             * thread's; a local of any frame is followed in every thread. */
            int owner = (local ? frame != 0 : dbg_global(global)->tlsIndex >= 0) ? dbg_tid() : 0;
            *w = (WatchSlot){1, local ? 0 : 1, function, target, global, {0}, frame, owner, armed, value,
                             ++dbg_wp_serial};
            if (!local) snprintf(w->name, sizeof w->name, "%s", a->word[1]);
            slot = k;
        } else if (on == 0 && w->active && w->kind == (local ? 0 : 1) &&
                   (local ? w->function == function && w->local->offset == offset : w->global == global)) {
            w->active = 0;
            slot = k;
        }
    }
    if (slot >= 0) dbg_wp_relist();
    pthread_mutex_unlock(&dbg_wp_mu);
    if (slot < 0) return dbg_reply(fail);
    char line[32];
    snprintf(line, sizeof line, "ok %d", slot);
    dbg_reply(line);
}

/* The ids of the unfinished tasks that run on task stacks of their own
 * (running, stopped, waiting or ready to go on), each once, into a fresh
 * array the caller frees; a task not started yet has no stack and no id.
 * The contexts are read under the collector's lock, which keeps the list
 * whole. */
static int* dbg_task_ids(int* count) {
    int cap = 64, n = 0;
    int* ids = malloc((size_t)cap * sizeof *ids);
    gc_acquire();
    for (ZelkThread* c = zelk_thread_list(); c && ids; c = c->next) {
        if (!c->fiber || !__atomic_load_n(&c->task, __ATOMIC_ACQUIRE)) continue;
        if (n == cap) {
            int* grown = realloc(ids, (size_t)(cap *= 2) * sizeof *ids);
            if (!grown) break;
            ids = grown;
        }
        ids[n++] = dbg_task_id(c);
    }
    gc_release();
    *count = ids ? n : 0;
    return ids;
}

/* The registered threads, then every unfinished task that runs on a stack
 * of its own, named "task.<n>". */
static void dbg_cmd_threads(void) {
    char line[128], name[64];
    int taskCount = 0;
    int* tasks = dbg_task_ids(&taskCount);
    pthread_mutex_lock(&dbg_thread_mu);
    snprintf(line, sizeof line, "threads %d", dbg_thread_count + taskCount);
    dbg_send(line);
    for (int i = 0; i < dbg_thread_count; i++) {
        dbg_esc(dbg_threads[i].name, name, sizeof name, true);
        snprintf(line, sizeof line, "thread %d %s", dbg_threads[i].tid, name);
        dbg_send(line);
    }
    pthread_mutex_unlock(&dbg_thread_mu);
    for (int i = 0; i < taskCount; i++) {
        snprintf(line, sizeof line, "thread %d task.%d", tasks[i], tasks[i] - ZELK_TASK_DEBUG_IDS);
        dbg_send(line);
    }
    free(tasks);
    dbg_send("threadsend");
}

/* A copy of the frames of `tid` when it does not run program code: a
 * stopped thread's (published in its stop slot), those of a thread or task
 * that waits in a parked call (published while it waits), a task's that
 * waits switched out, or a thread's while it hosts a task on a task stack
 * (each set aside with its debug state). A thread is known by its tid, a
 * task by its id. NULL with depth 0 for one that runs, or none of that id. */
static DebugFrameEntry* dbg_frames_of(int64_t tid, int64_t* depth) {
    DebugFrameEntry* copy = NULL;
    *depth = 0;
    pthread_mutex_lock(&dbg_stop_mu);
    for (int i = 0; i < DBG_MAX_STOPS && !copy; i++) {
        const StopSlot* s = &dbg_stops[i];
        if (!s->used || s->tid != tid || !s->stack || s->depth <= 0) continue;
        if ((copy = malloc((size_t)s->depth * sizeof *copy))) {
            memcpy(copy, s->stack, (size_t)s->depth * sizeof *copy);
            *depth = s->depth;
        }
    }
    pthread_mutex_unlock(&dbg_stop_mu);
    if (copy) return copy;
    gc_acquire();
    for (ZelkThread* c = zelk_thread_list(); c; c = c->next) {
        const int64_t id = c->fiber ? __atomic_load_n(&c->debugId, __ATOMIC_ACQUIRE) : c->tid;
        if (id != tid) continue;
        pthread_mutex_lock(&dbg_ctx_mu);
        const DbgContext* d = c->debugState;
        const DebugFrameEntry* stack = c->debugWaitStack;
        int64_t n = c->debugWaitDepth;
        if (n <= 0 && d && !d->live) {
            stack = d->stack;
            n = d->depth;
        }
        if (n > 0 && (copy = malloc((size_t)n * sizeof *copy))) {
            memcpy(copy, stack, (size_t)n * sizeof *copy);
            *depth = n;
        }
        pthread_mutex_unlock(&dbg_ctx_mu);
        break;
    }
    gc_release();
    return copy;
}

/* stack tid: "stack <n>" and the frame lines of a stop report, outermost
 * first; none for a thread or task that runs. */
static void dbg_cmd_stack(Args* a) {
    int64_t tid, depth = 0;
    if (a->count != 2 || !dbg_num(a->word[1], 10, &tid)) return dbg_reply("fail stack");
    DebugFrameEntry* frames = dbg_frames_of(tid, &depth);
    char line[96];
    snprintf(line, sizeof line, "stack %lld", (long long)depth);
    dbg_send(line);
    for (int64_t i = 0; i < depth; i++) {
        snprintf(line, sizeof line, "frame %llu %llu %llx", (unsigned long long)frames[i].function,
                 (unsigned long long)frames[i].line, (unsigned long long)frames[i].frame);
        dbg_send(line);
    }
    free(frames);
}

/* ---- the loop ----------------------------------------------------------------------- */

/* next/stepin/stepout with an optional thread id: true when the step
 * applies to this thread. */
static bool dbg_step_target(Args* a, int me) {
    if (a->count == 1) return true;
    int64_t tid;
    if (a->count != 2 || !dbg_num(a->word[1], 10, &tid)) {
        dbg_reply("fail step");
        return false;
    }
    if (tid == me || tid < 2) return true;
    dbg_reply("fail thread");
    return false;
}

static int dbg_serve(void) {
    char line[DBG_LINE_MAX + 1];
    int me = dbg_tid();
    char original[DBG_LINE_MAX + 1];
    for (;;) {
        int got = dbg_read_line(line);
        if (got < 0) return -1;
        if (got == 0) {
            dbg_reply("fail long");
            continue;
        }
        memcpy(original, line, sizeof line);
        Args a;
        dbg_split(line, &a);
        const char* verb = a.count ? a.word[0] : "";
        int64_t tid;
        /* With or without a thread id only this thread runs on: a thread
         * that waits for the loop reports its own stop before it runs. */
        if (strcmp(verb, "continue") == 0) {
            dbg_step_mode = DBG_STEP_RUN;
            return DBG_STEP_RUN;
        }
        /* As "continue", but a step that this stop interrupted (a
         * breakpoint whose condition fails, the client's own pause) goes on
         * as it was. */
        if (strcmp(verb, "resume") == 0 && a.count == 1) return dbg_step_mode;
        if (strcmp(verb, "next") == 0 || strcmp(verb, "stepin") == 0 || strcmp(verb, "stepout") == 0) {
            if (!dbg_step_target(&a, me)) continue;
            if (verb[0] == 'n') {
                dbg_step_mode = DBG_STEP_NEXT;
                dbg_step_line = dbg_depth > 0 ? dbg_stack[dbg_depth - 1].line : 0;
            } else {
                dbg_step_mode = verb[4] == 'i' ? DBG_STEP_IN : DBG_STEP_OUT;
            }
            dbg_step_depth = dbg_depth;
            return dbg_step_mode;
        }
        if (strcmp(verb, "pause") == 0) {
            /* "pause 0" asks whichever thread comes first: one is stopped. */
            if (a.count == 1) continue;
            if (a.count != 2 || !dbg_num(a.word[1], 10, &tid) || tid > INT32_MAX) dbg_reply("fail pause");
            else if (tid != me && tid != 0) dbg_set_pause((int)tid);
        } else if (strcmp(verb, "quit") == 0 && a.count == 1) {
            _exit(0);
        } else if (strcmp(verb, "threads") == 0 && a.count == 1) {
            dbg_cmd_threads();
        } else if (strcmp(verb, "stack") == 0) {
            dbg_cmd_stack(&a);
        } else if (strcmp(verb, "bpx") == 0) {
            dbg_cmd_bpx(original);
        } else if (strcmp(verb, "wploc") == 0 || strcmp(verb, "wpg") == 0) {
            dbg_cmd_watch(verb[2] == 'l', &a);
        } else if (strcmp(verb, "read") == 0 || strcmp(verb, "readarr") == 0 || strcmp(verb, "base") == 0 ||
                   strcmp(verb, "write") == 0 || strcmp(verb, "writearr") == 0) {
            dbg_cmd_local(verb, &a);
        } else if (strcmp(verb, "readgbl") == 0 || strcmp(verb, "readgblarr") == 0 || strcmp(verb, "basegbl") == 0 ||
                   strcmp(verb, "writegbl") == 0 || strcmp(verb, "writegblarr") == 0) {
            /* The global's name is the rest of the line. */
            char* args = a.count > 1 ? a.word[1] : NULL;
            for (int k = 2; k < a.count; k++) a.word[k][-1] = ' ';
            dbg_cmd_global(verb, args);
        } else if (strcmp(verb, "scope") == 0) {
            dbg_cmd_scope(&a);
        } else if (strcmp(verb, "readstr") == 0) {
            dbg_cmd_readstr(&a);
        } else if (strcmp(verb, "mem") == 0) {
            dbg_cmd_mem(&a);
        } else {
            dbg_reply("fail unknown");
        }
    }
}
