// The platform's SHA-256, shaped after CommonCrypto's CC_SHA256_Init/Update/Final:
// an update takes at most a 32-bit length. On Linux it is OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vl {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const uint8_t* data, uint32_t length);
  // The digest of everything fed so far; the object is spent afterwards.
  std::array<uint8_t, 32> final();
  // final as 64 lower-case hexadecimal digits.
  std::string final_hex();

 private:
  void* context_;
};

}  // namespace vl
