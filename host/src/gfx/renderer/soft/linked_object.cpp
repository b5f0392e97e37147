#include "linked_object.hpp"

#include <dlfcn.h>

#include <llvm/ExecutionEngine/JITLink/ELF.h>
#include <llvm/ExecutionEngine/JITLink/JITLink.h>
#include <llvm/ExecutionEngine/JITLink/JITLinkMemoryManager.h>
#include <llvm/ExecutionEngine/Orc/SymbolStringPool.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

namespace vl::gfx::soft {

namespace jitlink = llvm::jitlink;

// The pages of one linked object and the manager that gives them back.
struct LinkedObject::Memory {
  std::unique_ptr<jitlink::InProcessMemoryManager> manager;
  jitlink::JITLinkMemoryManager::FinalizedAlloc allocation;
  ~Memory() {
    if (allocation) llvm::consumeError(manager->deallocate(std::move(allocation)));
  }
};

namespace {

// What one link leaves behind: the object's memory, its exported symbols, or why it failed.
struct Outcome {
  LinkedObject::Memory* memory;
  std::unordered_map<std::string, void*> symbols;
  std::string error;
};

// JITLink's side of one link, run to its end within jitlink::link: lookups are answered
// at once from the process and the memory manager works in this process.
class Context final : public jitlink::JITLinkContext {
 public:
  explicit Context(Outcome& outcome) : JITLinkContext(nullptr), outcome_(outcome) {}

  jitlink::JITLinkMemoryManager& getMemoryManager() override { return *outcome_.memory->manager; }

  void notifyFailed(llvm::Error error) override { outcome_.error = llvm::toString(std::move(error)); }

  void lookup(const LookupMap& wanted,
              std::unique_ptr<jitlink::JITLinkAsyncLookupContinuation> then) override {
    jitlink::AsyncLookupResult found;
    for (const auto& [name, kind] : wanted) {
      void* address = dlsym(RTLD_DEFAULT, std::string(*name).c_str());
      if (address != nullptr)
        found[name] = {llvm::orc::ExecutorAddr::fromPtr(address), llvm::JITSymbolFlags::Exported};
      else if (kind == jitlink::SymbolLookupFlags::RequiredSymbol)
        return then->run(llvm::make_error<llvm::StringError>("undefined symbol " + std::string(*name),
                                                             llvm::inconvertibleErrorCode()));
    }
    then->run(std::move(found));
  }

  llvm::Error notifyResolved(jitlink::LinkGraph& graph) override {
    for (jitlink::Symbol* s : graph.defined_symbols())
      if (s->hasName() && s->getScope() == jitlink::Scope::Default)
        outcome_.symbols[std::string(*s->getName())] = s->getAddress().toPtr<void*>();
    return llvm::Error::success();
  }

  void notifyFinalized(jitlink::JITLinkMemoryManager::FinalizedAlloc allocation) override {
    outcome_.memory->allocation = std::move(allocation);
  }

 private:
  Outcome& outcome_;
};

}  // namespace

LinkedObject::LinkedObject(std::unique_ptr<Memory> memory, std::unordered_map<std::string, void*> symbols)
    : memory_(std::move(memory)), symbols_(std::move(symbols)) {}

LinkedObject::~LinkedObject() = default;

Result<std::unique_ptr<LinkedObject>> LinkedObject::link(std::string_view object) {
  auto memory = std::make_unique<Memory>();
  auto manager = jitlink::InProcessMemoryManager::Create();
  if (!manager) return Error{llvm::toString(manager.takeError())};
  memory->manager = std::move(*manager);

  const llvm::MemoryBufferRef buffer(llvm::StringRef(object.data(), object.size()), "shader object");
  // The names' pool outlives the link: the lookup's answer still holds names of it after the
  // link has ended and freed the graph.
  const auto names = std::make_shared<llvm::orc::SymbolStringPool>();
  auto graph = jitlink::createLinkGraphFromELFObject(buffer, names);
  if (!graph) return Error{llvm::toString(graph.takeError())};
  // Nothing runs an object's initialisers or finalisers here, so an object that has them
  // would run with its data unmade: refused.
  for (const jitlink::Section& section : (*graph)->sections())
    for (llvm::StringRef kind : {".init_array", ".ctors", ".fini_array", ".dtors"})
      if (section.getName().starts_with(kind))
        return fail("the object has static initialisers or finalisers ({})", section.getName().str());
  Outcome outcome{memory.get(), {}, {}};
  jitlink::link(std::move(*graph), std::make_unique<Context>(outcome));
  if (!outcome.error.empty()) return Error{outcome.error};
  if (!memory->allocation) return fail("the shader object was not linked");
  return std::unique_ptr<LinkedObject>(new LinkedObject(std::move(memory), std::move(outcome.symbols)));
}

void* LinkedObject::symbol(const std::string& name) const {
  auto found = symbols_.find(name);
  return found == symbols_.end() ? nullptr : found->second;
}

}  // namespace vl::gfx::soft
