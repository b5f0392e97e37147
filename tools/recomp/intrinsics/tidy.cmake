# Makes the clang output of the guest intrinsics target-neutral enough to link into any
# lifted module of its target: drops the per-function CPU and feature strings (the module
# compiler's target machine decides those, and equal attributes keep the functions
# inlinable) and the module flags (which would clash with those of the lifted module).
#   cmake -DIN=<raw .ll> -DOUT=<tidy .ll> -P tidy.cmake
file(READ ${IN} text)
string(REGEX REPLACE " \"(target-cpu|target-features|tune-cpu)\"=\"[^\"]*\"" "" text "${text}")
string(REPLACE " \"no-builtins\"" "" text "${text}")
string(REGEX REPLACE "\n!llvm\\.(module\\.flags|ident) = ![^\n]*" "" text "${text}")
file(WRITE ${OUT} "${text}")
