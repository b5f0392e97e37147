// What the launcher window's screens ask of the program besides the launcher model.
#pragma once

#include "vl/launcher/ui.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vl::launcher::app {

// The window system's modal panel that chooses where to save one file.
class SavePanel {
 public:
  struct Request {
    std::string proposedName;  // the file name offered first
    std::string message;       // the line shown above the choices
    std::string extension;     // the one kind of file allowed, "zip" say
  };
  virtual ~SavePanel() = default;
  // The file chosen, or none when the player cancelled.
  virtual std::optional<std::filesystem::path> chooseFile(const Request& request) = 0;
};

// Each must outlive the window's content and every screen it makes.
struct ScreenServices {
  UiQueue& ui;
  BackgroundExecutor& background;
  Workspace& workspace;
  Clipboard& clipboard;
  SavePanel& savePanel;
};

}  // namespace vl::launcher::app
