# Instrumented builds of the project's own code. The prebuilt whisper.cpp stays as it
# is, except under ThreadSanitizer: that tree links whisper.cpp built with
# ThreadSanitizer and without OpenMP (scripts/common.sh build_whisper_tsan), so every
# thread of the speech engine is seen and nothing of it needs hiding.
#
#   ORVALIS_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   ORVALIS_SANITIZE=thread              ThreadSanitizer
#   ORVALIS_FUZZ=ON                      clang only: project code gets libFuzzer's coverage
#                                        hooks, and the targets in tests/fuzz become
#                                        libFuzzer programs (with address,undefined).
#
# The sanitizer trees build at -O1 with frame pointers, line tables and assertions on, and any
# undefined behaviour stops the program, so a finding fails its test.
set(ORVALIS_SANITIZE "" CACHE STRING "Sanitizers for the project's code: address,undefined | thread | empty")
option(ORVALIS_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)

if(ORVALIS_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVALIS_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(NOT ORVALIS_SANITIZE)
    set(ORVALIS_SANITIZE "address,undefined" CACHE STRING "" FORCE)
  endif()
endif()

if(ORVALIS_SANITIZE)
  if(ORVALIS_SANITIZE MATCHES "thread" AND ORVALIS_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  if(ORVALIS_SANITIZE MATCHES "thread" AND NOT ORVALIS_USE_SYSTEM_WHISPER
     AND NOT ORVALIS_WHISPER_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "ThreadSanitizer needs whisper.cpp built with it: source scripts/common.sh, "
                        "run build_whisper_tsan and set ORVALIS_WHISPER_PREFIX=$WHISPER_TSAN_PREFIX "
                        "(scripts/hardening.sh tsan does both)")
  endif()
  # -g1: line tables and functions, all a sanitizer report names; the types and
  # locals of full debug information made the compiles of these trees far longer.
  set(_san_flags "-fsanitize=${ORVALIS_SANITIZE}" -fno-omit-frame-pointer -O1 -g1)
  if(ORVALIS_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san_flags})
  add_link_options("-fsanitize=${ORVALIS_SANITIZE}")
  if(ORVALIS_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  message(STATUS "Sanitizers: ${ORVALIS_SANITIZE}")
endif()

if(ORVALIS_WHISPER_SANITIZE AND NOT ORVALIS_SANITIZE MATCHES "${ORVALIS_WHISPER_SANITIZE}")
  message(FATAL_ERROR "${ORVALIS_WHISPER_PREFIX} holds whisper.cpp built with "
                      "-fsanitize=${ORVALIS_WHISPER_SANITIZE}: only a tree with "
                      "ORVALIS_SANITIZE=${ORVALIS_WHISPER_SANITIZE} links it")
endif()
