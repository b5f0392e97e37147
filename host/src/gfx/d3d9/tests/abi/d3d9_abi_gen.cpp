// Writes the binary-interface check of d3d9.dll, dinput8.dll and quartz.dll: a C++ file of static
// assertions that, compiled for i686 against the published Direct3D 9 and DirectInput 8
// headers, holds only when the guest records the two modules read and write have their
// published sizes and field offsets, and when each of their method tables (the twelve of
// Direct3D, the two of DirectInput, the five of DirectShow's filter graph, against
// strmif.h and control.h) has its interface's slots in order, each with the
// stack words its method takes. The headers' C view (CINTERFACE) gives each interface's
// vtable as a struct of function pointers.
//
//   vl-d3d9-abi-gen OUT.cpp [--swap INTERFACE SLOT SLOT] [--words INTERFACE SLOT N]
//
// --swap and --words write the check for a deliberately wrong copy of a table (two slots
// exchanged, one argument count changed), which must fail to compile.
#include "d3d9_guest_records.hpp"
#include "d3d9_tables.hpp"
#include "dinput8_state.hpp"

#include "vl/gfx/fixed_function_state.hpp"
#include "vl/host/win32/dinput8.hpp"
#include "vl/host/win32/quartz.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::host::d3d9 {
namespace {

// Prints measurements of this build's own structs and method tables as C++ assertions, leaving the
// comparison to a later compile. The record lists carry sizes and offsets taken by the compiler
// that builds this program, and the table list is read at run time from the registered COM
// interfaces. The command-line options then edit the tables in memory, so a deliberate mistake
// passes through the same printing path as the real data. Records and tables meet in one string
// that is written out in a single go, after the whole command line has been accepted.
struct Field {
  std::string_view name;  // as published
  // In bytes, as the compiler of this program lays our struct out. They are printed as plain
  // numbers, so the later i686 compile sets them against the header's own layout.
  size_t offset, size;    // of ours
};

// One guest struct to check. The name is the published type's and is pasted into the generated
// code, so it must be spelled as the header spells it, even where our own struct is called
// something else.
struct Record {
  std::string_view name;
  // The size of our whole struct. It catches what matching fields can't, such as a member missing
  // at the end or different trailing padding.
  size_t size;
  // Each field gets assertions of its own, so the order here affects the output's order and not
  // what is checked. A field left out of the list is covered just indirectly, by the offsets after
  // it and the total size.
  std::vector<Field> fields;
};

// The published name is turned into text and never compiled here, which is why a dotted path such
// as VS20Caps.Caps can be given. Our name is compiled, so a renamed member breaks this build.
// VL_FIELD(D3DLOCKED_RECT, pBits, bits) becomes the text "pBits" with the offset and size of our
// bits. The declval sits inside sizeof, so no object is made, and an array member counts with its
// full length.
#define VL_FIELD(type, published, ours) \
  Field{#published, offsetof(type, ours), sizeof(std::declval<type&>().ours)}

// The Direct3D records. Our structs bear the published names here, so the quoted name and the type
// given to VL_FIELD agree. A member added to one of these structs needs its line here too, or its
// own offset and width go unasserted.
std::vector<Record> records() {
  using gfx::D3DLIGHT9;
  using gfx::D3DMATERIAL9;
  using gfx::D3DVIEWPORT9;
  // The nested capability blocks of D3DCAPS9 and the two halves of DriverVersion are listed member
  // by member, so an exchange inside them shows up as a wrong offset. Where a block is listed
  // whole, its size is checked but not its inside.
  return {
      {"D3DCAPS9",
       sizeof(D3DCAPS9),
       {
           VL_FIELD(D3DCAPS9, DeviceType, device_type),
           VL_FIELD(D3DCAPS9, AdapterOrdinal, adapter_ordinal),
           VL_FIELD(D3DCAPS9, Caps, caps),
           VL_FIELD(D3DCAPS9, Caps2, caps2),
           VL_FIELD(D3DCAPS9, Caps3, caps3),
           VL_FIELD(D3DCAPS9, PresentationIntervals, presentation_intervals),
           VL_FIELD(D3DCAPS9, CursorCaps, cursor_caps),
           VL_FIELD(D3DCAPS9, DevCaps, dev_caps),
           VL_FIELD(D3DCAPS9, PrimitiveMiscCaps, primitive_misc_caps),
           VL_FIELD(D3DCAPS9, RasterCaps, raster_caps),
           VL_FIELD(D3DCAPS9, ZCmpCaps, z_cmp_caps),
           VL_FIELD(D3DCAPS9, SrcBlendCaps, src_blend_caps),
           VL_FIELD(D3DCAPS9, DestBlendCaps, dest_blend_caps),
           VL_FIELD(D3DCAPS9, AlphaCmpCaps, alpha_cmp_caps),
           VL_FIELD(D3DCAPS9, ShadeCaps, shade_caps),
           VL_FIELD(D3DCAPS9, TextureCaps, texture_caps),
           VL_FIELD(D3DCAPS9, TextureFilterCaps, texture_filter_caps),
           VL_FIELD(D3DCAPS9, CubeTextureFilterCaps, cube_texture_filter_caps),
           VL_FIELD(D3DCAPS9, VolumeTextureFilterCaps, volume_texture_filter_caps),
           VL_FIELD(D3DCAPS9, TextureAddressCaps, texture_address_caps),
           VL_FIELD(D3DCAPS9, VolumeTextureAddressCaps, volume_texture_address_caps),
           VL_FIELD(D3DCAPS9, LineCaps, line_caps),
           VL_FIELD(D3DCAPS9, MaxTextureWidth, max_texture_width),
           VL_FIELD(D3DCAPS9, MaxTextureHeight, max_texture_height),
           VL_FIELD(D3DCAPS9, MaxVolumeExtent, max_volume_extent),
           VL_FIELD(D3DCAPS9, MaxTextureRepeat, max_texture_repeat),
           VL_FIELD(D3DCAPS9, MaxTextureAspectRatio, max_texture_aspect_ratio),
           VL_FIELD(D3DCAPS9, MaxAnisotropy, max_anisotropy),
           VL_FIELD(D3DCAPS9, MaxVertexW, max_vertex_w),
           VL_FIELD(D3DCAPS9, GuardBandLeft, guard_band_left),
           VL_FIELD(D3DCAPS9, GuardBandTop, guard_band_top),
           VL_FIELD(D3DCAPS9, GuardBandRight, guard_band_right),
           VL_FIELD(D3DCAPS9, GuardBandBottom, guard_band_bottom),
           VL_FIELD(D3DCAPS9, ExtentsAdjust, extents_adjust),
           VL_FIELD(D3DCAPS9, StencilCaps, stencil_caps),
           VL_FIELD(D3DCAPS9, FVFCaps, fvf_caps),
           VL_FIELD(D3DCAPS9, TextureOpCaps, texture_op_caps),
           VL_FIELD(D3DCAPS9, MaxTextureBlendStages, max_texture_blend_stages),
           VL_FIELD(D3DCAPS9, MaxSimultaneousTextures, max_simultaneous_textures),
           VL_FIELD(D3DCAPS9, VertexProcessingCaps, vertex_processing_caps),
           VL_FIELD(D3DCAPS9, MaxActiveLights, max_active_lights),
           VL_FIELD(D3DCAPS9, MaxUserClipPlanes, max_user_clip_planes),
           VL_FIELD(D3DCAPS9, MaxVertexBlendMatrices, max_vertex_blend_matrices),
           VL_FIELD(D3DCAPS9, MaxVertexBlendMatrixIndex, max_vertex_blend_matrix_index),
           VL_FIELD(D3DCAPS9, MaxPointSize, max_point_size),
           VL_FIELD(D3DCAPS9, MaxPrimitiveCount, max_primitive_count),
           VL_FIELD(D3DCAPS9, MaxVertexIndex, max_vertex_index),
           VL_FIELD(D3DCAPS9, MaxStreams, max_streams),
           VL_FIELD(D3DCAPS9, MaxStreamStride, max_stream_stride),
           VL_FIELD(D3DCAPS9, VertexShaderVersion, vertex_shader_version),
           VL_FIELD(D3DCAPS9, MaxVertexShaderConst, max_vertex_shader_const),
           VL_FIELD(D3DCAPS9, PixelShaderVersion, pixel_shader_version),
           VL_FIELD(D3DCAPS9, PixelShader1xMaxValue, pixel_shader_1x_max_value),
           VL_FIELD(D3DCAPS9, DevCaps2, dev_caps2),
           VL_FIELD(D3DCAPS9, MaxNpatchTessellationLevel, max_npatch_tessellation_level),
           VL_FIELD(D3DCAPS9, Reserved5, reserved5),
           VL_FIELD(D3DCAPS9, MasterAdapterOrdinal, master_adapter_ordinal),
           VL_FIELD(D3DCAPS9, AdapterOrdinalInGroup, adapter_ordinal_in_group),
           VL_FIELD(D3DCAPS9, NumberOfAdaptersInGroup, number_of_adapters_in_group),
           VL_FIELD(D3DCAPS9, DeclTypes, decl_types),
           VL_FIELD(D3DCAPS9, NumSimultaneousRTs, num_simultaneous_rts),
           VL_FIELD(D3DCAPS9, StretchRectFilterCaps, stretch_rect_filter_caps),
           VL_FIELD(D3DCAPS9, VS20Caps.Caps, vs20_caps.caps),
           VL_FIELD(D3DCAPS9, VS20Caps.DynamicFlowControlDepth, vs20_caps.dynamic_flow_control_depth),
           VL_FIELD(D3DCAPS9, VS20Caps.NumTemps, vs20_caps.num_temps),
           VL_FIELD(D3DCAPS9, VS20Caps.StaticFlowControlDepth, vs20_caps.static_flow_control_depth),
           VL_FIELD(D3DCAPS9, PS20Caps.Caps, ps20_caps.caps),
           VL_FIELD(D3DCAPS9, PS20Caps.DynamicFlowControlDepth, ps20_caps.dynamic_flow_control_depth),
           VL_FIELD(D3DCAPS9, PS20Caps.NumTemps, ps20_caps.num_temps),
           VL_FIELD(D3DCAPS9, PS20Caps.StaticFlowControlDepth, ps20_caps.static_flow_control_depth),
           VL_FIELD(D3DCAPS9, PS20Caps.NumInstructionSlots, ps20_caps.num_instruction_slots),
           VL_FIELD(D3DCAPS9, VertexTextureFilterCaps, vertex_texture_filter_caps),
           VL_FIELD(D3DCAPS9, MaxVShaderInstructionsExecuted, max_vshader_instructions_executed),
           VL_FIELD(D3DCAPS9, MaxPShaderInstructionsExecuted, max_pshader_instructions_executed),
           VL_FIELD(D3DCAPS9, MaxVertexShader30InstructionSlots, max_vertex_shader30_instruction_slots),
           VL_FIELD(D3DCAPS9, MaxPixelShader30InstructionSlots, max_pixel_shader30_instruction_slots),
       }},
      {"D3DADAPTER_IDENTIFIER9",
       sizeof(D3DADAPTER_IDENTIFIER9),
       {
           VL_FIELD(D3DADAPTER_IDENTIFIER9, Driver, driver),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, Description, description),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, DeviceName, device_name),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, DriverVersion.LowPart, driver_version_low),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, DriverVersion.HighPart, driver_version_high),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, VendorId, vendor_id),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, DeviceId, device_id),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, SubSysId, sub_sys_id),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, Revision, revision),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, DeviceIdentifier, device_identifier),
           VL_FIELD(D3DADAPTER_IDENTIFIER9, WHQLLevel, whql_level),
       }},
      {"D3DPRESENT_PARAMETERS",
       sizeof(D3DPRESENT_PARAMETERS),
       {
           VL_FIELD(D3DPRESENT_PARAMETERS, BackBufferWidth, back_buffer_width),
           VL_FIELD(D3DPRESENT_PARAMETERS, BackBufferHeight, back_buffer_height),
           VL_FIELD(D3DPRESENT_PARAMETERS, BackBufferFormat, back_buffer_format),
           VL_FIELD(D3DPRESENT_PARAMETERS, BackBufferCount, back_buffer_count),
           VL_FIELD(D3DPRESENT_PARAMETERS, MultiSampleType, multi_sample_type),
           VL_FIELD(D3DPRESENT_PARAMETERS, MultiSampleQuality, multi_sample_quality),
           VL_FIELD(D3DPRESENT_PARAMETERS, SwapEffect, swap_effect),
           VL_FIELD(D3DPRESENT_PARAMETERS, hDeviceWindow, device_window),
           VL_FIELD(D3DPRESENT_PARAMETERS, Windowed, windowed),
           VL_FIELD(D3DPRESENT_PARAMETERS, EnableAutoDepthStencil, enable_auto_depth_stencil),
           VL_FIELD(D3DPRESENT_PARAMETERS, AutoDepthStencilFormat, auto_depth_stencil_format),
           VL_FIELD(D3DPRESENT_PARAMETERS, Flags, flags),
           VL_FIELD(D3DPRESENT_PARAMETERS, FullScreen_RefreshRateInHz, full_screen_refresh_rate),
           VL_FIELD(D3DPRESENT_PARAMETERS, PresentationInterval, presentation_interval),
       }},
      {"D3DDISPLAYMODE",
       sizeof(D3DDISPLAYMODE),
       {
           VL_FIELD(D3DDISPLAYMODE, Width, width),
           VL_FIELD(D3DDISPLAYMODE, Height, height),
           VL_FIELD(D3DDISPLAYMODE, RefreshRate, refresh_rate),
           VL_FIELD(D3DDISPLAYMODE, Format, format),
       }},
      {"D3DSURFACE_DESC",
       sizeof(D3DSURFACE_DESC),
       {
           VL_FIELD(D3DSURFACE_DESC, Format, format),
           VL_FIELD(D3DSURFACE_DESC, Type, type),
           VL_FIELD(D3DSURFACE_DESC, Usage, usage),
           VL_FIELD(D3DSURFACE_DESC, Pool, pool),
           VL_FIELD(D3DSURFACE_DESC, MultiSampleType, multi_sample_type),
           VL_FIELD(D3DSURFACE_DESC, MultiSampleQuality, multi_sample_quality),
           VL_FIELD(D3DSURFACE_DESC, Width, width),
           VL_FIELD(D3DSURFACE_DESC, Height, height),
       }},
      {"D3DLOCKED_RECT",
       sizeof(D3DLOCKED_RECT),
       {
           VL_FIELD(D3DLOCKED_RECT, Pitch, pitch),
           VL_FIELD(D3DLOCKED_RECT, pBits, bits),
       }},
      {"D3DVERTEXBUFFER_DESC",
       sizeof(D3DVERTEXBUFFER_DESC),
       {
           VL_FIELD(D3DVERTEXBUFFER_DESC, Format, format),
           VL_FIELD(D3DVERTEXBUFFER_DESC, Type, type),
           VL_FIELD(D3DVERTEXBUFFER_DESC, Usage, usage),
           VL_FIELD(D3DVERTEXBUFFER_DESC, Pool, pool),
           VL_FIELD(D3DVERTEXBUFFER_DESC, Size, size),
           VL_FIELD(D3DVERTEXBUFFER_DESC, FVF, fvf),
       }},
      {"D3DINDEXBUFFER_DESC",
       sizeof(D3DINDEXBUFFER_DESC),
       {
           VL_FIELD(D3DINDEXBUFFER_DESC, Format, format),
           VL_FIELD(D3DINDEXBUFFER_DESC, Type, type),
           VL_FIELD(D3DINDEXBUFFER_DESC, Usage, usage),
           VL_FIELD(D3DINDEXBUFFER_DESC, Pool, pool),
           VL_FIELD(D3DINDEXBUFFER_DESC, Size, size),
       }},
      {"D3DVERTEXELEMENT9",
       sizeof(D3DVERTEXELEMENT9),
       {
           VL_FIELD(D3DVERTEXELEMENT9, Stream, stream),
           VL_FIELD(D3DVERTEXELEMENT9, Offset, offset),
           VL_FIELD(D3DVERTEXELEMENT9, Type, type),
           VL_FIELD(D3DVERTEXELEMENT9, Method, method),
           VL_FIELD(D3DVERTEXELEMENT9, Usage, usage),
           VL_FIELD(D3DVERTEXELEMENT9, UsageIndex, usage_index),
       }},
      {"D3DLIGHT9",
       sizeof(D3DLIGHT9),
       {
           VL_FIELD(D3DLIGHT9, Type, type),
           VL_FIELD(D3DLIGHT9, Diffuse, diffuse),
           VL_FIELD(D3DLIGHT9, Specular, specular),
           VL_FIELD(D3DLIGHT9, Ambient, ambient),
           VL_FIELD(D3DLIGHT9, Position, position),
           VL_FIELD(D3DLIGHT9, Direction, direction),
           VL_FIELD(D3DLIGHT9, Range, range),
           VL_FIELD(D3DLIGHT9, Falloff, falloff),
           VL_FIELD(D3DLIGHT9, Attenuation0, attenuation0),
           VL_FIELD(D3DLIGHT9, Attenuation1, attenuation1),
           VL_FIELD(D3DLIGHT9, Attenuation2, attenuation2),
           VL_FIELD(D3DLIGHT9, Theta, theta),
           VL_FIELD(D3DLIGHT9, Phi, phi),
       }},
      {"D3DMATERIAL9",
       sizeof(D3DMATERIAL9),
       {
           VL_FIELD(D3DMATERIAL9, Diffuse, diffuse),
           VL_FIELD(D3DMATERIAL9, Ambient, ambient),
           VL_FIELD(D3DMATERIAL9, Specular, specular),
           VL_FIELD(D3DMATERIAL9, Emissive, emissive),
           VL_FIELD(D3DMATERIAL9, Power, power),
       }},
      {"D3DVIEWPORT9",
       sizeof(D3DVIEWPORT9),
       {
           VL_FIELD(D3DVIEWPORT9, X, x),
           VL_FIELD(D3DVIEWPORT9, Y, y),
           VL_FIELD(D3DVIEWPORT9, Width, width),
           VL_FIELD(D3DVIEWPORT9, Height, height),
           VL_FIELD(D3DVIEWPORT9, MinZ, min_z),
           VL_FIELD(D3DVIEWPORT9, MaxZ, max_z),
       }},
  };
}

