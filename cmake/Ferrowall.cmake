# Build helpers shared by every directory: one library per directory (static; shared in the checked tree),
# one test program per batch of a library's test sources, one benchmark executable per benchmark source.

set(FW_TEST_ROOT ${CMAKE_BINARY_DIR}/testroot)

# The product's build number. Every bundle carries it as CFBundleVersion (digits only: the programs compare
# builds as integers), beside the version text PROJECT_VERSION ("3.7.1") in CFBundleShortVersionString.
set(FW_BUILD_NUMBER 4722)

# FW_OPTIMIZATION: the optimisation level of an optimised build's code instead of its build type's (-O2 for
# RelWithDebInfo). CI's first lane compiles at 1 (scripts/test, .ci/run): its tests and the benchmarks' smoke
# runs do not need -O2, and -O1 takes a third less time to compile the libraries. Developers' builds and
# benchmark figures keep -O2.
set(FW_OPTIMIZATION "" CACHE STRING "Optimisation level (0-3) of optimised builds; empty: the build type's own")
if(NOT FW_OPTIMIZATION STREQUAL "")
  if(NOT FW_OPTIMIZATION MATCHES "^[0-3]$")
    message(FATAL_ERROR "FW_OPTIMIZATION is empty or 0 to 3, not ${FW_OPTIMIZATION}")
  endif()
  foreach(lang C CXX)
    foreach(type RELWITHDEBINFO RELEASE MINSIZEREL)
      string(REGEX REPLACE "(^| )-O[0-3s]( |$)" "\\1-O${FW_OPTIMIZATION}\\2" CMAKE_${lang}_FLAGS_${type}
        "${CMAKE_${lang}_FLAGS_${type}}")
    endforeach()
  endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Sanitize.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Signing.cmake)

# fw_library(<name> [STATIC] [INCLUDE_PARENT] DEPS <targets...>)
# Globs the directory's own *.cpp (not tests/). INCLUDE_PARENT puts the parent directory on the include path
# so headers are reached as "<dirname>/Header.h" (the platform libraries); otherwise the directory itself.
# Libraries are static, but shared in the checked tree (FW_LIBRARY_TYPE, cmake/Sanitize.cmake); STATIC keeps
# one static there too: for a library that nothing else links whose tests stand in for some of its classes
# under their registered names, which only works where the real classes are linked only when used.
function(fw_library name)
  cmake_parse_arguments(A "INCLUDE_PARENT;STATIC" "" "DEPS;PRIVATE_DEPS;FOLDERS" ${ARGN})
  # FOLDERS: sub-folders that arrange a program's sources by concern; their code is the library's, and each
  # folder's headers are found by name, as the top folder's are.
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(folder ${A_FOLDERS})
    file(GLOB folder_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND srcs ${folder_srcs})
  endforeach()
  if(NOT srcs)
    # A directory whose code has not arrived yet still gives a linkable target.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  if(A_STATIC)
    add_library(${name} STATIC ${srcs})
    # The shared libraries of the checked tree reach its code, and its code theirs.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} ${FW_LIBRARY_TYPE} ${srcs})
  endif()
  # FW_UNITY_BUILD: the sources of a batch share one translation unit, so names at file scope (anonymous
  # namespaces, statics, macros) must be distinct within a directory.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${FW_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${FW_UNITY_BATCH_SIZE})
  # Xlib's headers define macros with common names (None, Bool, Status, ...): their sources compile alone.
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.cpp$")
      file(STRINGS ${src} xlib REGEX "^#include <X11/" LIMIT_COUNT 1)
      if(xlib)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
  if(A_INCLUDE_PARENT)
    get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    target_include_directories(${name} PUBLIC ${parent})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(folder ${A_FOLDERS})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${FW_COVERAGE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY FW_LIBRARIES ${name})
endfunction()

# Whether `target` links Qt, directly or through the libraries it links; the answer goes to `out`.
function(fw_links_qt target out)
  _fw_linked_libraries(${target} libraries)
  foreach(library ${target} ${libraries})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${library} ${property})
      if(links MATCHES "(^|;|:)Qt6::")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Runs once every directory is added (platform/prelude defers it): each library that uses Qt reuses the shared precompiled header of
