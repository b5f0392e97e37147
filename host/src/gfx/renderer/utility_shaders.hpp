// The renderer's own shaders, compiled once when it is made: the quad blit that copies
// and shows pictures, the clear, and the light pools added onto the scene.
#pragma once

#include <string_view>

namespace vl::gfx {

// Metal source text in which the vertex functions build positions with little or no input. quad_vs
// takes a corner from the two low bits of the vertex id, so ids 0 to 3 give left top, right top,
// left bottom, right bottom, an order that suits a triangle strip. clear_vs spans the target with
// one triangle, (-1,-1), (3,-1), (-1,3), at depth z.x. pool_fs turns stored depth back into world
// positions, and derives a normal from the shorter neighbour difference on each axis, which avoids
// reaching across a depth edge. It then scales the colour by falloff, fog and surface, returning
// alpha 0.
inline constexpr std::string_view kUtilityShaderSource = R"(#include <metal_stdlib>
using namespace metal;

// dst: the destination in device coordinates (left x, top y, right x, bottom y);
// src: the source in texture coordinates (left u, top v, right u, bottom v).
struct QuadU { float4 dst; float4 src; };
struct ClearU { float4 color; float4 z; };

struct QuadOut {
  float4 position [[position]];
  float2 uv;
};

vertex QuadOut quad_vs(uint id [[vertex_id]], constant QuadU& u [[buffer(0)]]) {
  const float2 c = float2(float(id & 1u), float((id >> 1u) & 1u));
  QuadOut out;
  out.position = float4(mix(u.dst.xy, u.dst.zw, c), 0.0, 1.0);
  out.uv = mix(u.src.xy, u.src.zw, c);
  return out;
}

fragment float4 quad_fs(QuadOut in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  return t.sample(s, in.uv);
}

struct ClearOut {
  float4 position [[position]];
};

vertex ClearOut clear_vs(uint id [[vertex_id]], constant ClearU& u [[buffer(0)]]) {
  const float2 p = id == 1u ? float2(3.0, -1.0) : (id == 2u ? float2(-1.0, 3.0) : float2(-1.0, -1.0));
  ClearOut out;
  out.position = float4(p, u.z.x, 1.0);
  return out;
}

fragment float4 clear_fs(ClearOut in [[stage_in]], constant ClearU& u [[buffer(0)]]) {
  return u.color;
}

struct PoolVertex { float4 pos_uv; float4 colour; float4 light; float4 vertical; };
// inverse: of view x projection as Direct3D stores it, whose columns here are its rows, so
// inverse * v is the row vector v times it; fog: 1 / fog range, fog end, and the two
// projection terms that turn a depth value into view depth.
struct PoolU { float4x4 inverse; float4 fog; };

struct PoolOut {
  float4 position [[position]];
  float4 colour;
  float4 light;
  float4 vertical;
};

vertex PoolOut pool_vs(uint id [[vertex_id]], const device PoolVertex* v [[buffer(0)]]) {
  PoolOut out;
  out.position = float4(v[id].pos_uv.xy, 0.0, 1.0);
  out.colour = v[id].colour;
  out.light = v[id].light;
  out.vertical = v[id].vertical;
  return out;
}

float3 pool_world(constant PoolU& u, float2 centre, float d, float2 size) {
  const float2 uv = centre / size;
  const float4 w = u.inverse * float4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, d, 1.0);
  return w.xyz / w.w;
}

float3 pool_world_at(constant PoolU& u, depth2d<float> depth, int2 p, float2 size) {
  const int2 q = clamp(p, int2(0, 0), int2(size) - int2(1, 1));
  return pool_world(u, float2(q) + 0.5, depth.read(uint2(q)), size);
}

fragment float4 pool_fs(PoolOut in [[stage_in]], depth2d<float> depth [[texture(0)]], constant PoolU& u [[buffer(0)]]) {
  const float2 size = float2(float(depth.get_width()), float(depth.get_height()));
  const int2 p = int2(in.position.xy);
  const float d = depth.read(uint2(p));
  if (d >= 0.9999999) discard_fragment();
  const float3 world = pool_world(u, float2(p) + 0.5, d, size);

  const float3 right = pool_world_at(u, depth, p + int2(2, 0), size) - world;
  const float3 left = world - pool_world_at(u, depth, p - int2(2, 0), size);
  const float3 down = pool_world_at(u, depth, p + int2(0, 1), size) - world;
  const float3 up = world - pool_world_at(u, depth, p - int2(0, 1), size);
  const float3 dx = dot(right, right) < dot(left, left) ? right : left;
  const float3 dy = dot(down, down) < dot(up, up) ? down : up;
  const float3 normal = normalize(cross(dy, dx));

  const float3 delta = world - in.light.xyz;
  const float aligned = dot(in.vertical.zw, in.vertical.zw);
  const float2 axis = aligned > 0.5 ? in.vertical.zw : float2(1.0, 0.0);
  float2 horizontal = float2(dot(delta.xy, axis), dot(delta.xy, float2(-axis.y, axis.x)));
  horizontal.y = horizontal.y / (1.0 - 0.4 * in.vertical.y * aligned);

  const float3 scaled = float3(horizontal * in.light.w, delta.z * in.vertical.x);
  float falloff = saturate(1.0 - dot(scaled, scaled));
  falloff = falloff * falloff;

  const float ground = smoothstep(0.2, 0.75, normal.z);
  const float wall = 0.12 * (1.0 - abs(normal.z)) * saturate(1.0 - length(delta.xy) / 3.0);
  const float surface = max(ground, wall);

  const float view_depth = u.fog.w / (d - u.fog.z);
  const float fog = saturate((u.fog.y - view_depth) * u.fog.x);
  return float4(in.colour.rgb * falloff * fog * surface, 0.0);
}
)";

}  // namespace vl::gfx
