/* mandelbrot: the n x n bitmap of the Mandelbrot set over [-1.5, 0.5] x
 * [-1, 1], 50 iterations a point, eight points a byte; prints the number of
 * points in the set and a hash of the bytes. C twin of mandelbrot.zelk. */
#include <stdio.h>

int main(void) {
    const int n = 3000;
    long long inside = 0, hash = 0;
    for (int y = 0; y < n; y++) {
        double ci = 2.0 * y / n - 1.0;
        int bits = 0, nbits = 0;
        for (int x = 0; x < n; x++) {
            double cr = 2.0 * x / n - 1.5;
            double zr = 0, zi = 0, tr = 0, ti = 0;
            int i = 0;
            while (i < 50 && tr + ti <= 4.0) {
                zi = 2.0 * zr * zi + ci;
                zr = tr - ti + cr;
                tr = zr * zr;
                ti = zi * zi;
                i++;
            }
            int inSet = tr + ti <= 4.0;
            inside += inSet;
            bits = (bits << 1) | inSet;
            nbits++;
            if (nbits == 8 || x == n - 1) {
                bits = bits << (8 - nbits);
                hash = (hash * 31 + bits) % 1000000007;
                bits = 0;
                nbits = 0;
            }
        }
    }
    printf("%lld\n%lld\n", inside, hash);
    return 0;
}
