/* A string built by 100,000 appends: C twin of strappend.zelk. Each append
 * mallocs the new string, copies the old one and the character into it and
 * frees the old one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    char* s = calloc(1, 1);
    for (int i = 0; i < 100000; i++) {
        size_t n = strlen(s);
        char* t = malloc(n + 2);
        memcpy(t, s, n);
        t[n] = 'x';
        t[n + 1] = 0;
        free(s);
        s = t;
    }
    printf("%zu\n", strlen(s));
    free(s);
    return 0;
}
