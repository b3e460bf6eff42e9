/* Start-up of the sanitized build: GCC's AddressSanitizer also guards the
 * descriptors that UndefinedBehaviorSanitizer keeps for each of its checks
 * (hundreds of thousands in the compiler), so every sanitized process would
 * register them all and pay their redzones in time at start and exit. These
 * two functions stand in for the sanitizer's own (the executable's symbols
 * come first) and pass it only the program's own globals, read in place:
 * nothing that code can overflow loses its redzone. Compiled without
 * sanitizers, linked into every executable of a ZELK_SANITIZE build. */
#define _GNU_SOURCE 1
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

/* The sanitizer's descriptor of one global (its __asan_global). */
struct AsanGlobal {
    uintptr_t beg, size, sizeWithRedzone;
    const char* name;
    const char* moduleName;
    uintptr_t hasDynamicInit;
    void* location;
    uintptr_t odrIndicator;
};

typedef void (*Registrar)(void* globals, long n);

/* GCC names UBSan's descriptors "*.Lubsan_data<N>" and "*.Lubsan_type<N>". */
static int isCheckDescriptor(const char* name) {
    static const char prefix[] = "*.Lubsan_";
    for (size_t i = 0; i + 1 < sizeof prefix; i++)
        if (name[i] != prefix[i]) return 0;
    return 1;
}

/* Hands each run of the program's own globals to the sanitizer's function;
 * the descriptors are only read, so their pages stay shared. */
static void forOwnGlobals(Registrar real, struct AsanGlobal* globals, long n) {
    long start = 0;
    for (long i = 0; i <= n; i++) {
        if (i < n && !isCheckDescriptor(globals[i].name)) continue;
        if (i > start) real(globals + start, i - start);
        start = i + 1;
    }
}

/* The sanitizer declares both with an untyped array. */
void __asan_register_globals(void* globals, long n) {
    static Registrar real;
    if (!real) real = (Registrar)dlsym(RTLD_NEXT, "__asan_register_globals");
    forOwnGlobals(real, globals, n);
}

void __asan_unregister_globals(void* globals, long n) {
    static Registrar real;
    if (!real) real = (Registrar)dlsym(RTLD_NEXT, "__asan_unregister_globals");
    forOwnGlobals(real, globals, n);
}
