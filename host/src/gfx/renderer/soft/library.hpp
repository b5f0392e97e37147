// Shader libraries linked from the objects the MSL compiler makes, and their entry points.
#pragma once

#include "linked_object.hpp"
#include "msl/vl_msl_abi.h"
#include "msl_signatures.hpp"
#include "vl/gfx/gpu/library.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vl::gfx::soft {

// One linked object; its memory is given back when the last library, function or pipeline
// made from it goes.
class ShaderModule final : public gpu::Object {
 public:
  explicit ShaderModule(std::unique_ptr<LinkedObject> object) : object_(std::move(object)) {}
  const LinkedObject& object() const { return *object_; }

 private:
  std::unique_ptr<LinkedObject> object_;
};

class SoftFunction final : public gpu::Function {
 public:
  SoftFunction(gpu::Ref<ShaderModule> module, std::string name, const vl_msl_entry& entry,
               std::optional<msl::SampledInput> returns_sample, gpu::MathMode math_mode)
      : module_(std::move(module)),
        name_(std::move(name)),
        entry_(entry),
        returns_sample_(std::move(returns_sample)),
        math_mode_(math_mode) {}

  const std::string& name() const override { return name_; }
  gpu::FunctionType function_type() const override {
    return entry_.stage == VL_MSL_STAGE_VERTEX ? gpu::FunctionType::vertex : gpu::FunctionType::fragment;
  }
  const vl_msl_entry& entry() const { return entry_; }
  // For a fragment function that only returns one sample of a texture at an input.
  const std::optional<msl::SampledInput>& returns_sample() const { return returns_sample_; }
  // How its library was compiled.
  gpu::MathMode math_mode() const { return math_mode_; }

 private:
  gpu::Ref<ShaderModule> module_;
  std::string name_;
  const vl_msl_entry& entry_;
  std::optional<msl::SampledInput> returns_sample_;
  gpu::MathMode math_mode_;
};

struct EntryPoint {
  std::string name;
  const vl_msl_entry* entry;
  std::optional<msl::SampledInput> returns_sample;
  gpu::MathMode math_mode;
};

class SoftLibrary final : public gpu::Library {
 public:
  SoftLibrary(gpu::Ref<ShaderModule> module, std::vector<EntryPoint> entries)
      : module_(std::move(module)), entries_(std::move(entries)) {}

  gpu::Ref<gpu::Function> new_function(std::string_view name) const override;

 private:
  gpu::Ref<ShaderModule> module_;
  std::vector<EntryPoint> entries_;
};

}  // namespace vl::gfx::soft
