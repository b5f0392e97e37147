// Runs the host build of guest_intrinsics.bc (compiled to an object) against the real CPU:
// the x87 unit's own 80-bit conversions are the reference for the f80 functions.
#include "vl/guest_intrinsics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

extern "C" {
// Checks the guest intrinsics against a 64 KiB buffer standing in for guest memory. This pointer
// is the base the intrinsics add to each guest address, so it must point at the buffer before any
// memory intrinsic runs; the fixture sets it before each test and clears it afterwards. Tests then
// go in through an intrinsic and look at the raw bytes, or the reverse. Atomic operations are
// repeated at an aligned and an unaligned address, because those take different paths: host
// atomics or a shared spin lock. The f80 tests need a host whose long double is the x87 format.
uint8_t* vl_guest_base = nullptr;
}

namespace {

// Never dereferenced. A recognisable non-null value makes the "returned unchanged" checks
// meaningful.
Memory* const kMemory = reinterpret_cast<Memory*>(uintptr_t{0x1234});

class GuestIntrinsics : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from zeroed memory, which the neighbouring-byte checks rely on. The base is
    // taken after this call because assign may allocate, and the vector must not be resized later.
    guest_.assign(0x10000, 0);
    vl_guest_base = guest_.data();
  }
  // Cleared before the vector is destroyed, so the global does not keep a pointer to freed
  // storage.
  void TearDown() override { vl_guest_base = nullptr; }
  // Host view of a guest address that bypasses the intrinsics. There is no bounds check: addresses
  // must stay below 0x10000.
  uint8_t* at(uint32_t address) { return guest_.data() + address; }

  std::vector<uint8_t> guest_;
};

TEST_F(GuestIntrinsics, ReadsAreUnalignedLittleEndian) {
  // Lays down 0x11, 0x22 up to 0x88 from an odd address, so each width reads a distinct value and
  // a swapped byte order would show.
  for (int i = 0; i < 8; ++i) *at(0x1001 + i) = static_cast<uint8_t>(0x11 * (i + 1));
  EXPECT_EQ(__remill_read_memory_8(kMemory, 0x1001), 0x11);
  EXPECT_EQ(__remill_read_memory_16(kMemory, 0x1001), 0x2211);
  EXPECT_EQ(__remill_read_memory_32(kMemory, 0x1001), 0x44332211u);
  EXPECT_EQ(__remill_read_memory_64(kMemory, 0x1001), 0x8877665544332211ull);

  const float f = -1.25f;
  const double d = 3.5;
  std::memcpy(at(0x2003), &f, 4);
  std::memcpy(at(0x3005), &d, 8);
  EXPECT_EQ(__remill_read_memory_f32(kMemory, 0x2003), f);
  EXPECT_EQ(__remill_read_memory_f64(kMemory, 0x3005), d);
}

