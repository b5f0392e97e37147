// Loading the executable: only the supported build becomes a guest image.
#include "vl/exe/identify.hpp"
#include "vl/recomp/guest_image.hpp"

namespace vl::recomp {

Result<GuestImage> GuestImage::load(const std::filesystem::path& path) {
  auto bytes = vl::pe::read_file(path);
  if (!bytes) return Error{bytes.error()};
  vl::exe::Identity identity = vl::exe::identify(*bytes);
  if (identity.support != vl::exe::Support::supported) return Error{identity.message};
  return from_bytes(std::move(*bytes), std::move(identity.sha256));
}

}  // namespace vl::recomp
