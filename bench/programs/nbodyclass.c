/* n-body with bodies as structs: C twin of nbodyclass.zelk, the same bodies,
 * step and order of operations as nbody.c. */
#include <math.h>
#include <stdio.h>

/* Runs the simulation on structs reached through an array of pointers. init fills store and points
   bodies at it, and must come before energy and advance, which go through the pointers alone. Main
   prints the energy, takes the steps and prints it again. */
#define N 5
typedef struct Body {
    double x, y, z, vx, vy, vz, mass;
} Body;
static Body* bodies[N];
/* Static storage keeps the structs in place for the whole run, so the pointers in bodies stay
   valid and nothing is freed. */
static Body store[N];

static void init(void) {
    const double pi = 3.141592653589793, solar = 4 * pi * pi, days = 365.24;
    /* Each row holds position, velocity per day and mass relative to body 0, in the order the loop
       below reads them. */
    const double p[N][7] = {
        {0, 0, 0, 0, 0, 0, 1},
        {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03,
         7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04},
        {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03,
         4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04},
        {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03,
         2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05},
        {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03,
         1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05}};
    for (int i = 0; i < N; i++) {
        Body* b = &store[i];
        b->x = p[i][0]; b->y = p[i][1]; b->z = p[i][2];
        b->vx = p[i][3] * days; b->vy = p[i][4] * days; b->vz = p[i][5] * days;
        b->mass = p[i][6] * solar;
        /* The pointer must be set here, because the momentum sum below already reads through
           bodies. */
        bodies[i] = b;
    }
    double sx = 0, sy = 0, sz = 0;
    for (int i = 0; i < N; i++) {
        sx += bodies[i]->vx * bodies[i]->mass;
        sy += bodies[i]->vy * bodies[i]->mass;
        sz += bodies[i]->vz * bodies[i]->mass;
    }
    /* Gives body 0, whose mass is solar and whose velocity was zero, the momentum opposite to the
       sum of the rest, so the total is zero. */
    bodies[0]->vx = -sx / solar; bodies[0]->vy = -sy / solar; bodies[0]->vz = -sz / solar;
}

static double energy(void) {
    double e = 0;
    for (int i = 0; i < N; i++) {
        Body* b = bodies[i];
        e += 0.5 * b->mass * (b->vx * b->vx + b->vy * b->vy + b->vz * b->vz);
        for (int j = i + 1; j < N; j++) {
            Body* c = bodies[j];
            double dx = b->x - c->x, dy = b->y - c->y, dz = b->z - c->z;
            /* The potential energy of a pair is negative and counted once, since j starts above i. */
            e -= b->mass * c->mass / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

static void advance(double dt) {
    for (int i = 0; i < N; i++) {
        Body* b = bodies[i];
        for (int j = i + 1; j < N; j++) {
            Body* c = bodies[j];
            double dx = b->x - c->x, dy = b->y - c->y, dz = b->z - c->z;
            double d2 = dx * dx + dy * dy + dz * dz;
            double mag = dt / (d2 * sqrt(d2));
            /* With dx pointing from c to b, subtracting pulls b towards c and adding pulls c
               towards b; each change is scaled by the other's mass, so momentum is conserved. */
            b->vx -= dx * c->mass * mag; b->vy -= dy * c->mass * mag; b->vz -= dz * c->mass * mag;
            c->vx += dx * b->mass * mag; c->vy += dy * b->mass * mag; c->vz += dz * b->mass * mag;
        }
    }
    /* A separate loop, because moving a body earlier would change the distances of pairs still to
       come. */
    for (int i = 0; i < N; i++) {
        Body* b = bodies[i];
        b->x += dt * b->vx; b->y += dt * b->vy; b->z += dt * b->vz;
    }
}

int main(void) {
    const int steps = 6000000;
    init();
    printf("%lld\n", (long long)(energy() * 1e9));
    for (int s = 0; s < steps; s++) advance(0.01);
    printf("%lld\n", (long long)(energy() * 1e9));
    return 0;
}
