// Where the launcher program decides between its command line and its window.
#pragma once

namespace vl::launcher::app {

struct Main {
  // A first argument of exactly "--headless" runs the headless mode on the arguments after
  // it; anything else is the windowed launcher. Without a home folder (HOME unset or empty
  // and no entry in the password database) either says so and answers 1. Answers the
  // process's exit status.
  static int main(int argc, char** argv);
};

}  // namespace vl::launcher::app
