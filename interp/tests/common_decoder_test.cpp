// The interpreter's own decoder against Zydis: every encoding it accepts decodes with
// Zydis to the same instruction in every field the machine reads, and it reads nothing
// past the instruction's end.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common_decoder.hpp"

namespace vl::interp {
namespace {

// What the machine reads of a decoded instruction, as text that tells two apart.
std::string machine_view(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* ops) {
  constexpr ZydisInstructionAttributes kRead = ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE |
                                               ZYDIS_ATTRIB_HAS_SEGMENT_FS | ZYDIS_ATTRIB_HAS_SEGMENT_GS;
  const bool x87 = insn.meta.category == ZYDIS_CATEGORY_X87_ALU || insn.meta.isa_set == ZYDIS_ISA_SET_X87;
  std::string text = std::string(ZydisMnemonicGetString(insn.mnemonic)) + " length " + std::to_string(insn.length) +
                     " visible " + std::to_string(insn.operand_count_visible) + " opcode " +
                     std::to_string(insn.opcode) + " attributes " + std::to_string(insn.attributes & kRead) +
                     (x87 ? " x87 rm " + std::to_string(insn.raw.modrm.rm) : "") +
                     (insn.meta.category == ZYDIS_CATEGORY_STRINGOP ? " string" : "") +
                     (insn.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ? " far" : "");
  for (unsigned i = 0; i < insn.operand_count_visible; ++i) {
    const ZydisDecodedOperand& op = ops[i];
    text += " | type " + std::to_string(op.type) + " size " + std::to_string(op.size);
    switch (op.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER:
        text += std::string(" ") + ZydisRegisterGetString(op.reg.value);
        break;
      case ZYDIS_OPERAND_TYPE_MEMORY:
        text += std::string(" [") + ZydisRegisterGetString(op.mem.segment) + ":" + ZydisRegisterGetString(op.mem.base) +
                "+" + ZydisRegisterGetString(op.mem.index) + "*" + std::to_string(op.mem.scale) + "+" +
                std::to_string(uint32_t(op.mem.disp.value)) + "]";
        break;
      case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        text += " " + std::to_string(uint32_t(op.imm.value.u)) + (op.imm.is_relative ? " relative" : "");
        if (op.imm.is_relative) text += " width " + std::to_string(insn.operand_width);
        break;
      default:
        break;
    }
  }
  return text;
}

std::string hex(const uint8_t* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += "0123456789abcdef"[bytes[i] >> 4], text += "0123456789abcdef"[bytes[i] & 15];
  return text;
}

class CommonDecoder : public ::testing::Test {
 protected:
  CommonDecoder() { ZydisDecoderInit(&zydis_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32); }

  // Checks one byte string (at least 15 bytes): returns whether the decoder accepted it.
  bool check(const uint8_t* bytes) {
    ZydisDecodedInstruction ours;
    ZydisDecodedOperand our_ops[ZYDIS_MAX_OPERAND_COUNT];
    if (!decode_common(bytes, ours, our_ops)) return false;
    ZydisDecodedInstruction theirs;
    ZydisDecodedOperand their_ops[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&zydis_, bytes, ZYDIS_MAX_INSTRUCTION_LENGTH, &theirs, their_ops))) {
      ADD_FAILURE() << hex(bytes, ours.length) << ": accepted, but Zydis finds no instruction";
      return true;
    }
    const std::string expected = machine_view(theirs, their_ops), got = machine_view(ours, our_ops);
    if (got != expected) ADD_FAILURE() << hex(bytes, theirs.length) << "\n  zydis: " << expected << "\n  ours:  " << got;
    return true;
  }

  ZydisDecoder zydis_;
};

// The bytes of one encoding, padded with `tail` to well past the longest instruction.
struct Encoding {
  uint8_t bytes[32] = {};
  Encoding(const std::vector<uint8_t>& head, const uint8_t (&tail)[12]) {
    std::memcpy(bytes, head.data(), head.size());
    std::memcpy(bytes + head.size(), tail, sizeof tail);
  }
};

// Displacements and immediates that exercise sign extension.
constexpr uint8_t kTails[][12] = {{0x80, 0xFF, 0x7F, 0x01, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                                  {0x7F, 0x01, 0x80, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

// Every one- and two-byte opcode with every ModRM byte, behind every prefix combination
// the decoder knows or must refuse; then every SIB byte under every ModRM byte that takes
// one, for opcodes of each operand form.
TEST_F(CommonDecoder, AgreesWithZydisOnEveryOpcodeAndModRm) {
  const std::vector<std::vector<uint8_t>> prefixes = {{},     {0x66}, {0x26}, {0x2E}, {0x36}, {0x3E}, {0x64},
                                                      {0x65}, {0x66, 0x64}, {0x65, 0x66}, {0x64, 0x65}, {0xF0},
                                                      {0xF2}, {0xF3}, {0x67}, {0x66, 0x66, 0x66, 0x66}};
  size_t accepted = 0, total = 0;
  for (const auto& prefix : prefixes)
    for (int escape = 0; escape < 2; ++escape)
      for (int opcode = 0; opcode < 256; ++opcode)
        for (int modrm = 0; modrm < 256; ++modrm)
          for (const auto& tail : kTails) {
            std::vector<uint8_t> head = prefix;
            if (escape) head.push_back(0x0F);
            head.insert(head.end(), {uint8_t(opcode), uint8_t(modrm)});
            accepted += check(Encoding(head, tail).bytes);
            ++total;
            if (HasFailure()) return;
          }
  const std::vector<std::vector<uint8_t>> opcodes = {{0x8B}, {0x89}, {0x8D}, {0x0F, 0xB6}, {0xC7}, {0x81}, {0xF7}};
  for (const auto& opcode : opcodes)
    for (int modrm = 0; modrm < 256; ++modrm) {
      if ((modrm & 7) != 4 || modrm >> 6 == 3) continue;
      for (int sib = 0; sib < 256; ++sib) {
        std::vector<uint8_t> head = opcode;
        head.insert(head.end(), {uint8_t(modrm), uint8_t(sib)});
        accepted += check(Encoding(head, kTails[0]).bytes);
        ++total;
        if (HasFailure()) return;
      }
    }
  std::printf("common decoder: %zu of %zu encodings decoded, all as Zydis decodes them\n", accepted, total);
  EXPECT_GT(accepted, total / 10);
}

// Random byte strings, each also decoded with its last byte just before an inaccessible
// page: the decoder reads only the instruction's own bytes.
TEST_F(CommonDecoder, AgreesWithZydisOnRandomBytesAndReadsNothingBeyond) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* area = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  std::mt19937 random(7);
  size_t accepted = 0;
  for (int i = 0; i < 2000000; ++i) {
    uint8_t bytes[16];
    for (uint8_t& b : bytes) b = uint8_t(random());
    if (!check(bytes)) continue;
    ++accepted;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    decode_common(bytes, insn, ops);
    uint8_t* end = area + page - insn.length;
    std::memcpy(end, bytes, insn.length);
    EXPECT_TRUE(decode_common(end, insn, ops));
    if (HasFailure()) break;
  }
  munmap(area, 2 * page);
  std::printf("common decoder: %zu of 2000000 random strings decoded\n", accepted);
}

}  // namespace
}  // namespace vl::interp
