# Instrumented builds of the project's own code (the prebuilt whisper.cpp stays as it is).
#
#   ORVALIS_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   ORVALIS_SANITIZE=thread              ThreadSanitizer
#   ORVALIS_FUZZ=ON                      clang only: project code gets libFuzzer's coverage
#                                        hooks, and the targets in tests/fuzz become
#                                        libFuzzer programs (with address,undefined).
#
# The sanitizer trees build at -O1 with frame pointers and assertions on, and any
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
  set(_san_flags "-fsanitize=${ORVALIS_SANITIZE}" -fno-omit-frame-pointer -O1 -g)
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