// The DirectInput records, where our type names differ from the published ones: the quoted name
// goes into the generated code, while the type given to VL_FIELD serves the measuring alone. The
// names ending in A are the ANSI variants, whose text fields hold one byte a character; the wide
// variants would have other sizes and offsets.
std::vector<Record> dinput_records() {
  using namespace win32::dinput;
  // DIPROPRANGE and DIPROPDWORD list their leading header as one field, diph. That checks its
  // place and total size, and the header's own members are checked once, under DIPROPHEADER.
  return {
      {"DIDEVICEINSTANCEA",
       sizeof(DeviceInstance),
       {
           VL_FIELD(DeviceInstance, dwSize, size),
           VL_FIELD(DeviceInstance, guidInstance, instance),
           VL_FIELD(DeviceInstance, guidProduct, product),
           VL_FIELD(DeviceInstance, dwDevType, dev_type),
           VL_FIELD(DeviceInstance, tszInstanceName, instance_name),
           VL_FIELD(DeviceInstance, tszProductName, product_name),
           VL_FIELD(DeviceInstance, guidFFDriver, ff_driver),
           VL_FIELD(DeviceInstance, wUsagePage, usage_page),
           VL_FIELD(DeviceInstance, wUsage, usage),
       }},
      {"DIDEVCAPS",
       sizeof(DeviceCaps),
       {
           VL_FIELD(DeviceCaps, dwSize, size),
           VL_FIELD(DeviceCaps, dwFlags, flags),
           VL_FIELD(DeviceCaps, dwDevType, dev_type),
           VL_FIELD(DeviceCaps, dwAxes, axes),
           VL_FIELD(DeviceCaps, dwButtons, buttons),
           VL_FIELD(DeviceCaps, dwPOVs, povs),
           VL_FIELD(DeviceCaps, dwFFSamplePeriod, ff_sample_period),
           VL_FIELD(DeviceCaps, dwFFMinTimeResolution, ff_min_time_resolution),
           VL_FIELD(DeviceCaps, dwFirmwareRevision, firmware_revision),
           VL_FIELD(DeviceCaps, dwHardwareRevision, hardware_revision),
           VL_FIELD(DeviceCaps, dwFFDriverVersion, ff_driver_version),
       }},
      {"DIDEVICEOBJECTINSTANCEA",
       sizeof(ObjectInstance),
       {
           VL_FIELD(ObjectInstance, dwSize, size),
           VL_FIELD(ObjectInstance, guidType, type),
           VL_FIELD(ObjectInstance, dwOfs, offset),
           VL_FIELD(ObjectInstance, dwType, dw_type),
           VL_FIELD(ObjectInstance, dwFlags, flags),
           VL_FIELD(ObjectInstance, tszName, name),
           VL_FIELD(ObjectInstance, dwFFMaxForce, ff_max_force),
           VL_FIELD(ObjectInstance, dwFFForceResolution, ff_force_resolution),
           VL_FIELD(ObjectInstance, wCollectionNumber, collection_number),
           VL_FIELD(ObjectInstance, wDesignatorIndex, designator_index),
           VL_FIELD(ObjectInstance, wUsagePage, usage_page),
           VL_FIELD(ObjectInstance, wUsage, usage),
           VL_FIELD(ObjectInstance, dwDimension, dimension),
           VL_FIELD(ObjectInstance, wExponent, exponent),
           VL_FIELD(ObjectInstance, wReportId, report_id),
       }},
      {"DIPROPHEADER",
       sizeof(PropHeader),
       {
           VL_FIELD(PropHeader, dwSize, size),
           VL_FIELD(PropHeader, dwHeaderSize, header_size),
           VL_FIELD(PropHeader, dwObj, object),
           VL_FIELD(PropHeader, dwHow, how),
       }},
      {"DIPROPRANGE",
       sizeof(PropRange),
       {
           VL_FIELD(PropRange, diph, header),
           VL_FIELD(PropRange, lMin, min),
           VL_FIELD(PropRange, lMax, max),
       }},
      {"DIPROPDWORD",
       sizeof(PropDword),
       {
           VL_FIELD(PropDword, diph, header),
           VL_FIELD(PropDword, dwData, data),
       }},
  };
}

