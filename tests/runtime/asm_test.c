/* C side of the Win64-convention harness (asm_harness.S): canaries across
 * runtime calls, registers restored by a throw, and collected pointers held
 * only in callee-saved registers across collections. */
#define _GNU_SOURCE 1
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

/* Checks what assembly routines leave in the shared buffers asm_results and asm_copy_dst. A test
   calls its routine first, then reads the slots back as pointers, integers or the bits of doubles.
   The register test works through a child process: run_self names the mode register_temps, the
   mode function checks the pointers and returns a status, and the parent checks that status and
   the error output. */
int64_t asm_preserved_across_calls(void);
int64_t asm_throw_restores(void);
void asm_temps_in_registers(void);
extern int64_t asm_results[8];
extern char asm_copy_dst[16];

static double as_double(int64_t bits) {
    double d;
    /* The slot holds the bits of a double, so they are copied; a cast would convert the integer's
       value instead. */
    memcpy(&d, &bits, sizeof d);
    return d;
}

static void test_canaries_survive_runtime_calls(void) {
    CHECK_I64(asm_preserved_across_calls(), 0);
    CHECK_STR((const char*)(uintptr_t)asm_results[0], "v=2.5");
    CHECK(fabs(as_double(asm_results[1]) - atan2(1.0, 1.0)) < 1e-15);
    ListRecord* slice = (ListRecord*)(uintptr_t)asm_results[2];
    CHECK_I64(slice->len, 2);
    CHECK_I64(slice->buf[0], 20);
    CHECK_I64(slice->buf[1], 30);
    CHECK_I64(asm_results[4], 55);
    CHECK_F64(as_double(asm_results[5]), 1024.0);
    /* The expected bytes start with zeros, where a string comparison would stop at once. */
    CHECK(memcmp(asm_copy_dst, "\0\0bcdef\0", 8) == 0);
    zelk_list_free(slice);
    zelk_list_free((ListRecord*)(uintptr_t)asm_results[3]);
}

static void test_throw_restores_registers(void) { CHECK_I64(asm_throw_restores(), 0); }

static void* anchor;

static int mode_register_temps(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    asm_temps_in_registers();
    const char* a = (const char*)(uintptr_t)asm_results[6];
    const char* b = (const char*)(uintptr_t)asm_results[7];
    /* The managed checks come first, so strcmp reads the strings only when the collector
       recognises both pointers. */
    int ok = zelk_gc_is_managed(a) && zelk_gc_is_managed(b) && strcmp(a, "in r12") == 0 &&
             strcmp(b, "in rsi") == 0;
    return ok ? 0 : 2;
}

static void test_register_temporaries_are_roots(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("register_temps", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static const TestCase tests[] = {
    {"canaries_survive_runtime_calls", test_canaries_survive_runtime_calls},
    {"throw_restores_registers", test_throw_restores_registers},
    {"register_temporaries_are_roots", test_register_temporaries_are_roots},
};

static const ChildMode modes[] = {{"register_temps", mode_register_temps}};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
