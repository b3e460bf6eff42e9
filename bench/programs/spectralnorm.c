/* spectral-norm: the largest singular value of the infinite matrix
 * A(i, j) = 1 / ((i + j)(i + j + 1) / 2 + i + 1), cut to n x n, by ten
 * rounds of the power method. C twin of spectralnorm.zelk. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static double A(int i, int j) { return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1); }

static void multiplyAv(int n, const double* v, double* av) {
    for (int i = 0; i < n; i++) {
        double sum = 0;
        for (int j = 0; j < n; j++) sum += A(i, j) * v[j];
        av[i] = sum;
    }
}

static void multiplyAtv(int n, const double* v, double* atv) {
    for (int i = 0; i < n; i++) {
        double sum = 0;
        for (int j = 0; j < n; j++) sum += A(j, i) * v[j];
        atv[i] = sum;
    }
}

static void multiplyAtAv(int n, const double* v, double* tmp, double* atav) {
    multiplyAv(n, v, tmp);
    multiplyAtv(n, tmp, atav);
}

int main(void) {
    const int n = 2500;
    double* u = malloc(n * sizeof(double));
    double* v = malloc(n * sizeof(double));
    double* tmp = malloc(n * sizeof(double));
    for (int i = 0; i < n; i++) { u[i] = 1; v[i] = 0; tmp[i] = 0; }
    for (int i = 0; i < 10; i++) {
        multiplyAtAv(n, u, tmp, v);
        multiplyAtAv(n, v, tmp, u);
    }
    double vBv = 0, vv = 0;
    for (int i = 0; i < n; i++) { vBv += u[i] * v[i]; vv += v[i] * v[i]; }
    printf("%lld\n", (long long)(sqrt(vBv / vv) * 1e9));
    free(u); free(v); free(tmp);
    return 0;
}
