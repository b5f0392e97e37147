// Shader objects and the constant banks, called by vtable slot on a created device.
#include "d3d9_device_fixture.hpp"

#include "vl/gfx/hash.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/settings.hpp"
#include "vl/testkit/full_disk.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vl::host::d3d9 {
namespace {

using namespace testing;

// Creates shaders from token streams in guest memory and checks both what the guest gets back and
// the host objects found behind the returned addresses. guest_tokens places a stream, create makes
// the call and gathers its result, shader address and log, and find_object leads on to the Shader
// or Device. Equal streams share one program for the life of the process, so the tests of logging
// and dumping patch kTransform into streams of their own. The constant banks are tested through a
// table of set and get calls with the same range.
constexpr uint32_t kGetFunction = 4;  // IDirect3DVertexShader9's and IDirect3DPixelShader9's

// vs_1_1: dcl_position v0; m4x4 oPos, v0, c0; end.
const std::vector<uint32_t> kTransform = {0xFFFE0101, 0x0000001F, 0x80000000,
                                          0x900F0000, 0x00000014, 0xC00F0000,
                                          0x90E40000, 0xA0E40000, 0x0000FFFF};

// Each test has its own device. TearDown empties the dump folder setting, so creations in later
// tests write no files.
class ShadersTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = make_device();
  }
  void TearDown() override {
    settings().dump_shaders.clear();
    DeviceTest::TearDown();
  }
  struct Created {
    uint32_t result, shader;
    std::string log;
  };
  // The slot chooses the vertex or the pixel call, as both take the same arguments. The out word
  // is filled beforehand, so a call that stores nothing leaves the fill pattern in `shader`.
  Created create(uint32_t slot, uint32_t function) {
    const uint32_t out = filled(4);
    const auto call = win32::testing::call_method(device_, slot, {function, out});
    return {call.eax, mem::read_u32(out), call.log};
  }
  // Copies the words as they are and adds no end token, which lets a test pass a stream without
  // one.
  uint32_t guest_tokens(const std::vector<uint32_t>& tokens) {
    const uint32_t at = win32::testing::scratch(uint32_t(4 * tokens.size()));
    mem::copy_in(at, tokens.data(), 4 * tokens.size());
    return at;
  }
  uint32_t device_ = 0;
};

// The program registry and the one-time log lines live as long as the process: this test's
// program and version (vs_1_0) are its own, so they are new whenever it runs.
TEST_F(ShadersTest, TheFirstShaderIsLoggedAndANewProgramDumpedOnce) {
  std::vector<uint32_t> tokens = kTransform;
  tokens[0] = 0xFFFE0100;
  // Two levels that do not exist after the remove_all, so the dump has to create the whole path.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "d3d9_dump_test" / "nested";
  std::filesystem::remove_all(dir.parent_path());
  settings().dump_shaders = dir;
  const Created first = create(kCreateVertexShader, guest_tokens(tokens));
  ASSERT_EQ(first.result, kD3dOk);
  EXPECT_EQ(first.log, "[D3D9] vertex shaders created (first version token fffe0100)\n");
  // The name is the shader kind and a 64-bit hash of the token bytes in 16 hex digits. A change to
  // the hash function or to the tokens changes this literal.
  const std::filesystem::path file = dir / "vs_6b720c550319eca8.txt";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "vs_1_0\ndcl_position v0\nm4x4 oPos, v0, c0\n");
  // Removed so that a second dump would show: had the file stayed, one written again with the same
  // text could not be told from the first.
  std::filesystem::remove(file);
  const Created again = create(kCreateVertexShader, guest_tokens(tokens));
  ASSERT_EQ(again.result, kD3dOk);
  EXPECT_EQ(again.log, "");
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir.parent_path());
}

