// Linux: the symbol that the dynamic loader finds for the address, with its size.
#include "vl/host/platform/library.hpp"

#include <dlfcn.h>
#include <link.h>

namespace vl::host::platform {

std::optional<size_t> data_object_size(const void* address) {
  Dl_info info{};
  void* entry = nullptr;  // the symbol's table entry
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr || info.dli_saddr != address)
    return std::nullopt;
  return size_t(static_cast<const ElfW(Sym)*>(entry)->st_size);
}

}  // namespace vl::host::platform
