/*
 * Turns the objects in the shards folder into one library by running an external linker as a child
 * process. The command lists the objects, checks them against the function table, writes the
 * system library stub if the chosen linker needs it, then starts the linker and waits. Except for
 * a failed input check, which returns at once, each failure along that path ends up as a nonzero
 * status, reported by one shared error event at the end.
 */
#include "link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "events.hpp"
#include "link_inputs.hpp"
#include "self_path.hpp"
#include "vl/child_process.hpp"

namespace vl::converter {

namespace fs = std::filesystem;

namespace {

constexpr char kXcrun[] = "/usr/bin/xcrun";
// Where Debian's lld-22 package puts its ELF linker.
constexpr char kHostLinker[] = "/usr/bin/ld.lld-22";
constexpr char kXcodeFix[] =
    "Install the Xcode Command Line Tools, or use a Velmora build that bundles ld64.lld.";

bool write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The stream buffers, so a write error such as a full disk may show only at the flush; a file
  // that could not be opened also gives false here.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

const char kLibSystemTbd[] =
    "--- !tapi-tbd\n"
    "tbd-version: 4\n"
    "targets: [ arm64-macos ]\n"
    "install-name: '/usr/lib/libSystem.B.dylib'\n"
    "current-version: 1351\n"
    "...\n";

Linker choose_linker(const std::optional<fs::path>& given, Target target) {
  if (target == Target::host) {
    fs::path path = given.value_or(kHostLinker);
    return {LinkerMode::ld_lld, path, path.filename().string()};
  }
  // A given linker is taken without looking for it on disk, while the one beside the converter
  // must exist to be chosen, or xcrun takes over.
  if (given) return {LinkerMode::ld64_lld, *given, given->filename().string()};
  if (auto beside = beside_self("ld64.lld")) {
    std::error_code ec;
    if (fs::exists(*beside, ec)) return {LinkerMode::ld64_lld, *beside, "ld64.lld"};
  }
  return {LinkerMode::xcrun, kXcrun, "xcrun clang"};
}

std::vector<std::string> linker_command(const Linker& linker, const fs::path& library,
                                        const std::vector<std::string>& objects) {
  // With @rpath, the program that loads the library decides which folders are searched for it.
  const std::string install_name = "@rpath/" + library.filename().string();
  std::vector<std::string> command;
  switch (linker.mode) {
    case LinkerMode::ld64_lld:
      // The last argument is the stub that cmd_link writes next to the library; it must be on disk
      // before this command runs.
      command = {linker.path.string(), "-arch", "arm64", "-platform_version", "macos", "26.0",
                 "26.0", "-dylib", "-o", library.string(), "-install_name", install_name,
                 "-undefined", "dynamic_lookup", (library.parent_path() / "libSystem.tbd").string()};
      break;
    case LinkerMode::xcrun:
      // Here clang drives the linker, so options meant for the linker itself travel in the -Wl,
      // form, and no stub is named.
      command = {linker.path.string(), "clang", "-arch", "arm64", "-mmacosx-version-min=26.0",
                 "-dynamiclib", "-o", library.string(), "-install_name", install_name,
                 "-Wl,-undefined,dynamic_lookup", "-Wl,-no_warn_duplicate_libraries"};
      break;
    case LinkerMode::ld_lld:
      // Undefined symbols of a shared object are left to the loader, as with dynamic_lookup.
      command = {linker.path.string(), "-shared", "-o", library.string(), "-soname",
                 library.filename().string()};
      break;
  }
  command.insert(command.end(), objects.begin(), objects.end());
  return command;
}

std::vector<std::string> list_objects(const fs::path& shards, std::error_code& ec) {
  std::vector<std::string> objects;
  // An error while opening or advancing ends the loop and leaves ec set, possibly with a partial
  // list, so callers must look at ec before using the result.
  for (fs::directory_iterator it(shards, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".o") objects.push_back(it->path().string());
  }
  // Directory order is unspecified; sorting gives the linker the same argument order for the same
  // set of files.
  std::sort(objects.begin(), objects.end());
  return objects;
}

int cmd_link(const LinkOptions& options) {
  const fs::path library = options.out / kLibraryName;
  emit_stage("link");
  const Linker linker = choose_linker(options.linker, options.target);
  const fs::path shards = options.out / "shards";

  int status = 0;
  std::error_code ec;
  auto objects = list_objects(shards, ec);
  // An unreadable or empty folder skips the check, because the branches below have their own
  // messages for both.
  if (!ec && !objects.empty()) {
    if (auto inputs = check_link_inputs(shards, objects); !inputs) {
      report_error(inputs.error());
      // Returns directly because report_error has already emitted the error event; going on to the
      // shared failure block would emit a second one.
      return 1;
    }
  }
  if (ec) {
    fmt::print(stderr, "vl-converter: cannot list {}: {}\n", shards.string(), ec.message());
    status = 1;
  } else if (objects.empty()) {
    fmt::print(stderr, "vl-converter: no objects to link in {}\n", shards.string());
    status = 1;
  } else if (linker.mode == LinkerMode::ld64_lld &&
             !write_file(library.parent_path() / "libSystem.tbd", kLibSystemTbd)) {
    fmt::print(stderr, "vl-converter: cannot write {}\n",
               (library.parent_path() / "libSystem.tbd").string());
    status = 1;
  } else if (const auto pid = spawn_child(linker_command(linker, library, objects)); !pid) {
    // 127 is the status shells use for a command that could not be found.
    status = 127;
  } else if (auto waited = wait_child(*pid)) {
    status = *waited;
  } else {
    fmt::print(stderr, "vl-converter: {}\n", waited.error());
    status = 1;
  }

  if (status != 0) {
    // Only xcrun mode gets the advice about the Command Line Tools, since the other linkers do not
    // come from there.
    emit_error(fmt::format("linking failed ({} exited with {})", linker.name, status),
               linker.mode == LinkerMode::xcrun ? kXcodeFix : "");
    return status;
  }
  fmt::print(stderr, "vl-converter: wrote {}\n", library.string());
  // The result event is emitted only after the linker ended with status 0.
  emit_result(library.string());
  return 0;
}

}  // namespace vl::converter
