/* fib: C twin of fib.zelk, the naive doubly recursive Fibonacci. */
#include <stdio.h>

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    long long sum = 0;
    for (int n = 30; n <= 38; n++) sum += fib(n);
    printf("fib sum %lld\n", sum);
    return 0;
}