// A dump is written whole or not at all: on a disk that fills up during the write the
// earlier file of its name stays as it was and no part of the new one is left; with room
// it is replaced whole. The program is new to the death test's child only (a copy of this
// process), so the test's own creation still dumps it.
TEST_F(ShadersTest, ADumpThatDoesNotFitLeavesTheEarlierFile) {
  std::vector<uint32_t> tokens = kTransform;
  tokens[0] = 0xFFFE0100;
  tokens[7] = 0xA0E40008;  // c8: a program of this test's own
  const vl::testkit::TempDir dir;
  settings().dump_shaders = dir.path();
  // "vs_", 16 digits, ".txt" and the terminator take 24 of the 32 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "vs_%016llx.txt",
                static_cast<unsigned long long>(gfx::hash_bytes(tokens.data(), 4 * tokens.size())));
  // The child may write files of at most 8 bytes. This text has 7, while the dump of this program
  // has 41 and cannot fit.
  dir.write(name, "earlier");
  const uint32_t function = guest_tokens(tokens);
  // The method's address comes from the device's vtable, because the child calls it directly
  // instead of through create.
  const uint32_t method = mem::read_u32(mem::read_u32(device_) + 4 * kCreateVertexShader);
  const uint32_t out = filled(4);
  // Called without capturing standard error: the death test captures it already.
  EXPECT_EXIT(
      {
        vl::testkit::limit_file_size(8);
        std::_Exit(call_guest(state(), method, {device_, function, out}, true) == kD3dOk ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Exit code 0 from the child means the creation succeeded although its dump failed. The folder
  // listing would also reveal a temporary file left behind.
  EXPECT_EQ(vl::testkit::file_names(dir.path()), std::vector<std::filesystem::path>{name});
  std::ifstream earlier(dir / name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");

  ASSERT_EQ(create(kCreateVertexShader, function).result, kD3dOk);
  std::ifstream dumped(dir / name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dumped), {}), "vs_1_0\ndcl_position v0\nm4x4 oPos, v0, c8\n");
  EXPECT_EQ(vl::testkit::file_names(dir.path()), std::vector<std::filesystem::path>{name});
}

TEST_F(ShadersTest, TheStreamIsCopiedUpToItsEndToken) {
  // The stream is longer than the 65537 words expected in the copy, so the limit and not the end
  // of the data stops it. The filler is no end token, so nothing ends the copy sooner.
  std::vector<uint32_t> unended(70000, 0x01020304);
  unended[0] = 0xFFFE0101;
  unended[65536] = 0x0000FFFF;  // past the scan: not an end token
  // Two end tokens in a row: the copy keeps the version and the first of them, 8 bytes.
  std::vector<uint32_t> early = {0xFFFE0101, 0x0000FFFF, 0x0000FFFF};
  struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the table.
    const std::vector<uint32_t>& tokens;
    size_t copied;
  };
  const Case cases[] = {{"a whole vs_1_1 program", kTransform, 36},
                        {"the first end token ends it", early, 8},
                        {"without end token", unended, 4 * 65537}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Created made = create(kCreateVertexShader, guest_tokens(c.tokens));
    ASSERT_EQ(made.result, kD3dOk);
    const Shader& shader = *find_object<Shader>(made.shader);
    EXPECT_EQ(shader.tokens.size(), c.copied);
    EXPECT_EQ(std::memcmp(shader.tokens.data(), c.tokens.data(), c.copied), 0);
    EXPECT_NE(shader.program, nullptr);
    // With a data pointer of 0, GetFunction only reports the size in bytes, here over a starting
    // value of 0.
    const uint32_t size = guest_copy(uint32_t(0));
    EXPECT_EQ(call(made.shader, kGetFunction, {0, size}), kD3dOk);
    EXPECT_EQ(mem::read_u32(size), c.copied);
  }
}

TEST_F(ShadersTest, EqualBytesShareOneProgramAndLogNothingMore) {
  const uint32_t function = guest_tokens(kTransform);
  // This log is not compared: whether the version is new depends on the tests that ran earlier in
  // the process.
  const Created first = create(kCreateVertexShader, function);
  std::vector<uint32_t> other = kTransform;
  other[7] = 0xA0E40004;  // c4
  const Created second = create(kCreateVertexShader, guest_tokens(other));
  const Created again = create(kCreateVertexShader, function);
  EXPECT_EQ(second.log + again.log, "");  // the version is known by now
  const Shader& a = *find_object<Shader>(first.shader);
  EXPECT_EQ(a.program, find_object<Shader>(again.shader)->program);
  EXPECT_NE(a.program, find_object<Shader>(second.shader)->program);
  // Only the program is shared; each creation still gives the guest an object of its own.
  EXPECT_NE(first.shader, again.shader);
}

TEST_F(ShadersTest, CreationRefusals) {
  // Two readable words, neither of them an end token, so the scan reaches the edge of the guest
  // space and has to refuse instead of reading on.
  const uint32_t near_end = kGuestAccessibleEnd - 8;
  mem::write_u32(near_end, 0xFFFE0101);
  mem::write_u32(near_end + 4, 0x00000001);
  struct Case {
    const char* what;
    uint32_t object, function, out;
  };
  const uint32_t out = filled(4), function = guest_tokens(kTransform);
  const Case cases[] = {{"no function", device_, 0, out},
                        {"no out-pointer", device_, function, 0},
                        {"not a device", d3d_, function, out},
                        {"a stream that leaves the guest space", device_, near_end, out}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(win32::testing::call_method(c.object, kCreatePixelShader, {c.function, c.out}).eax,
              kD3dErrInvalidCall);
    // A refused creation leaves the out word untouched.
    EXPECT_EQ(mem::read_u32(out), kFilled);
  }
}

