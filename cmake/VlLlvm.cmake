# LLVM 22 from Debian as a C++ library, found once for the whole build (LLVM 14 is installed
# too, so the version is asked exactly and only Debian's LLVM 22 folder is searched).
#
# vl_use_llvm(TARGET PUBLIC|PRIVATE|INTERFACE) gives the target LLVM's headers (as system
# headers), its compile definitions and the shared LLVM library.
find_package(LLVM 22.1 CONFIG REQUIRED PATHS /usr/lib/llvm-22/lib/cmake/llvm NO_DEFAULT_PATH)
separate_arguments(VL_LLVM_DEFINITIONS NATIVE_COMMAND "${LLVM_DEFINITIONS}")

function(vl_use_llvm target scope)
  target_include_directories(${target} SYSTEM ${scope} ${LLVM_INCLUDE_DIRS})
  target_compile_definitions(${target} ${scope} ${VL_LLVM_DEFINITIONS})
  target_link_libraries(${target} ${scope} LLVM)
endfunction()