#undef VL_FIELD

// One method of an interface. Its place in Table::slots is its vtable slot, so the struct itself
// carries no index.
struct Slot {
  std::string_view name;
  // The 32-bit stack words the method takes, with `this` counted as one, because the generated
  // side counts it too. A buffer's Lock, with an offset, a size, an out pointer and flags, takes 1
  // + 4 = 5.
  unsigned words;
};

// One interface's method table. The generated code appends Vtbl to the name to reach the C view's
// struct, so the name must be the published one.
struct Table {
  std::string name;
  // In vtable order and complete, inherited methods included: the check takes slot i to lie at
  // byte 4 * i and the table to end right after the last entry.
  std::vector<Slot> slots;
};

// Copies the live interface tables into plain vectors, so that the command line can spoil a copy
// and leave the registered tables as they are.
std::vector<Table> tables() {
  std::vector<Table> all;
  const auto add = [&all](const win32::ComInterface* iface) {
    // The reference stays good while this table's slots are filled, since nothing else is appended
    // to the outer vector until the next call; a later append may move the tables.
    Table& table = all.emplace_back(Table{std::string(iface->name()), {}});
    // The methods are taken in the order the interface lists them, and that order is the very
    // thing under test, so it must not be sorted or filtered here.
    for (const win32::ComMethod& m : iface->methods()) table.slots.push_back({m.name, m.arg_words});
  };
  // The order of the three groups decides the order of the output. It would matter to the options
  // just if two interfaces shared a name, as the lookup takes the first match.
  for (const win32::ComInterface* iface : interfaces()) add(iface);
  for (const win32::ComInterface* iface : win32::dinput8_interfaces()) add(iface);
  for (const win32::ComInterface* iface : win32::quartz_interfaces()) add(iface);
  return all;
}

