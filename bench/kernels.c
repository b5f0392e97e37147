// The compute-heavy sample of bench/program-bench: an integer kernel (CRC-32 over a
// buffer, a prime sieve, a byte-code machine with a dense switch, an insertion sort), an
// x87 kernel (an n-body step loop, a Mandelbrot count, a series with a square root),
// chosen with -DKERNEL_X87, or a call kernel (recursion and calls through function
// pointers), chosen with -DKERNEL_CALLS, repeated ROUNDS times. It prints a checksum so that every
// build can be checked to compute the same thing.
#include "report.h"

#ifndef ROUNDS
// Checksums can be compared only between builds with the same ROUNDS, since the rounds are summed.
#define ROUNDS 1
#endif

#if defined(KERNEL_CALLS)
// Calls and returns: a doubly recursive function and calls through a table of function
// pointers, as object-oriented game code makes them.
__attribute__((noinline)) static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static u32 step_add(u32 x) { return x + 0x9E3779B9u; }
__attribute__((noinline)) static u32 step_mix(u32 x) { return x ^ (x >> 7); }
__attribute__((noinline)) static u32 step_mul(u32 x) { return x * 33 + 1; }

static u32 run_rounds(void) {
  static u32 (*const steps[3])(u32) = {step_add, step_mix, step_mul};
  u32 sum = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // Even rounds compute fib(23) = 28657, which takes 92735 calls; odd rounds compute fib(24) =
    // 46368.
    sum += fib(23 + (round & 1));
    u32 x = (u32)round;
    // Each call takes the previous result, so the order add, mix, mul decides the final x.
    for (int i = 0; i < 60000; ++i) x = steps[i % 3](x);
    sum += x;
  }
  return sum;
}
#elif !defined(KERNEL_X87)
// Holds zeros until run_rounds fills it, which must happen before the first crc_round.
static u32 crc_table[256];
static unsigned char buffer[65536];
static unsigned char sieve[200000];

static u32 crc_round(void) {
  u32 c = 0xFFFFFFFFu;
  for (u32 i = 0; i < sizeof buffer; ++i) c = crc_table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

static u32 sieve_round(void) {
  const int limit = (int)sizeof sieve;
  for (int i = 0; i < limit; ++i) sieve[i] = 1;
  // The last i is 447, as 448 * 448 = 200704 passes the limit. Crossing out can begin at i * i
  // because smaller multiples have a smaller prime factor and are already cleared.
  for (int i = 2; i * i < limit; ++i)
    if (sieve[i])
      for (int j = i * i; j < limit; j += i) sieve[j] = 0;
  u32 count = 0;
  // The flags are 0 or 1, so their sum counts the primes; entries 0 and 1 stay set and must be
  // skipped.
  for (int i = 2; i < limit; ++i) count += sieve[i];
  return count;
}

static u32 machine_round(u32 seed) {
  static const unsigned char code[] = {0, 1, 2, 3, 4, 5, 6, 7, 3, 1, 4, 1, 5, 2, 6, 0, 7, 7, 2, 1};
  u32 a = seed, b = 1;
  for (int step = 0; step < 20000; ++step) {
    // The 20 code bytes all lie in 0 to 7, so no default is needed, and 20000 steps run them 1000
    // times. With seed 0 the first five steps give a = 1, b = 9, a = 40, b = 8, a = 32.
    switch (code[step % sizeof code]) {
      case 0: a += b; break;
      case 1: b ^= a << 3; break;
      case 2: a = a * 33 + 7; break;
      case 3: b -= a >> 5; break;
      case 4: a ^= b; break;
      case 5: b = b * 5 + 1; break;
      case 6: a = (a << 7) | (a >> 25); break;
      case 7: b += 0x9E3779B9u; break;
    }
  }
  return a ^ b;
}

static u32 sort_round(u32 seed) {
  static i32 values[600];
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    values[i] = (i32)(seed >> 8);
  }
  for (int i = 1; i < 600; ++i) {
    const i32 v = values[i];
    int j = i - 1;
    // The test of j must come first, or values[-1] would be read when v is the smallest so far.
    while (j >= 0 && values[j] > v) {
      values[j + 1] = values[j];
      --j;
    }
    values[j + 1] = v;
  }
  return (u32)values[0] ^ (u32)values[299] ^ (u32)values[599];
}

