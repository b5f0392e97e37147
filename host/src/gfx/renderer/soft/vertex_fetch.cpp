/*
 * Decodes raw vertex bytes into the four values a shader attribute holds. fetch_vertex walks the
 * pipeline's attributes, turns the vertex or instance number into a byte range of the bound
 * buffer, and hands decode_vertex_attribute either those bytes or a block of zeros. The decoder
 * checks no bounds itself, so vertex_format_size must give at least the bytes the decoder reads
 * for a format.
 */
#include "vertex_fetch.hpp"

#include "states.hpp"

#include <algorithm>
#include <cstring>

namespace vl::gfx::soft {

using gpu::VertexFormat;

// fetch_vertex bounds its read by this number. A format whose decoding reads more bytes than it
// has here would run past the end of the buffer.
uint32_t vertex_format_size(VertexFormat format) {
  switch (format) {
    case VertexFormat::float1:
    case VertexFormat::uchar4_normalized_bgra:
    case VertexFormat::uchar4:
    case VertexFormat::short2:
    case VertexFormat::uchar4_normalized:
    case VertexFormat::short2_normalized:
    case VertexFormat::ushort2_normalized:
    case VertexFormat::uint1010102_normalized:
    case VertexFormat::int1010102_normalized:
    case VertexFormat::half2:
      return 4;
    case VertexFormat::float2:
    case VertexFormat::short4:
    case VertexFormat::short4_normalized:
    case VertexFormat::ushort4_normalized:
    case VertexFormat::half4:
      return 8;
    case VertexFormat::float3:
      return 12;
    case VertexFormat::float4:
      return 16;
    default:
      return 0;
  }
}

// Decides whether decode_vertex_attribute sets its defaults in a.i or a.f, so it has to agree with
// the member that the format's case writes there.
bool vertex_format_is_integer(VertexFormat format) {
  return format == VertexFormat::uchar4 || format == VertexFormat::short2 || format == VertexFormat::short4;
}

namespace {

// Copies through memcpy because p need not be aligned for T. The index counts elements, not bytes:
// load<int16_t>(p, 3) reads bytes 6 and 7.
template <class T>
T load(const std::byte* p, int i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}

// Rebuilds the bits of a 32-bit float from a half's sign, 5-bit exponent and 10-bit mantissa.
// 0x3C00 has exponent 15, which becomes 127, and so gives 1.0.
float half_to_float(uint16_t h) {
  const uint32_t sign = uint32_t(h >> 15) << 31;
  const uint32_t exponent = (h >> 10) & 31, mantissa = h & 1023;
  uint32_t bits;
  if (exponent == 31) {
    // Infinity and NaN: the exponent becomes all ones, and a non-zero mantissa stays non-zero, so
    // a NaN remains one.
    bits = sign | 0x7f800000u | mantissa << 13;
  } else if (exponent != 0) {
    // 112 is the difference of the exponent biases, 127 - 15; the shift by 13 lines ten mantissa
    // bits up with the top of a 23-bit field.
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  } else {
    // Zero and subnormals have no implicit leading one, so the value is computed. The sign is put
    // in as a bit afterwards, which keeps 0x8000 as -0.0.
    float magnitude = float(mantissa) * (1.0f / 16777216.0f);  // 2^-24 per step
    std::memcpy(&bits, &magnitude, 4);
    bits |= sign;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// k / 255 for every byte k, as the division makes it: a normalised byte is looked up.
constexpr std::array<float, 256> kUnorm8 = [] {
  std::array<float, 256> t{};
  for (int k = 0; k < 256; ++k) t[k] = float(k) / 255.0f;
  return t;
}();

// Two's complement has one more negative value than positive: -32768 / 32767 falls just below -1
// and is clamped.
float snorm(int32_t v, int32_t max) { return std::max(float(v) / float(max), -1.0f); }

// Moves the field's top bit to bit 31, then shifts back arithmetically to copy it down: ten bits
// 0x200 become -512. bits must be 1 to 32, as a shift by 32 is undefined.
int32_t sign_extend(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

}  // namespace

vl_msl_attribute decode_vertex_attribute(VertexFormat format, const std::byte* p) {
  vl_msl_attribute a;
  // The defaults come first, so a case writes only the components its format has: float2 ends as
  // (x, y, 0, 1).
  if (vertex_format_is_integer(format)) {
    a.i[0] = a.i[1] = a.i[2] = 0;
    a.i[3] = 1;
  } else {
    a.f[0] = a.f[1] = a.f[2] = 0;
    a.f[3] = 1;
  }
  switch (format) {
    // Wider formats write their upper components and fall through to the narrower ones for the
    // rest.
    case VertexFormat::float4:
      a.f[3] = load<float>(p, 3);
      [[fallthrough]];
    case VertexFormat::float3:
      a.f[2] = load<float>(p, 2);
      [[fallthrough]];
    case VertexFormat::float2:
      a.f[1] = load<float>(p, 1);
      [[fallthrough]];
    case VertexFormat::float1:
      a.f[0] = load<float>(p, 0);
      break;
    case VertexFormat::uchar4_normalized_bgra:
      // Memory holds blue, green, red, alpha, so outputs 0, 1, 2, 3 come from bytes 2, 1, 0, 3.
      for (int i = 0; i < 4; ++i) a.f[i] = kUnorm8[load<uint8_t>(p, i == 3 ? 3 : 2 - i)];
      break;
    case VertexFormat::uchar4_normalized:
      for (int i = 0; i < 4; ++i) a.f[i] = kUnorm8[load<uint8_t>(p, i)];
      break;
    case VertexFormat::uchar4:
      for (int i = 0; i < 4; ++i) a.i[i] = load<uint8_t>(p, i);
      break;
    case VertexFormat::short4:
      a.i[2] = load<int16_t>(p, 2);
      a.i[3] = load<int16_t>(p, 3);
      [[fallthrough]];
    case VertexFormat::short2:
      a.i[0] = load<int16_t>(p, 0);
      a.i[1] = load<int16_t>(p, 1);
      break;
    case VertexFormat::short4_normalized:
      a.f[2] = snorm(load<int16_t>(p, 2), 32767);
      a.f[3] = snorm(load<int16_t>(p, 3), 32767);
      [[fallthrough]];
    case VertexFormat::short2_normalized:
      a.f[0] = snorm(load<int16_t>(p, 0), 32767);
      a.f[1] = snorm(load<int16_t>(p, 1), 32767);
      break;
    case VertexFormat::ushort4_normalized:
      a.f[2] = float(load<uint16_t>(p, 2)) / 65535.0f;
      a.f[3] = float(load<uint16_t>(p, 3)) / 65535.0f;
      [[fallthrough]];
    case VertexFormat::ushort2_normalized:
      a.f[0] = float(load<uint16_t>(p, 0)) / 65535.0f;
      a.f[1] = float(load<uint16_t>(p, 1)) / 65535.0f;
      break;
    case VertexFormat::uint1010102_normalized: {
      const uint32_t v = load<uint32_t>(p, 0);
      // The first component sits in the lowest ten bits; the two bits left at the top give the
      // fourth in thirds.
      for (int i = 0; i < 3; ++i) a.f[i] = float((v >> (10 * i)) & 1023) / 1023.0f;
      a.f[3] = float(v >> 30) / 3.0f;
      break;
    }
    case VertexFormat::int1010102_normalized: {
      const uint32_t v = load<uint32_t>(p, 0);
      for (int i = 0; i < 3; ++i) a.f[i] = snorm(sign_extend((v >> (10 * i)) & 1023, 10), 511);
      // Two signed bits hold -2 to 1; both -2 and -1 come out as -1.
      a.f[3] = snorm(sign_extend(v >> 30, 2), 1);
      break;
    }
    case VertexFormat::half4:
      a.f[2] = half_to_float(load<uint16_t>(p, 2));
      a.f[3] = half_to_float(load<uint16_t>(p, 3));
      [[fallthrough]];
    case VertexFormat::half2:
      a.f[0] = half_to_float(load<uint16_t>(p, 0));
      a.f[1] = half_to_float(load<uint16_t>(p, 1));
      break;
    default:
      break;
  }
  return a;
}

void fetch_vertex(const SoftRenderPipelineState& pipeline, const StageBuffers& buffers, uint32_t vertex,
                  uint32_t instance, vl_msl_attribute* attributes) {
  // As long as float4, the widest format, so any format can be decoded from it. Zeros apply only
  // to components the format has: a float3 out of range gives (0, 0, 0, 1).
  static constexpr std::byte kZeros[16] = {};
  for (const AttributeFetch& a : pipeline.attributes()) {
    const gpu::VertexBufferLayoutDescriptor& layout = pipeline.layout(a.buffer);
    // Stays 0 for the other step functions and for a per-instance step rate of 0, which also
    // avoids the division. With a rate of 3, instance 7 reads element 2.
    uint64_t element = 0;
    if (layout.step_function == gpu::VertexStepFunction::per_vertex)
      element = vertex;
    else if (layout.step_function == gpu::VertexStepFunction::per_instance && layout.step_rate != 0)
      element = instance / layout.step_rate;
    const BoundBuffer& b = buffers[a.buffer];
    const uint32_t size = vertex_format_size(a.format);
    uint64_t start = 0, end = 0;
    // Each step is checked for overflow, since a wrapped end could look small enough to pass. With
    // stride 20, element 2, offset 12 and 8 bytes, the range is 52 to 60: a length of 60 passes,
    // 59 reads zeros.
    const bool inside = !__builtin_mul_overflow(element, layout.stride, &start) &&
                        !__builtin_add_overflow(start, a.offset, &start) &&
                        !__builtin_add_overflow(start, uint64_t(size), &end) && b.data != nullptr &&
                        end <= b.length;
    attributes[a.index] = decode_vertex_attribute(a.format, inside ? b.data + start : kZeros);
  }
}

}  // namespace vl::gfx::soft
