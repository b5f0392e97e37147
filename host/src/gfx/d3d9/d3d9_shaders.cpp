// Vertex and pixel shader objects, their bindings and the device's six constant banks.
// A shader object names one parsed program of the process-wide registry: the same token
// bytes always give the same program, parsed, reported and dumped once.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/gfx/hash.hpp"
#include "vl/gfx/sm/disassemble.hpp"
#include "vl/gfx/sm/parse.hpp"
#include "vl/gfx/sm/registry.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/settings.hpp"
#include "vl/whole_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace vl::host::d3d9 {
namespace {

// Turns guest token streams into shader objects and moves constants between the guest and the
// device's banks. A creation call measures the stream, copies it out of guest memory, looks its
// hash up in the program registry and parses it only when the hash is new, then wraps a shader
// that keeps both the tokens and the shared program. Binding stores the guest address of such an
// object in the device and takes a reference through hold. The constant calls are all generated
// from one macro over one bounds-checked copy.
constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kLastScannedToken = 65535;
constexpr uint32_t kUnendedTokens = 65537;  // the copy of a stream without end token

// The number of tokens the copy of the stream at `function` holds; none when the stream
// leaves the guest space before its end.
std::optional<uint32_t> measure(uint32_t function) {
  // Token 0 is the version token and is never taken for the end. The count includes the end token,
  // so a version, one instruction token and the end give 3.
  for (uint32_t i = 0; i <= kLastScannedToken; ++i) {
    const uint32_t at = function + 4 * i;
    if (!mem::range_ok(at, 4)) return std::nullopt;
    if (i > 0 && mem::read_u32(at) == kEndToken) return i + 1;
  }
  // Without an end token the copy has a fixed length, so that whole range must be readable before
  // create_shader copies it.
  if (!mem::range_ok(function, 4ull * kUnendedTokens)) return std::nullopt;
  return kUnendedTokens;
}

// Writes the disassembly to a file named by stage and hash, such as ps_ followed by 16 hex digits.
// An empty directory setting turns dumping off.
void dump(const gfx::sm::Program& program, bool pixel, uint64_t hash) {
  const std::filesystem::path& dir = settings().dump_shaders;
  if (dir.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  char name[32];
  std::snprintf(name, sizeof name, "%s_%016llx.txt", pixel ? "ps" : "vs",
                static_cast<unsigned long long>(hash));
  // Written whole or not at all; a dump that fails is left out silently.
  write_whole_file(dir / name, gfx::sm::disassemble(program));
}

// The registered program of the tokens, parsed, reported and dumped on first sight.
std::shared_ptr<const gfx::sm::Program> program_of(const std::vector<uint8_t>& bytes,
                                                   bool pixel) {
  // The hash covers the whole stream with its version token, while the pixel flag only chooses
  // words and file names. It is also the key for the registry and the dump.
  const uint64_t hash = gfx::hash_bytes(bytes.data(), bytes.size());
  if (auto known = gfx::sm::find_program(hash)) return known;
  std::vector<uint32_t> tokens(bytes.size() / 4);
  std::memcpy(tokens.data(), bytes.data(), bytes.size());
  auto program = std::make_shared<const gfx::sm::Program>(gfx::sm::parse(tokens, hash));
  // A program that failed to parse is still registered below, so the same bytes are not parsed or
  // reported again and the shader is created all the same.
  if (!program->error.empty())
    std::fprintf(stderr, "[D3D9] %s shader %016llx rejected: %s\n", pixel ? "pixel" : "vertex",
                 static_cast<unsigned long long>(hash), program->error.c_str());
  dump(*program, pixel, hash);
  gfx::sm::register_program(program);
  // Asks the registry again, so that the caller shares the entry the registry holds rather than
  // the local one.
  return gfx::sm::find_program(hash);
}

// Shared by both creation calls. Every refusal comes before the shader is wrapped, so a failed
// call writes nothing to `out` and leaves no object behind.
uint32_t create_shader(uint32_t guest_device, uint32_t function, uint32_t out, bool pixel) {
  if (find_object<Device>(guest_device) == nullptr || function == 0 || out == 0 ||
      !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  const std::optional<uint32_t> count = measure(function);
  if (!count) return kD3dErrInvalidCall;
  auto shader = std::make_unique<Shader>();
  shader->pixel = pixel;
  shader->device = guest_device;
  shader->tokens.resize(4 * size_t(*count));
  // The result needs no check, as measure has already found each of these bytes inside the guest
  // space.
  mem::copy_out(shader->tokens.data(), function, shader->tokens.size());
  shader->program = program_of(shader->tokens, pixel);
  char line[64];
  // log_once compares whole messages, so this prints once for each pairing of stage and version
  // token. The longest line, with "vertex" and eight hex digits, is 53 characters and fits the
  // buffer.
  std::snprintf(line, sizeof line, "%s shaders created (first version token %08x)",
                pixel ? "pixel" : "vertex", mem::read_u32(function));
  log_once(line);
  mem::write_u32(out, win32::com_objects().wrap(pixel ? g_pshader_iface : g_vshader_iface,
                                                std::move(shader)));
  return kD3dOk;
}

// Copies `count` entries of `Width` bytes between a constant bank of `Entries` and the
// guest, from entry `start`; the range is checked without 32-bit overflow.
template <size_t Entries, class Entry>
uint32_t copy_constants(uint32_t self, Entry (Device::*bank)[Entries], uint32_t start,
                        uint32_t data, uint32_t count, bool set) {
  Device* device = find_object<Device>(self);
  // The sum is taken in 64 bits: start 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
  // pass. `Entries` is deduced from the bank's own array type, so the limit follows the
  // declaration in Device.
  if (device == nullptr || data == 0 || uint64_t(start) + count > Entries)
    return kD3dErrInvalidCall;
  Entry* first = &(device->*bank)[start];
  const size_t bytes = sizeof(Entry) * size_t(count);
  // copy_out goes from guest to host and copy_in from host to guest, so a setter uses the first
  // and a getter the second.
  const bool copied = set ? mem::copy_out(first, data, bytes) : mem::copy_in(data, first, bytes);
  return copied ? kD3dOk : kD3dErrInvalidCall;
}

}  // namespace

uint32_t dev_create_vertex_shader(uint32_t self, uint32_t function, uint32_t out) {
  return create_shader(self, function, out, false);
}

uint32_t dev_create_pixel_shader(uint32_t self, uint32_t function, uint32_t out) {
  return create_shader(self, function, out, true);
}

// `size` is the guest address of a byte count that is read as the buffer's capacity and then
// overwritten with the full length. With `data` 0 only the length is told; a smaller buffer
// receives the leading bytes.
uint32_t shader_get_function(uint32_t self, uint32_t data, uint32_t size) {
  const Shader* shader = find_object<Shader>(self);
  if (shader == nullptr || size == 0 || !mem::range_ok(size, 4)) return kD3dErrInvalidCall;
  const auto total = uint32_t(shader->tokens.size());
  if (data != 0 &&
      !mem::copy_in(data, shader->tokens.data(), std::min(total, mem::read_u32(size))))
    return kD3dErrInvalidCall;
  mem::write_u32(size, total);
  return kD3dOk;
}

uint32_t dev_set_vertex_shader(uint32_t self, uint32_t shader) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // The binding holds its own reference, so the shader outlives the game's release of it. Address
  // 0 unbinds.
  hold(device->vertex_shader, shader);
  return kD3dOk;
}

uint32_t dev_get_vertex_shader(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  // The game receives a reference of its own and must release it; an empty binding writes 0 and
  // succeeds.
  return hand_out(device->vertex_shader, out);
}

uint32_t dev_set_pixel_shader(uint32_t self, uint32_t shader) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  hold(device->pixel_shader, shader);
  return kD3dOk;
}

