/* n-body: five bodies of the outer solar system under gravity, advanced by
 * a fixed step; prints the energy before and after, in units of 1e-9. C twin of nbody.zelk,
 * written the same way: parallel arrays, one loop per step. */
#include <math.h>
#include <stdio.h>

/* Simulates bodies that attract one another, with their state in parallel arrays indexed by body.
   init must run first, as it fills the arrays that energy and advance read. The energy printed
   before and after the steps shows how far the integration drifts. */
#define N 5
static double x[N], y[N], z[N], vx[N], vy[N], vz[N], mass[N];

static void init(void) {
    /* A solar mass of 4 pi squared lets the gravitational constant be 1 with distances in
       astronomical units and time in years; days turns velocities per day into velocities per
       year. */
    const double pi = 3.141592653589793, solar = 4 * pi * pi, days = 365.24;
    const double px[N] = {0, 4.84143144246472090e+00, 8.34336671824457987e+00, 1.28943695621391310e+01,
                          1.53796971148509165e+01};
    const double py[N] = {0, -1.16032004402742839e+00, 4.12479856412430479e+00, -1.51111514016986312e+01,
                          -2.59193146099879641e+01};
    const double pz[N] = {0, -1.03622044471123109e-01, -4.03523417114321381e-01, -2.23307578892655734e-01,
                          1.79258772950371181e-01};
    const double qx[N] = {0, 1.66007664274403694e-03, -2.76742510726862411e-03, 2.96460137564761618e-03,
                          2.68067772490389322e-03};
    const double qy[N] = {0, 7.69901118419740425e-03, 4.99852801234917238e-03, 2.37847173959480950e-03,
                          1.62824170038242295e-03};
    const double qz[N] = {0, -6.90460016972063023e-05, 2.30417297573763929e-05, -2.96589568540237556e-05,
                          -9.51592254519715870e-05};
    const double m[N] = {1, 9.54791938424326609e-04, 2.85885980666130812e-04, 4.36624404335156298e-05,
                         5.15138902046611451e-05};
    for (int i = 0; i < N; i++) {
        x[i] = px[i]; y[i] = py[i]; z[i] = pz[i];
        vx[i] = qx[i] * days; vy[i] = qy[i] * days; vz[i] = qz[i] * days;
        mass[i] = m[i] * solar;
    }
    double sx = 0, sy = 0, sz = 0;
    for (int i = 0; i < N; i++) { sx += vx[i] * mass[i]; sy += vy[i] * mass[i]; sz += vz[i] * mass[i]; }
    /* Body 0 starts at rest with mass solar, so this velocity cancels the momentum of the others
       and the system as a whole does not drift. */
    vx[0] = -sx / solar; vy[0] = -sy / solar; vz[0] = -sz / solar;
}

static double energy(void) {
    double e = 0;
    for (int i = 0; i < N; i++) {
        e += 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
        /* Starting at i + 1 takes each pair once, 10 pairs for 5 bodies. */
        for (int j = i + 1; j < N; j++) {
            double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
            e -= mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

static void advance(double dt) {
    for (int i = 0; i < N; i++) {
        for (int j = i + 1; j < N; j++) {
            double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
            double d2 = dx * dx + dy * dy + dz * dz;
            /* The step over the distance cubed: dx, dy and dz still carry one factor of distance,
               which leaves the inverse square law. */
            double mag = dt / (d2 * sqrt(d2));
            vx[i] -= dx * mass[j] * mag; vy[i] -= dy * mass[j] * mag; vz[i] -= dz * mass[j] * mag;
            vx[j] += dx * mass[i] * mag; vy[j] += dy * mass[i] * mag; vz[j] += dz * mass[i] * mag;
        }
    }
    /* Positions move only after all pairs are done, so every force in a step comes from the same
       positions, and they move with the new velocities. */
    for (int i = 0; i < N; i++) { x[i] += dt * vx[i]; y[i] += dt * vy[i]; z[i] += dt * vz[i]; }
}

int main(void) {
    const int steps = 6000000;
    init();
    /* The cast drops the fraction, so the output is a whole number that is easy to compare. */
    printf("%lld\n", (long long)(energy() * 1e9));
    for (int s = 0; s < steps; s++) advance(0.01);
    printf("%lld\n", (long long)(energy() * 1e9));
    return 0;
}
