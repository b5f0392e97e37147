// The desktop's file manager and browser, reached through Qt.
#pragma once

#include "vl/launcher/ui.hpp"

namespace vl::launcher::app {

// Needs the session's application object. Reveal asks the desktop's file manager
// (org.freedesktop.FileManager1 on the session bus) to show the item selected; without the
// bus or that service it opens the folder that holds the item.
class DesktopWorkspace : public Workspace {
 public:
  void reveal(const std::filesystem::path& location) override;
  void openFolder(const std::filesystem::path& folder) override;
  void openAddress(const std::string& address) override;
};

}  // namespace vl::launcher::app
