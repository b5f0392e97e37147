/*
 * Reads a whole file into memory, taking the size from a seek to its end and refusing what exceeds
 * the limit before allocating the buffer.
 */
#include "vl/pe/image.hpp"

#include <fstream>
#include <system_error>

namespace vl::pe {

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::error_code ec;
  // On some platforms a stream opens on a directory without an error, so directories are turned
  // away first.
  if (std::filesystem::is_directory(path, ec)) return fail("cannot open {}", text);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open {}", text);
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (!in || end < 0) return fail("cannot size {}", text);
  auto size = static_cast<uint64_t>(end);
  if (size > kMaxFileSize) return fail("cannot read {}: the file is larger than 256 MiB", text);
  std::vector<uint8_t> bytes(size);
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that shrank after it was measured delivers fewer bytes and is reported as an error, not
  // returned with a zero tail.
  if (static_cast<uint64_t>(in.gcount()) != size) return fail("cannot read {}", text);
  return bytes;
}

}  // namespace vl::pe
