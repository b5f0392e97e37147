// The GPU's busiest loops are built twice on x86-64 Linux: for the baseline it needs
// (x86-64-v2) and for processors with AVX2 (x86-64-v3), the one to run chosen as the program
// loads. Their files are built without fused products and sums (-ffp-contract=off), so that
// both give the same bits. A function is marked where it is declared, and is called only
// from the file that defines it (another file's call would want the clones to be its own).
// Not under ThreadSanitizer: a clone's resolver runs while the program is relocated, before
// the sanitizer's runtime is up.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define VL_PIXEL_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VL_PIXEL_LOOP
#endif
