# Helpers shared by every package.
#
# bq_package(NAME DEPS <targets...> [QT])
#   A static library from src/*.cpp of the calling folder. Its headers are
#   reached as <NAME/header.h> through a generated include folder that holds only
#   a link to this package's src/; a package sees another package's headers only
#   when it links that package, so an include against the dependency direction
#   fails to compile. The precompiled header: QT for packages on Qt Widgets
#   (cmake/pch_qt.h), QTCORE for packages on Qt Core only (cmake/pch_qt_core.h),
#   else the standard-library one.
#
# bq_package_tests(NAME DEPS <targets...> [QT])
#   One GoogleTest executable NAME_tests from test/*.cpp, discovered by ctest.
#   Test data is test/data of the package (BQ_TEST_DATA_DIR), output written by
#   tests goes to build/test-output/NAME (BQ_TEST_OUT_DIR).

set(BQ_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

function(bq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(bq_expose_headers target name dir)
  set(inc ${BQ_INCLUDE_ROOT}/${name})
  file(MAKE_DIRECTORY ${inc})
  if(NOT EXISTS ${inc}/${name})
    file(CREATE_LINK ${dir} ${inc}/${name} SYMBOLIC)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${inc})
  else()
    target_include_directories(${target} PUBLIC ${inc})
  endif()
endfunction()

# kind: ON or WIDGETS (Qt Widgets), CORE (Qt Core only), anything else: std.
function(bq_use_pch target kind)
  if(kind STREQUAL "ON" OR kind STREQUAL "WIDGETS" OR kind STREQUAL "TRUE")
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_qt.h)
  elseif(kind STREQUAL "CORE")
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_qt_core.h)
  else()
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_std.h)
  endif()
endfunction()

function(bq_package name)
  cmake_parse_arguments(P "QT;QTCORE" "" "DEPS" ${ARGN})
  set(pch STD)
  if(P_QT)
    set(pch WIDGETS)
  elseif(P_QTCORE)
    set(pch CORE)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_link_libraries(${name} PUBLIC ${P_DEPS})
    bq_warnings(${name})
    bq_use_pch(${name} ${pch})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()
  bq_expose_headers(${name} ${name} ${CMAKE_CURRENT_SOURCE_DIR}/src)
endfunction()

function(bq_package_tests name)
  if(NOT BQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(P "QT" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(t ${name}_tests)
  add_executable(${t} ${srcs})
  target_link_libraries(${t} PRIVATE ${name} ${P_DEPS} bq_test_main GTest::gmock)
  bq_warnings(${t})
  bq_use_pch(${t} ON)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-output/${name})
  target_compile_definitions(${t} PRIVATE
    BQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data"
    BQ_TEST_OUT_DIR="${CMAKE_BINARY_DIR}/test-output/${name}")
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}." WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()
