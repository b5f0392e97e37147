# Synthetic PE32 executables built from our own C and assembly sources.
#
# vl_add_pe_fixture(NAME SOURCES... [DEFS dll.def...] [ENTRY symbol] [SUBSYSTEM console|windows])
# Makes ${VL_FIXTURES_DIR}/NAME.exe and its link map NAME.map, and a target fixture_NAME.
# Floating-point code needs `int _fltused;` defined in one source (no C runtime is linked).
set(VL_FIXTURE_CFLAGS
  --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -mno-sse -mfpmath=387
  -O1 -fno-stack-protector -fno-asynchronous-unwind-tables -Wall -Werror)

function(vl_add_pe_fixture name)
  cmake_parse_arguments(F "" "ENTRY;SUBSYSTEM" "SOURCES;DEFS;CFLAGS" ${ARGN})
  if(NOT F_ENTRY)
    set(F_ENTRY start)
  endif()
  if(NOT F_SUBSYSTEM)
    set(F_SUBSYSTEM console)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.fixture)
  file(MAKE_DIRECTORY ${work})
  set(objects)
  foreach(src IN LISTS F_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${work}/${base}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${VL_CLANG} ${VL_FIXTURE_CFLAGS} ${F_CFLAGS} -c ${abs} -o ${obj}
      DEPENDS ${abs}
      COMMENT "fixture ${name}: compiling ${base}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(libs)
  foreach(def IN LISTS F_DEFS)
    get_filename_component(abs ${def} ABSOLUTE)
    get_filename_component(stem ${def} NAME_WE)
    set(lib ${work}/${stem}.lib)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${VL_DLLTOOL} -m i386 -k -d ${abs} -l ${lib}
      DEPENDS ${abs}
      COMMENT "fixture ${name}: import library ${stem}" VERBATIM)
    list(APPEND libs ${lib})
  endforeach()
  set(exe ${VL_FIXTURES_DIR}/${name}.exe)
  set(map ${VL_FIXTURES_DIR}/${name}.map)
  add_custom_command(OUTPUT ${exe} ${map}
    COMMAND ${VL_LLD_LINK} /nologo /nodefaultlib /base:0x400000 /fixed /Brepro
            /entry:${F_ENTRY} /subsystem:${F_SUBSYSTEM} /map:${map} /out:${exe} ${objects} ${libs}
    DEPENDS ${objects} ${libs}
    COMMENT "fixture ${name}: linking" VERBATIM)
  add_custom_target(fixture_${name} ALL DEPENDS ${exe} ${map})
endfunction()

# vl_game_library_of(TARGET FIXTURE): gives the hand-written game library TARGET the
# SHA-256 symbol of ${VL_FIXTURES_DIR}/FIXTURE.exe, as the converter writes it into the
# libraries it makes: the runtime runs the library with that executable only.
set(VL_EXE_SHA256_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exe_sha256_source.cmake)
function(vl_game_library_of target fixture)
  set(exe ${VL_FIXTURES_DIR}/${fixture}.exe)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.exe_sha256.c)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DEXE=${exe} -DOUT=${source} -P ${VL_EXE_SHA256_SCRIPT}
    DEPENDS fixture_${fixture} ${exe} ${VL_EXE_SHA256_SCRIPT}
    COMMENT "${target}: the SHA-256 of ${fixture}.exe" VERBATIM)
  target_sources(${target} PRIVATE ${source})
  target_link_libraries(${target} PRIVATE vl_state)
endfunction()

# vl_add_interp_only_game(TARGET FIXTURE): a game library for FIXTURE.exe with an empty
# function table, so that every guest instruction runs in the interpreter, as
# ${VL_FIXTURES_DIR}/FIXTURE-interp-only/libgta_sa_native.dylib (the game library's name
# on every target).
function(vl_add_interp_only_game target fixture)
  add_library(${target} MODULE $<TARGET_OBJECTS:vl_empty_game_objects>)
  vl_game_library_of(${target} ${fixture})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dylib" OUTPUT_NAME libgta_sa_native
    LIBRARY_OUTPUT_DIRECTORY ${VL_FIXTURES_DIR}/${fixture}-interp-only)
endfunction()
