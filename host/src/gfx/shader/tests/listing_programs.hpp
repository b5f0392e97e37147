// Programs that tests write as listings: assembled by the shader test kit, parsed, and
// registered under the hash of their tokens as the device would.
#pragma once

#include "vl/gfx/hash.hpp"
#include "vl/gfx/sm/parse.hpp"
#include "vl/gfx/sm/registry.hpp"
#include "vl/gfx/testkit/assembler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace vl::gfx::test {

// The parsed program of a listing; a listing that does not assemble or parse fails the
// test and gives an empty program.
inline sm::Program parse_listing(std::string_view listing) {
  const auto tokens = testkit::assemble(listing);
  if (!tokens) {
    ADD_FAILURE() << tokens.error() << "\n" << listing;
    return {};
  }
  sm::Program program = sm::parse(*tokens, hash_bytes(tokens->data(), tokens->size() * sizeof(uint32_t)));
  if (!program.error.empty()) ADD_FAILURE() << program.error << "\n" << listing;
  return program;
}

// The listing's program, registered; its hash is what a key names it by.
inline std::shared_ptr<const sm::Program> register_listing(std::string_view listing) {
  auto program = std::make_shared<const sm::Program>(parse_listing(listing));
  sm::register_program(program);
  return sm::find_program(program->hash);
}

}  // namespace vl::gfx::test
