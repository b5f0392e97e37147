include(GoogleTest)

# vl_add_gtest(NAME SOURCES... LIBS... [ENV VAR=VALUE...])
# A GoogleTest executable whose tests CTest lists one by one.
function(vl_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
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
