/* Handler records: nested begin/throw/end, payloads, the chain after a
 * throw, ending a record that is not the head, per-thread chains, and the
 * roots a throw drops. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

static __attribute__((noinline)) void thrower(intptr_t value) { zelk_throw((void*)value, 0); }

static void test_nested_throw_resumes_innermost(void) {
    volatile int outerCaught = 0, innerCaught = 0;
    volatile intptr_t innerValue = 0, outerValue = 0;
    HandlerRecord* outer = zelk_exc_new();
    zelk_exc_push(outer);
    if (zelk_exc_begin(outer) == 0) {
        HandlerRecord* inner = zelk_exc_new();
        zelk_exc_push(inner);
        if (zelk_exc_begin(inner) == 0) {
            thrower(42);
        } else {
            innerCaught = 1;
            innerValue = (intptr_t)zelk_exc_payload(inner);
        }
        zelk_exc_free(inner);
        thrower(7); /* the outer record is the head again */
    } else {
        outerCaught = 1;
        outerValue = (intptr_t)zelk_exc_payload(outer);
    }
    zelk_exc_free(outer);
    CHECK(innerCaught);
    CHECK_I64(innerValue, 42);
    CHECK(outerCaught);
    CHECK_I64(outerValue, 7);
}

static void test_protected_region_without_throw(void) {
    volatile int resumed = 0;
    HandlerRecord* r = zelk_exc_new();
    zelk_exc_push(r);
    if (zelk_exc_begin(r) == 0) {
        zelk_exc_end(r);
    } else {
        resumed = 1;
    }
    zelk_exc_free(r);
    CHECK(!resumed);
    CHECK(zelk_exc_payload(NULL) == NULL);
}

/* Ending a record that is not the head changes nothing: the throw still
 * goes to the head. */
static void test_end_of_non_head_keeps_chain(void) {
    volatile int caughtBy = 0;
    HandlerRecord* a = zelk_exc_new();
    zelk_exc_push(a);
    if (zelk_exc_begin(a) == 0) {
        HandlerRecord* b = zelk_exc_new();
        zelk_exc_push(b);
        if (zelk_exc_begin(b) == 0) {
            zelk_exc_end(a);
            thrower(1);
        } else {
            caughtBy = 2;
        }
        zelk_exc_free(b);
        zelk_exc_end(a);
    } else {
        caughtBy = 1;
    }
    zelk_exc_free(a);
    CHECK_I64(caughtBy, 2);
}

/* Locals changed after begin keep their new values only when they live in
 * memory; registers come back as they were at begin. */
static void test_throw_from_deep_frames(void) {
    volatile int depth = 0;
    HandlerRecord* r = zelk_exc_new();
    zelk_exc_push(r);
    if (zelk_exc_begin(r) == 0) {
        for (depth = 0; depth < 5; depth++) {}
        thrower(99);
    }
    CHECK_I64((intptr_t)zelk_exc_payload(r), 99);
    CHECK_I64(depth, 5);
    zelk_exc_free(r);
}

static void* throw_on_other_thread(void* arg) {
    (void)arg;
    zelk_throw((void*)5, 0);
    return NULL;
}

/* The main thread has an active handler; another thread's chain is empty. */
static int mode_thread_throw(const char* arg) {
    (void)arg;
    HandlerRecord* r = zelk_exc_new();
    zelk_exc_push(r);
    if (zelk_exc_begin(r) == 0) {
        pthread_t t;
        pthread_create(&t, NULL, throw_on_other_thread, NULL);
        pthread_join(t, NULL);
    }
    return 0;
}

static void test_throw_on_thread_without_handler(void) {
    ChildResult* r = run_self("thread_throw", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 1);
    CHECK_STR(r->err, "zelk: panic: throw sem 'catch' ativo\n");
}

/* Roots pushed by the frames a throw abandons are dropped with them. */
static int mode_throw_drops_roots(const char* arg) {
    (void)arg;
    static void* slots[3];
    zelk_gc_add_root(&slots[0]);
    HandlerRecord* r = zelk_exc_new();
    zelk_exc_push(r);
    if (zelk_exc_begin(r) == 0) {
        zelk_gc_add_root(&slots[1]);
        zelk_gc_add_root(&slots[2]);
        thrower(3);
    }
    zelk_exc_free(r);
    zelk_gc_minor(); /* the trace shows the root count */
    return 0;
}

static void test_throw_drops_roots_of_abandoned_frames(void) {
    static const char* const env[] = {"ZELK_GC_TRACE=1", NULL};
    ChildResult* r = run_self("throw_drops_roots", env);
    CHECK_I64(r->status, 0);
    CHECK(strstr(r->err, "roots=1(+0 perm)") != NULL);
}

/* The tag travels with the value; a catch table takes a value by its key,
 * an object by the virtual table it points to, a null object by the key of
 * its static type. */
static void test_catch_tables(void) {
    static const uint64_t vtA[1] __attribute__((aligned(8))) = {0}, vtB[1] __attribute__((aligned(8))) = {0};
    static const char intKey[8] __attribute__((aligned(8))) = "i64", strKey[8] __attribute__((aligned(8))) = "s";
    static struct { int64_t count; uint64_t keys[2]; } takesA = {2, {(uint64_t)(uintptr_t)vtA, (uint64_t)(uintptr_t)intKey}};
    const ExcCatchTable* t = (const ExcCatchTable*)&takesA;
    const uint64_t objA[2] = {(uint64_t)(uintptr_t)vtA, 7}, objB[2] = {(uint64_t)(uintptr_t)vtB, 7};
    CHECK_I64(zelk_exc_catches(5, (uint64_t)(uintptr_t)intKey, t), 1);
    CHECK_I64(zelk_exc_catches(5, (uint64_t)(uintptr_t)strKey, t), 0);
    CHECK_I64(zelk_exc_catches((uint64_t)(uintptr_t)objA, (uint64_t)(uintptr_t)vtB + 1, t), 1);
    CHECK_I64(zelk_exc_catches((uint64_t)(uintptr_t)objB, (uint64_t)(uintptr_t)vtA + 1, t), 0);
    CHECK_I64(zelk_exc_catches(0, (uint64_t)(uintptr_t)vtA + 1, t), 1);
    CHECK_I64(zelk_exc_catches(0, (uint64_t)(uintptr_t)vtB + 1, t), 0);
    volatile uint64_t tag = 0;
    HandlerRecord* r = zelk_exc_new();
    zelk_exc_push(r);
    if (zelk_exc_begin(r) == 0) zelk_throw((void*)9, (uint64_t)(uintptr_t)strKey);
    else tag = zelk_exc_tag(r);
    CHECK_I64((int64_t)tag, (int64_t)(uintptr_t)strKey);
    CHECK_I64((intptr_t)zelk_exc_payload(r), 9);
    zelk_exc_free(r);
}

static const TestCase tests[] = {
    {"catch_tables", test_catch_tables},
    {"nested_throw_resumes_innermost", test_nested_throw_resumes_innermost},
    {"protected_region_without_throw", test_protected_region_without_throw},
    {"end_of_non_head_keeps_chain", test_end_of_non_head_keeps_chain},
    {"throw_from_deep_frames", test_throw_from_deep_frames},
    {"throw_on_thread_without_handler", test_throw_on_thread_without_handler},
    {"throw_drops_roots_of_abandoned_frames", test_throw_drops_roots_of_abandoned_frames},
};

static const ChildMode modes[] = {
    {"thread_throw", mode_thread_throw},
    {"throw_drops_roots", mode_throw_drops_roots},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
