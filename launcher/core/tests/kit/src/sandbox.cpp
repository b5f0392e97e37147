#include "vl/launcher/testkit/sandbox.hpp"

#include "vl/launcher/paths.hpp"

namespace vl::launcher::testkit {

Sandbox::Sandbox() {
  for (const std::filesystem::path& folder : {home(), programs(), resources()})
    std::filesystem::create_directories(folder);
  Paths::overrideRoots(PathRoots{home(), programs()});
}

Sandbox::~Sandbox() { Paths::overrideRoots(std::nullopt); }

std::filesystem::path Sandbox::home() const { return root_.path() / "home"; }
std::filesystem::path Sandbox::programs() const { return root_.path() / "bundle" / "bin"; }
std::filesystem::path Sandbox::resources() const { return root_.path() / "bundle" / "Resources"; }

std::filesystem::path Sandbox::writeHomeFile(const std::string& relativePath, std::string_view text) const {
  return root_.write("home/" + relativePath, text);
}

std::filesystem::path Sandbox::writeResource(const std::string& relativePath, std::string_view text) const {
  return root_.write("bundle/Resources/" + relativePath, text);
}

}  // namespace vl::launcher::testkit
