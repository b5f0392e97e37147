#include "startup.hpp"

#include "options.hpp"
#include "vl/exe/identify.hpp"
#include "vl/game_abi.h"
#include "vl/host/api.hpp"
#include "vl/host/app/composition.hpp"
#include "vl/host/crash.hpp"
#include "vl/host/diff_mode.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/exit_work.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/guest_unwind.hpp"
#include "vl/host/input.hpp"
#include "vl/host/mod_settings.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/platform/library.hpp"
#include "vl/host/platform/sound_server.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/shadow.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/library/whole.hpp"
#include "vl/manifest/manifest.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vl::host {

namespace fs = std::filesystem;

namespace {

// One start-up line on standard error.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "vl-runtime: {}\n", fmt::format(format, std::forward<Args>(args)...));
}

// A key script given with --keys is parsed and installed; false when it does
// not parse.
bool install_key_script() {
  const std::string& text = settings().keys;
  if (text.empty()) return true;
  std::string error;
  std::vector<input::KeyStep> steps = input::parse_key_script(text, error);
  if (steps.empty()) {
    say("--keys: {}", error);
    return false;
  }
  input::set_key_script(std::move(steps));
  return true;
}

// The schema beside the manifest folder: <folder holding the manifest>/mods/settings.yaml,
// when something is there.
std::string default_schema(const std::string& manifest) {
  fs::path folder = manifest;
  if (folder.filename().empty()) folder = folder.parent_path();  // ".../manifest/"
  const fs::path candidate = folder.parent_path() / "mods" / "settings.yaml";
  std::error_code ec;
  return fs::exists(candidate, ec) ? candidate.string() : std::string();
}

// Whether the game library was converted from the executable with this SHA-256 (64
// lower-case hex digits); one that does not say which executable it came from was not.
bool converted_from(void* library, std::string_view sha256) {
  const auto* digest = static_cast<const char*>(dlsym(library, VL_EXE_SHA256_SYMBOL));
  if (digest == nullptr || sha256.size() != VL_EXE_SHA256_DIGITS) return false;
  const std::optional<size_t> size = platform::data_object_size(digest);
  return size && *size >= VL_EXE_SHA256_DIGITS && std::string_view(digest, VL_EXE_SHA256_DIGITS) == sha256;
}

NativeRegistry native_registry() { return {native::find_symbol, native::find_mid_hook, native::find_slot}; }

// Loads, checks and applies the manifest to the executable's image.
bool apply_manifest(const std::string& directory, const pe::Image& image) {
  const manifest::Loaded loaded = manifest::load_directory(directory);
  if (!loaded) {
    for (const manifest::Diagnostic& d : loaded.diagnostics) say("manifest: {}", d.text());
    return false;
  }
  manifest::CheckContext context;
  context.is_setting_key = [](std::string_view key) { return mod_schema().find(key) != nullptr; };
  const std::vector<manifest::Diagnostic> problems = manifest::check(loaded.manifest, context);
  for (const manifest::Diagnostic& d : problems) say("manifest: {}", d.text());
  if (!problems.empty()) return false;
  const Result<ManifestCounts> applied =
      apply_runtime_manifest(loaded.manifest, native_registry(), manifest::file_data(image));
  if (!applied) {
    fmt::print(stderr, "vl-runtime: manifest:\n{}", applied.error());
    return false;
  }
  const ManifestCounts& c = *applied;
  say("manifest: {} native replacements, {} call redirects, {} mid hooks, {} operand slots, {} data pokes, "
      "{} lift-time entries, {} switched off by settings",
      c.native_replacements, c.call_redirects, c.mid_hooks, c.operand_slots, c.data_pokes, c.lift_time_entries,
      c.switched_off);
  return true;
}

}  // namespace

size_t resolve_imports(const pe::Image& image) {
  size_t written = 0;
  for (const pe::ImportModule& module : image.imports) {
    for (const pe::ImportEntry& entry : module.entries) {
      const uint32_t thunk = entry.by_ordinal ? thunk_for(module.name, "", entry.ordinal)
                                              : thunk_for(module.name, entry.name, 0);
      mem::write_u32(image.image_base + entry.iat_rva, thunk);
      ++written;
    }
  }
  return written;
}