TEST_F(GuestIntrinsics, WritesStoreAtTheGuestAddressAndReturnMemory) {
  // Every write wider than a byte goes to a misaligned address, with gaps left between writes so
  // that the bytes around each one stay zero.
  EXPECT_EQ(__remill_write_memory_8(kMemory, 0x1000, 0xAB), kMemory);
  EXPECT_EQ(__remill_write_memory_16(kMemory, 0x1011, 0xCDEF), kMemory);
  EXPECT_EQ(__remill_write_memory_32(kMemory, 0x1023, 0x11223344u), kMemory);
  EXPECT_EQ(__remill_write_memory_64(kMemory, 0x1035, 0x0102030405060708ull), kMemory);
  EXPECT_EQ(__remill_write_memory_f32(kMemory, 0x1047, 2.5f), kMemory);
  EXPECT_EQ(__remill_write_memory_f64(kMemory, 0x1059, -0.75), kMemory);

  // The floating-point rows are the IEEE encodings, low byte first: 2.5f is 0x40200000 and -0.75
  // is 0xBFE8000000000000.
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected = {
      {0x1000, {0xAB}},
      {0x1011, {0xEF, 0xCD}},
      {0x1023, {0x44, 0x33, 0x22, 0x11}},
      {0x1035, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {0x1047, {0x00, 0x00, 0x20, 0x40}},
      {0x1059, {0, 0, 0, 0, 0, 0, 0xE8, 0xBF}},
  };
  for (const auto& [address, bytes] : expected) {
    EXPECT_EQ(std::vector<uint8_t>(at(address), at(address) + bytes.size()), bytes) << address;
    EXPECT_EQ(*at(address - 1), 0) << "byte before " << address;
    EXPECT_EQ(*at(address + bytes.size()), 0) << "byte after " << address;
  }
}

// The x87 unit's conversion of a double to the 10-byte extended format.
std::vector<uint8_t> cpu_f80_of(double d) {
  const long double x = d;
  std::vector<uint8_t> bytes(10);
  // Only ten bytes of a long double carry the value; the rest of the object is padding with no
  // defined content.
  std::memcpy(bytes.data(), &x, 10);
  return bytes;
}

TEST_F(GuestIntrinsics, WriteF80MatchesTheX87ForEveryKindOfDouble) {
  // Covers each branch of the conversion. For denorm_min the single fraction bit is shifted left
  // by 63 into the explicit integer bit, and the exponent field becomes 15372 - 63 = 15309, or
  // 0x3BCD.
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.5, M_PI, 1e300, -1e-300,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min() * 12345,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::bit_cast<double>(0x7FF8000000000001ull),  // quiet NaN with payload
      std::bit_cast<double>(0xFFF8000000000000ull),  // negative default NaN
  };
  std::mt19937_64 random(7);
  // Raw 64-bit patterns spread over all exponents, NaNs included; the fixed seed makes a failure
  // repeatable.
  for (int i = 0; i < 2000; ++i) values.push_back(std::bit_cast<double>(random()));
  for (double d : values) {
    // The mask is bit 51, the quiet bit. A signalling NaN may be quieted just by passing through a
    // floating-point conversion.
    if (std::isnan(d) && !(std::bit_cast<uint64_t>(d) & 0x0008000000000000ull)) continue;  // quiet NaNs only
    // Fills twelve bytes: the ten to be written and one guard on each side. The value ends before
    // 0x4012 - 6 = 0x400C, where the upper guard sits.
    std::memset(at(0x4001), 0xEE, 12);
    EXPECT_EQ(__remill_write_memory_f80(kMemory, 0x4002, &d), kMemory);
    EXPECT_EQ(std::vector<uint8_t>(at(0x4002), at(0x4012 - 6)), cpu_f80_of(d))
        << std::hexfloat << d;
    EXPECT_EQ(*at(0x4001), 0xEE);
    EXPECT_EQ(*at(0x4012 - 6), 0xEE);
  }
}