uint32_t dev_get_pixel_shader(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  return hand_out(device->pixel_shader, out);
}

// Makes the setter and getter of one bank, which differ only in the last argument. `bank` must
// name an array member of Device, since copy_constants takes its bounds and entry size from it.
#define VL_CONSTANT_CALLS(stage, kind, bank)                                                   \
  uint32_t dev_set_##stage##_const_##kind(uint32_t self, uint32_t start, uint32_t data,        \
                                          uint32_t count) {                                    \
    return copy_constants(self, &Device::bank, start, data, count, true);                      \
  }                                                                                            \
  uint32_t dev_get_##stage##_const_##kind(uint32_t self, uint32_t start, uint32_t data,        \
                                          uint32_t count) {                                    \
    return copy_constants(self, &Device::bank, start, data, count, false);                     \
  }
// Six lines give twelve handlers; this one makes dev_set_vs_const_f and dev_get_vs_const_f.
VL_CONSTANT_CALLS(vs, f, vs_float)
VL_CONSTANT_CALLS(vs, i, vs_int)
VL_CONSTANT_CALLS(vs, b, vs_bool)
VL_CONSTANT_CALLS(ps, f, ps_float)
VL_CONSTANT_CALLS(ps, i, ps_int)
VL_CONSTANT_CALLS(ps, b, ps_bool)
#undef VL_CONSTANT_CALLS

}  // namespace vl::host::d3d9
