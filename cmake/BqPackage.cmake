# Helpers shared by every package.
#
# bq_package(NAME DEPS <targets...> [QT])
#   A static library from src/*.cpp of the calling folder. Its headers are
#   reached as <NAME/header.h> through a generated include folder that holds only
#   a link to this package's src/; a package sees another package's headers only
#   when it links that package, so an include against the dependency direction
#   fails to compile. The precompiled header: QT for packages on Qt Widgets
#   (cmake/pch_qt.h), QTCORE for packages on Qt Core only (cmake/pch_qt_core.h),
#   else the standard-library one. BATCH_KB <kb>: its batches also stop
#   before kb kilobytes of source (bq_batch_sources).
#
# bq_package_tests(NAME DEPS <targets...>)
#   The package's test executable: bq_test_executable(NAME LINKS NAME <targets...>).
#
# bq_test_executable(NAME [PLAIN] LINKS <targets...>)
#   One GoogleTest executable NAME_tests in build/tests from test/*.cpp of the
#   calling folder (test/fake/ holds stand-in libraries and is left out), its
#   suites discovered by ctest as NAME.<suite>, a process a suite. Test
#   data is test/data of the folder (BQ_TEST_DATA_DIR), output written by tests goes to
#   build/test-output/NAME (BQ_TEST_OUT_DIR); the Qt test main
#   (testing/test_main.cpp) and the test precompiled header. PLAIN: code
#   without Qt (the engine library): GoogleTest's own main, no precompiled
#   header, no data and output folders.
#
# The declared package dependencies are checked: every target's package links
# must be exactly the packages its sources include (bq_write_graph below and
# cmake/check_deps.py).

