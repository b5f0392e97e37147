include(GoogleTest)

option(VL_TEST_DEBUG_INFO "Compile test code with full debug information (-g) instead of none" OFF)
option(VL_TEST_UNITY "Compile each test target's sources in unity batches" ON)

# vl_test_hooks(TARGET)
# Compiles TARGET's own sources with the test hooks when the build has them. Only the
# targets whose sources read VL_TEST_HOOKS get it, so that every other object is compiled
# alike in the developer and the release build (and the release build can take it from the
# compiler cache).
function(vl_test_hooks target)
  if(VL_TEST_HOOKS)
    target_compile_definitions(${target} PRIVATE VL_TEST_HOOKS=1)
  endif()
endfunction()

# The test programs whose files give one name to different helpers, so that they cannot
# share a unity batch: their files are compiled one by one.
set(VL_TEST_UNITY_CLASHES
  vl_audio_tests vl_converter_app_tests vl_converter_program_tests vl_d3d9_tests vl_diag_tests
  vl_gfx_ff_tests vl_gfx_raster_tests vl_gfx_renderer_tests vl_interp_tests vl_launcher_core_tests
  vl_manifest_tests vl_native_stablepatch_vehicle_parts_tests vl_native_tests vl_native_widescreen_tests
  vl_probe_tests vl_settings_tests)

# vl_test_code(TARGET)
# TARGET is test code (a test program, a test kit, a library a test loads): its C++ is
# compiled at -O1 without debug information (no test measures speed; -g with
# VL_TEST_DEBUG_INFO) in unity batches (VL_TEST_UNITY) where names allow, with the test
# hooks, and may reach guest memory without the checks (mem::ptr, VL_UNCHECKED_GUEST_ACCESS)
# to set it up and inspect it. The libraries under test keep the build's own flags.
#
# GCC 12 at -O1 takes the string copies that libstdc++ inlines for out-of-bounds accesses
# and overflows (char_traits.h), so test code is compiled without those two warnings. Its
# functions stay aligned as at -O2, since the runtime's call slots keep a mark in bit 0 of
# the function's address.
function(vl_test_code target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-O1 -falign-functions -Wno-array-bounds -Wno-stringop-overflow>)
  if(NOT VL_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-g0>)
  endif()
  if(VL_TEST_UNITY AND NOT target IN_LIST VL_TEST_UNITY_CLASHES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
  vl_test_hooks(${target})
  target_compile_definitions(${target} PRIVATE VL_UNCHECKED_GUEST_ACCESS=1)
endfunction()

# GoogleTest precompiled once for the test programs, compiled as they are (position
# independent executables). Every test program is given LLVM's definitions (macros of the
# C library that C++ has on anyway), so that the header means the same to the ones that use
# LLVM.
file(WRITE ${CMAKE_BINARY_DIR}/vl_test_pch.cpp "")
add_library(vl_test_pch OBJECT ${CMAKE_BINARY_DIR}/vl_test_pch.cpp)
vl_test_code(vl_test_pch)
set_target_properties(vl_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(vl_test_pch PRIVATE -fPIE)
target_compile_definitions(vl_test_pch PRIVATE ${VL_LLVM_DEFINITIONS})
target_link_libraries(vl_test_pch PRIVATE GTest::gtest)
target_precompile_headers(vl_test_pch PRIVATE <gtest/gtest.h>)

# vl_add_gtest(NAME SOURCES... LIBS... [ENV VAR=VALUE...])
# A GoogleTest executable whose tests CTest lists one by one.
function(vl_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  vl_test_code(${name})
  target_compile_definitions(${name} PRIVATE ${VL_LLVM_DEFINITIONS})
  target_precompile_headers(${name} REUSE_FROM vl_test_pch)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}")
endfunction()

# vl_add_xvfb_test(NAME COMMAND...)
# A test that needs an X server: its command runs under xvfb-run -a on a 1280x1024 screen
# of 24 bits, holding the lock the display tests share (two servers started together
# can pick the same number). Without Xvfb it is skipped, not passed.
function(vl_add_xvfb_test name)
  cmake_parse_arguments(T "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/under_xvfb.sh ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xvfb SKIP_RETURN_CODE 77)
endfunction()
