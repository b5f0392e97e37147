# libFuzzer targets, built with clang-22 beside the main (g++) build.
#
# vl_add_fuzzer(NAME SOURCES... [INCLUDES dir...] [LINK flag...] [RUNS n] [ARGS arg...])
# Builds ${CMAKE_BINARY_DIR}/fuzz/NAME from the fuzz entry point and the library sources it
# needs, and adds a test that runs it for a bounded number of runs. Each source is compiled
# on its own (in parallel, and once for all the fuzzers of its folder that use it with the
# same include folders).
set(VL_FUZZ_FLAGS -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined)

function(vl_add_fuzzer name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;INCLUDES;LINK;ARGS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 100000)
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(includes)
  foreach(dir IN LISTS F_INCLUDES)
    get_filename_component(abs ${dir} ABSOLUTE)
    list(APPEND includes -I${abs})
  endforeach()
  string(MD5 includes_key "${includes}")
  string(SUBSTRING ${includes_key} 0 8 includes_key)
  set(objects)
  get_directory_property(compiled VL_FUZZ_OBJECTS)
  foreach(src IN LISTS F_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    set(object ${CMAKE_BINARY_DIR}/fuzz/objects/${includes_key}/${rel}.o)
    if(NOT object IN_LIST compiled)
      get_filename_component(object_dir ${object} DIRECTORY)
      add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
        COMMAND ${VL_CLANGXX} ${VL_FUZZ_FLAGS} ${includes} -MD -MF ${object}.d -c ${abs} -o ${object}
        DEPENDS ${abs}
        DEPFILE ${object}.d
        COMMENT "fuzzer object ${rel}" VERBATIM)
      list(APPEND compiled ${object})
    endif()
    list(APPEND objects ${object})
  endforeach()
  set_directory_properties(PROPERTIES VL_FUZZ_OBJECTS "${compiled}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${VL_CLANGXX} ${VL_FUZZ_FLAGS} ${objects} ${F_LINK} -o ${out}
    DEPENDS ${objects}
    COMMENT "fuzzer ${name}" VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${out})
  add_test(NAME fuzz.${name}
    COMMAND ${out} -runs=${F_RUNS} -max_len=65536 -seed=1 ${F_ARGS})
endfunction()
