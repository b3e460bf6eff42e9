/* Debug hooks as they behave with no debugger attached: every hook returns at
 * once. The weak, all-zero zelk_dbg_meta stands in for programs built without
 * debugging; a program's own definition replaces it. */
#include "../runtime.h"

__attribute__((weak)) uint64_t zelk_dbg_meta[6];

/* zelk_dbg_enter takes its function index in r10 and must keep the argument
 * registers of the function being entered; with no agent it only returns. */
__asm__(
    ".pushsection .text\n"
    ".globl zelk_dbg_enter\n"
    ".type zelk_dbg_enter, @function\n"
    "zelk_dbg_enter:\n"
    "    ret\n"
    ".size zelk_dbg_enter, .-zelk_dbg_enter\n"
    ".popsection\n");

ZELK_API void zelk_dbg_enter_frame(int64_t function, void* frame) {
    (void)function;
    (void)frame;
}

ZELK_API void zelk_dbg_trap(int64_t line) { (void)line; }

ZELK_API void zelk_dbg_leave(void) {}

static void zelk_dbg_exc_report(int32_t code, const char* text) {
    (void)code;
    (void)text;
}

static void zelk_dbg_reg_thread_id(int32_t threadId, const char* name) {
    (void)threadId;
    (void)name;
}