// What the compiled check sees of the headers: the stack words of a method pointer's
// parameters, `this` included, each rounded up to 4 bytes; a reference is a pointer.
constexpr std::string_view kPrelude = R"(// Generated by vl-d3d9-abi-gen: the binary interface of d3d9.dll's and dinput8.dll's
// records and tables, and of quartz.dll's tables.
#define CINTERFACE
#define DIRECTINPUT_VERSION 0x0800
#include <d3d9.h>
#include <dinput.h>
#include <strmif.h>
#include <control.h>
#include <stddef.h>

static_assert(sizeof(void*) == 4, "compiled for the 32-bit guest");

template <class T>
constexpr unsigned stack_words() {
  if constexpr (__is_reference(T)) return 1;
  else return (sizeof(T) + 3) / 4;
}

template <class F>
struct Method;
template <class R, class... Args>
struct Method<R(__stdcall*)(Args...)> {
  static constexpr unsigned words = (0u + ... + stack_words<Args>());
};

)";

// Builds the whole generated file as one string: the fixed prelude, then a block for each record
// and one for each table. The prelude has to come first, since it includes the headers and defines
// the Method template that the later lines use. Each assertion's message names the record or
// interface and the expected value, so a failed compile tells which entry is wrong.
std::string check_source(const std::vector<Record>& records, const std::vector<Table>& tables) {
  std::string out(kPrelude);
  for (const Record& r : records) {
    out += fmt::format("static_assert(sizeof({0}) == {1}, \"{0} is {1} bytes\");\n", r.name,
                       r.size);
    for (const Field& f : r.fields) {
      // A dotted name goes into offsetof as it stands and gives the nested member's offset from
      // the start of the outer record.
      out += fmt::format("static_assert(offsetof({0}, {1}) == {2}, \"{0}.{1} at {2}\");\n",
                         r.name, f.name, f.offset);
      // The width is checked apart from the offset because padding can hide a difference: a 2-byte
      // field before a 4-byte aligned one leaves the next offset just where a 4-byte field would.
      // The null pointer is never followed, as sizeof doesn't evaluate its operand.
      out += fmt::format(
          "static_assert(sizeof((({0}*)0)->{1}) == {2}, \"{0}.{1} is {2} bytes\");\n", r.name,
          f.name, f.size);
    }
    out += "\n";
  }
  for (const Table& t : tables) {
    // A slot is 4 bytes because the check is compiled for the 32-bit guest; sizeof(void*) of this
    // program would be wrong on a 64-bit host. The total catches a method missing or added at the
    // end, which the slot offsets alone would not show.
    out += fmt::format("static_assert(sizeof({0}Vtbl) == {1}, \"{0} has {2} slots\");\n", t.name,
                       4 * t.slots.size(), t.slots.size());
    for (size_t i = 0; i < t.slots.size(); ++i) {
      const Slot& s = t.slots[i];
      // Looks the method up by name in the header's table and demands the byte offset of our slot:
      // slot 11 must lie at 4 * 11 = 44. Two exchanged methods therefore fail at both places.
      out += fmt::format("static_assert(offsetof({0}Vtbl, {1}) == {2}, \"{0} slot {3} is {1}\");\n",
                         t.name, s.name, 4 * i, i);
      // Counts the words from the header's function pointer type: a double parameter gives (8 + 3)
      // / 4 = 2, a one-byte one (1 + 3) / 4 = 1. Method is defined for __stdcall pointers alone,
      // so a method with another calling convention stops the compile as well.
      out += fmt::format(
          "static_assert(Method<decltype({0}Vtbl::{1})>::words == {2}, \"{0}::{1} takes {2} "
          "stack words\");\n",
          t.name, s.name, s.words);
    }
    out += "\n";
  }
  return out;
}

