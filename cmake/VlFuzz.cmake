# libFuzzer targets, built with clang-22 beside the main (g++) build.
#
# vl_add_fuzzer(NAME SOURCES... [INCLUDES dir...] [LINK flag...] [RUNS n] [ARGS arg...])
# Builds ${CMAKE_BINARY_DIR}/fuzz/NAME from the fuzz entry point and the library sources it
# needs, and adds a test that runs it for a bounded number of runs.
function(vl_add_fuzzer name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;INCLUDES;LINK;ARGS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 100000)
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(sources)
  foreach(src IN LISTS F_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  set(includes)
  foreach(dir IN LISTS F_INCLUDES)
    get_filename_component(abs ${dir} ABSOLUTE)
    list(APPEND includes -I${abs})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${VL_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${includes} ${sources} ${F_LINK} -o ${out}
    DEPENDS ${sources}
    COMMENT "fuzzer ${name}" VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${out})
  add_test(NAME fuzz.${name}
    COMMAND ${out} -runs=${F_RUNS} -max_len=65536 -seed=1 ${F_ARGS})
endfunction()
