/*
 * Builds each interface's list of method slots from shared building blocks and constructs one
 * global interface object from each list. The blocks nest the way the COM interfaces inherit: the
 * three IUnknown slots come first, then the resource or child slots, then the interface's own, and
 * join() strings them together so that position in the list is the slot number. A slot is either
 * bound to a handler at compile time or given a fixed answer. All lists are made during static
 * initialisation, and interfaces() then gives other code one array to walk. Inserting, dropping or
 * moving an entry shifts every slot after it in that table.
 */
#include "d3d9_tables.hpp"

#include "d3d9_handlers.hpp"
#include "d3d9_results.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace vl::host::d3d9 {
namespace {

using win32::ComMethod;

// A slot served by a handler, which takes exactly the slot's stack words.
template <uint8_t Words, auto Fn>
ComMethod method(std::string_view name) {
  using Export = NativeExport<kStdcall, Fn>;
  // Under stdcall the callee pops its arguments, so a count that differs from what the guest
  // pushed would leave its stack pointer wrong after the call. The count includes the object
  // pointer: Release takes 1 word, QueryInterface 3. A mismatch with the handler's parameters
  // stops the build.
  static_assert(Export::kArgWords == Words, "a handler takes its slot's stack words");
  // The handler is a template argument, so each binding has an invoke entry of its own and nothing
  // is looked up by name at run time. The last field is where fixed() puts its answer; here it is
  // just 0.
  return {name, Words, Export::invoke, 0};
}

// A slot without handler: the Win32 layer reports it once and answers the fixed result.
ComMethod fixed(std::string_view name, uint8_t words, uint32_t result) {
  // The null entry is what marks the slot as having no handler. No signature exists here to check
  // the word count against, so it must be counted by hand from the interface, object pointer
  // included: DrawRectPatch has three parameters and is given 4.
  return {name, words, nullptr, result};
}

// Appends the parts in the order given, which makes it the order of the slots. Parts of 3, 8 and 7
// entries give slots 0 to 2, 3 to 10 and 11 to 17.
std::vector<ComMethod> join(std::initializer_list<std::vector<ComMethod>> parts) {
  std::vector<ComMethod> all;
  // Elements of an initializer list are const, so the entries are copied, not moved. This runs
  // only while the tables are being made, and the longest has 119 entries.
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Slots 0 to 2 of every table. Callers that need other reference counting overwrite entries 1 and
// 2 by index, so the order of these three must stay as it is.
std::vector<ComMethod> unknown_methods() {
  return {method<3, query_interface>("QueryInterface"),
          method<1, win32::com_obj_add_ref>("AddRef"), method<1, release_any>("Release")};
}

// IUnknown and IDirect3DResource9 with the resource's GetType. A surface counts its
// references with its texture, so it has AddRef and Release of its own.
std::vector<ComMethod> resource_methods(ComMethod get_type, bool surface = false) {
  // A local copy, so replacing entries below changes this one table and leaves the other users of
  // unknown_methods() alone.
  std::vector<ComMethod> unknown = unknown_methods();
  if (surface) {
    // Both have to be replaced together: an AddRef counted in one place and a Release in another
    // would never balance.
    unknown[1] = method<1, surface_add_ref>("AddRef");
    unknown[2] = method<1, surface_release>("Release");
  }
  // Eight entries after IUnknown's three make 11 slots, with get_type last in slot 10. It is a
  // parameter because that slot is the one resource entry whose handler differs between textures,
  // surfaces and buffers. The private data slots have no handler: setting answers success, while
  // getting and freeing answer not found.
  return join({unknown,
               {method<2, resource_get_device>("GetDevice"), fixed("SetPrivateData", 5, kD3dOk),
                fixed("GetPrivateData", 4, kD3dErrNotFound),
                fixed("FreePrivateData", 2, kD3dErrNotFound),
                method<2, resource_set_priority>("SetPriority"),
                method<1, resource_get_priority>("GetPriority"),
                method<1, resource_preload>("PreLoad"), get_type}});
}

std::vector<ComMethod> surface_methods() {
  // The true selects the surface's own reference counting. The surface's remaining six slots are
  // added where g_surface_iface is made.
  return resource_methods(method<1, surface_get_type>("GetType"), true);
}

// IDirect3DTexture9 and IDirect3DCubeTexture9 share their first 18 slots.
template <auto GetLevelDesc>
std::vector<ComMethod> base_texture_methods() {
  // 11 resource slots and these seven make the 18. GetLevelDesc sits in slot 17 for both
  // interfaces, and its handler is the template argument that tells them apart. GetType needs no
  // such argument, since texture_get_type looks at the object's face count.
  return join({resource_methods(method<1, texture_get_type>("GetType")),
               {method<2, tex_set_lod>("SetLOD"), method<1, tex_get_lod>("GetLOD"),
                method<1, tex_get_level_count>("GetLevelCount"),
                method<2, tex_set_autogen_filter>("SetAutoGenFilterType"),
                method<1, tex_get_autogen_filter>("GetAutoGenFilterType"),
                method<1, tex_generate_mips>("GenerateMipSubLevels"),
                method<3, GetLevelDesc>("GetLevelDesc")}});
}

// Vertex and index buffers have the same 14 slots and share the handlers for Lock and Unlock. Only
// GetDesc, in slot 13, is chosen by the caller, as the two fill in different description records.
template <auto GetDesc>
std::vector<ComMethod> buffer_methods() {
  return join({resource_methods(method<1, buffer_get_type>("GetType")),
               {method<5, buf_lock>("Lock"), method<1, buf_unlock>("Unlock"),
                method<2, GetDesc>("GetDesc")}});
}

// Declarations, shaders and queries: IUnknown and GetDevice, then their own.
std::vector<ComMethod> child_methods(std::vector<ComMethod> own) {
  // GetDevice lands in slot 3, so the first entry of own becomes slot 4. An interface with
  // GetDevice elsewhere, such as the swap chain, can't be built with this.
  return join({unknown_methods(), {method<2, child_get_device>("GetDevice")}, own});
}

// After IUnknown come 116 entries, which makes 119 slots. Known positions help when checking an
// edit: Reset is slot 16, Present 17, BeginScene 41, DrawPrimitive 81 and CreateQuery 118. Setters
// usually precede their getters, but for textures, stage states and sampler states the interface
// puts the getter first, and the entries must keep that order.
std::vector<ComMethod> device_methods() {
  std::vector<ComMethod> unknown = unknown_methods();
  // Only Release is special for the device; AddRef stays the common one, so dev_release has to
  // work with the count that com_obj_add_ref keeps.
  unknown[2] = method<1, dev_release>("Release");
  // A float argument such as the depth of Clear or the segments of SetNPatchMode is one stack word
  // like any other. Clear therefore takes 7: the object, the count, the rectangles, the flags, the
  // colour, the depth and the stencil value.
  return join({
      unknown,
      {
          method<1, dev_test_cooperative_level>("TestCooperativeLevel"),
          method<1, dev_get_available_texture_mem>("GetAvailableTextureMem"),
          method<1, dev_evict_managed>("EvictManagedResources"),
          method<2, dev_get_direct3d>("GetDirect3D"),
          method<2, dev_get_device_caps>("GetDeviceCaps"),
          method<3, dev_get_display_mode>("GetDisplayMode"),
          method<2, dev_get_creation_parameters>("GetCreationParameters"),
          method<4, dev_set_cursor_properties>("SetCursorProperties"),
          method<4, dev_set_cursor_position>("SetCursorPosition"),
          method<2, dev_show_cursor>("ShowCursor"),
          fixed("CreateAdditionalSwapChain", 3, kD3dErrNotAvailable),
          method<3, dev_get_swap_chain>("GetSwapChain"),
          method<1, dev_get_number_of_swap_chains>("GetNumberOfSwapChains"),
          method<2, dev_reset>("Reset"),
          method<5, dev_present_method>("Present"),
          method<5, dev_get_back_buffer_method>("GetBackBuffer"),
          method<3, dev_get_raster_status>("GetRasterStatus"),
          method<2, dev_set_dialog_box_mode>("SetDialogBoxMode"),
          method<4, dev_set_gamma_ramp>("SetGammaRamp"),
          method<3, dev_get_gamma_ramp>("GetGammaRamp"),
          method<9, dev_create_texture>("CreateTexture"),
          method<10, dev_create_volume_texture>("CreateVolumeTexture"),
          method<8, dev_create_cube_texture>("CreateCubeTexture"),
          method<7, dev_create_vertex_buffer>("CreateVertexBuffer"),
          method<7, dev_create_index_buffer>("CreateIndexBuffer"),
          method<9, dev_create_render_target>("CreateRenderTarget"),
          method<9, dev_create_depth_stencil_surface>("CreateDepthStencilSurface"),
          method<5, dev_update_surface>("UpdateSurface"),
          method<3, dev_update_texture>("UpdateTexture"),
          method<3, dev_get_render_target_data>("GetRenderTargetData"),
          method<3, dev_get_front_buffer_data>("GetFrontBufferData"),
          method<6, dev_stretch_rect>("StretchRect"),
          method<4, dev_color_fill>("ColorFill"),
          method<7, dev_create_offscreen_plain_surface>("CreateOffscreenPlainSurface"),
          method<3, dev_set_render_target>("SetRenderTarget"),
          method<3, dev_get_render_target>("GetRenderTarget"),
          method<2, dev_set_depth_stencil_surface>("SetDepthStencilSurface"),
          method<2, dev_get_depth_stencil_surface>("GetDepthStencilSurface"),
          method<1, dev_begin_scene>("BeginScene"),
          method<1, dev_end_scene>("EndScene"),
          method<7, dev_clear>("Clear"),
          method<3, dev_set_transform>("SetTransform"),
          method<3, dev_get_transform>("GetTransform"),
          method<3, dev_multiply_transform>("MultiplyTransform"),
          method<2, dev_set_viewport>("SetViewport"),
          method<2, dev_get_viewport>("GetViewport"),
          method<2, dev_set_material>("SetMaterial"),
          method<2, dev_get_material>("GetMaterial"),
          method<3, dev_set_light>("SetLight"),
          method<3, dev_get_light>("GetLight"),
          method<3, dev_light_enable>("LightEnable"),
          method<3, dev_get_light_enable>("GetLightEnable"),
          method<3, dev_set_clip_plane>("SetClipPlane"),
          method<3, dev_get_clip_plane>("GetClipPlane"),
          method<3, dev_set_render_state>("SetRenderState"),
          method<3, dev_get_render_state>("GetRenderState"),
          fixed("CreateStateBlock", 3, kD3dErrInvalidCall),
          fixed("BeginStateBlock", 1, kD3dErrInvalidCall),
          fixed("EndStateBlock", 2, kD3dErrInvalidCall),
          fixed("SetClipStatus", 2, kD3dOk),
          fixed("GetClipStatus", 2, kD3dOk),
          method<3, dev_get_texture>("GetTexture"),
          method<3, dev_set_texture>("SetTexture"),
          method<4, dev_get_texture_stage_state>("GetTextureStageState"),
          method<4, dev_set_texture_stage_state>("SetTextureStageState"),
          method<4, dev_get_sampler_state>("GetSamplerState"),
          method<4, dev_set_sampler_state>("SetSamplerState"),
          method<2, dev_validate_device>("ValidateDevice"),
          method<3, dev_set_palette_entries>("SetPaletteEntries"),
          fixed("GetPaletteEntries", 3, kD3dErrInvalidCall),
          method<2, dev_set_current_texture_palette>("SetCurrentTexturePalette"),
          method<2, dev_get_current_texture_palette>("GetCurrentTexturePalette"),
          method<2, dev_set_scissor_rect>("SetScissorRect"),
          method<2, dev_get_scissor_rect>("GetScissorRect"),
          method<2, dev_set_software_vp>("SetSoftwareVertexProcessing"),
          method<1, dev_get_software_vp>("GetSoftwareVertexProcessing"),
          method<2, dev_set_npatch_mode>("SetNPatchMode"),
          method<1, dev_get_npatch_mode>("GetNPatchMode"),
          method<4, dev_draw_primitive>("DrawPrimitive"),
          method<7, dev_draw_indexed_primitive>("DrawIndexedPrimitive"),
          method<5, dev_draw_primitive_up>("DrawPrimitiveUP"),
          method<9, dev_draw_indexed_primitive_up>("DrawIndexedPrimitiveUP"),
          fixed("ProcessVertices", 7, kD3dErrInvalidCall),
          method<3, dev_create_vertex_declaration>("CreateVertexDeclaration"),
          method<2, dev_set_vertex_declaration>("SetVertexDeclaration"),
          method<2, dev_get_vertex_declaration>("GetVertexDeclaration"),
          method<2, dev_set_fvf>("SetFVF"),
          method<2, dev_get_fvf>("GetFVF"),
          method<3, dev_create_vertex_shader>("CreateVertexShader"),
          method<2, dev_set_vertex_shader>("SetVertexShader"),
          method<2, dev_get_vertex_shader>("GetVertexShader"),
          method<4, dev_set_vs_const_f>("SetVertexShaderConstantF"),
          method<4, dev_get_vs_const_f>("GetVertexShaderConstantF"),
          method<4, dev_set_vs_const_i>("SetVertexShaderConstantI"),
          method<4, dev_get_vs_const_i>("GetVertexShaderConstantI"),
          method<4, dev_set_vs_const_b>("SetVertexShaderConstantB"),
          method<4, dev_get_vs_const_b>("GetVertexShaderConstantB"),
          method<5, dev_set_stream_source>("SetStreamSource"),
          method<5, dev_get_stream_source>("GetStreamSource"),
          method<3, dev_set_stream_source_freq>("SetStreamSourceFreq"),
          method<3, dev_get_stream_source_freq>("GetStreamSourceFreq"),
          method<2, dev_set_indices>("SetIndices"),
          method<2, dev_get_indices>("GetIndices"),
          method<3, dev_create_pixel_shader>("CreatePixelShader"),
          method<2, dev_set_pixel_shader>("SetPixelShader"),
          method<2, dev_get_pixel_shader>("GetPixelShader"),
          method<4, dev_set_ps_const_f>("SetPixelShaderConstantF"),
          method<4, dev_get_ps_const_f>("GetPixelShaderConstantF"),
          method<4, dev_set_ps_const_i>("SetPixelShaderConstantI"),
          method<4, dev_get_ps_const_i>("GetPixelShaderConstantI"),
          method<4, dev_set_ps_const_b>("SetPixelShaderConstantB"),
          method<4, dev_get_ps_const_b>("GetPixelShaderConstantB"),
          fixed("DrawRectPatch", 4, kD3dErrInvalidCall),
          fixed("DrawTriPatch", 4, kD3dErrInvalidCall),
          fixed("DeletePatch", 2, kD3dErrInvalidCall),
          method<3, dev_create_query>("CreateQuery"),
      },
  });
}

// 14 entries follow IUnknown's three, ending with CreateDevice in slot 16. GetDeviceCaps takes 4
// words here, as it also names an adapter and a device type, whereas the device's method of the
// same name takes 2.
std::vector<ComMethod> direct3d_methods() {
  return join({
      unknown_methods(),
      {
          fixed("RegisterSoftwareDevice", 2, kD3dErrInvalidCall),
          method<1, d3d_get_adapter_count>("GetAdapterCount"),
          method<4, d3d_get_adapter_identifier>("GetAdapterIdentifier"),
          method<3, d3d_get_adapter_mode_count>("GetAdapterModeCount"),
          method<5, d3d_enum_adapter_modes>("EnumAdapterModes"),
          method<3, d3d_get_adapter_display_mode>("GetAdapterDisplayMode"),
          method<6, d3d_check_device_type>("CheckDeviceType"),
          method<7, d3d_check_device_format>("CheckDeviceFormat"),
          method<7, d3d_check_multisample>("CheckDeviceMultiSampleType"),
          method<6, d3d_check_depth_stencil_match>("CheckDepthStencilMatch"),
          method<5, d3d_check_format_conversion>("CheckDeviceFormatConversion"),
          method<4, d3d_get_device_caps>("GetDeviceCaps"),
          method<2, d3d_get_adapter_monitor>("GetAdapterMonitor"),
          method<7, d3d_create_device>("CreateDevice"),
      },
  });
}

// A compile-time constant, so it is ready before the interface objects below are constructed,
// whatever the order of start-up.
constexpr std::string_view kModule = "d3d9.dll";

}  // namespace

// Constructed in this order.
win32::ComInterface g_texture_iface(
    kModule, "IDirect3DTexture9",
    join({base_texture_methods<tex_get_level_desc>(),
          {method<3, tex_get_surface_level>("GetSurfaceLevel"), method<5, tex_lock_rect>("LockRect"),
           method<2, tex_unlock_rect>("UnlockRect"),
           method<2, tex_add_dirty_rect>("AddDirtyRect")}}));
// Each of these four methods takes one word more than its counterpart in the plain texture, for
// the face: LockRect has 6 words here and 5 there. That is why the handlers can't be shared
// although the slots, 18 to 21, are the same.
win32::ComInterface g_cube_iface(
    kModule, "IDirect3DCubeTexture9",
    join({base_texture_methods<cube_get_level_desc>(),
          {method<4, cube_get_surface>("GetCubeMapSurface"), method<6, cube_lock_rect>("LockRect"),
           method<3, cube_unlock_rect>("UnlockRect"),
           method<3, cube_add_dirty_rect>("AddDirtyRect")}}));
// The 11 resource slots plus six make 17. GetDC and ReleaseDC are both refused, so a guest is
// never given a device context that it would have to hand back.
win32::ComInterface g_surface_iface(
    kModule, "IDirect3DSurface9",
    join({surface_methods(),
          {method<3, surf_get_container>("GetContainer"), method<2, surf_get_desc>("GetDesc"),
           method<4, surf_lock_rect>("LockRect"), method<1, surf_unlock_rect>("UnlockRect"),
           fixed("GetDC", 2, kD3dErrInvalidCall),
           fixed("ReleaseDC", 2, kD3dErrInvalidCall)}}));
// The index buffer below differs from this table only in its GetDesc handler.
win32::ComInterface g_vb_iface(kModule, "IDirect3DVertexBuffer9", buffer_methods<vb_get_desc>());
win32::ComInterface g_ib_iface(kModule, "IDirect3DIndexBuffer9", buffer_methods<ib_get_desc>());
// Slots 0 to 3 come from child_methods, so GetDeclaration is slot 4, the last.
win32::ComInterface g_decl_iface(kModule, "IDirect3DVertexDeclaration9",
                                 child_methods({method<3, decl_get_declaration>("GetDeclaration")}));
// Vertex and pixel shaders share the GetFunction handler, which therefore has to accept objects of
// both interfaces.
win32::ComInterface g_vshader_iface(kModule, "IDirect3DVertexShader9",
                                    child_methods({method<3, shader_get_function>("GetFunction")}));
win32::ComInterface g_pshader_iface(kModule, "IDirect3DPixelShader9",
                                    child_methods({method<3, shader_get_function>("GetFunction")}));
// The four entries take slots 4 to 7. This GetType belongs to the query and is unrelated to the
// resource GetType in slot 10 of the resource tables.
win32::ComInterface g_query_iface(kModule, "IDirect3DQuery9",
                                  child_methods({method<1, query_get_type>("GetType"),
                                                 method<1, query_get_data_size>("GetDataSize"),
                                                 method<2, query_issue>("Issue"),
                                                 method<4, query_get_data>("GetData")}));
// Put together by hand because GetDevice comes in slot 8, after GetDisplayMode, where
// child_methods would have put it in slot 3. Present has 6 words, one more than the device's, for
// its extra flags argument.
win32::ComInterface g_swapchain_iface(
    kModule, "IDirect3DSwapChain9",
    join({unknown_methods(),
          {method<6, sc_present>("Present"), fixed("GetFrontBufferData", 2, kD3dErrInvalidCall),
           method<4, sc_get_back_buffer>("GetBackBuffer"),
           method<2, sc_get_raster_status>("GetRasterStatus"),
           method<2, sc_get_display_mode>("GetDisplayMode"),
           method<2, child_get_device>("GetDevice"),
           method<2, sc_get_present_parameters>("GetPresentParameters")}}));
// Objects in one source file are constructed from top to bottom and destroyed in reverse. Against
// other source files the order is not fixed, so no static initialiser elsewhere may rely on these
// tables being filled.
win32::ComInterface g_device_iface(kModule, "IDirect3DDevice9", device_methods());
win32::ComInterface g_d3d_iface(kModule, "IDirect3D9", direct3d_methods());

// Gives addresses only, so the pointers stay valid for the whole run and the caller owns nothing.
std::array<const win32::ComInterface*, 12> interfaces() {
  // The array length is part of the type: a thirteenth entry would not compile, but with one too
  // few the last pointer would silently be null. A new interface therefore needs the length
  // changed here and in the header.
  return {&g_texture_iface, &g_cube_iface,     &g_surface_iface, &g_vb_iface,
          &g_ib_iface,      &g_decl_iface,     &g_vshader_iface, &g_pshader_iface,
          &g_query_iface,   &g_swapchain_iface, &g_device_iface, &g_d3d_iface};
}

}  // namespace vl::host::d3d9
