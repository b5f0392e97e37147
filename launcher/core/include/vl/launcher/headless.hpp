// The launcher without its window: checks the game folder, converts the game, writes a bug
// report or checks for a release, one line on standard output per result, ending with an
// exit status. It reads launcher.json but never writes it, and never starts the game.
#pragma once

#include "vl/launcher/displays.hpp"
#include "vl/launcher/ui.hpp"
#include "vl/result.hpp"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace vl::launcher {

class LauncherModel;

// Draws the launcher window's content without showing it.
class ContentCamera {
 public:
  virtual ~ContentCamera() = default;
  // The window content for the model as PNG bytes: hosted in a window that is never
  // shown, 900 x 680 points, the loop run for `settle` first so that the screens' own work
  // shows, and captured at the pixel ratio of the window. Fails with "rendering failed" or
  // "encoding failed".
  virtual Result<std::string> snapshot(LauncherModel& model, std::chrono::milliseconds settle) = 0;
};

// What the headless mode asks of the program it runs in; its user-interface thread is the
// one that calls run, which runs the loop itself while it waits.
struct HeadlessServices {
  RunLoop& loop;
  BackgroundExecutor& background;
  Notifier& notifier;
  Workspace& workspace;
  const ScreenSource& screens;
  ContentCamera& camera;
};

struct Headless {
  // The arguments after "--headless": optionally "--game DIR" and "--screen NAME", then a
  // command: "status" (the default) or "verify", "convert", "snapshot FILE.png",
  // "report FILE.zip", "check-updates". Every message, errors included, is one line on
  // `out`. Answers the exit status: 0 done, 1 failed, 2 unsupported executable, 64 usage.
  // A conversion interrupted by SIGINT, SIGTERM or SIGHUP passes the signal on to the
  // converter, prints its "convert: " line once the converter has ended, and then ends
  // the process by that signal. Nothing is written into the game folder: a snapshot or
  // report there fails.
  static int run(const std::vector<std::string>& arguments, const HeadlessServices& services, std::ostream& out);
  // Whether those arguments ask for a snapshot, which draws through the camera alone.
  static bool drawsSnapshot(const std::vector<std::string>& arguments);
};

}  // namespace vl::launcher
