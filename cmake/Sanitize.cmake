# Checked builds: the sanitizer lane (FW_SANITIZE) and the fuzz targets (FW_FUZZ).
#
# FW_SANITIZE builds with AddressSanitizer and UndefinedBehaviorSanitizer (any undefined behaviour aborts) at
# -O1 (all but the window code of the libraries that name their decoders, fw_outside_input_sources), and
# creates only the tests of the libraries that take input from outside the process: files, sockets,
# archives, frames from another process, rule tables from user space. Those tests carry the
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

# In the checked tree, the sanitizers and the coverage hooks are for the code that reads outside input. The
# libraries that mix it with windows and controls (the programs' libraries, the platform's window libraries)
# name their decoding sources (fw_outside_input_sources), and the rest of them compiles plain (at the tree's
# -O1), in about a third of the time instrumented code takes. AddressSanitizer works across instrumented and
# plain code; an error inside plain code goes unseen, so every decoder of outside input, and what it calls
# with that input, belongs in the instrumented part.
# What the checked tree adds to every compile and plain code leaves out.
set(FW_CHECKED_ONLY_OPTIONS ${FW_SANITIZER_FLAGS} -fsanitize-address-use-odr-indicator ${FW_COVERAGE_OPTIONS})

# fw_plain_code(<target>): in the checked tree, compiles the target without the sanitizers and coverage hooks.
function(fw_plain_code target)
  if(NOT (FW_SANITIZE OR FW_FUZZ_ENABLED))
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options)
    list(REMOVE_ITEM options ${FW_CHECKED_ONLY_OPTIONS})
  endif()
  # The plain libraries keep their copies of inline functions to themselves: exported, a plain copy loaded
  # first stands in for the instrumented one everywhere (the window libraries load before the foundation),
  # and the foundation's and the model's inline decoding code ran unchecked.
  list(APPEND options -fvisibility-inlines-hidden)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  set_target_properties(${target} PROPERTIES FW_PLAIN_CODE ON)
endfunction()

# fw_outside_input_sources(<library> <sources...>): the sources of a program library (one that also holds
# windows and controls) that decode outside input: files, sockets, pasteboards, URLs, answers of other
# processes, and what those decoders call to build their objects. In the checked tree they compile with the
# sanitizers and the fuzzers' coverage hooks (in unity batches of their own, as the object library
# <library>_outside_input), and the rest of the library compiles plain. Elsewhere this does nothing. A new
# decoder in such a library goes into its list, with its fuzz target in fuzz/.
function(fw_outside_input_sources lib)
  if(NOT (FW_SANITIZE OR FW_FUZZ_ENABLED))
    return()
  endif()
  set(decoders "")
  foreach(src ${ARGN})
    get_filename_component(src ${src} ABSOLUTE)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "fw_outside_input_sources(${lib}): ${src} does not exist")
    endif()
    list(APPEND decoders ${src})
  endforeach()
  get_target_property(sources ${lib} SOURCES)
  # Both parts keep the library's unity batches, each taking its sources of every batch (UNITY_GROUP): a
  # new mix of sources could put two same-named helpers at file scope into one translation unit. Call this
  # after marking the sources that compile alone.
  set(position 0)
  foreach(src ${sources})
    if(src MATCHES "\\.cpp$")
      get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT alone)
        math(EXPR batch "${position} / ${FW_UNITY_BATCH_SIZE}")
        set_source_files_properties(${src} PROPERTIES UNITY_GROUP batch${batch})
        math(EXPR position "${position} + 1")
      endif()
    endif()
  endforeach()
  list(REMOVE_ITEM sources ${decoders})
  set_property(TARGET ${lib} PROPERTY SOURCES ${sources})
  set(part ${lib}_outside_input)
  add_library(${part} OBJECT ${decoders})
  set_target_properties(${lib} PROPERTIES UNITY_BUILD_MODE GROUP)
  set_target_properties(${part} PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD ${FW_UNITY_BUILD}
    UNITY_BUILD_MODE GROUP)
  # The library's include directories and definitions, its dependencies' included, as they are once the
  # library's directory has added them all.
  target_include_directories(${part} PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${part} PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>)
  target_compile_options(${part} PRIVATE ${FW_COVERAGE_OPTIONS})
  target_sources(${lib} PRIVATE $<TARGET_OBJECTS:${part}>)
  # fw_share_library_prelude compiles the library plain and gives the part the instrumented prelude.
  set_target_properties(${lib} PROPERTIES FW_OUTSIDE_INPUT_PART ${part})
endfunction()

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