TEST_F(GuestIntrinsics, ReadF80RoundsLikeTheX87) {
  // The two stored parts of an extended value: sign in bit 15 above a 15-bit exponent biased by
  // 16383, and a significand whose integer bit is explicit.
  struct Pattern {
    uint16_t sign_exponent;
    uint64_t mantissa;
  };
  // For normal results the low 11 bits are dropped, so a remainder of 0x400 is a tie. With ...0C00
  // the kept part is odd and goes up; with ...0400 it is even and stays. In the 0x43FE row the
  // kept 53 ones carry to 2^53, which lifts the exponent field from 2046 to 2047, infinity. For
  // 0x3BCC the shift reaches 64, nothing is kept, and the tie goes to zero.
  std::vector<Pattern> patterns = {
      {0x3FFF, 0x8000000000000000ull},  // 1.0
      {0xBFFF, 0x8000000000000000ull},  // -1.0
      {0x7FFF, 0x8000000000000000ull},  // +infinity
      {0x8000, 0},                      // -0.0
      {0x7FFF, 0xC000000000000800ull},  // quiet NaN with payload
      {0x3FFF, 0x8000000000000400ull},  // a tie: rounds to even (down)
      {0x3FFF, 0x8000000000000C00ull},  // a tie: rounds to even (up)
      {0x3FFF, 0xFFFFFFFFFFFFFC00ull},  // rounds up into the next binade
      {0x43FE, 0xFFFFFFFFFFFFFC00ull},  // rounds up to infinity
      {0x43FF, 0x8000000000000000ull},  // beyond double's range
      {0x3BCD, 0x8000000000000000ull},  // the smallest subnormal double
      {0x3BCC, 0x8000000000000000ull},  // half of it: a tie, rounds to 0
      {0x3BCC, 0x8000000000000001ull},  // just above half: rounds to the smallest
      {0x3BCB, 0xFFFFFFFFFFFFFFFFull},  // just below a quarter: 0
      {0x3C00, 0xFFFFFFFFFFFFFFFFull},  // subnormal result rounding up to the smallest normal
      {0x0000, 0x0000000000000001ull},  // the smallest extended denormal
  };
  std::mt19937_64 random(11);
  // Nonzero exponents run from 14210 to 16509, about 2^-2173 to 2^126, so these rows exercise
  // normal, subnormal and vanishing results; overflow is left to the fixed rows. Every tenth row
  // is an extended denormal or zero.
  for (int i = 0; i < 20000; ++i) {
    // Normal extended values around and beyond double's range, and some denormals.
    const uint16_t exponent =
        i % 10 == 0 ? 0 : static_cast<uint16_t>(15360 - 1150 + random() % 2300);
    // Normal values need the integer bit set: the x87 rejects a nonzero exponent without it, while
    // the intrinsic reads its numeric value, so the two would disagree. Denormals need it clear.
    const uint64_t mantissa = exponent == 0 ? random() >> 1 : random() | (1ull << 63);
    patterns.push_back({static_cast<uint16_t>(exponent | (random() & 1) << 15), mantissa});
  }
  for (const Pattern& p : patterns) {
    std::memcpy(at(0x5003), &p.mantissa, 8);
    std::memcpy(at(0x500B), &p.sign_exponent, 2);
    long double x;
    std::memcpy(&x, at(0x5003), 10);
    // The reference conversion follows the current rounding mode, so it has to be to nearest here.
    const double expected = static_cast<double>(x);
    uint8_t out[10];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(__remill_read_memory_f80(kMemory, 0x5003, out), kMemory);
    uint64_t got;
    std::memcpy(&got, out, 8);
    // Comparing bits distinguishes -0.0 from 0.0 and lets NaN payloads be checked, which a double
    // comparison could not.
    EXPECT_EQ(got, std::bit_cast<uint64_t>(expected)) << std::hex << p.sign_exponent << ":" << p.mantissa;
    EXPECT_EQ(out[8], 0xEE);
  }
}

