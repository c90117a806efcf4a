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
  fwmodel fwdaemon)

add_custom_target(outside_input_tests)

set(FW_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(FW_SANITIZE AND FW_FUZZ)
  message(FATAL_ERROR "FW_SANITIZE and FW_FUZZ need separate build directories")
endif()

if(FW_SANITIZE)
  # -O1 keeps the lane quick to build and still finds what -O2 would; -g1 is enough for line numbers in reports.
  add_compile_options(${FW_SANITIZER_FLAGS} -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

set(FW_FUZZ_ENABLED OFF)
if(FW_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(FW_FUZZ_ENABLED ON)
    add_compile_options(${FW_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link -O1 -g1)
    add_link_options(-fsanitize=address,undefined)
  else()
    message(WARNING "FW_FUZZ needs clang (libFuzzer); fuzz targets are not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()

# Whether fw_tests() creates the tests of <lib> in this build.
function(fw_tests_wanted lib out)
  set(wanted ON)
  if(FW_SANITIZE AND NOT lib IN_LIST FW_OUTSIDE_INPUT_LIBS)
    set(wanted OFF)
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()
