// The Direct3D 9 records the device reads from and writes to guest memory, byte for byte in
// their published 32-bit layouts (guest pointers as u32). D3DLIGHT9, D3DMATERIAL9 and
// D3DVIEWPORT9 are the fixed-function state's (vl::gfx).
#pragma once

#include <cstdint>

namespace vl::host::d3d9 {

// Mirrors guest structures so that host code can access their fields in place. Every field is at
// most four bytes wide and guest addresses and handles are plain 32-bit integers, so a 64-bit host
// adds no padding. The two shader capability records are embedded near the end of D3DCAPS9, and
// the size checks at the bottom guard the layouts at compile time.
struct D3DVSHADERCAPS2_0 {
  uint32_t caps;
  int32_t dynamic_flow_control_depth;
  int32_t num_temps;
  int32_t static_flow_control_depth;
};

// One field longer than the vertex record, 20 bytes against 16, so the two cannot share a type.
struct D3DPSHADERCAPS2_0 {
  uint32_t caps;
  int32_t dynamic_flow_control_depth;
  int32_t num_temps;
  int32_t static_flow_control_depth;
  int32_t num_instruction_slots;
};

struct D3DCAPS9 {
  uint32_t device_type;
  uint32_t adapter_ordinal;
  uint32_t caps, caps2, caps3;
  uint32_t presentation_intervals;
  uint32_t cursor_caps;
  uint32_t dev_caps;
  uint32_t primitive_misc_caps;
  uint32_t raster_caps;
  uint32_t z_cmp_caps;
  uint32_t src_blend_caps, dest_blend_caps;
  uint32_t alpha_cmp_caps;
  uint32_t shade_caps;
  uint32_t texture_caps;
  uint32_t texture_filter_caps, cube_texture_filter_caps, volume_texture_filter_caps;
  uint32_t texture_address_caps, volume_texture_address_caps;
  uint32_t line_caps;
  uint32_t max_texture_width, max_texture_height;
  uint32_t max_volume_extent;
  uint32_t max_texture_repeat;
  uint32_t max_texture_aspect_ratio;
  uint32_t max_anisotropy;
  float max_vertex_w;
  float guard_band_left, guard_band_top, guard_band_right, guard_band_bottom;
  float extents_adjust;
  uint32_t stencil_caps;
  uint32_t fvf_caps;
  uint32_t texture_op_caps;
  uint32_t max_texture_blend_stages, max_simultaneous_textures;
  uint32_t vertex_processing_caps;
  uint32_t max_active_lights;
  uint32_t max_user_clip_planes;
  uint32_t max_vertex_blend_matrices, max_vertex_blend_matrix_index;
  float max_point_size;
  uint32_t max_primitive_count;
  uint32_t max_vertex_index;
  uint32_t max_streams;
  uint32_t max_stream_stride;
  uint32_t vertex_shader_version;
  uint32_t max_vertex_shader_const;
  uint32_t pixel_shader_version;
  float pixel_shader_1x_max_value;
  uint32_t dev_caps2;
  float max_npatch_tessellation_level;
  uint32_t reserved5;
  uint32_t master_adapter_ordinal;
  uint32_t adapter_ordinal_in_group;
  uint32_t number_of_adapters_in_group;
  uint32_t decl_types;
  uint32_t num_simultaneous_rts;
  uint32_t stretch_rect_filter_caps;
  // Starts at byte 248: the 304-byte record less 20 bytes of trailing fields, 20 for ps20_caps and
  // 16 for this one.
  D3DVSHADERCAPS2_0 vs20_caps;
  D3DPSHADERCAPS2_0 ps20_caps;
  uint32_t vertex_texture_filter_caps;
  uint32_t max_vshader_instructions_executed, max_pshader_instructions_executed;
  uint32_t max_vertex_shader30_instruction_slots, max_pixel_shader30_instruction_slots;
};

struct D3DADAPTER_IDENTIFIER9 {
  char driver[512];
  char description[512];
  char device_name[32];
  // Split into halves because a uint64_t would raise the record's alignment to 8 and round its
  // size from 1100 up to 1104.
  uint32_t driver_version_low;  // LARGE_INTEGER DriverVersion, 4-byte aligned in the record
  uint32_t driver_version_high;
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t sub_sys_id;
  uint32_t revision;
  uint8_t device_identifier[16];  // GUID
  uint32_t whql_level;
};

struct D3DPRESENT_PARAMETERS {
  uint32_t back_buffer_width;
  uint32_t back_buffer_height;
  uint32_t back_buffer_format;
  uint32_t back_buffer_count;
  uint32_t multi_sample_type;
  uint32_t multi_sample_quality;
  uint32_t swap_effect;
  // A window handle kept at the guest's width. A 64-bit one would move from byte 28 to 32 and
  // shift every later field.
  uint32_t device_window;
  // A Win32 BOOL, four bytes wide; a C++ bool would break the layout.
  uint32_t windowed;
  uint32_t enable_auto_depth_stencil;
  uint32_t auto_depth_stencil_format;
  uint32_t flags;
  uint32_t full_screen_refresh_rate;
  uint32_t presentation_interval;
};

struct D3DDISPLAYMODE {
  uint32_t width, height, refresh_rate, format;
};

struct D3DSURFACE_DESC {
  uint32_t format, type, usage, pool;
  uint32_t multi_sample_type, multi_sample_quality;
  uint32_t width, height;
};

struct D3DLOCKED_RECT {
  int32_t pitch;
  uint32_t bits;  // guest address
};

// Matches D3DINDEXBUFFER_DESC through size, then adds fvf, which makes it 24 bytes rather than 20.
struct D3DVERTEXBUFFER_DESC {
  uint32_t format, type, usage, pool, size, fvf;
};

struct D3DINDEXBUFFER_DESC {
  uint32_t format, type, usage, pool, size;
};

struct POINT {
  int32_t x, y;
};

// Declarations are arrays of these 8-byte elements, closed by the end marker. The marker is 0x00FF
// in a 16-bit field, not 0xFFFF.
struct D3DVERTEXELEMENT9 {
  uint16_t stream;  // 0xFF: the end marker
  uint16_t offset;
  uint8_t type, method, usage, usage_index;
};

// These fail the build when a field's width or padding changes a total. Swapping two fields of
// equal width still passes, so check the order by hand.
static_assert(sizeof(D3DCAPS9) == 304);
static_assert(sizeof(D3DADAPTER_IDENTIFIER9) == 1100);
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 56);
static_assert(sizeof(D3DDISPLAYMODE) == 16);
static_assert(sizeof(D3DSURFACE_DESC) == 32);
static_assert(sizeof(D3DLOCKED_RECT) == 8);
static_assert(sizeof(D3DVERTEXBUFFER_DESC) == 24);
static_assert(sizeof(D3DINDEXBUFFER_DESC) == 20);
static_assert(sizeof(POINT) == 8);
static_assert(sizeof(D3DVERTEXELEMENT9) == 8);

}  // namespace vl::host::d3d9