# platform/prelude. Parsing Qt's core headers is most of a library source's compile time; the libraries that
# do not use Qt are compiled without it (their flags differ, and they would only get slower).
# In the checked tree, the libraries compiled plain beside their outside-input part (cmake/Sanitize.cmake)
# reuse the plain prelude, whose flags match theirs.
function(fw_share_library_prelude)
  get_property(libraries GLOBAL PROPERTY FW_LIBRARIES)
  foreach(library IN LISTS libraries)
    get_target_property(part ${library} FW_OUTSIDE_INPUT_PART)
    if(part)
      fw_plain_code(${library})
    endif()
    fw_links_qt(${library} uses_qt)
    if(uses_qt)
      get_target_property(plain ${library} FW_PLAIN_CODE)
      if(plain)
        target_precompile_headers(${library} REUSE_FROM fw_library_prelude_plain)
      else()
        target_precompile_headers(${library} REUSE_FROM fw_library_prelude)
      endif()
      if(part)
        target_precompile_headers(${part} REUSE_FROM fw_library_prelude)
      endif()
    endif()
  endforeach()
endfunction()

# Test programs are most of what the build compiles, and their own code is not what they measure: they are
# compiled at -O1 (a quarter less compile time than -O2); the libraries they test keep the build's level.
# In the checked tree they compile at -O0, which with the sanitizers' instrumentation takes less than half
# the time of -O1; the libraries keep -O1 there.
if(FW_SANITIZE OR FW_FUZZ_ENABLED)
  set(FW_TEST_CODE_OPTIONS -O0)
