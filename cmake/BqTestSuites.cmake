# Included by ctest, once for each test executable (bq_discover_suites in
# BqPackage.cmake sets the four variables below): the executable's GoogleTest
# suites become one ctest test each, <prefix><suite>, running
# "<exe> --gtest_filter=<suite>.*". The list is made again whenever the
# executable is newer than it.
#   BQ_SUITES_EXE      the test executable
#   BQ_SUITES_PREFIX   the test names' prefix ("bq_core.")
#   BQ_SUITES_WORKDIR  where the tests run
#   BQ_SUITES_FILE     the generated list of tests
if(NOT EXISTS "${BQ_SUITES_EXE}")
  # Not built: one test that fails to start says so, as ctest does for any
  # missing program.
  add_test("${BQ_SUITES_PREFIX}NOT_BUILT" "${BQ_SUITES_EXE}")
  return()
endif()
if(NOT EXISTS "${BQ_SUITES_FILE}" OR "${BQ_SUITES_EXE}" IS_NEWER_THAN "${BQ_SUITES_FILE}")
  execute_process(COMMAND "${BQ_SUITES_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${BQ_SUITES_WORKDIR}" TIMEOUT 60
    OUTPUT_VARIABLE listed ERROR_VARIABLE listed_err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${BQ_SUITES_EXE} --gtest_list_tests failed (${rc}):\n${listed}${listed_err}")
  endif()
  # A suite's line is its name and a dot, at the start of the line (a typed or
  # parameterised suite adds "  # TypeParam = ..."); its tests' lines are
  # indented.
  string(REPLACE ";" "" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(script "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
      set(name "${BQ_SUITES_PREFIX}${CMAKE_MATCH_1}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${BQ_SUITES_EXE}]==] [==[--gtest_filter=${CMAKE_MATCH_1}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${BQ_SUITES_WORKDIR}]==])\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${BQ_SUITES_EXE} lists no test suite:\n${listed}")
  endif()
  file(WRITE "${BQ_SUITES_FILE}" "${script}")
endif()
include("${BQ_SUITES_FILE}")
