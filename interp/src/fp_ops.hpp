// The x87 unit's floating-point operations, out of line in their own translation unit
// (compiled with -frounding-math, each value pinned by an empty asm), so that no operation
// can be folded, hoisted or sunk across the fesetround of fldcw and fisttp: each one runs,
// in the host's current rounding mode, exactly where the interpreter calls it.
#pragma once

#include <cstdint>

namespace vl::interp::fp {

double add(double a, double b);
double sub(double a, double b);
double mul(double a, double b);
double div(double a, double b);
double sqrt(double a);
double to_single(double a);       // rounded to a float, as the converted code rounds
float narrow(double a);           // the m32 store
double round_int(double a);       // to an integer value
double from_int(int64_t v);
double from_uint(uint64_t v);
double scale(double a, int exp);  // a * 2^exp (rounds once for denormal results)
double sin(double a);
double cos(double a);
double tan(double a);
double atan2(double y, double x);
double log2(double a);
double exp2(double a);
double fmod(double a, double b);
double remainder(double a, double b);
double trunc(double a);

int rounding();              // the host's current mode (FE_*)
void set_rounding(int mode);

}  // namespace vl::interp::fp
