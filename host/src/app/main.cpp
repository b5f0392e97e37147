/*
 * Hands the command line to run_runtime and returns its exit code.
 */
#include "startup.hpp"

int main(int argc, char** argv) { return vl::host::run_runtime(argc, argv); }