static u32 run_rounds(void) {
  for (u32 n = 0; n < 256; ++n) {
    u32 c = n;
    // For n = 128 seven plain shifts bring c to 1, and the eighth step makes the entry 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  for (u32 i = 0; i < sizeof buffer; ++i) buffer[i] = (unsigned char)(i * 7 + (i >> 8));
  u32 sum = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // The change stays in the buffer, so a round's CRC also depends on the rounds before it; round
    // 0 changes nothing.
    buffer[round & 0xFFFF] ^= (unsigned char)round;
    sum += crc_round();
    sum += sieve_round();
    sum += machine_round((u32)round);
    sum += sort_round((u32)round);
  }
  return sum;
}
#else
typedef struct {
  double x, y, z, vx, vy, vz, mass;
} Body;

static double root(double x) {
  double r;
  // fsqrt replaces the top of the x87 stack with its root, so input and output must share that
  // register.
  __asm__("fsqrt" : "=t"(r) : "0"(x));
  return r;
}

static double nbody_round(void) {
  Body bodies[5] = {{0, 0, 0, 0, 0, 0, 39.47},
                    {4.84, -1.16, -0.10, 0.60, 2.81, -0.02, 0.037},
                    {8.34, 4.12, -0.40, -1.01, 1.82, 0.008, 0.011},
                    {12.89, -15.11, -0.22, 1.08, 0.86, -0.01, 0.0017},
                    {15.37, -25.91, 0.17, 0.97, 0.59, -0.03, 0.002}};
  for (int step = 0; step < 2000; ++step) {
    // Visits each of the 10 pairs once and updates both bodies with opposite signs.
    for (int i = 0; i < 5; ++i)
      for (int j = i + 1; j < 5; ++j) {
        const double dx = bodies[i].x - bodies[j].x, dy = bodies[i].y - bodies[j].y,
                     dz = bodies[i].z - bodies[j].z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        // d2 * root(d2) is the distance cubed and 0.01 the time step: d2 = 4 gives 0.01 / 8 =
        // 0.00125.
        const double magnitude = 0.01 / (d2 * root(d2));
        bodies[i].vx -= dx * bodies[j].mass * magnitude;
        bodies[i].vy -= dy * bodies[j].mass * magnitude;
        bodies[i].vz -= dz * bodies[j].mass * magnitude;
        bodies[j].vx += dx * bodies[i].mass * magnitude;
        bodies[j].vy += dy * bodies[i].mass * magnitude;
        bodies[j].vz += dz * bodies[i].mass * magnitude;
      }
    // Positions move only after all pairs are done, so that every pair is computed from the same
    // step's positions.
    for (int i = 0; i < 5; ++i) {
      bodies[i].x += 0.01 * bodies[i].vx;
      bodies[i].y += 0.01 * bodies[i].vy;
      bodies[i].z += 0.01 * bodies[i].vz;
    }
  }
  return bodies[1].x + bodies[2].y + bodies[3].z;
}

static double mandelbrot_round(void) {
  int inside = 0;
  for (int py = 0; py < 60; ++py)
    for (int px = 0; px < 80; ++px) {
      const double cx = -2.0 + px * (3.0 / 80), cy = -1.2 + py * (2.4 / 60);
      double x = 0, y = 0;
      int k = 0;
      while (k < 100 && x * x + y * y < 4.0) {
        // The new x waits in t because the next line still needs the old one.
        const double t = x * x - y * y + cx;
        y = 2 * x * y + cy;
        x = t;
        ++k;
      }
      // Adds 1 for a point that ran all 100 steps and 0 for one that left the loop early.
      inside += k == 100;
    }
  return inside;
}

static double series_round(int round) {
  double sum = 0;
  for (int k = 1; k <= 5000; ++k) sum += root((double)k + round) / (k * (double)k);
  return sum;
}

static double run_rounds(void) {
  double sum = 0;
  for (int round = 0; round < ROUNDS; ++round) sum += nbody_round() + mandelbrot_round() + series_round(round);
  return sum;
}
#endif

void start(void) {
#ifdef KERNEL_X87
  unsigned short word = 0x027F;  // 53-bit precision, as a Windows program runs
  // Must come before run_rounds: another precision setting could change the rounding and with it
  // the checksum.
  __asm__ volatile("fldcw %0" : : "m"(word));
  put("x87 kernel checksum: ");
  put_fixed(run_rounds(), 6);
#else
#ifdef KERNEL_CALLS
  put("call kernel checksum: ");
#else
  put("integer kernel checksum: ");
#endif
  put_hex(run_rounds());
#endif
  end_line();
  finish("kernels");
}
