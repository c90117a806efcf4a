# Build helpers shared by every directory: one static library per directory, one test executable per test
# source, one benchmark executable per benchmark source.

set(FW_TEST_ROOT ${CMAKE_BINARY_DIR}/testroot)

# fw_library(<name> [QT] [INCLUDE_PARENT] DEPS <targets...>)
# Globs the directory's own *.cpp (not tests/). INCLUDE_PARENT puts the parent directory on the include path
# so headers are reached as "<dirname>/Header.h" (the platform libraries); otherwise the directory itself.
function(fw_library name)
  cmake_parse_arguments(A "INCLUDE_PARENT" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${srcs})
  if(A_INCLUDE_PARENT)
    get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    target_include_directories(${name} PUBLIC ${parent})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# fw_tests(<library> [LIBS <more targets...>])
# Each tests/*.cpp becomes one GoogleTest executable and one ctest entry. Tests run offscreen, in a private
# FERROWALL_ROOT, and find their fixtures through FW_TEST_DATA_DIR (tests/data of the directory).
function(fw_tests lib)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${lib}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${lib} ${A_LIBS} fwtestsupport GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      FW_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      FW_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FERROWALL_ROOT=${FW_TEST_ROOT}/${exe}"
      TIMEOUT 300)
  endforeach()
endfunction()

# fw_benchmark(<name> LIBS <targets...>): bench/<name>.cpp as a Google Benchmark program. It is also run once
# with a tiny minimum time as a smoke test, so a broken benchmark fails the build's checks, not a figure.
function(fw_benchmark name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  add_test(NAME bench_${name} COMMAND bench_${name} --benchmark_min_time=0.001)
  set_tests_properties(bench_${name} PROPERTIES LABELS bench
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;FERROWALL_ROOT=${FW_TEST_ROOT}/bench_${name}")
endfunction()
