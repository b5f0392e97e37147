/*
 * Builds the fixed capability record that describes the adapter and copies it into guest memory.
 * device_caps fills a host-side D3DCAPS9 and fill_caps copies it out as raw bytes, so the struct's
 * layout must stay the one the guest reads.
 */
#include "d3d9_adapter.hpp"

#include "d3d9_guest_records.hpp"

#include "vl/host/guest_memory.hpp"

namespace vl::host::d3d9 {
namespace {

D3DCAPS9 device_caps() {
  // Starts from all zeros, so a field not assigned below reports 0.
  D3DCAPS9 c{};
  c.device_type = 1;  // HAL
  c.adapter_ordinal = 0;
  c.caps = 0x00020000;   // READ_SCANLINE
  c.caps2 = 0x60020000;  // FULLSCREENGAMMA, DYNAMICTEXTURES, CANAUTOGENMIPMAP
  c.caps3 = 0x00000320;
  c.presentation_intervals = 0x80000001;  // IMMEDIATE, ONE
  c.cursor_caps = 1;
  c.dev_caps = 0x001BBFF0;
  c.primitive_misc_caps = 0x0003CEF2;
  c.raster_caps = 0x07732191;
  c.z_cmp_caps = 0xFF;
  c.src_blend_caps = c.dest_blend_caps = 0x3FFF;
  c.alpha_cmp_caps = 0xFF;
  c.shade_caps = 0x00084208;
  c.texture_caps = 0x00014C05;
  c.texture_filter_caps = c.cube_texture_filter_caps = 0x07030700;
  c.texture_address_caps = 0x3F;
  c.line_caps = 0x1F;
  // The same limit that texture_size_ok applies, so the reported maximum and the accepted sizes
  // change together.
  c.max_texture_width = c.max_texture_height = kMaxTextureSize;
  // Written as its own number: changing kMaxTextureSize does not change these two.
  c.max_texture_repeat = c.max_texture_aspect_ratio = 8192;
  c.max_anisotropy = 16;
  c.max_vertex_w = 1.0e10f;
  c.guard_band_left = c.guard_band_top = -1.0e8f;
  c.guard_band_right = c.guard_band_bottom = 1.0e8f;
  c.stencil_caps = 0x1FF;
  c.fvf_caps = 0x00100008;  // 8 texture coordinate sets, point size
  c.texture_op_caps = 0x03FFFFFF;
  c.max_texture_blend_stages = c.max_simultaneous_textures = 8;
  c.vertex_processing_caps = 0x3B;
  c.max_active_lights = 8;
  c.max_point_size = 64.0f;
  c.max_primitive_count = 0xFFFFF;
  c.max_vertex_index = 0xFFFFFF;
  c.max_streams = 8;
  c.max_stream_stride = 255;
  // The high word marks the shader kind, 0xFFFE for vertex and 0xFFFF for pixel; the low word
  // holds major and minor version, so 0x0200 is 2.0.
  c.vertex_shader_version = 0xFFFE0200;  // vs_2_0
  c.max_vertex_shader_const = 256;
  c.pixel_shader_version = 0xFFFF0200;  // ps_2_0
  c.pixel_shader_1x_max_value = 65504.0f;
  c.dev_caps2 = 0x41;
  c.number_of_adapters_in_group = 1;
  c.decl_types = 0x3FF;
  c.num_simultaneous_rts = 1;
  c.stretch_rect_filter_caps = 0x03000300;  // point and linear, minify and magnify
  c.vs20_caps = {.caps = 1, .dynamic_flow_control_depth = 24, .num_temps = 32,
                 .static_flow_control_depth = 4};
  c.ps20_caps = {.caps = 0x1F, .dynamic_flow_control_depth = 24, .num_temps = 32,
                 .static_flow_control_depth = 4, .num_instruction_slots = 512};
  c.max_vshader_instructions_executed = c.max_pshader_instructions_executed = 0xFFFF;
  return c;
}

}  // namespace

bool fill_caps(uint32_t caps) {
  const D3DCAPS9 c = device_caps();
  // The record is complete before the copy, and the copy's result tells the caller whether it
  // reached the guest.
  return mem::copy_in(caps, &c, sizeof c);
}

}  // namespace vl::host::d3d9
