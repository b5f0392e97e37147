// The desktop's file manager and browser, reached through Qt.
#pragma once

#include "vl/launcher/ui.hpp"

namespace vl::launcher::app {

// Needs the session's application object. The desktop has no common way to show one item
// selected, so reveal opens the folder that holds it.
class DesktopWorkspace : public Workspace {
 public:
  void reveal(const std::filesystem::path& location) override;
  void openFolder(const std::filesystem::path& folder) override;
  void openAddress(const std::string& address) override;
};

}  // namespace vl::launcher::app
