/* The C side of extern_halves: functions of half, single, double and
 * 128-bit parameters and results, two whose arguments outnumber the
 * registers (what they received is kept for the program to read back), and
 * the bits of halves, to compare every half and C's own rounding with. */
#include <string.h>

static double received[32];
static int count;

double received_arg(int i) { return received[i]; }
int received_count(void) { return count; }

_Float16 half_mul(_Float16 a, _Float16 b) { return a * b; }
_Float16 half_third(void) { return (_Float16)1 / (_Float16)3; }
double half_widen(_Float16 a) { return a; }
float single_sum(_Float16 a, float b, double c) { return (float)a + b + (float)c; }

_Float16 half_of_bits(int bits) {
    unsigned short u = (unsigned short)bits;
    _Float16 h;
    memcpy(&h, &u, sizeof h);
    return h;
}

int bits_of_half(_Float16 h) {
    unsigned short u;
    memcpy(&u, &h, sizeof u);
    return u;
}

int bits_of_double(double d) { return bits_of_half((_Float16)d); }
double double_of_bits(int bits) { return half_of_bits(bits); }
int same_double(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

/* 14 float arguments (8 registers) and 8 integer ones (6 registers). */
_Float16 mixed(_Float16 a0, float a1, double a2, int a3, _Float16 a4, long a5, float a6, _Float16 a7, double a8,
               int a9, _Float16 a10, short a11, float a12, _Float16 a13, int a14, double a15, _Float16 a16,
               int a17, float a18, _Float16 a19, long a20, int a21) {
    const double got[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21};
    count = (int)(sizeof got / sizeof got[0]);
    memcpy(received, got, sizeof got);
    return a0 + a19;
}

/* The 8th float argument in the last vector register, the rest of them on
 * the stack, each 128-bit one at a multiple of 16 bytes. */
_Float128 mixed_quads(double a0, double a1, double a2, double a3, double a4, double a5, double a6, _Float128 q0,
                      float s0, _Float128 q1, int i0, float s1, _Float128 q2, long l0, _Float16 h0) {
    const double got[] = {a0, a1, a2, a3, a4, a5, a6, (double)q0, s0, (double)q1, i0, s1, (double)q2, l0, h0};
    count = (int)(sizeof got / sizeof got[0]);
    memcpy(received, got, sizeof got);
    return q0 + q1 + q2;
}

_Float128 quad_half(_Float128 q) { return q / 2; }
_Float128 quad_third(void) { return (_Float128)1 / 3; }
