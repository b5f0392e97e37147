/*
 * Names the cache folder and derives a file stem from the compile inputs; the caller creates the
 * folder and adds the suffix.
 */
#include "msl_cache.hpp"

#include "vl/home.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace vl::gfx::soft::msl {

std::optional<std::filesystem::path> cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value fails this test and falls through to the home folder.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "velmora" / "msl";
  const std::filesystem::path home = home_folder();
  if (home.empty()) return std::nullopt;
  return home / ".cache" / "velmora" / "msl";
}

std::string cache_key(std::initializer_list<std::string_view> parts) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  for (std::string_view part : parts) {
    uint8_t length[8];
    // Lowest byte first, always eight bytes: a size of 258 is hashed as 02 01 and six zeros.
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(uint64_t(part.size()) >> (8 * i));
    // After a failure ok stays false and skips further calls, so a null context never reaches
    // them.
    ok = ok && EVP_DigestUpdate(context.get(), length, sizeof length) == 1 &&
         EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  }
  unsigned char digest[32];
  unsigned int size = 0;
  // libcrypto fails these calls only when it cannot allocate.
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != sizeof digest) throw std::bad_alloc();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : digest) {
    // High nibble first: 0xA7 gives "a7", and 32 bytes give 64 characters.
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 15]);
  }
  return key;
}

}  // namespace vl::gfx::soft::msl
