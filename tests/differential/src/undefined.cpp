#include "vl/differential/undefined.hpp"

#include <initializer_list>

namespace vl::differential {

namespace {

constexpr uint32_t kAll = kCF | kPF | kAF | kZF | kSF | kOF;

bool one_of(std::string_view mnemonic, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (mnemonic == name) return true;
  return false;
}

}  // namespace

Undefined undefined_after(std::string_view mnemonic, unsigned width, unsigned count) {
  if (one_of(mnemonic, {"AND", "OR", "XOR", "TEST"})) return {kAF};
  if (one_of(mnemonic, {"MUL", "IMUL"})) return {kSF | kZF | kAF | kPF};
  if (one_of(mnemonic, {"DIV", "IDIV"})) return {kAll};
  if (one_of(mnemonic, {"BT", "BTS", "BTR", "BTC"})) return {kOF | kSF | kAF | kPF};
  if (one_of(mnemonic, {"BSF", "BSR"})) return {kCF | kOF | kSF | kAF | kPF};
  // A count of 0 changes no flag; OF is defined for a count of 1 only.
  const uint32_t overflow = count > 1 ? kOF : 0;
  if (one_of(mnemonic, {"ROL", "ROR", "RCL", "RCR"})) return {overflow};
  if (count == 0) return {};
  if (one_of(mnemonic, {"SHL", "SAL", "SHR", "SAR"})) {
    // The last bit shifted out is CF, except where a logical shift moves all bits out;
    // an arithmetic shift keeps shifting out copies of the sign.
    const uint32_t carry = mnemonic != "SAR" && count >= width ? kCF : 0;
    return {kAF | overflow | carry};
  }
  if (one_of(mnemonic, {"SHLD", "SHRD"})) {
    // A count above the width (16-bit forms: the count is masked to five bits) leaves the
    // result and every flag undefined.
    if (count > width) return {kAll, true};
    return {kAF | overflow};
  }
  return {};
}

}  // namespace vl::differential
