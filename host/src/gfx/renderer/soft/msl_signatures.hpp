// The entry points of a Metal Shading Language source, read from their signatures: each
// vertex and fragment function with its parameters and their [[...]] attributes, and the
// members of the structs the functions take as stage_in or return. C++ discards these
// attributes, so the entry points the GPU calls are generated from what is read here.
#pragma once

#include "msl_tokens.hpp"
#include "vl/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vl::gfx::soft::msl {

struct Attribute {
  std::string name;      // "buffer", "position", ...
  std::string argument;  // "8", or empty
};

struct Member {
  std::string name;
  std::vector<Attribute> attributes;
};

struct StructType {
  std::string name;
  std::vector<Member> members;
  size_t body_begin = 0, body_end = 0;  // the tokens of its "{" and "}"
};

enum class Stage : uint8_t { vertex, fragment };

enum class Binding : uint8_t { stage_in, buffer, texture, sampler, vertex_id, instance_id, position, front_facing };

struct Parameter {
  std::string type;  // the declared type, as written
  std::string name;
  Binding binding;
  uint32_t index = 0;  // of buffer, texture and sampler bindings
};

// A fragment function whose whole body is `return t.sample(s, in.member);`: one sample of
// a 2D float texture at a member of its stage_in, with the indices of both bindings.
struct SampledInput {
  uint32_t texture, sampler;
  std::string member;
};

struct Function {
  Stage stage;
  std::string return_type;
  std::string name;
  std::vector<Parameter> parameters;
  uint32_t line;
  std::optional<SampledInput> returns_sample;
  size_t body_begin = 0, body_end = 0;  // the tokens of its body's "{" and "}"
  // The members of its stage_in that the body reads (as `in.member`), where that is all it
  // does with the stage_in; none known (any may be read or written) where the body uses the
  // stage_in otherwise, writes to it, or the source defines macros.
  std::optional<std::set<std::string>> stage_in_reads = std::nullopt;
};

// The function's stage_in parameter, or null without one.
const Parameter* stage_in_of(const Function& f);

struct Signatures {
  std::vector<Function> functions;
  std::vector<StructType> structs;  // every struct defined at file scope

  const StructType* find_struct(const std::string& name) const;
};

// Fails with a located message ("program_source:LINE: ...") for an entry point it cannot
// bind: an unknown or missing attribute, an index out of range, a stage_in that is not a
// struct of the source, a kernel function.
Result<Signatures> read_signatures(const std::vector<Token>& tokens);

}  // namespace vl::gfx::soft::msl