TEST_F(GuestIntrinsics, RoundingModeFollowsTheX87Code) {
  struct Case {
    uint32_t rc;
    int fe_mode;
    uint64_t tenth;  // 1 / 10 under that mode
  };
  // 1/10 is inexact with its nearest value above: toward zero and down differ from nearest.
  const Case cases[] = {
      {0, FE_TONEAREST, 0x3FB999999999999Aull},
      {1, FE_DOWNWARD, 0x3FB9999999999999ull},
      {2, FE_UPWARD, 0x3FB999999999999Aull},
      {3, FE_TOWARDZERO, 0x3FB9999999999999ull},
  };
  for (const Case& c : cases) {
    __remill_fpu_set_rounding(c.rc);
    EXPECT_EQ(__remill_fpu_get_rounding(), c.rc);
    EXPECT_EQ(std::fegetround(), c.fe_mode);
    // volatile forces the division to happen at run time; a folded constant would ignore the mode
    // just set.
    volatile double one = 1.0, ten = 10.0;
    EXPECT_EQ(std::bit_cast<uint64_t>(one / ten), c.tenth) << "rc " << c.rc;
  }
  // Only the low two bits count.
  __remill_fpu_set_rounding(0x1FE);
  // 0x1FE ends in binary 10, so it selects mode 2, upward.
  EXPECT_EQ(__remill_fpu_get_rounding(), 2u);
  // The mode set by the C library is what the getter reports.
  std::fesetround(FE_TOWARDZERO);
  EXPECT_EQ(__remill_fpu_get_rounding(), 3u);
  // The mode belongs to the thread and outlives the test, so it goes back to nearest for whatever
  // runs next.
  __remill_fpu_set_rounding(0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(GuestIntrinsics, CompareExchangeAlignedAndUnaligned) {
  // 0x6000 takes the host atomic path. 0x6011 is odd, so every width except 8 bits takes the spin
  // lock there.
  for (uint32_t address : {0x6000u, 0x6011u}) {
    SCOPED_TRACE(address);
    __remill_write_memory_32(kMemory, address, 5);
    uint32_t expected = 4;
    EXPECT_EQ(__remill_compare_exchange_memory_32(kMemory, address, &expected, 9), kMemory);
    EXPECT_EQ(expected, 5u);  // failed: the old value comes back, memory is unchanged
    EXPECT_EQ(__remill_read_memory_32(kMemory, address), 5u);
    expected = 5;
    __remill_compare_exchange_memory_32(kMemory, address, &expected, 9);
    EXPECT_EQ(expected, 5u);
    EXPECT_EQ(__remill_read_memory_32(kMemory, address), 9u);

    // Memory holds 9, so comparing with 0 fails and only hands back the low byte; the 16-bit
    // exchange below still finds 9.
    uint8_t e8 = 0;
    __remill_compare_exchange_memory_8(kMemory, address, &e8, 0x77);
    EXPECT_EQ(e8, 9);
    uint16_t e16 = 9;
    __remill_compare_exchange_memory_16(kMemory, address, &e16, 0x1234);
    EXPECT_EQ(__remill_read_memory_32(kMemory, address), 0x1234u);
    // Matches only if the four bytes above the 32-bit value are still zero, so it also catches a
    // narrower exchange that wrote too far.
    uint64_t e64 = 0x1234;
    __remill_compare_exchange_memory_64(kMemory, address, &e64, 0xAABBCCDD00112233ull);
    EXPECT_EQ(__remill_read_memory_64(kMemory, address), 0xAABBCCDD00112233ull);
  }
}

TEST_F(GuestIntrinsics, ReadModifyWriteReturnsTheOldValue) {
  struct Case {
    Memory* (*op)(Memory*, uint32_t, uint32_t*);
    uint32_t operand;
    uint32_t result;
  };
  // Chosen so that the arithmetic crosses byte boundaries: adding 0x10000001 wraps past 32 bits to
  // 0x00F00010, and subtracting 0x10 borrows to give 0xF0EFFFFF.
  const uint32_t start = 0xF0F0000Fu;
  const Case cases[] = {
      {__remill_exchange_memory_32, 0x12345678u, 0x12345678u},
      {__remill_fetch_and_add_32, 0x10000001u, 0x00F00010u},
      {__remill_fetch_and_sub_32, 0x10u, 0xF0EFFFFFu},
      {__remill_fetch_and_and_32, 0xFF00FF00u, 0xF0000000u},
      {__remill_fetch_and_or_32, 0x0F000000u, 0xFFF0000Fu},
      {__remill_fetch_and_xor_32, 0xFFFFFFFFu, 0x0F0FFFF0u},
  };
  for (uint32_t address : {0x7000u, 0x7003u}) {
    for (const Case& c : cases) {
      __remill_write_memory_32(kMemory, address, start);
      uint32_t value = c.operand;
      EXPECT_EQ(c.op(kMemory, address, &value), kMemory);
      EXPECT_EQ(value, start);
      EXPECT_EQ(__remill_read_memory_32(kMemory, address), c.result) << address;
    }
  }
  // The other widths touch exactly their own bytes.
  __remill_write_memory_64(kMemory, 0x7100, 0);
  uint8_t v8 = 0xFF;
  __remill_fetch_and_add_8(kMemory, 0x7101, &v8);
  uint16_t v16 = 0x0102;
  __remill_fetch_and_or_16(kMemory, 0x7103, &v16);
  // From the lowest address the bytes are 00 FF 00 02 01 00 00 00: the 8-bit add landed at 0x7101
  // and the unaligned 16-bit OR at 0x7103.
  EXPECT_EQ(__remill_read_memory_64(kMemory, 0x7100), 0x000000010200FF00ull);
  uint64_t v64 = 1;
  __remill_fetch_and_sub_64(kMemory, 0x7108, &v64);
  // Zero minus one wraps to all ones across the full 64 bits.
  EXPECT_EQ(__remill_read_memory_64(kMemory, 0x7108), ~0ull);
}

TEST_F(GuestIntrinsics, ConcurrentIncrementsAreAtomic) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  // The first address tests the host atomics, the second the spin lock, which must exclude the
  // other threads for the whole read and write.
  for (uint32_t address : {0x8000u, 0x8005u}) {
    __remill_write_memory_32(kMemory, address, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([address] {
        for (int i = 0; i < kRounds; ++i) {
          uint32_t one = 1;
          __remill_fetch_and_add_32(kMemory, address, &one);
          // A compare-exchange loop, as lifted LOCK CMPXCHG code runs it.
          uint32_t seen = __remill_read_memory_32(kMemory, address);
          // The call leaves the old memory value in expected, so equality with seen means the swap
          // happened. Otherwise that value becomes the next guess, and a stale first read costs
          // only another round.
          for (;;) {
            uint32_t expected = seen;
            __remill_compare_exchange_memory_32(kMemory, address, &expected, seen + 1);
            if (expected == seen) break;
            seen = expected;
          }
        }
      });
    }
    // All threads must finish before the total is read and before the fixture releases the buffer.
    for (auto& t : threads) t.join();
    // Each round adds one twice, so 4 threads of 20000 rounds give 160000; a lost update would
    // leave less.
    EXPECT_EQ(__remill_read_memory_32(kMemory, address), 2u * kThreads * kRounds) << address;
  }
}

TEST_F(GuestIntrinsics, PureHelpersAndControlEntryPoints) {
  EXPECT_EQ(__remill_undefined_8(), 0);
  EXPECT_EQ(__remill_undefined_16(), 0);
  EXPECT_EQ(__remill_undefined_32(), 0u);
  EXPECT_EQ(__remill_undefined_64(), 0u);
  EXPECT_EQ(__remill_undefined_f32(), 0.0f);
  EXPECT_EQ(__remill_undefined_f64(), 0.0);
  // The number of extra arguments varies from none to three to show that only the first one
  // counts.
  for (bool r : {false, true}) {
    EXPECT_EQ(__remill_flag_computation_zero(r, 1, 2), r);
    EXPECT_EQ(__remill_flag_computation_sign(r, 3), r);
    EXPECT_EQ(__remill_flag_computation_overflow(r), r);
    EXPECT_EQ(__remill_flag_computation_carry(r, 4, 5, 6), r);
    for (auto compare : {__remill_compare_eq, __remill_compare_neq, __remill_compare_slt,
                         __remill_compare_sle, __remill_compare_sgt, __remill_compare_sge,
                         __remill_compare_ult, __remill_compare_ule, __remill_compare_ugt,
                         __remill_compare_uge}) {
      EXPECT_EQ(compare(r), r);
    }
  }
  for (auto entry : {__remill_barrier_load_load, __remill_barrier_load_store,
                     __remill_barrier_store_load, __remill_barrier_store_store,
                     __remill_atomic_begin, __remill_atomic_end}) {
    EXPECT_EQ(entry(kMemory), kMemory);
  }
  // A null state is fine because the function ignores both it and the program counter.
  EXPECT_EQ(__remill_function_return(nullptr, 0x401000, kMemory), kMemory);
}

}  // namespace
