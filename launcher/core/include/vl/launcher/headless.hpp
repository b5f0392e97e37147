// The launcher without its window: checks the game folder, converts the game, writes a bug
// report or checks for a release, one line on standard output per result, ending with an
// exit status. It reads launcher.json but never writes it, and never starts the game.
#pragma once

#include "vl/launcher/displays.hpp"
#include "vl/launcher/ui.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace vl::launcher {

// What the headless mode asks of the program it runs in; its user-interface thread is the
// one that calls run, which runs the loop itself while it waits.
struct HeadlessServices {
  RunLoop& loop;
  Notifier& notifier;
  Workspace& workspace;
  const ScreenSource& screens;
};

struct Headless {
  // The arguments after "--headless": optionally "--game DIR" and "--screen NAME", then a
  // command: "status" (the default) or "verify", "convert", "snapshot FILE.png",
  // "report FILE.zip", "check-updates". Every message, errors included, is one line on
  // `out`. Answers the exit status: 0 done, 1 failed, 2 unsupported executable, 64 usage.
  static int run(const std::vector<std::string>& arguments, const HeadlessServices& services, std::ostream& out);
};

}  // namespace vl::launcher
