// The handlers of the Direct3D 9 method tables: plain host functions of the guest's 32-bit
// arguments, the object first, bound to the guest stack by NativeExport.
#pragma once

#include <cstdint>

namespace vl::host::d3d9 {

// Shared by the interfaces.
uint32_t query_interface(uint32_t self, uint32_t riid, uint32_t out);
uint32_t release_any(uint32_t self);
// Serves the children that are not a Resource and so keep a device field in their own class, as
// VertexDecl, Shader and Query do.
uint32_t child_get_device(uint32_t self, uint32_t out);
// Resource::device is the guest address to hand out. Resource::device_ptr names the creating
// device too, but that may be gone, so it must not be followed here.
uint32_t resource_get_device(uint32_t self, uint32_t out);
uint32_t resource_set_priority(uint32_t self, uint32_t priority);
uint32_t resource_get_priority(uint32_t self);
uint32_t resource_preload(uint32_t self);

// IDirect3D9.
uint32_t d3d_get_adapter_count(uint32_t self);
uint32_t d3d_get_adapter_identifier(uint32_t self, uint32_t adapter, uint32_t flags,
                                    uint32_t identifier);
uint32_t d3d_get_adapter_mode_count(uint32_t self, uint32_t adapter, uint32_t format);
// Valid indexes run from 0 to one less than the count d3d_get_adapter_mode_count gives for the
// same adapter and format, so both must walk the same list.
uint32_t d3d_enum_adapter_modes(uint32_t self, uint32_t adapter, uint32_t format, uint32_t index,
                                uint32_t mode);
uint32_t d3d_get_adapter_display_mode(uint32_t self, uint32_t adapter, uint32_t mode);
uint32_t d3d_check_device_type(uint32_t self, uint32_t adapter, uint32_t type,
                               uint32_t adapter_format, uint32_t back_buffer_format,
                               uint32_t windowed);
uint32_t d3d_check_device_format(uint32_t self, uint32_t adapter, uint32_t type,
                                 uint32_t adapter_format, uint32_t usage, uint32_t resource_type,
                                 uint32_t format);
uint32_t d3d_check_multisample(uint32_t self, uint32_t adapter, uint32_t type, uint32_t format,
                               uint32_t windowed, uint32_t samples, uint32_t quality);
uint32_t d3d_check_depth_stencil_match(uint32_t self, uint32_t adapter, uint32_t type,
                                       uint32_t adapter_format, uint32_t target_format,
                                       uint32_t depth_format);
uint32_t d3d_check_format_conversion(uint32_t self, uint32_t adapter, uint32_t type,
                                     uint32_t source, uint32_t target);
uint32_t d3d_get_device_caps(uint32_t self, uint32_t adapter, uint32_t type, uint32_t caps);
uint32_t d3d_get_adapter_monitor(uint32_t self, uint32_t adapter);
// The Device constructor enters the new object in the live list, and the last device created is
// the one g_device names. The window presented to is the one in the parameters, else focus_window.
uint32_t d3d_create_device(uint32_t self, uint32_t adapter, uint32_t device_type,
                           uint32_t focus_window, uint32_t behavior, uint32_t parameters,
                           uint32_t out);

// IDirect3DDevice9: creation, reset and the swap chain's queries.
uint32_t dev_release(uint32_t self);
uint32_t dev_test_cooperative_level(uint32_t self);
// The result is the byte count itself and not a result code, so 0 means no memory here, not
// success.
uint32_t dev_get_available_texture_mem(uint32_t self);
uint32_t dev_evict_managed(uint32_t self);
uint32_t dev_get_direct3d(uint32_t self, uint32_t out);
uint32_t dev_get_device_caps(uint32_t self, uint32_t caps);
uint32_t dev_get_display_mode(uint32_t self, uint32_t swap_chain, uint32_t mode);
uint32_t dev_get_creation_parameters(uint32_t self, uint32_t out);
uint32_t dev_set_cursor_properties(uint32_t self, uint32_t x, uint32_t y, uint32_t surface);
uint32_t dev_set_cursor_position(uint32_t self, uint32_t x, uint32_t y, uint32_t flags);
// Returns the previous visibility as a BOOL, not a result code.
uint32_t dev_show_cursor(uint32_t self, uint32_t show);
// The chain's own device field holds no reference, so the device and its implicit chain do not
// keep each other alive.
uint32_t dev_get_swap_chain(uint32_t self, uint32_t index, uint32_t out);
uint32_t dev_get_number_of_swap_chains(uint32_t self);
uint32_t dev_reset(uint32_t self, uint32_t parameters);
// The back buffer of the device (index 0 only), shared by the device and its swap chain.
uint32_t dev_get_back_buffer(uint32_t device, uint32_t index, uint32_t out);
uint32_t dev_get_back_buffer_method(uint32_t self, uint32_t swap_chain, uint32_t index,
                                    uint32_t type, uint32_t out);
uint32_t dev_get_raster_status(uint32_t self, uint32_t swap_chain, uint32_t status);
uint32_t dev_set_dialog_box_mode(uint32_t self, uint32_t enable);
// Both gamma ramp methods are void in Direct3D 9, so a guest cannot learn of a failure from the
// result.
uint32_t dev_set_gamma_ramp(uint32_t self, uint32_t swap_chain, uint32_t flags, uint32_t ramp);
uint32_t dev_get_gamma_ramp(uint32_t self, uint32_t swap_chain, uint32_t ramp);

// Present, shared by the device and its swap chain; the device's method ignores its
// rectangles, window and region.
uint32_t dev_present(uint32_t device);
// Fails with kD3dErrInvalidCall when self is not a live device or its renderer is gone. The call
// may not return: with exit_after_frames at 600, the present that brings the renderer's count to
// 600 ends the process after its frame tick.
uint32_t dev_present_method(uint32_t self, uint32_t source, uint32_t destination,
                            uint32_t window, uint32_t region);

// IDirect3DDevice9: scenes, Clear and the state calls.
uint32_t dev_begin_scene(uint32_t self);
uint32_t dev_end_scene(uint32_t self);
// z is a float because the guest pushes the float's four bytes in its stack slot; taken as an
// integer, 1.0 would arrive as 0x3F800000.
uint32_t dev_clear(uint32_t self, uint32_t count, uint32_t rects, uint32_t flags, uint32_t colour,
                   float z, uint32_t stencil);
uint32_t dev_set_transform(uint32_t self, uint32_t which, uint32_t matrix);
uint32_t dev_get_transform(uint32_t self, uint32_t which, uint32_t matrix);
// Matrix order matters: Direct3D 9 puts the given matrix on the left of the current one and stores
// the product as the new transform.
uint32_t dev_multiply_transform(uint32_t self, uint32_t which, uint32_t matrix);
uint32_t dev_set_viewport(uint32_t self, uint32_t viewport);
uint32_t dev_get_viewport(uint32_t self, uint32_t viewport);
uint32_t dev_set_material(uint32_t self, uint32_t material);
uint32_t dev_get_material(uint32_t self, uint32_t material);
uint32_t dev_set_light(uint32_t self, uint32_t index, uint32_t light);
uint32_t dev_get_light(uint32_t self, uint32_t index, uint32_t light);
uint32_t dev_light_enable(uint32_t self, uint32_t index, uint32_t enable);
uint32_t dev_get_light_enable(uint32_t self, uint32_t index, uint32_t enabled);
// Device::clip_planes has six rows, so index runs from 0 to 5; plane is the guest address of four
// floats.
uint32_t dev_set_clip_plane(uint32_t self, uint32_t index, uint32_t plane);
uint32_t dev_get_clip_plane(uint32_t self, uint32_t index, uint32_t plane);
// The value is a raw 32-bit word for every state. States that are floats in Direct3D 9, such as
// the fog start, carry the float's bits: 0x3F800000 is 1.0, not a large integer.
uint32_t dev_set_render_state(uint32_t self, uint32_t state, uint32_t value);
uint32_t dev_get_render_state(uint32_t self, uint32_t state, uint32_t value);
uint32_t dev_get_texture(uint32_t self, uint32_t stage, uint32_t texture);
// Device::textures has 16 slots, one per sampler, so stages 0 to 15 have a place there; a texture
// of 0 leaves the slot unbound.
uint32_t dev_set_texture(uint32_t self, uint32_t stage, uint32_t texture);
uint32_t dev_get_texture_stage_state(uint32_t self, uint32_t stage, uint32_t type,
                                     uint32_t value);
uint32_t dev_set_texture_stage_state(uint32_t self, uint32_t stage, uint32_t type,
                                     uint32_t value);
uint32_t dev_get_sampler_state(uint32_t self, uint32_t sampler, uint32_t type, uint32_t value);
uint32_t dev_set_sampler_state(uint32_t self, uint32_t sampler, uint32_t type, uint32_t value);
uint32_t dev_validate_device(uint32_t self, uint32_t passes);
uint32_t dev_set_palette_entries(uint32_t self, uint32_t palette, uint32_t entries);
uint32_t dev_set_current_texture_palette(uint32_t self, uint32_t palette);
uint32_t dev_get_current_texture_palette(uint32_t self, uint32_t palette);
uint32_t dev_set_scissor_rect(uint32_t self, uint32_t rect);
uint32_t dev_get_scissor_rect(uint32_t self, uint32_t rect);
uint32_t dev_set_software_vp(uint32_t self, uint32_t software);
uint32_t dev_get_software_vp(uint32_t self);
// The segment count keeps the float's bits; it comes back on the guest's x87 stack.
uint32_t dev_set_npatch_mode(uint32_t self, uint32_t segments);
// The float return type matters: a guest caller pops the result from the x87 stack, and an integer
// result would leave that stack one value short.
float dev_get_npatch_mode(uint32_t self);

// IDirect3DSwapChain9.
uint32_t sc_present(uint32_t self, uint32_t source, uint32_t destination, uint32_t window,
                    uint32_t region, uint32_t flags);
// The chain is self, so there is no swap chain index as in the device's method; SwapChain::device
// leads to the device whose back buffer is shared.
uint32_t sc_get_back_buffer(uint32_t self, uint32_t index, uint32_t type, uint32_t out);
uint32_t sc_get_raster_status(uint32_t self, uint32_t status);
uint32_t sc_get_display_mode(uint32_t self, uint32_t mode);
uint32_t sc_get_present_parameters(uint32_t self, uint32_t out);

// IDirect3DDevice9::CreateQuery and IDirect3DQuery9.
uint32_t dev_create_query(uint32_t self, uint32_t type, uint32_t out);
// Returns the type itself, 8 for an event or 9 for an occlusion query, not a result code.
uint32_t query_get_type(uint32_t self);
uint32_t query_get_data_size(uint32_t self);
uint32_t query_issue(uint32_t self, uint32_t flags);
// In Direct3D 9 a result of 1 (S_FALSE) means the answer is not ready yet. Guests often loop until
// it is 0, so a query that never completes would hang them.
uint32_t query_get_data(uint32_t self, uint32_t data, uint32_t size, uint32_t flags);

// Vertex and index buffers.
uint32_t dev_create_vertex_buffer(uint32_t self, uint32_t length, uint32_t usage, uint32_t fvf,
                                  uint32_t pool, uint32_t out, uint32_t shared);
// The length is in bytes, and format 101 means 16-bit and 102 means 32-bit indices: 600 bytes hold
// 300 of the first or 150 of the second.
uint32_t dev_create_index_buffer(uint32_t self, uint32_t length, uint32_t usage, uint32_t format,
                                 uint32_t pool, uint32_t out, uint32_t shared);
uint32_t buffer_get_type(uint32_t self);
// Contents live in guest memory, so a lock can give out an address inside Buffer::data. The dirty
// range is half-open: offset 64 with size 32 covers bytes 64 to 95, a range of 64 to 96. In
// Direct3D 9, offset and size both 0 mean the whole buffer.
uint32_t buf_lock(uint32_t self, uint32_t offset, uint32_t size, uint32_t out, uint32_t flags);
uint32_t buf_unlock(uint32_t self);
uint32_t vb_get_desc(uint32_t self, uint32_t desc);
// The index buffer's record is 20 bytes against the vertex buffer's 24, as it has no FVF at its
// end; writing the longer one here would overrun the guest's memory by four bytes.
uint32_t ib_get_desc(uint32_t self, uint32_t desc);

// Vertex declarations and the FVF, stream and index bindings.
uint32_t dev_create_vertex_declaration(uint32_t self, uint32_t elements, uint32_t out);
// count is the guest address that receives the number of elements, end marker included. Each
// record is 8 bytes, so three elements and the marker make 32 bytes and a count of 4.
uint32_t decl_get_declaration(uint32_t self, uint32_t elements, uint32_t count);
uint32_t dev_set_vertex_declaration(uint32_t self, uint32_t decl);
uint32_t dev_get_vertex_declaration(uint32_t self, uint32_t out);
// The FVF and the declaration compete for one vertex layout, and Device::use_declaration tells
// which one a draw takes, so it has to follow whichever was set last.
uint32_t dev_set_fvf(uint32_t self, uint32_t fvf);
uint32_t dev_get_fvf(uint32_t self, uint32_t out);
// Device::streams has eight entries, so stream runs from 0 to 7. Offset and stride are in bytes:
// with offset 64 and stride 32, vertex 10 starts at byte 384.
uint32_t dev_set_stream_source(uint32_t self, uint32_t stream, uint32_t buffer, uint32_t offset,
                               uint32_t stride);
// Unlike in the setter, buffer, offset and stride are guest addresses that receive the values.
uint32_t dev_get_stream_source(uint32_t self, uint32_t stream, uint32_t buffer, uint32_t offset,
                               uint32_t stride);
// A stream starts at 1, which means no instancing. Direct3D 9 keeps flags in the top two bits:
// 0x40000064 asks for 100 instances of the indexed data.
uint32_t dev_set_stream_source_freq(uint32_t self, uint32_t stream, uint32_t setting);
uint32_t dev_get_stream_source_freq(uint32_t self, uint32_t stream, uint32_t out);
uint32_t dev_set_indices(uint32_t self, uint32_t buffer);
uint32_t dev_get_indices(uint32_t self, uint32_t out);

// Shader objects, their bindings and the constant banks.
uint32_t dev_create_vertex_shader(uint32_t self, uint32_t function, uint32_t out);
// No length is passed for either kind of shader: the tokens run up to and including their end
// token. A rejected program still gets its object, and the draws that use it are skipped and
// counted in Device::skipped_draws.
uint32_t dev_create_pixel_shader(uint32_t self, uint32_t function, uint32_t out);
// size is a guest address, not a number; the byte count passes through it.
uint32_t shader_get_function(uint32_t self, uint32_t data, uint32_t size);
uint32_t dev_set_vertex_shader(uint32_t self, uint32_t shader);
uint32_t dev_get_vertex_shader(uint32_t self, uint32_t out);
uint32_t dev_set_pixel_shader(uint32_t self, uint32_t shader);
uint32_t dev_get_pixel_shader(uint32_t self, uint32_t out);
// Start and count are in registers of four floats, 16 bytes each. The vertex bank has 256: start
// 250 with count 6 ends at the last register, 255, and reads 96 bytes; count 7 would pass the end.
uint32_t dev_set_vs_const_f(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_get_vs_const_f(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_set_vs_const_i(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_get_vs_const_i(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
// Booleans are counted singly, one 32-bit word each, not in fours as in the float and integer
// banks; the bank has 16.
uint32_t dev_set_vs_const_b(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_get_vs_const_b(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
// The pixel bank is shorter than the vertex one, 224 registers, so the last valid start is 223.
uint32_t dev_set_ps_const_f(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_get_ps_const_f(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_set_ps_const_i(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_get_ps_const_i(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_set_ps_const_b(uint32_t self, uint32_t start, uint32_t data, uint32_t count);
uint32_t dev_get_ps_const_b(uint32_t self, uint32_t start, uint32_t data, uint32_t count);

// Textures and cube textures.
uint32_t dev_create_texture(uint32_t self, uint32_t width, uint32_t height, uint32_t levels,
                            uint32_t usage, uint32_t format, uint32_t pool, uint32_t out,
                            uint32_t shared);
uint32_t dev_create_cube_texture(uint32_t self, uint32_t edge, uint32_t levels, uint32_t usage,
                                 uint32_t format, uint32_t pool, uint32_t out, uint32_t shared);
uint32_t dev_create_volume_texture(uint32_t self, uint32_t width, uint32_t height,
                                   uint32_t depth, uint32_t levels, uint32_t usage,
                                   uint32_t format, uint32_t pool, uint32_t out, uint32_t shared);
uint32_t texture_get_type(uint32_t self);
// In Direct3D 9 the result is the previous level of detail, not a result code.
uint32_t tex_set_lod(uint32_t self, uint32_t lod);
uint32_t tex_get_lod(uint32_t self);
// Reports Texture::levels, the count the game sees; the GPU texture's own count is kept apart in
// gpu_levels.
uint32_t tex_get_level_count(uint32_t self);
uint32_t tex_set_autogen_filter(uint32_t self, uint32_t filter);
uint32_t tex_get_autogen_filter(uint32_t self);
uint32_t tex_generate_mips(uint32_t self);
uint32_t tex_get_level_desc(uint32_t self, uint32_t level, uint32_t desc);
// A level has no guest storage until it is first locked. For block-compressed formats the pitch
// covers a row of 4x4 blocks: with 8-byte blocks and a pitch of 128, the pixel at (8, 4) is in
// block 2 of row 1, at byte 128 + 16 = 144.
uint32_t tex_lock_rect(uint32_t self, uint32_t level, uint32_t locked, uint32_t rect,
                       uint32_t flags);
uint32_t tex_unlock_rect(uint32_t self, uint32_t level);
uint32_t tex_add_dirty_rect(uint32_t self, uint32_t rect);
uint32_t cube_get_level_desc(uint32_t self, uint32_t level, uint32_t desc);
// Levels are stored face by face at face x levels + level: with 7 levels, face 2 level 3 is entry
// 17.
uint32_t cube_lock_rect(uint32_t self, uint32_t face, uint32_t level, uint32_t locked,
                        uint32_t rect, uint32_t flags);
uint32_t cube_unlock_rect(uint32_t self, uint32_t face, uint32_t level);
uint32_t cube_add_dirty_rect(uint32_t self, uint32_t face, uint32_t rect);

// Surfaces and the target bindings.
uint32_t surface_add_ref(uint32_t self);
// Surfaces have their own pair of reference methods because in Direct3D 9 a level surface shares
// its texture's reference count; the texture destroys its level surfaces when it dies.
uint32_t surface_release(uint32_t self);
uint32_t surface_get_type(uint32_t self);
uint32_t surf_get_container(uint32_t self, uint32_t riid, uint32_t out);
uint32_t surf_get_desc(uint32_t self, uint32_t desc);
// The pixels depend on the kind of surface: a level surface's belong to its texture's level, while
// a standalone one has its own storage, 0 until needed.
uint32_t surf_lock_rect(uint32_t self, uint32_t locked, uint32_t rect, uint32_t flags);
uint32_t surf_unlock_rect(uint32_t self);
// Texture::surfaces keeps the level surfaces made so far, so asking twice for a level can give the
// same object.
uint32_t tex_get_surface_level(uint32_t self, uint32_t level, uint32_t out);
uint32_t cube_get_surface(uint32_t self, uint32_t face, uint32_t level, uint32_t out);
uint32_t dev_create_render_target(uint32_t self, uint32_t width, uint32_t height, uint32_t format,
                                  uint32_t multisample, uint32_t quality, uint32_t lockable,
                                  uint32_t out, uint32_t shared);
uint32_t dev_create_depth_stencil_surface(uint32_t self, uint32_t width, uint32_t height,
                                          uint32_t format, uint32_t multisample,
                                          uint32_t quality, uint32_t discard, uint32_t out,
                                          uint32_t shared);
uint32_t dev_create_offscreen_plain_surface(uint32_t self, uint32_t width, uint32_t height,
                                            uint32_t format, uint32_t pool, uint32_t out,
                                            uint32_t shared);
// The light pool hook compares this binding with Device::back_buffer by guest address, so pools
// are drawn only while the back buffer itself is bound.
uint32_t dev_set_render_target(uint32_t self, uint32_t index, uint32_t surface);
uint32_t dev_get_render_target(uint32_t self, uint32_t index, uint32_t out);
// The light pool hook also needs the automatic depth surface bound here; another surface, or 0,
// turns it off.
uint32_t dev_set_depth_stencil_surface(uint32_t self, uint32_t surface);
uint32_t dev_get_depth_stencil_surface(uint32_t self, uint32_t out);
uint32_t dev_get_render_target_data(uint32_t self, uint32_t source, uint32_t destination);
uint32_t dev_get_front_buffer_data(uint32_t self, uint32_t swap_chain, uint32_t destination);

// The draw methods; the base vertex index is signed.
uint32_t dev_draw_primitive(uint32_t self, uint32_t type, uint32_t start_vertex,
                            uint32_t primitive_count);
// The base is added to each index and may be negative: 0xFFFFFFFC is -4, so index 10 reads vertex
// 6. start_index counts indices, not bytes. 12 triangles take 36 indices as a list but 14 as a
// strip.
uint32_t dev_draw_indexed_primitive(uint32_t self, uint32_t type, uint32_t base_vertex_index,
                                    uint32_t min_vertex_index, uint32_t vertex_count,
                                    uint32_t start_index, uint32_t primitive_count);
// The vertices come straight from guest memory, which the guest may reuse once the call returns,
// so they must be taken before then. Two listed triangles at stride 20 read 120 bytes.
uint32_t dev_draw_primitive_up(uint32_t self, uint32_t type, uint32_t primitive_count,
                               uint32_t vertex_data, uint32_t stride);
uint32_t dev_draw_indexed_primitive_up(uint32_t self, uint32_t type, uint32_t min_vertex_index,
                                       uint32_t vertex_count, uint32_t primitive_count,
                                       uint32_t index_data, uint32_t index_format,
                                       uint32_t vertex_data, uint32_t stride);

// Copies and fills between surfaces and textures.
uint32_t dev_update_surface(uint32_t self, uint32_t source, uint32_t rect, uint32_t destination,
                            uint32_t point);
// A SYSTEMMEM source has no GPU texture, so its pixels have to come from the guest storage of its
// levels.
uint32_t dev_update_texture(uint32_t self, uint32_t source, uint32_t destination);
uint32_t dev_stretch_rect(uint32_t self, uint32_t source, uint32_t source_rect,
                          uint32_t destination, uint32_t destination_rect, uint32_t filter);
// The colour is packed as 0xAARRGGBB whatever the surface's format, so it needs converting to that
// format.
uint32_t dev_color_fill(uint32_t self, uint32_t surface, uint32_t rect, uint32_t colour);

}  // namespace vl::host::d3d9