set(BQ_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

function(bq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(bq_expose_headers target name dir)
  # Headers reached as <name/...> belong to the package target.
  set_property(GLOBAL APPEND PROPERTY BQ_PACKAGES "${name}=${target}")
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

# Precompiled headers: one per kind, each built once by a small object
# library of its own and reused (REUSE_FROM) by every target of that kind, in
# place of one per target. A header precompiled by GCC is used only where it
# was made with the same code-generation options (-O level, -fPIC) and where
# no macro that its headers mention is defined differently. Every target here
# compiles with -fPIC (the global position-independent setting, and Qt's own
# interface option after the -fPIE of executables), the Qt module macros
# (QT_GUI_LIB, QT_NETWORK_LIB, ...) occur in none of the precompiled headers,
# and per-target macros such as BQ_TEST_DATA_DIR neither, so targets that link
# different Qt modules or carry their own definitions share one header. Tests
# have their own header with GoogleTest in it; a header
# that cannot be used fails the build (-Werror=invalid-pch) instead of
# silently slowing every compile down.
#
#   WIDGETS  cmake/pch_qt.h       product code on Qt Widgets
#   CORE     cmake/pch_qt_core.h  product code on Qt Core only
#   STD      cmake/pch_std.h      product code without Qt in its interfaces
#   TEST     cmake/pch_test.h     tests and test support (Qt Widgets, GoogleTest)
# Test executables' own sources compile at BQ_TEST_OPT in Release builds. -Og
# takes about 30 % off a test batch's compile (most of its time is template
# instantiation and code generation for GoogleTest, Qt and JSON code that runs
# once) and keeps __OPTIMIZE__ defined, so the test precompiled header made at
# the product level stays valid. The test header itself, the test main and the
# stand-in servers (bq_testing, whose fits and Monte Carlo answers are real
# work) keep the product level.
set(BQ_TEST_OPT "-Og" CACHE STRING "Optimisation of test executables' sources in Release builds (the product and test support keep theirs)")

function(bq_pch_target kind header)
  set(t bq_pch_${kind})
  set(src ${CMAKE_BINARY_DIR}/pch/${t}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// The precompiled header of its kind is made from this empty source.\n")
  endif()
  add_library(${t} OBJECT ${src})
  target_link_libraries(${t} PRIVATE ${ARGN})
  set_target_properties(${t} PROPERTIES AUTOMOC OFF)
  # Named by its file name on an include path, not by its absolute path: the
  # generated header that includes it is then the same text in every checkout,
  # so ccache (with CCACHE_BASEDIR at the checkout, as ./bq sets it) serves the
  # precompiled header, and every source compiled against it, from one checkout
  # to another.
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_precompile_headers(${t} PRIVATE <${header}>)
endfunction()

bq_pch_target(widgets pch_qt.h Qt6::Widgets nlohmann_json::nlohmann_json)
bq_pch_target(core pch_qt_core.h Qt6::Core nlohmann_json::nlohmann_json)
bq_pch_target(std pch_std.h nlohmann_json::nlohmann_json)
if(BQ_TESTS)
  bq_pch_target(test pch_test.h Qt6::Widgets GTest::gtest nlohmann_json::nlohmann_json)
endif()

# Sources compiled in batches: each batch is one generated source that
# includes a few of the target's sources by a path relative to it, so a batch
# pays the precompiled header's load and the instantiation of the templates
# its sources share (Qt, the JSON library, QCoro, GoogleTest) once. The
# generated text holds no absolute path, so ccache serves a batch from one
# checkout to another. A source with options or definitions of its own
# (set_source_files_properties) compiles alone, as does one marked
# BQ_COMPILE_ALONE (a source heavy enough that its batch would pass 30 s).
# Names at a batched source's file scope (its unnamed namespace, its static
# functions) must differ from those of the other sources of its target; what
# several share goes in a header. The batches are made once the target's folder is read (deferred),
# so per-source properties set after bq_package are seen.
set(BQ_PRODUCT_BATCH 4 CACHE STRING "Product sources compiled as one (1: each alone)")
set(BQ_TEST_BATCH 4 CACHE STRING "Test sources compiled as one (1: each alone)")

# bq_batch_sources(<target> <size> [<kb>]): at most size sources a batch and,
# with kb, a new batch before a source that would take the batch's sources
# past kb kilobytes (for a target whose sources are heavy enough that four of
# them pass 30 s of one core).
function(bq_batch_sources target size)
  if(size LESS 2)
    return()
  endif()
  set(budget 0)
  if(ARGC GREATER 2)
    math(EXPR budget "${ARGV2} * 1024")
  endif()
  get_target_property(srcs ${target} SOURCES)
  set(batchable "")
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.cpp$" OR src MATCHES "\\$<")
      continue()
    endif()
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(alone ${src} HEADER_FILE_ONLY)
    get_source_file_property(own ${src} BQ_COMPILE_ALONE)
    if(opts OR defs OR alone OR own)
      continue()
    endif()
    list(APPEND batchable ${src})
  endforeach()
  list(LENGTH batchable n)
  if(n LESS 2)
    return()
  endif()
  list(SORT batchable)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(batches "")
  set(text "")
  set(count 0)
  set(index 0)
  set(bytes 0)
  foreach(src ${batchable})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(SIZE ${abs} srcbytes)
    math(EXPR after "${bytes} + ${srcbytes}")
    if(budget GREATER 0 AND count GREATER 0 AND after GREATER budget)
      set(out ${dir}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "// Made by the build: sources compiled as one.\n${text}" @ONLY)
      list(APPEND batches ${out})
      set(text "")
      set(count 0)
      set(after ${srcbytes})
      math(EXPR index "${index} + 1")
    endif()
    set(bytes ${after})
    file(RELATIVE_PATH rel ${dir} ${abs})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      set(out ${dir}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "// Made by the build: sources compiled as one.\n${text}" @ONLY)
      list(APPEND batches ${out})
      set(text "")
      set(count 0)
      set(bytes 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    set(out ${dir}/batch_${index}.cpp)
    file(CONFIGURE OUTPUT ${out} CONTENT "// Made by the build: sources compiled as one.\n${text}" @ONLY)
    list(APPEND batches ${out})
  endif()
  set_source_files_properties(${batchable} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  # A type of a batched source's unnamed namespace used by a class of
  # another included file is not a fault of the code.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# A deferred call reads its arguments' variables when it runs: the values are
# written into the call here.
function(bq_batch_later target size)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL bq_batch_sources [[${target}]] [[${size}]] ${ARGN})")
endfunction()

# kind: ON or WIDGETS (Qt Widgets), CORE (Qt Core only), TEST (tests), anything
# else: std.
function(bq_use_pch target kind)
  if(kind STREQUAL "ON" OR kind STREQUAL "WIDGETS" OR kind STREQUAL "TRUE")
    set(k widgets)
  elseif(kind STREQUAL "CORE")
    set(k core)
  elseif(kind STREQUAL "TEST")
    set(k test)
  else()
    set(k std)
  endif()
  target_precompile_headers(${target} REUSE_FROM bq_pch_${k})
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
endfunction()

function(bq_package name)
  cmake_parse_arguments(P "QT;QTCORE" "BATCH_KB" "DEPS" ${ARGN})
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
    bq_batch_later(${name} ${BQ_PRODUCT_BATCH} ${P_BATCH_KB})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()
  bq_expose_headers(${name} ${name} ${CMAKE_CURRENT_SOURCE_DIR}/src)
endfunction()

function(bq_test_executable name)
  if(NOT BQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(P "PLAIN" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/test/fake/")
  if(NOT srcs)
    return()
  endif()
  set(t ${name}_tests)
  add_executable(${t} ${srcs})
  bq_warnings(${t})
  # Test sources compile in batches of BQ_TEST_BATCH (bq_batch_sources):
  # measured on the console's tests, four sources alone took 3.7 times the CPU
  # of the same four as one. The engine library's plain tests too: without a
  # precompiled header each of them parsed GoogleTest and the standard headers
  # on its own (27 sources, 174 s of one core).
  bq_batch_later(${t} ${BQ_TEST_BATCH})
  target_compile_definitions(${t} PRIVATE BQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data")
  if(P_PLAIN)
    target_link_libraries(${t} PRIVATE ${P_LINKS} GTest::gmock GTest::gtest_main)
    set_target_properties(${t} PROPERTIES AUTOMOC OFF)
  else()
    target_link_libraries(${t} PRIVATE ${P_LINKS} bq_test_main GTest::gmock)
    bq_use_pch(${t} TEST)
    target_compile_options(${t} PRIVATE $<$<CONFIG:Release>:${BQ_TEST_OPT}>)
    if(BQ_TEST_OPT STREQUAL "-Og")
      # GCC 12 at -Og reports copies of std::optional members as maybe
      # uninitialised where they are not; the product, at -O2, keeps the check.
      target_compile_options(${t} PRIVATE $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
    endif()
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-output/${name})
    target_compile_definitions(${t} PRIVATE BQ_TEST_OUT_DIR="${CMAKE_BINARY_DIR}/test-output/${name}")
  endif()
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  bq_discover_suites(${t} "${name}." ${CMAKE_BINARY_DIR}/tests)
endfunction()

# One ctest test a GoogleTest suite of the executable target, named
# <prefix><suite>, listed when ctest runs (cmake/BqTestSuites.cmake). A test
# process costs 0.04 to 0.15 s of CPU before its first test (the loader, Qt's
# platform and fonts, GoogleTest), more on a busy machine: the design
# system's 170 tests took 25.9 s of CPU as 170 processes and 1.25 s as one.
# A suite is the tests of one behaviour; they share a process and its
# temporary home (testing/test_main.cpp) and run in their written order.
set(BQ_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/BqTestSuites.cmake")
function(bq_discover_suites target prefix workdir)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(GENERATE OUTPUT "${base}_suites_include.cmake" CONTENT
"set(BQ_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(BQ_SUITES_PREFIX [==[${prefix}]==])
set(BQ_SUITES_WORKDIR [==[${workdir}]==])
set(BQ_SUITES_FILE [==[${base}_suites.cmake]==])
include([==[${BQ_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_suites_include.cmake")
endfunction()

function(bq_package_tests name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  bq_test_executable(${name} LINKS ${name} ${P_DEPS})
endfunction()

# Automatic moc only where a target has something to moc. With AUTOMOC on, a
# target whose files declare no Q_OBJECT, Q_GADGET or Q_NAMESPACE still gets
# a generated mocs_compilation.cpp that holds nothing, and that empty unit
# compiles like any other source of the target, loading the target's
# precompiled header (1 to 3 s each, about thirty such units in a build).
# Called once, at the end of the top-level CMakeLists.txt, over every target:
# a target keeps AUTOMOC when one of its sources, or a header in a folder of
# its sources (automoc looks at the headers beside a source too), names one of
# those macros.
function(bq_automoc_where_needed)
  bq_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(seen "")
  foreach(t ${targets})
    get_target_property(kind ${t} TYPE)
    if(kind STREQUAL "UTILITY" OR kind STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(moc ${t} AUTOMOC)
    if(NOT moc)
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(files "")
    foreach(src ${srcs})
      if(src MATCHES "\\$<")
        continue()
      endif()
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
      if(NOT EXISTS ${abs})
        continue() # made by a rule at build time (resources, pinned keys)
      endif()
      get_filename_component(folder ${abs} DIRECTORY)
      list(APPEND files ${abs})
      if(NOT folder IN_LIST seen)
        list(APPEND seen ${folder})
        file(GLOB hdrs ${folder}/*.h ${folder}/*.hpp)
        set_property(GLOBAL PROPERTY BQ_HEADERS_IN_${folder} "${hdrs}")
      endif()
      get_property(hdrs GLOBAL PROPERTY BQ_HEADERS_IN_${folder})
      list(APPEND files ${hdrs})
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(needed OFF)
    foreach(f ${files})
      get_property(known GLOBAL PROPERTY BQ_MOC_IN_${f} SET)
      if(NOT known)
        file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA" LIMIT_COUNT 1)
        if(hits)
          set_property(GLOBAL PROPERTY BQ_MOC_IN_${f} ON)
        else()
          set_property(GLOBAL PROPERTY BQ_MOC_IN_${f} OFF)
        endif()
      endif()
      get_property(has GLOBAL PROPERTY BQ_MOC_IN_${f})
      if(has)
        set(needed ON)
        break()
      endif()
    endforeach()
    if(NOT needed)
      set_target_properties(${t} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

# The build's targets with their sources and links, for the dependency check:
# build/bq_graph.tsv, one fact a line (package <include name> <target>,
# target <name> <source folder>, source <target> <file>, link <target> <item>).
function(bq_collect_targets dir out)
  get_property(ts DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subs})
    bq_collect_targets(${sub} more)
    list(APPEND ts ${more})
  endforeach()
  set(${out} ${ts} PARENT_SCOPE)
endfunction()

function(bq_write_graph file)
  set(text "")
  get_property(packages GLOBAL PROPERTY BQ_PACKAGES)
  foreach(p ${packages})
    string(REPLACE "=" "\t" p "${p}")
    string(APPEND text "package\t${p}\n")
  endforeach()
  bq_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(kind ${t} TYPE)
    if(kind STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    string(APPEND text "target\t${t}\t${dir}\n")
    get_target_property(srcs ${t} SOURCES)
    if(srcs)
      foreach(s ${srcs})
        if(NOT s MATCHES "\\$<")
          string(APPEND text "source\t${t}\t${s}\n")
        endif()
      endforeach()
    endif()
    if(kind STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    if(links)
      foreach(l ${links})
        string(APPEND text "link\t${t}\t${l}\n")
      endforeach()
    endif()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
