/*
 * Builds a throwaway home and bundle on disk and points both Paths and HOME at them until the
 * sandbox is destroyed. The writers fill that tree with shell scripts and placeholder files that
 * take the place of real tools and conversion results.
 */
#include "vl/launcher/testkit/sandbox.hpp"

#include "vl/launcher/paths.hpp"
#include "vl/launcher/stamp.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace vl::launcher::testkit {

namespace fs = std::filesystem;

// The temporary folder must exist before HOME can name it, which holds because root_ is declared
// before homeVariable_.
Sandbox::Sandbox() : homeVariable_("HOME", (root_.path() / "home").c_str()) {
  for (const fs::path& folder : {home(), programs(), resources()}) fs::create_directories(folder);
  Paths::overrideRoots(PathRoots{home(), programs()});
}

// Paths keeps its roots outside this object, so they are reset here; the members then go in
// reverse order, HOME before the folder.
Sandbox::~Sandbox() { Paths::overrideRoots(std::nullopt); }

fs::path Sandbox::home() const { return root_.path() / "home"; }
fs::path Sandbox::programs() const { return root_.path() / "bundle" / "bin"; }
fs::path Sandbox::resources() const { return root_.path() / "bundle" / "Resources"; }

fs::path Sandbox::writeHomeFile(const std::string& relativePath, std::string_view text) const {
  return root_.write("home/" + relativePath, text);
}

fs::path Sandbox::writeResource(const std::string& relativePath, std::string_view text) const {
  return root_.write("bundle/Resources/" + relativePath, text);
}

fs::path Sandbox::writeTool(const std::string& name, std::string_view script) const {
  const fs::path tool = root_.write("bundle/bin/" + name, script);
  // Without the execute bit the script could not be started as a program.
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return tool;
}

void Sandbox::writeConversionResources() const {
  writeResource("runtime/guest_intrinsics.bc", "bitcode");
  writeResource("analysis/functions.json", "[]");
}

void Sandbox::writeProbe(const VerifyResult& report) const {
  const nlohmann::json json = {{"path", report.path},     {"status", report.status}, {"build", report.build},
                               {"size", report.size},     {"sha256", report.sha256}, {"message", report.message}};
  writeResource("probe-report.json", json.dump());
  // The report is printed from a file, so its text needs no shell quoting. The script ignores its
  // arguments.
  writeTool("vl-probe", "#!/bin/sh\ncat '" + (resources() / "probe-report.json").native() + "'\n");
}

void Sandbox::writeConverter(const std::string& script) const {
  writeTool("vl-converter", "#!/bin/sh\n" + script + "\n");
  writeConversionResources();
}

void Sandbox::writeConvertedGame(const std::string& exeSha256) const {
  // These locations come from Paths, so they lie inside the sandbox only through the override made
  // in the constructor.
  fs::create_directories(Paths::buildFolder());
  std::ofstream(Paths::nativeLibrary()) << "library";
  Stamp::current(exeSha256).save();
}

}  // namespace vl::launcher::testkit
