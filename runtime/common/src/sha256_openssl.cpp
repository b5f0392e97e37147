/*
 * Computes SHA-256 through libcrypto's EVP interface: the constructor starts the digest, update
 * adds bytes in order, and final or final_hex ends it, so neither more bytes nor a second result
 * can follow.
 */
#include "vl/sha256.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <new>

namespace vl {
namespace {

EVP_MD_CTX* context(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

// libcrypto fails these calls only when it cannot allocate.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context(context_), EVP_sha256(), nullptr) != 1) {
    // No destructor runs for an object whose constructor throws, so the context is freed here;
    // freeing null does nothing.
    EVP_MD_CTX_free(context(context_));
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(context_)); }

void Sha256::update(const uint8_t* data, uint32_t length) {
  if (EVP_DigestUpdate(context(context_), data, length) != 1) throw std::bad_alloc();
}

std::array<uint8_t, 32> Sha256::final() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context(context_), digest.data(), &length) != 1 || length != digest.size())
    throw std::bad_alloc();
  return digest;
}

std::string Sha256::final_hex() {
  std::string hex;
  hex.reserve(64);
  for (uint8_t byte : final()) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace vl
