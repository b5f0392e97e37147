// The process entry of the launcher program.
#include "entry.hpp"

int main(int argc, char** argv) { return vl::launcher::app::Main::main(argc, argv); }
