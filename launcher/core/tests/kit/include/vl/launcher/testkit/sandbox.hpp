// A temporary home folder and a fake bundle (programs in "bin", resources in the sibling
// "Resources") that every location of Paths follows while the sandbox lives, so no test
// touches the real home folder. HOME names the temporary home meanwhile, so the tools that
// a test starts keep their files there too.
#pragma once

#include "vl/launcher/tools.hpp"
#include "vl/testkit/scoped_env.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vl::launcher::testkit {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path home() const;       // made empty
  std::filesystem::path programs() const;   // made empty
  std::filesystem::path resources() const;  // made empty

  // Writes a file (its folders made as needed) under the home folder or the resources,
  // and gives its path.
  std::filesystem::path writeHomeFile(const std::string& relativePath, std::string_view text) const;
  std::filesystem::path writeResource(const std::string& relativePath, std::string_view text) const;
  // Writes an executable program of the bundle (a script beginning with "#!") and gives
  // its path.
  std::filesystem::path writeTool(const std::string& name, std::string_view script) const;
  // Stand-ins for the resources a conversion needs besides the converter: the guest
  // intrinsics and the analysis data.
  void writeConversionResources() const;
  // A fake vl-probe that prints the report for any folder, and the whole bundle of
  // conversion resources beside a fake converter that runs the script's lines.
  void writeProbe(const VerifyResult& report) const;
  void writeConverter(const std::string& script) const;
  // A converted game for the executable with that digest: the library and its stamp.
  void writeConvertedGame(const std::string& exeSha256) const;

 private:
  vl::testkit::TempDir root_;
  vl::testkit::ScopedEnv homeVariable_;
};

}  // namespace vl::launcher::testkit
