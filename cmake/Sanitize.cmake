# Checked builds: the sanitizer lane (FW_SANITIZE) and the fuzz targets (FW_FUZZ).
#
# FW_SANITIZE builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (any undefined behaviour
# aborts) at -O1, and creates only the tests of the libraries that take input from outside the process:
# files, sockets, archives, frames from another process, rule tables from user space. Those tests carry the
# ctest label "outside-input" in every build, and the target "outside_input_tests" builds just them and what
# they run, so `ctest -L outside-input` works in a normal build too.
#
# FW_FUZZ compiles everything for libFuzzer (clang only) and adds fuzz/; the target "fuzz_targets" builds the
# fuzz programs alone. A compiler without libFuzzer leaves fuzz/ out and the rest of the build alone.

option(FW_SANITIZE "Build with address and undefined-behaviour sanitizers; only the outside-input tests" OFF)
option(FW_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

# The libraries whose tests run in the sanitizer lane.
set(FW_OUTSIDE_INPUT_LIBS
  fwfoundation fwdistributedobjects
  fwkernel fwkernelsim fwkernellinux
  fwiokit fwkernelhost
  fwkext qvlibkern
  fwmodel fwdaemon fwsoftwareupdate fwinstaller fwmonitor fwagent fwconfiguration)

add_custom_target(outside_input_tests)

set(FW_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

set(FW_FUZZ_ENABLED OFF)
if(FW_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(FW_FUZZ_ENABLED ON)
  else()
    message(WARNING "FW_FUZZ needs clang (libFuzzer); fuzz targets are not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()

# Both may share one build directory (the checked tree of scripts/test --sanitize and scripts/fuzz): the
# libraries are then compiled once, with the fuzzer's coverage hooks, for the lane's tests and the fuzz targets.
if(FW_SANITIZE OR FW_FUZZ_ENABLED)
  # -O1 keeps the build quick and still finds what -O2 would; -g1 is enough for line numbers in reports.
  # -O0 (FW_CHECKED_OPTIMIZATION) compiles a source faster, but the whole build gains a tenth, the tests
  # under the sanitizers take 60% longer and the tree doubles (docs/design.md, "Build and CI time").
  set(FW_CHECKED_OPTIMIZATION 1 CACHE STRING "Optimisation level (0 or 1) of the sanitizer and fuzz builds")
  if(NOT FW_CHECKED_OPTIMIZATION MATCHES "^[01]$")
    message(FATAL_ERROR "FW_CHECKED_OPTIMIZATION is 0 or 1, not ${FW_CHECKED_OPTIMIZATION}")
  endif()
  add_compile_options(${FW_SANITIZER_FLAGS} -O${FW_CHECKED_OPTIMIZATION} -g1)
  add_link_options(-fsanitize=address,undefined)
  # The checked tree links its libraries as shared objects. Instrumented code is several times larger than
  # plain code, and a statically linked test program carried all of it: 30 MB each at -O1 and 180 MB at -O0,
  # which filled CI's disk. Shared, every library is on disk once and each test program holds only its own code.
  set(FW_LIBRARY_TYPE SHARED)
  # A program and a shared library may each hold one inline entity (a typeinfo name, say) and the loader
  # picks one: without indicators AddressSanitizer takes that for a violation of the one-definition rule.
  add_compile_options(-fsanitize-address-use-odr-indicator)
else()
  set(FW_LIBRARY_TYPE STATIC)
endif()
# The fuzzers' coverage hooks go into the libraries (fw_library), whose code the fuzz targets run, and the fuzz
# targets themselves; test programs and tools do without (they would only compile slower and grow).
set(FW_COVERAGE_OPTIONS "")
if(FW_FUZZ_ENABLED)
  set(FW_COVERAGE_OPTIONS -fsanitize=fuzzer-no-link)
endif()

# CI runs the outside-input tests in the checked tree only: compiling them a second time for the normal tree
# would cost a fifth of that build and find nothing the checked build does not (scripts/test --except-outside-input).
option(FW_OUTSIDE_INPUT_TESTS "Build the tests of the outside-input libraries in a normal build" ON)

# Whether fw_tests() creates the tests of <lib> in this build.
function(fw_tests_wanted lib out)
  set(wanted ON)
  if(FW_SANITIZE AND NOT lib IN_LIST FW_OUTSIDE_INPUT_LIBS)
    set(wanted OFF)
  endif()
  if(NOT FW_SANITIZE AND NOT FW_OUTSIDE_INPUT_TESTS AND lib IN_LIST FW_OUTSIDE_INPUT_LIBS)
    set(wanted OFF)
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()
