/*
 * Builds random x86 cases and runs them twice from one start, first on the CPU through the oracle
 * and then as lifted code, leaving the comparison to the caller. Operand bytes and sequences come
 * from the helpers here, and decoded instructions decide how many states an encoding gets. The
 * form names of those instructions are then checked against the semantics module to find what went
 * untested.
 */
#include "differential.hpp"

#include <llvm/IR/Module.h>

#include <cstring>
#include <map>

namespace vl::lifter::testing {

using vl::oracle::CpuState;
using vl::oracle::Region;

std::vector<uint8_t> MemoryOperand(unsigned variant, uint8_t reg) {
  // The reg field is bits 3 to 5 of ModRM. Register 3 gives 0x18, so variant 0 becomes 5B 10.
  const uint8_t rf = uint8_t((reg & 7) << 3);
  switch (variant) {
    case 0: return {uint8_t(0x43 | rf), 0x10};
    // An rm field of 4 announces a SIB byte; 0x24 means base esp with no index.
    case 1: return {uint8_t(0x44 | rf), 0x24, 0x08};
    case kFsVariant: return {uint8_t(0x43 | rf), 0x20};
    case 3: return {uint8_t(0x05 | rf), 0x00, 0x29, 0x10, 0x00};
    case 4: return {uint8_t(0x83 | rf), 0x00, 0xFF, 0xFF, 0xFF};
    default: return {uint8_t(0x43 | rf), 0x13};
  }
}

uint32_t AddressOf(const State &s, const Address &a) {
  // Base, index and segment are byte offsets into State, and a negative offset means that part is
  // absent.
  auto at = [&](int32_t off) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&s) + off, 4);
    return v;
  };
  // The sum wraps at 32 bits, so a displacement of 0xFFFFFF00 subtracts 0x100.
  uint32_t v = a.displacement;
  if (a.base >= 0) v += at(a.base);
  if (a.index >= 0) v += at(a.index) * a.scale;
  if (a.segment_base >= 0) v += at(a.segment_base);
  return v;
}

std::vector<int> StatesPerEncoding(const std::vector<Instruction> &insts, int per_form, int minimum) {
  std::map<std::string, int> encodings;
  for (const Instruction &inst : insts) ++encodings[inst.function];
  std::vector<int> states;
  for (const Instruction &inst : insts) {
    const int k = encodings[inst.function];
    // Rounds up so the form reaches its quota: 100 states over 3 encodings gives 34 each, unless
    // `minimum` is larger.
    states.push_back(std::max((per_form + k - 1) / k, minimum));
  }
  return states;
}

std::vector<std::vector<uint8_t>> RandomSequences(const std::vector<std::vector<uint8_t>> &pool, int count,
                                                  int shortest, int longest, bool branches, std::mt19937 &gen) {
  std::vector<std::vector<uint8_t>> sequences;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> code;
    // Both ends are inclusive, so `longest` must not be below `shortest`; the pool must not be
    // empty either.
    const int length = shortest + int(gen() % unsigned(longest - shortest + 1));
    for (int j = 0; j < length; ++j) {
      const auto &next = pool[gen() % pool.size()];
      // Opcodes 0x70 to 0x7F are the short conditional jumps. The displacement is the size of the
      // next entry, so a taken branch lands just after it; it is a signed byte, so entries must
      // stay under 128 bytes.
      if (branches && j > 0 && gen() % 4 == 0)
        code.insert(code.end(), {uint8_t(0x70 + gen() % 16), uint8_t(next.size())});
      code.insert(code.end(), next.begin(), next.end());
    }
    sequences.push_back(std::move(code));
  }
  return sequences;
}

vl::Result<vl::oracle::Outcome> RunOnBoth(vl::oracle::Oracle &oracle, GuestMemory &guest, LiftedFn fn, uint32_t pc,
                                          std::span<const uint8_t> code, const CpuState &cpu_start,
                                          std::span<const Region> regions, State &state, uint32_t lifted_end) {
  auto outcome = oracle.run(cpu_start, pc, code, regions);
  if (!outcome.ok()) return outcome;
  if (outcome->state.eip == pc + code.size()) outcome->state.eip = lifted_end;
  // Puts the starting bytes back over whatever an earlier run wrote; the regions must already be
  // mapped.
  for (const Region &r : regions) std::memcpy(guest.at(r.address), r.bytes.data(), r.bytes.size());
  run(fn, state, pc);
  return outcome;
}

std::string Coverage::list() const {
  std::string out;
  for (const auto &m : missing) out += " " + m;
  return out;
}

Coverage CoverageOf(llvm::Module &semantics, const std::set<std::string> &covered,
                    const std::function<bool(const std::string &form)> &in_scope) {
  Coverage c;
  for (auto &g : semantics.globals()) {
    if (!g.getName().starts_with("ISEL_")) continue;
    const std::string form = g.getName().substr(5).str();
    if (!in_scope(form)) continue;
    ++c.forms;
    // Missing forms keep the order of the module's globals.
    if (!covered.count(form)) c.missing.push_back(form);
  }
  return c;
}

std::set<std::string> FormsOf(const std::vector<Instruction> &insts) {
  std::set<std::string> forms;
  for (const Instruction &inst : insts) forms.insert(inst.function);
  return forms;
}

}  // namespace vl::lifter::testing
