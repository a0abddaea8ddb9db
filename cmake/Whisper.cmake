# Provides the imported target orvalis::whisper (whisper + ggml, static). The pinned
# build uses OpenMP for ggml's threads; a prefix made by scripts/common.sh for another
# purpose says how it differs in its orvalis-whisper.cmake (the ThreadSanitizer build:
# ORVALIS_WHISPER_OPENMP OFF, ORVALIS_WHISPER_SANITIZE thread).
set(ORVALIS_WHISPER_OPENMP ON)
set(ORVALIS_WHISPER_SANITIZE "")
if(ORVALIS_USE_SYSTEM_WHISPER)
  find_package(whisper REQUIRED CONFIG)
  add_library(orvalis_whisper INTERFACE)
  target_link_libraries(orvalis_whisper INTERFACE whisper)
else()
  if(NOT ORVALIS_WHISPER_PREFIX OR NOT EXISTS "${ORVALIS_WHISPER_PREFIX}/include/whisper.h")
    message(FATAL_ERROR "whisper.cpp not found: run scripts/test.sh or scripts/run.sh (they build it), "
                        "or set ORVALIS_WHISPER_PREFIX, or use -DORVALIS_USE_SYSTEM_WHISPER=ON")
  endif()
  if(EXISTS "${ORVALIS_WHISPER_PREFIX}/orvalis-whisper.cmake")
    include("${ORVALIS_WHISPER_PREFIX}/orvalis-whisper.cmake")
  endif()
  set(_wl "${ORVALIS_WHISPER_PREFIX}/lib")
  set(_wthreads Threads::Threads)
  if(ORVALIS_WHISPER_OPENMP)
    find_package(OpenMP REQUIRED COMPONENTS CXX)
    set(_wthreads OpenMP::OpenMP_CXX Threads::Threads)
  endif()
  add_library(orvalis_whisper INTERFACE)
  target_include_directories(orvalis_whisper SYSTEM INTERFACE "${ORVALIS_WHISPER_PREFIX}/include")
  target_link_libraries(orvalis_whisper INTERFACE
    "${_wl}/libwhisper.a" "${_wl}/libggml.a" "${_wl}/libggml-cpu.a" "${_wl}/libggml-base.a"
    ${_wthreads} m)
  set(ORVALIS_WHISPER_CLI "${ORVALIS_WHISPER_PREFIX}/bin/whisper-cli" CACHE INTERNAL "")
  set(ORVALIS_WHISPER_QUANTIZE "${ORVALIS_WHISPER_PREFIX}/bin/whisper-quantize" CACHE INTERNAL "")
endif()
add_library(orvalis::whisper ALIAS orvalis_whisper)