else()
  set(FW_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
endif()

# fw_test_prelude(<target>): the test program starts with platform/testsupport/TestPrelude.h, precompiled
# once for all tests (platform/testsupport/CMakeLists.txt).
function(fw_test_prelude target)
  target_precompile_headers(${target} REUSE_FROM fw_test_prelude)
endfunction()

# fw_tests(<library> [LIBS <more targets...>] [ALONE <test names...>])
# Each tests/*.cpp is one ctest entry <library>_<Name>. The sources are compiled in batches of up to
# FW_TEST_BATCH_SIZE into one program each (one translation unit, CMake's unity build): a test source spends
# most of its compile time on what every test source shares (the precompiled prelude, gtest's and Qt's
# templates) and each program its own link, so a batch of eight costs about what three separate ones do. The
# ctest entry runs its batch's program on the source's own test suites (--gtest_filter); run without a filter,
# the program runs each source's suites in a process of its own just the same. In a batch, names at
# file scope must differ between a library's test sources (a clash of variables or classes does not compile),
# as must their test suites, the class names they register and their file-scope functions, whose calls could
# otherwise quietly reach another source's (these three are checked here). A source compiles alone, as the
# program <library>_<Name>, if it is named in ALONE (a bundled test program, a test that stands in for classes
# of the library under their names), has its own main(), sets up a global test environment (which would run for every test of the batch), replaces
# the global operator new (CountingAllocator.h, to count allocations) or includes Xlib's headers (their macros
# have common names). fw_test_program() gives the program of a test.
# Tests run offscreen, in a private FERROWALL_ROOT, and find their fixtures through FW_TEST_DATA_DIR (tests/data
# of the directory). Tests of the libraries in FW_OUTSIDE_INPUT_LIBS get the label "outside-input" (the
# sanitizer lane, cmake/Sanitize.cmake).
set(FW_TEST_BATCH_SIZE 8 CACHE STRING "Test sources per test program (1: one program per test source)")
function(fw_tests lib)
  cmake_parse_arguments(A "" "" "LIBS;ALONE" ${ARGN})
  fw_tests_wanted(${lib} wanted)
  if(NOT wanted)
    return()
  endif()
  set(labels "")
  if(lib IN_LIST FW_OUTSIDE_INPUT_LIBS)
    set(labels outside-input)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(SORT tests)
  set(batchable "")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    file(STRINGS ${src} alone_marks LIMIT_COUNT 1 REGEX
      "^(#include <X11/|#include \".*CountingAllocator.h\"|int main\\(|.*AddGlobalTestEnvironment|.*operator new\\()")
    if(FW_TEST_BATCH_SIZE LESS_EQUAL 1 OR base IN_LIST A_ALONE OR alone_marks)
      _fw_test_program(${lib} ${lib}_${base} "${src}" "${A_LIBS};GTest::gtest_main" "${labels}")
      add_test(NAME ${lib}_${base} COMMAND ${lib}_${base})
      _fw_test_properties(${lib}_${base} "${labels}")
    else()
      list(APPEND batchable ${src})
    endif()
  endforeach()
  list(LENGTH batchable count)
  set(batch_number 0)
  foreach(first RANGE 0 ${count} ${FW_TEST_BATCH_SIZE})
    if(first LESS count)
      math(EXPR batch_number "${batch_number} + 1")
      list(SUBLIST batchable ${first} ${FW_TEST_BATCH_SIZE} batch)
      _fw_test_batch(${lib} ${lib}_tests${batch_number} "${batch}" "${A_LIBS}" "${labels}")
    endif()
  endforeach()
endfunction()

# fw_test_program(<test> <out>): the program that runs the ctest entry <test> of fw_tests(), or nothing when
# this build does not create that test; for what one test needs beyond its library (more libraries, include
# directories, programs it starts). In a batch that reaches the batch's other tests too.
function(fw_test_program test out)
  get_property(program GLOBAL PROPERTY FW_TEST_PROGRAM_${test})
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# fw_test_reads_shipped_bundle(<test> <program target> <macro>): the test's program reads the bundle of the
# program as the build ships it, at the path the macro names (built first).
function(fw_test_reads_shipped_bundle test program_target macro)
  fw_test_program(${test} program)
  if(program)
    get_target_property(bundle ${program_target} FW_BUNDLE_PATH)
    target_compile_definitions(${program} PRIVATE ${macro}="${bundle}")
    add_dependencies(${program} ${program_target})
  endif()
endfunction()

# fw_test_programs(<library> <out>): the programs of the library's tests in this build.
function(fw_test_programs lib out)
  get_property(programs GLOBAL PROPERTY FW_TEST_PROGRAMS_${lib})
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

function(_fw_test_program lib exe srcs libs labels)
  add_executable(${exe} ${srcs})
  target_compile_options(${exe} PRIVATE ${FW_TEST_CODE_OPTIONS})
  fw_test_prelude(${exe})
  target_link_libraries(${exe} PRIVATE ${lib} ${libs} fwtestsupport GTest::gtest Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    FW_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    FW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(labels)
    add_dependencies(outside_input_tests ${exe})
  endif()
  set_property(GLOBAL APPEND PROPERTY FW_TEST_PROGRAMS_${lib} ${exe})
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME_WE)
    set_property(GLOBAL PROPERTY FW_TEST_PROGRAM_${lib}_${base} ${exe})
  endforeach()
endfunction()

function(_fw_test_properties test labels)
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FERROWALL_ROOT=${FW_TEST_ROOT}/${test}"
    LABELS "${labels}"
    TIMEOUT 300)
endfunction()

# A function at file scope of one test source is seen by the sources after it in the batch: where a later source
# defines or calls a function of that name, the call may quietly reach the earlier one (a better overload, or a
# name in an anonymous namespace that hides the one a using-directive brings in). Such names must differ;
# `defined` carries the names defined so far (<name>@<source>) and is updated.
function(_fw_test_batch_names src exe defined)
  file(READ ${src} text)
  foreach(entry ${${defined}})
    string(REPLACE "@" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 other)
    if(text MATCHES "[^A-Za-z0-9_.>:]${name}\\(")
      message(SEND_ERROR "${src}: ${name}() is defined at file scope by ${other} of the same batch (${exe}), "
        "whose function this source's calls can reach: name one of them after its file")
    endif()
  endforeach()
  # A definition at file scope starts in the first column; its line does not end in ";" (a declaration).
  set(head "^(static |inline |constexpr |template <[^>]*> ?)*[A-Za-z_][A-Za-z0-9_:<>, *&]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\(")
  file(STRINGS ${src} lines REGEX "${head}.*[^;]$")
  set(names ${${defined}})
  get_filename_component(file ${src} NAME)
  foreach(line ${lines})
    string(REGEX MATCH "${head}" name "${line}")
    set(name ${CMAKE_MATCH_2})
    if(NOT name MATCHES "^(TEST|TEST_F|TEST_P|main|operator)$")
      list(APPEND names "${name}@${file}")
    endif()
  endforeach()
  set(${defined} ${names} PARENT_SCOPE)
