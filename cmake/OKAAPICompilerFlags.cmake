# Compiler settings shared by every target of the project.
#
# Several image and descriptor kernels must reproduce their scalar formulas bit for bit, so
# floating-point contraction is off and -ffast-math is never used. AVX2 code is compiled per
# function (target attribute) behind a runtime CPU check, never with -march=native.

set(OKAAPI_COMMON_FLAGS -ffp-contract=off -Wall -Wextra -Wno-unused-parameter)

# Link flag that brings the sanitizer runtime of this build; a program linking the instrumented
# library needs it too.
set(OKAAPI_SANITIZER_LINK_FLAGS "")
if(OKAAPI_BUILD_FUZZERS OR OKAAPI_SANITIZE STREQUAL "address")
  set(OKAAPI_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
elseif(OKAAPI_SANITIZE STREQUAL "thread")
  set(OKAAPI_SANITIZER_LINK_FLAGS -fsanitize=thread)
endif()

# Sanitizer and fuzzer builds compile at -O1: every target at the same level (so the copies of
# inline code the linker keeps are equally fast wherever they come from), and about a third less
# compile time than -O2 for the instrumented builds.
if(OKAAPI_BUILD_FUZZERS OR NOT OKAAPI_SANITIZE STREQUAL "")
  foreach(lang C CXX)
    string(REGEX REPLACE "-O[0-9s]" "-O1" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
  endforeach()
endif()

function(okaapi_apply_sanitizers target)
  if(OKAAPI_BUILD_FUZZERS)
    # Library code is instrumented for coverage; fuzz/CMakeLists.txt adds the libFuzzer driver.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE ${OKAAPI_SANITIZER_LINK_FLAGS})
  elseif(OKAAPI_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE ${OKAAPI_SANITIZER_LINK_FLAGS})
  elseif(OKAAPI_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${OKAAPI_SANITIZER_LINK_FLAGS})
  elseif(NOT OKAAPI_SANITIZE STREQUAL "")
    message(FATAL_ERROR "OKAAPI_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endfunction()

function(okaapi_set_compile_options target)
  target_compile_options(${target} PRIVATE ${OKAAPI_COMMON_FLAGS})
  okaapi_apply_sanitizers(${target})
endfunction()

# Test programs: in the AddressSanitizer build they are instrumented for ASan only; UBSan checks
# the library, the test kit and the tools. UBSan on the many assertion macros of a test file
# costs more compile time than the rest of the instrumentation together. They link as position-
# dependent programs there: as PIE, the sanitizers' data gave each program about a million
# relative relocations, applied at every start (a quarter of the start-up time of each of the
# many one-test processes).
function(okaapi_set_test_compile_options target)
  if(OKAAPI_SANITIZE STREQUAL "address" AND NOT OKAAPI_BUILD_FUZZERS)
    target_compile_options(${target} PRIVATE ${OKAAPI_COMMON_FLAGS} -fsanitize=address
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${OKAAPI_SANITIZER_LINK_FLAGS} -no-pie)
  else()
    okaapi_set_compile_options(${target})
  endif()
endfunction()

# The test kit (frame rendering, camera effects, target authoring) is test infrastructure. In the
# AddressSanitizer build it is compiled without instrumentation and at -O2: instrumented, it took
# most of the sanitized tests' time. The library, the plug-in, the tools and the test programs
# stay instrumented, and the programs bring the sanitizer runtime. The ThreadSanitizer build keeps
# it instrumented: the linker may take the kit's copies of inline code (shared pointers' atomic
# counts among them) for the library too, and uninstrumented they hide synchronisation.
function(okaapi_set_testkit_compile_options target)
  if(OKAAPI_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE ${OKAAPI_COMMON_FLAGS} -O2)
  else()
    okaapi_set_compile_options(${target})
  endif()
endfunction()
