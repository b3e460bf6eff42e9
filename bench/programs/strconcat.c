/* A 30 KB string concatenated with one character 30,000 times: C twin of
 * strconcat.zelk. Each concatenation mallocs the new string, copies the
 * old one and the character into it, and frees it once measured. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    char* big = calloc(1, 30001);
    for (int i = 0; i < 3000; i++) memcpy(big + 10 * i, "0123456789", 10);
    size_t n = strlen(big);
    long long check = 0;
    for (int j = 0; j < 30000; j++) {
        char* s = malloc(n + 2);
        memcpy(s, big, n);
        s[n] = 'x';
        s[n + 1] = 0;
        check += (long long)strlen(s);
        free(s);
    }
    printf("%lld\n", check);
    free(big);
    return 0;
}
