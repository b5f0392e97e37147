#include "fp_ops.hpp"

#include <cfenv>
#include <cmath>

namespace vl::interp::fp {
namespace {

// Makes the compiler treat the value as produced and consumed here.
template <class T>
inline void pin(T& v) {
  __asm__ volatile("" : "+x"(v));
}

}  // namespace

#define VL_FP_BINARY(name, expr)                   \
  [[gnu::noinline]] double name(double a, double b) { \
    pin(a);                                         \
    pin(b);                                         \
    double r = (expr);                              \
    pin(r);                                         \
    return r;                                       \
  }
#define VL_FP_UNARY(name, expr)          \
  [[gnu::noinline]] double name(double a) { \
    pin(a);                               \
    double r = (expr);                    \
    pin(r);                               \
    return r;                             \
  }

VL_FP_BINARY(add, a + b)
VL_FP_BINARY(sub, a - b)
VL_FP_BINARY(mul, a * b)
VL_FP_BINARY(div, a / b)
VL_FP_BINARY(atan2, std::atan2(a, b))
VL_FP_BINARY(fmod, std::fmod(a, b))
VL_FP_BINARY(remainder, std::remainder(a, b))
VL_FP_UNARY(sqrt, std::sqrt(a))
VL_FP_UNARY(round_int, std::nearbyint(a))
VL_FP_UNARY(sin, std::sin(a))
VL_FP_UNARY(cos, std::cos(a))
VL_FP_UNARY(tan, std::tan(a))
VL_FP_UNARY(log2, std::log2(a))
VL_FP_UNARY(exp2, std::exp2(a))
VL_FP_UNARY(trunc, std::trunc(a))

[[gnu::noinline]] float narrow(double a) {
  pin(a);
  float r = static_cast<float>(a);
  pin(r);
  return r;
}

// Rounds to single precision in the current mode as converted code does: through a float,
// so a result beyond the float range becomes an infinity (or a float subnormal or zero).
[[gnu::noinline]] double to_single(double a) {
  pin(a);
  double r = static_cast<double>(narrow(a));
  pin(r);
  return r;
}

[[gnu::noinline]] double from_int(int64_t v) {
  double r = static_cast<double>(v);
  pin(r);
  return r;
}

[[gnu::noinline]] double from_uint(uint64_t v) {
  double r = static_cast<double>(v);
  pin(r);
  return r;
}

[[gnu::noinline]] double scale(double a, int exp) {
  pin(a);
  double r = std::ldexp(a, exp);
  pin(r);
  return r;
}

int rounding() { return std::fegetround(); }
void set_rounding(int mode) { std::fesetround(mode); }

}  // namespace vl::interp::fp