// Finds a table by its exact, case-sensitive name, or gives null. The pointer leads into the
// caller's vector, so edits through it reach the output, and it holds as long as that vector
// doesn't grow.
Table* find_table(std::vector<Table>& tables, std::string_view name) {
  for (Table& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

// Returns the exit status along with printing the help, so that callers can return it directly. It
// differs from the 1 given for an output file that can't be written.
int usage() {
  std::fprintf(stderr,
               "usage: vl-d3d9-abi-gen OUT.cpp [--swap INTERFACE SLOT SLOT] "
               "[--words INTERFACE SLOT N]\n");
  return 64;
}

// Accepts a decimal number that fills the whole text. Empty text, a sign, a number too large for
// unsigned and trailing characters are all refused. On a refusal the value may already be changed,
// as "12x" stores 12 before the end test fails, so callers must look at the result first.
bool parse_number(std::string_view text, unsigned& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// Checks and applies the whole command line before the output file is opened, so a mistyped option
// leaves an existing file untouched. Gives 0 on success, 1 when writing fails and the usage status
// for bad arguments.
int run(int argc, char** argv) {
  if (argc < 2) return usage();
  std::vector<Table> all = tables();
  // An option and its three values take four arguments. With one option argc is 6: i is 2, its
  // last value is at 5, and the next step to 6 ends the loop.
  for (int i = 2; i < argc; i += 4) {
    const std::string_view option = argv[i];
    // The length is tested first, so an option with values missing is refused before any of them
    // is read.
    if (i + 3 >= argc || (option != "--swap" && option != "--words")) return usage();
    // Edits build on one another in the order given: a second --swap of the same two slots undoes
    // the first.
    Table* table = find_table(all, argv[i + 1]);
    unsigned slot = 0, value = 0;
    // The order of these tests matters: the table must exist before its size is asked, and both
    // numbers must be parsed before they are compared. The last value is a slot for --swap and so
    // is bounded by the table, while for --words it is a count and may be any unsigned number.
    if (table == nullptr || !parse_number(argv[i + 2], slot) || !parse_number(argv[i + 3], value) ||
        slot >= table->slots.size() || (option == "--swap" && value >= table->slots.size()))
      return usage();
    // Exchanges whole slots, name and word count together. The word assertions go by name and
    // still hold, so the failure comes from the slot offsets alone. Changing a count does the
    // reverse: the offsets hold and one word assertion fails.
    if (option == "--swap")
      std::swap(table->slots[slot], table->slots[value]);
    else
      table->slots[slot].words = value;
  }
  // Binary mode keeps the line ends as the string has them on every host. A failed open isn't
  // tested here; it leaves the stream in a failed state that the test after closing sees.
  std::ofstream file(argv[1], std::ios::binary);
  std::vector<Record> all_records = records();
  // The vector returned by the call lives until the loop ends, so its records can be moved out
  // instead of copied.
  for (Record& r : dinput_records()) all_records.push_back(std::move(r));
  file << check_source(all_records, all);
  // Closing comes before the test because it flushes what is still buffered. A full disk may show
  // up just here, and the one test below then covers opening, writing and closing.
  file.close();
  if (!file) {
    std::fprintf(stderr, "vl-d3d9-abi-gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vl::host::d3d9

// The exit status is what a build step goes by, so it is passed on unchanged.
int main(int argc, char** argv) { return vl::host::d3d9::run(argc, argv); }
