/* The runtime functions a sequential AArch64 object calls, for running it
 * under qemu without the runtime (whose exception and stack-switch code is
 * x86-64 assembly). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

void zelk_gc_scan_stacks(void) {}
void zelk_init_args(int32_t argc, char** argv) { (void)argc; (void)argv; }
void zelk_print_int(int64_t v) { printf("%lld", (long long)v); }
void zelk_print_uint(uint64_t v) { printf("%llu", (unsigned long long)v); }
void zelk_print_bool(int64_t v) { fputs(v ? "true" : "false", stdout); }
void zelk_print_char(int64_t v) { putchar((int)v); }
void zelk_print_float(double v) { printf("%g", v); }
void zelk_print_string(const char* s) { fputs(s, stdout); }
void zelk_panic(const char* m) { printf("zelk: panic: %s\n", m); exit(1); }
