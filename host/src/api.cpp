/*
 * Gives each imported function of the guest a thunk address and runs the host handler bound to it
 * when the guest calls that address. Definitions are registered first, under a normalised key;
 * thunk_for then creates one record per key and binds whatever definition exists at that moment,
 * so a later registration does not reach it. invoke_thunk finds the record from the address, runs
 * the handler and performs the guest's return. One mutex guards the tables, while the first 65536
 * records can also be found without it through atomic pointers.
 */
#include "vl/host/api.hpp"

#include "vl/host/exit_work.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vl::host {
namespace {

struct Thunk {
  std::string module;  // as given by the first request
  std::string name;    // or "#" and the ordinal
  const ApiDef* def;   // bound at creation; null when none was registered then
};

constexpr uint32_t kFastSlots = 65536;

struct ApiTable {
  std::mutex mutex;
  std::unordered_map<std::string, const ApiDef*> definitions;
  std::unordered_map<std::string, uint32_t> addresses;
  std::deque<Thunk> thunks;  // a deque never moves its elements
  // Null until the thunk with that index exists; higher indexes are looked up in the deque under
  // the mutex.
  std::atomic<const Thunk*> fast[kFastSlots] = {};
};

ApiTable& api_table() {
  static ApiTable* instance = new ApiTable;  // lives until the process ends
  return *instance;
}

bool g_trace_imports = false;
thread_local ThunkGuard t_guard;
thread_local const RunningImport* t_running = nullptr;

// Makes an import the running one for its scope, and the one before it again afterwards
// (also when a guest unwind leaves the handler).
class RunningScope {
 public:
  // Keeps a pointer, not a copy, so the import must outlive the scope. Scopes nest: each one
  // restores what it found.
  explicit RunningScope(const RunningImport& import) : outer_(t_running) { t_running = &import; }
  ~RunningScope() { t_running = outer_; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  const RunningImport* outer_;
};

// The addition wraps around 32 bits: 0xF0000008 becomes 8 and then index 2. It must stay the
// inverse of the address computed in thunk_for.
uint32_t thunk_index(uint32_t address) { return (address + 0x10000000u) >> 2; }

}  // namespace

// "KERNEL32" with "Sleep" gives "kernel32.dll!Sleep"; an empty name with ordinal 5 gives
// "kernel32.dll!#5". Only the module is lower-cased, and the ordinal is ignored when there is a
// name.
std::string api_key(std::string_view module, std::string_view name, uint16_t ordinal) {
  std::string dll(module);
  for (char& c : dll)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (!dll.ends_with(".dll")) dll += ".dll";
  return name.empty() ? fmt::format("{}!#{}", dll, ordinal) : fmt::format("{}!{}", dll, name);
}

void register_apis(std::span<const ApiDef> defs) {
  ApiTable& r = api_table();
  std::lock_guard lock(r.mutex);
  // The table points into the caller's span, so the definitions must outlive it. A repeated key
  // replaces the earlier definition.
  for (const ApiDef& def : defs) r.definitions[api_key(def.module, def.name, def.ordinal)] = &def;
}

bool has_definition(std::string_view module, std::string_view name, uint16_t ordinal) {
  ApiTable& r = api_table();
  const std::string key = api_key(module, name, ordinal);
  std::lock_guard lock(r.mutex);
  return r.definitions.contains(key);
}

uint32_t thunk_for(std::string_view module, std::string_view name, uint16_t ordinal) {
  ApiTable& r = api_table();
  std::string key = api_key(module, name, ordinal);
  std::lock_guard lock(r.mutex);
  if (auto it = r.addresses.find(key); it != r.addresses.end()) return it->second;
  const auto def = r.definitions.find(key);
  const uint32_t index = uint32_t(r.thunks.size());
  const Thunk& thunk = r.thunks.emplace_back(
      Thunk{std::string(module), name.empty() ? fmt::format("#{}", ordinal) : std::string(name),
            def == r.definitions.end() ? nullptr : def->second});
  // Published only once the record is complete, because find_thunk reads the slot without the
  // mutex.
  if (index < kFastSlots) r.fast[index].store(&thunk, std::memory_order_seq_cst);
  const uint32_t address = kThunkBase + 4 * index;
  r.addresses.emplace(std::move(key), address);
  return address;
}

namespace {

const Thunk* find_thunk(uint32_t address) {
  if (!is_thunk_address(address)) return nullptr;
  const uint32_t index = thunk_index(address);
  ApiTable& r = api_table();
  if (index < kFastSlots) return r.fast[index].load(std::memory_order_acquire);
  std::lock_guard lock(r.mutex);
  return index < r.thunks.size() ? &r.thunks[index] : nullptr;
}

}  // namespace

std::string thunk_name(uint32_t address) {
  // Only whole thunk records are published, so the fast path needs no lock.
  const Thunk* thunk = find_thunk(address);
  if (thunk == nullptr) return fmt::format("<bad thunk 0x{:08x}>", address);
  return fmt::format("{}!{}", thunk->module, thunk->name);
}

void invoke_thunk(X86State& state, uint32_t address) {
  const Thunk* thunk = find_thunk(address);
  const RunningImport running{&state, thunk != nullptr ? std::string_view(thunk->module) : "",
                              thunk != nullptr ? std::string_view(thunk->name) : ""};
  const RunningScope scope(running);
  // Read before the handler runs, while esp still points at the return address.
  const uint32_t return_address = mem::read_u32(state.gpr.esp.value);
  if (thunk == nullptr || thunk->def == nullptr) {
    std::fprintf(stderr, "[IMPORT] %s not implemented (called from 0x%08x)\n",
                 thunk_name(address).c_str(), return_address);
    std::fflush(stderr);
    // _exit skips the normal exit handlers, so this work has to be run by hand.
    run_exit_work();  // the audio capture and the frame times are still completed
    std::fflush(stderr);
    _exit(3);
  }
  if (g_trace_imports)
    std::fprintf(stderr, "[API] %s!%s from 0x%08x\n", thunk->module.c_str(), thunk->name.c_str(),
                 return_address);
  if (t_guard && !t_guard(thunk->module, thunk->name)) _exit(43);

  const ApiDef& def = *thunk->def;
  ApiCall call{&state, &def};
  def.handler(call);
  // With callee_pops and 3 argument words esp rises by 4 + 12 = 16; otherwise just the return
  // address is popped. A handler left by an exception skips this and the eip update.
  state.gpr.esp.value += def.conv == Conv::callee_pops ? 4 + 4 * uint32_t(def.arg_words) : 4;
  state.gpr.eip = return_address;
}

const RunningImport* running_import() { return t_running; }

void set_trace_imports(bool on) { g_trace_imports = on; }

void set_thunk_guard(ThunkGuard guard) { t_guard = std::move(guard); }

}  // namespace vl::host
