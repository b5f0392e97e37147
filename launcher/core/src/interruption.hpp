// The signals that end a program from outside (Ctrl+C, kill, a closed terminal, logging
// out), held back while a conversion runs so that the converter's process group gets them
// too and nothing of the run outlives the launcher.
#pragma once

namespace vl::launcher::detail {

// While one lives, SIGINT, SIGTERM and SIGHUP (those not ignored already) no longer end the
// process: the first that arrives is noted for whoever watches. Only one lives at a time.
class HeldSignals {
 public:
  HeldSignals();   // installs the handlers
  ~HeldSignals();  // puts the earlier handlers back
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // The first of those signals that arrived since any HeldSignals was made, or 0.
  static int received();
};

// When one of those signals was held back, ends the process by it as if it had not been:
// with the signal's default action. Returns otherwise.
void endIfInterrupted();

}  // namespace vl::launcher::detail