TEST_F(ShadersTest, GetFunctionCopiesAtMostTheGivenSize) {
  const uint32_t shader = create(kCreatePixelShader, guest_tokens(kTransform)).shader;
  // The buffer could hold all 36 bytes but the size given is 8, so a copy that ignored the size
  // would overwrite the third word.
  const uint32_t data = filled(40), size = guest_copy(uint32_t(8));
  EXPECT_EQ(call(shader, kGetFunction, {data, size}), kD3dOk);
  // The size comes back as the full 36 bytes, not the 8 that were copied.
  EXPECT_EQ(mem::read_u32(size), 36u);
  EXPECT_EQ(words(data, 3), (std::vector<uint32_t>{kTransform[0], kTransform[1], kFilled}));
  EXPECT_EQ(call(shader, kGetFunction, {data, 0}), kD3dErrInvalidCall);
}

TEST_F(ShadersTest, BindingsHoldTheirShaders) {
  const uint32_t vs = create(kCreateVertexShader, guest_tokens(kTransform)).shader;
  const uint32_t out = filled(4);
  // The same vertex shader goes through both pairs, so the pixel binding also accepts it.
  for (const auto& [set, get] : {std::pair(kSetVertexShader, kGetVertexShader),
                                std::pair(kSetPixelShader, kGetPixelShader)}) {
    EXPECT_EQ(call(device_, set, {vs}), kD3dOk);
    EXPECT_EQ(call(device_, get, {out}), kD3dOk);
    EXPECT_EQ(mem::read_u32(out), vs);
    EXPECT_EQ(call(device_, get, {0}), kD3dErrInvalidCall);
  }
  EXPECT_EQ(count_of(vs), 5u);  // the game's, two bindings and two handed out
  // Unbinding gives back the binding's own reference; the two handed out by the getters stay with
  // the caller.
  EXPECT_EQ(call(device_, kSetVertexShader, {0}), kD3dOk);
  EXPECT_EQ(count_of(vs), 4u);
}

TEST_F(ShadersTest, ConstantBanksKeepTheirLimits) {
  // Word i holds i + 1, so a value found in a bank tells which input word it came from.
  std::vector<uint32_t> values(64 * 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i + 1);
  const uint32_t data = guest_tokens(values), back = filled(64 * 16);
  struct Case {
    uint32_t set, get, start, count, result;
  };
  // The float banks have 256 vertex and 224 pixel entries, the int and bool banks 16. So 250 + 6
  // just fits and 250 + 7 does not, while 224 with count 0 is an empty range at the very end and
  // is accepted. Start 1 with count 0xFFFFFFFF would add up to 0 in 32 bits, so the range check
  // must not be fooled by a wrapped sum.
  const Case cases[] = {
      {kSetVertexShaderConstantF, kGetVertexShaderConstantF, 250, 6, kD3dOk},
      {kSetVertexShaderConstantF, kGetVertexShaderConstantF, 250, 7, kD3dErrInvalidCall},
      {kSetVertexShaderConstantF, kGetVertexShaderConstantF, 1, 0xFFFFFFFF, kD3dErrInvalidCall},
      {kSetPixelShaderConstantF, kGetPixelShaderConstantF, 224, 0, kD3dOk},
      {kSetPixelShaderConstantF, kGetPixelShaderConstantF, 220, 4, kD3dOk},
      {kSetPixelShaderConstantF, kGetPixelShaderConstantF, 221, 4, kD3dErrInvalidCall},
      {kSetPixelShaderConstantI, kGetPixelShaderConstantI, 15, 1, kD3dOk},
      {kSetPixelShaderConstantI, kGetPixelShaderConstantI, 15, 2, kD3dErrInvalidCall},
      {kSetVertexShaderConstantI, kGetVertexShaderConstantI, 0, 16, kD3dOk},
      {kSetVertexShaderConstantB, kGetVertexShaderConstantB, 10, 6, kD3dOk},
      {kSetVertexShaderConstantB, kGetVertexShaderConstantB, 10, 7, kD3dErrInvalidCall},
      {kSetPixelShaderConstantB, kGetPixelShaderConstantB, 0xFFFFFFFF, 1, kD3dErrInvalidCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.set << " " << c.start << " " << c.count);
    EXPECT_EQ(call(device_, c.set, {c.start, data, c.count}), c.result);
    EXPECT_EQ(call(device_, c.get, {c.start, back, c.count}), c.result);
    // A data pointer of 0 is refused even when there is nothing to copy.
    EXPECT_EQ(call(device_, c.set, {c.start, 0, 0}), kD3dErrInvalidCall);
  }
  // An entry is four words in the float and int banks, one in the bool bank.
  const Device& d = *find_object<Device>(device_);
  // Entry 255 is the sixth written from 250, so its last word is number 5 * 4 + 3 = 23 and holds
  // 24, stored as raw bits.
  EXPECT_EQ(d.vs_float[255][3], std::bit_cast<float>(uint32_t(24)));
  EXPECT_EQ(d.ps_int[15][0], 1);
  // Entry 15 is five after the start at 10, so it holds word 5, which is 6. The value is kept as
  // given, not reduced to 1.
  EXPECT_EQ(d.vs_bool[15], 6u);
  EXPECT_EQ(words(back, 2), (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace vl::host::d3d9
