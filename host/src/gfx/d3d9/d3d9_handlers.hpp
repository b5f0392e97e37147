// The handlers of the Direct3D 9 method tables: plain host functions of the guest's 32-bit
// arguments, the object first, bound to the guest stack by NativeExport.
#pragma once

#include <cstdint>

namespace vl::host::d3d9 {

// Shared by the interfaces.
uint32_t query_interface(uint32_t self, uint32_t riid, uint32_t out);
uint32_t release_any(uint32_t self);
uint32_t child_get_device(uint32_t self, uint32_t out);

// IDirect3D9.
uint32_t d3d_get_adapter_count(uint32_t self);
uint32_t d3d_get_adapter_identifier(uint32_t self, uint32_t adapter, uint32_t flags,
                                    uint32_t identifier);
uint32_t d3d_get_adapter_mode_count(uint32_t self, uint32_t adapter, uint32_t format);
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

// IDirect3DDevice9::CreateQuery and IDirect3DQuery9.
uint32_t dev_create_query(uint32_t self, uint32_t type, uint32_t out);
uint32_t query_get_type(uint32_t self);
uint32_t query_get_data_size(uint32_t self);
uint32_t query_issue(uint32_t self, uint32_t flags);
uint32_t query_get_data(uint32_t self, uint32_t data, uint32_t size, uint32_t flags);

}  // namespace vl::host::d3d9