endfunction()

# One program for the sources of a batch, and a ctest entry per source that runs its test suites. A filter
# that matches nothing (a suite the parse below missed) fails the entry rather than passing it empty.
function(_fw_test_batch lib exe srcs libs labels)
  _fw_test_program(${lib} ${exe} "${srcs}" "${libs};fwtestbatchmain" "${labels}")
  list(LENGTH srcs size)
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  set(batch_suites "")
  set(batch_classes "")
  set(defined_before "")
  set(batch_filters "")
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME_WE)
    file(STRINGS ${src} test_lines REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*")
    set(suites "")
    foreach(line ${test_lines})
      string(REGEX REPLACE "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*).*" "\\2" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
    list(REMOVE_DUPLICATES suites)
    if(NOT suites)
      message(SEND_ERROR "${src}: no TEST, TEST_F or TEST_P found; name it in fw_tests(${lib} ALONE ...)")
    endif()
    set(filter "")
    foreach(suite ${suites})
      if(suite IN_LIST batch_suites)
        message(SEND_ERROR "${src}: the test suite ${suite} is also another test source's of its batch (${exe})")
      endif()
      # A parameterised suite runs as <instantiation>/<suite>.
      list(APPEND filter "${suite}.*" "*/${suite}.*")
    endforeach()
    list(APPEND batch_suites ${suites})
    file(STRINGS ${src} class_lines REGEX "NS_DEFINE_CLASS(_NAMED)?\\(")
    foreach(line ${class_lines})
      if(line MATCHES "NS_DEFINE_CLASS_NAMED\\([^,]*,[ \t]*\"([^\"]*)\"")
        set(class ${CMAKE_MATCH_1})
      elseif(line MATCHES "NS_DEFINE_CLASS\\([ \t]*([A-Za-z_][A-Za-z0-9_:]*)")
        set(class ${CMAKE_MATCH_1})
      else()
        continue()
      endif()
      if(class IN_LIST batch_classes)
        message(SEND_ERROR "${src}: the class name ${class} is registered by another test source of its batch (${exe})")
      endif()
      list(APPEND batch_classes ${class})
    endforeach()
    _fw_test_batch_names(${src} "${exe}" defined_before)
    list(JOIN filter ":" filter)
    string(APPEND batch_filters "    \"${filter}\",\n")
    add_test(NAME ${lib}_${base} COMMAND ${exe} --gtest_filter=${filter})
    _fw_test_properties(${lib}_${base} "${labels}")
    set_tests_properties(${lib}_${base} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests from")
  endforeach()
  # The sources' filters, for the program's main() (platform/testsupport/BatchMain.cpp) when it runs unfiltered.
  set(filters_source ${CMAKE_CURRENT_BINARY_DIR}/${exe}_filters.cpp)
  file(CONFIGURE OUTPUT ${filters_source} CONTENT
    "extern const char* const fwTestBatchFilters[] = {\n${batch_filters}};\nextern const int fwTestBatchFilterCount = ${size};\n")
  target_sources(${exe} PRIVATE ${filters_source})
  set_source_files_properties(${filters_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# fw_test_cost(<seconds> <tests...>): ctest starts tests by descending COST. Without the timings of an earlier
# run (CI's clean clone has none) it starts them in the order they were added, and a run on two cores could
# end with one core waiting alone for a long test that started last; the long ones are named here with rough
# seconds on two cores. Tests this build does not create are passed over.
function(fw_test_cost seconds)
  foreach(test ${ARGN})
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES COST ${seconds})
    endif()
  endforeach()
endfunction()

# fw_system_test(<name> <source> [LIBS <targets...>] [DEPENDS <targets...>] [TIMEOUT <seconds>])
# A test that starts real programs (kernelhost with Ferrowall.kext, fwd, the product's programs) under a private
# FERROWALL_ROOT, with the helpers of tests/system; it runs alone, since its programs wait on each other with
# time bounds a busy machine can overrun. DEPENDS names the programs it starts beside kernelhost and the
# extension.
function(fw_system_test name source)
  cmake_parse_arguments(A "" "TIMEOUT" "LIBS;DEPENDS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${FW_TEST_CODE_OPTIONS})
  fw_test_prelude(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/system
    ${PROJECT_SOURCE_DIR}/FWKernelExtension ${PROJECT_SOURCE_DIR}/FWKernelExtension/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} fwkext fwiokituser fwtestsupport GTest::gtest GTest::gtest_main
    Threads::Threads)
  target_compile_definitions(${name} PRIVATE FW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} kernelhost kextload kextunload ferrowallkext ${A_DEPENDS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "FERROWALL_ROOT=${FW_TEST_ROOT}/${name}" LABELS system
    TIMEOUT ${A_TIMEOUT} RUN_SERIAL TRUE)
endfunction()

# fw_benchmark(<name> LIBS <targets...>): bench/<name>.cpp as a Google Benchmark program. It is also run once
# with a tiny minimum time as a smoke test, so a broken benchmark fails the build's checks, not a figure.
function(fw_benchmark name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  if(FW_SANITIZE)
    return()
  endif()
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  # ctest runs each benchmark once, briefly, as a smoke test; FW_BENCH_SMOKE lets a benchmark whose fixed
  # sizes take minutes choose smaller ones there.
  add_test(NAME bench_${name} COMMAND bench_${name} --benchmark_min_time=0.001)
  # A benchmark that reports an error (SkipWithError) still exits 0: its output decides.
  set_tests_properties(bench_${name} PROPERTIES LABELS bench FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FW_BENCH_SMOKE=1;FERROWALL_ROOT=${FW_TEST_ROOT}/bench_${name}")
endfunction()

# fw_bundle(<target> [NAME <BundleName>] [EXTENSION app|kext|bundle] INFO_PLIST <file>
#           [RESOURCES <files or directories...>])
# Assembles the target's bundle directory in the build tree, so that the program finds its Info dictionary
# and resources as it will when installed:
#   <build>/bundles/<Name>.<ext>/Contents/Info.plist       (configured: @FW_BUNDLE_NAME@, @FW_BUNDLE_EXECUTABLE@,
#                                                          @FW_BUNDLE_VERSION@ (the version text for
#                                                          CFBundleShortVersionString), @FW_BUILD_NUMBER@ (the
#                                                          build for CFBundleVersion) and other @VARIABLES@ are
#                                                          replaced)
#   <build>/bundles/<Name>.<ext>/Contents/MacOS/<exe>       (the target is built there)
#   <build>/bundles/<Name>.<ext>/Contents/Resources/...     (files copied by name; a directory, such as
#                                                          en.lproj, copied with its contents)
# NAME defaults to the target name, EXTENSION to app. The bundle path is stored in the target property
# FW_BUNDLE_PATH.
# Libraries bring their own resources: a library that sets the target property FW_BUNDLE_RESOURCES (files or
# directories, absolute paths) has them copied into the bundle of every target that links it, directly or
# through other libraries. The links are read when the whole project has been configured, so the order of
# directories does not matter. Files of the same name from different sources are an error.
function(fw_bundle target)
  cmake_parse_arguments(A "" "NAME;EXTENSION;INFO_PLIST" "RESOURCES" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${target})
  endif()
  if(NOT A_EXTENSION)
    set(A_EXTENSION app)
  endif()
  if(NOT A_INFO_PLIST)
    message(FATAL_ERROR "fw_bundle(${target}): INFO_PLIST is required")
  endif()
  set(bundle ${CMAKE_BINARY_DIR}/bundles/${A_NAME}.${A_EXTENSION})
  set(contents ${bundle}/Contents)

  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${contents}/MacOS)
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${contents}/MacOS PREFIX "" SUFFIX "")
  endif()
  set_target_properties(${target} PROPERTIES FW_BUNDLE_PATH ${bundle})

  get_filename_component(plist ${A_INFO_PLIST} ABSOLUTE)
  set(FW_BUNDLE_NAME ${A_NAME})
  set(FW_BUNDLE_EXECUTABLE ${output_name})
  set(FW_BUNDLE_VERSION ${PROJECT_VERSION})
  configure_file(${plist} ${contents}/Info.plist @ONLY)
  file(MAKE_DIRECTORY ${contents}/MacOS ${contents}/Resources)

  set_target_properties(${target} PROPERTIES FW_BUNDLE_OWN_RESOURCES "${A_RESOURCES}"
    FW_BUNDLE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _fw_bundle_copy_resources \"${target}\")")
endfunction()

# fw_images(<library>): the SVG drawings in the library's Resources/Images go into the bundle of every program
# that links it, straight into Contents/Resources where NS::Image::imageNamed finds them by name.
function(fw_images lib)
  file(GLOB images CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Images/*.svg)
  set_property(TARGET ${lib} APPEND PROPERTY FW_BUNDLE_RESOURCES ${images})
endfunction()

# fw_images_test(<test> <bundle target>): the program of ctest entry <test> is told where the built bundle of
# <bundle target> is (FW_PROGRAM_BUNDLE) and is built after the bundle's resources are copied; for the test
# that every image the program names is shipped. Call it after fw_bundle; name the test ALONE in fw_tests, so
# that only its own program waits for the bundle.
function(fw_images_test test bundle_target)
  fw_test_program(${test} program)
  if(program)
    get_target_property(bundle ${bundle_target} FW_BUNDLE_PATH)
    target_compile_definitions(${program} PRIVATE "FW_PROGRAM_BUNDLE=\"${bundle}\"")
    add_dependencies(${program} ${bundle_target}_bundle_resources)
  endif()
endfunction()

# The library targets that `target` links, directly or indirectly (imported targets excluded).
function(_fw_linked_libraries target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${current} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(link ${links})
      # A static library's private dependencies reach its users as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^\\$<" OR NOT TARGET ${link})
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      get_target_property(aliased ${link} ALIASED_TARGET)
      if(aliased)
        set(link ${aliased})
      endif()
      if(imported OR link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      list(APPEND queue ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Copies a bundle's own resources and those of the libraries it links into Contents/Resources.
function(_fw_bundle_copy_resources target)
  get_target_property(bundle ${target} FW_BUNDLE_PATH)
  get_target_property(resources ${target} FW_BUNDLE_OWN_RESOURCES)
  get_target_property(source_dir ${target} FW_BUNDLE_SOURCE_DIR)
  set(contents ${bundle}/Contents)
  set(items "")
  foreach(item ${resources})
    get_filename_component(src ${item} ABSOLUTE BASE_DIR ${source_dir})
    list(APPEND items ${src})
  endforeach()
  _fw_linked_libraries(${target} libraries)
  foreach(library ${libraries})
    get_target_property(library_resources ${library} FW_BUNDLE_RESOURCES)
    if(library_resources)
      list(APPEND items ${library_resources})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES items)

  set(outputs "")
  set(sources "")
  foreach(src ${items})
    get_filename_component(item_name ${src} NAME)
    set(files "")
    set(targets "")
    if(IS_DIRECTORY ${src})
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${src}/*)
      foreach(f ${files})
        file(RELATIVE_PATH rel ${src} ${f})
        list(APPEND targets "${contents}/Resources/${item_name}/${rel}")
      endforeach()
    elseif(EXISTS ${src})
      set(files ${src})
      set(targets "${contents}/Resources/${item_name}")
    else()
      message(FATAL_ERROR "fw_bundle(${target}): resource ${src} does not exist")
    endif()
    foreach(from to IN ZIP_LISTS files targets)
      list(FIND outputs "${to}" index)
      if(index GREATER -1)
        list(GET sources ${index} other)
        message(FATAL_ERROR "fw_bundle(${target}): ${from} and ${other} both go to ${to}")
      endif()
      add_custom_command(OUTPUT ${to} DEPENDS ${from}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${to}
        VERBATIM)
      list(APPEND outputs ${to})
      list(APPEND sources ${from})
    endforeach()
  endforeach()
  add_custom_target(${target}_bundle_resources DEPENDS ${outputs})
  add_dependencies(${target} ${target}_bundle_resources)
endfunction()
