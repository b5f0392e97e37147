/*
 * Turns the probe's arguments into one identification report and an exit status. run_probe parses
 * the arguments, locates the executable, reads its bytes and identifies them; the first step that
 * fails writes to err and returns, leaving out untouched. The report is one line of JSON or a
 * short text. The status comes from the support verdict alone, so both formats give the same one.
 */
#include "vl/tools/probe.hpp"

#include "vl/exe/identify.hpp"
#include "vl/pe/image.hpp"
#include "vl/tools/json.hpp"

#include <optional>
#include <ostream>

namespace vl::tools {
namespace {

struct Arguments {
  bool json = false;
  std::string path;
};

// "--json" anywhere selects JSON; any other argument is the path. None, or a second
// path after a non-empty one, is a usage error.
std::optional<Arguments> parse_arguments(std::span<const std::string> args) {
  Arguments parsed;
  for (const std::string& arg : args) {
    // Only this exact spelling is an option; "--help", for example, falls through and is taken as
    // the path.
    if (arg == "--json") {
      parsed.json = true;
    } else if (!parsed.path.empty()) {
      return std::nullopt;
    } else {
      parsed.path = arg;
    }
  }
  if (parsed.path.empty()) return std::nullopt;
  return parsed;
}

void print_json(std::ostream& out, const std::filesystem::path& path, const exe::Identity& id) {
  // Size is the one member that skips json_string, which makes it a JSON number.
  std::string report = JsonObject()
                           .raw("path", json_string(path.native()))
                           .raw("status", json_string(exe::support_name(id.support)))
                           .raw("build", json_string(id.build))
                           .raw("size", std::to_string(id.size))
                           .raw("sha256", json_string(id.sha256))
                           .raw("message", json_string(id.message))
                           .build();
  out << report << '\n';
}

void print_text(std::ostream& out, const std::filesystem::path& path, const exe::Identity& id) {
  out << path.native() << '\n'
      << "  build   " << id.build << '\n'
      << "  size    " << id.size << " bytes\n"
      << "  sha256  " << id.sha256 << '\n'
      << "  status  " << exe::support_name(id.support) << '\n';
  if (id.support != exe::Support::supported) out << '\n' << id.message << '\n';
}

int exit_status(exe::Support support) {
  switch (support) {
    case exe::Support::supported:
      return 0;
    case exe::Support::unsupported:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

int run_probe(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::optional<Arguments> parsed = parse_arguments(args);
  if (!parsed) {
    err << kProbeUsage << '\n';
    return 64;
  }
  // From here on the located path is used, for reading and in the report, in place of the
  // argument.
  auto located = exe::locate_exe(parsed->path);
  if (!located) {
    err << "vl-probe: " << located.error() << '\n';
    return 1;
  }
  auto bytes = pe::read_file(*located);
  if (!bytes) {
    err << "vl-probe: " << bytes.error() << '\n';
    return 1;
  }
  exe::Identity id = exe::identify(*bytes);
  if (parsed->json)
    print_json(out, *located, id);
  else
    print_text(out, *located, id);
  out.flush();
  return exit_status(id.support);
}

}  // namespace vl::tools