int run_runtime(int argc, const char* const* argv) {
  take_exit_signals();  // before any other thread starts
  if (auto hook = exe::load_extra_known_builds(); !hook) {
    say("{}", hook.error());
    return 1;
  }

  // The command line.
  Options options;
  if (!parse(argc, argv, options)) {
    fmt::print(stderr, "{}\n", kUsage);
    return 64;
  }
  if (!install_key_script()) return 64;
  platform::keep_sound_server_files_in(win32::user_files_folder());  // not under the temporary folder

  // The executable, identified, parsed and mapped.
  const auto exe_path = exe::locate_exe(fs::path(options.game) / "gta_sa.exe");
  if (!exe_path) {
    say("{}", exe_path.error());
    return 1;
  }
  const auto bytes = pe::read_file(*exe_path);
  if (!bytes) {
    say("{}", bytes.error());
    return 1;
  }
  const exe::Identity id = exe::identify(*bytes);
  if (id.support != exe::Support::supported) {
    say("{}", id.message);
    return 1;
  }
  const auto image = pe::parse(*bytes);
  if (!image) {
    say("{}", image.error());
    return 1;
  }
  if (!reserve_guest_space()) {
    say("cannot reserve the 4 GB guest address space");
    return 1;
  }
  if (auto mapped = map_image(*image, *bytes); !mapped) {
    say("{}", mapped.error());
    return 1;
  }

  // The crash handler and the game library.
  install_crash_handler();
  // Always a path (a bare file name is in the working folder), never a name that dlopen
  // would look up along the library search path.
  std::error_code cwd_error;
  const fs::path library_path = fs::absolute(options.native, cwd_error);
  if (cwd_error) {
    say("--native {}: {}", options.native, cwd_error.message());
    return 1;
  }
  // A library cut short would fault inside the dynamic loader.
  if (library::is_incomplete(library_path)) {
    say("{} is incomplete; convert the game again", library_path.string());
    return 1;
  }
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    say("{}", dlerror());
    return 1;
  }
  const Result<size_t> traces = load_function_table(library);
  if (!traces) {
    say("{}", traces.error());
    return 1;
  }
  // Code converted from another executable would run on this one's data.
  if (!converted_from(library, id.sha256)) {
    say("{} was converted from another gta_sa.exe; convert the game again", library_path.string());
    return 1;
  }

  // Forced interpretation and tracing.
  for (uint32_t address : options.interpret) force_interpret(address);
  for (const AddressRange& r : options.interpret_ranges)
    say("interpreting {} traces in 0x{:08x}-0x{:08x}", force_interpret_range(r.lo, r.hi), r.lo, r.hi);
  for (uint32_t address : options.trace_pc) trace_interpreted_pc(address);
  set_trace_imports(options.trace_imports);
  set_trace_interp(options.trace_interp);

  // Mod settings and the manifest.
  if (options.settings_schema.empty() && !options.manifest.empty())
    options.settings_schema = default_schema(options.manifest);
  if (auto loaded = init_mod_settings(options.settings_schema, options.settings, options.sets); !loaded) {
    say("settings: {}", loaded.error());
    return 1;
  }
  if (!options.manifest.empty() && !apply_manifest(options.manifest, *image)) return 1;

  // The Windows process, the import slots and the main guest thread.
  app::register_all();
  app::set_ignore_focus_loss(settings().ignore_focus_loss);
  win32::init_process(options.game, image->image_base);
  init_process_block(image->image_base, 0);
  const size_t imports = resolve_imports(*image);
  GuestThread* thread = create_guest_thread(0x100000, 0x300000);
  bind_current_thread(thread);
  X86State& state = thread->state;

  // The difference test instead of the game, or the shadow check's watches.
  if (!options.diff.list.empty()) return run_diff_tests(*image, options.diff);
  if (!options.shadow.ranges.empty() || !options.shadow.probes.empty() || !options.shadow.touch_ranges.empty())
    shadow::install(options.shadow);

  // The entry point on the main thread.
  const uint32_t entry = image->image_base + image->entry_rva;
  say("guest base {}, {} traces, {} imports, entry 0x{:08x}", fmt::ptr(vl_guest_base), *traces, imports, entry);
  state.gpr.esp.value -= 4;
  mem::write_u32(state.gpr.esp.value, kReturnSentinel);
  try {
    run_guest_call(state, entry);
  } catch (const win32::GuestUnwind& unwind) {
    std::fprintf(stderr, "[SEH] unwind to 0x%08x esp=0x%08x escaped every guest frame\n", unwind.eip, unwind.esp);
    return 1;
  }
  say("entry point returned eax=0x{:08x}", state.gpr.eax.value);
  win32::exit_process(state.gpr.eax.value);
}

}  // namespace vl::host
