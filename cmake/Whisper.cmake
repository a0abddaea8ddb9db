# Provides the imported target orvalis::whisper (whisper + ggml, static, with OpenMP).
if(ORVALIS_USE_SYSTEM_WHISPER)
  find_package(whisper REQUIRED CONFIG)
  add_library(orvalis_whisper INTERFACE)
  target_link_libraries(orvalis_whisper INTERFACE whisper)
else()
  if(NOT ORVALIS_WHISPER_PREFIX OR NOT EXISTS "${ORVALIS_WHISPER_PREFIX}/include/whisper.h")
    message(FATAL_ERROR "whisper.cpp not found: run scripts/test.sh or scripts/run.sh (they build it), "
                        "or set ORVALIS_WHISPER_PREFIX, or use -DORVALIS_USE_SYSTEM_WHISPER=ON")
  endif()
  set(_wl "${ORVALIS_WHISPER_PREFIX}/lib")
  add_library(orvalis_whisper INTERFACE)
  target_include_directories(orvalis_whisper SYSTEM INTERFACE "${ORVALIS_WHISPER_PREFIX}/include")
  target_link_libraries(orvalis_whisper INTERFACE
    "${_wl}/libwhisper.a" "${_wl}/libggml.a" "${_wl}/libggml-cpu.a" "${_wl}/libggml-base.a"
    OpenMP::OpenMP_CXX Threads::Threads m)
  set(ORVALIS_WHISPER_CLI "${ORVALIS_WHISPER_PREFIX}/bin/whisper-cli" CACHE INTERNAL "")
  set(ORVALIS_WHISPER_QUANTIZE "${ORVALIS_WHISPER_PREFIX}/bin/whisper-quantize" CACHE INTERNAL "")
endif()
add_library(orvalis::whisper ALIAS orvalis_whisper)
