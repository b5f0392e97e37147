#include "vl/gfx/sm/registry.hpp"

#include <mutex>
#include <unordered_map>

namespace vl::gfx::sm {
namespace {

// The key is already a hash of the tokens: it is its own bucket hash.
struct OwnHash {
  size_t operator()(uint64_t hash) const noexcept { return static_cast<size_t>(hash); }
};
using Registry = std::unordered_map<uint64_t, std::shared_ptr<const Program>, OwnHash>;

std::mutex g_registry_mutex;
std::unique_ptr<Registry> g_registry;  // made on first use, under the mutex

Registry& registry() {
  if (!g_registry) g_registry = std::make_unique<Registry>();
  return *g_registry;
}

}  // namespace

void register_program(std::shared_ptr<const Program> program) {
  const uint64_t hash = program->hash;
  std::lock_guard lock(g_registry_mutex);
  registry().try_emplace(hash, std::move(program));
}

std::shared_ptr<const Program> find_program(uint64_t hash) {
  std::lock_guard lock(g_registry_mutex);
  const Registry& programs = registry();
  const auto found = programs.find(hash);
  return found == programs.end() ? nullptr : found->second;
}

}  // namespace vl::gfx::sm
