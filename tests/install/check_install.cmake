# Installs BUILD into OUT and checks the tree (see CMakeLists.txt beside this file).
set(_app fr.orvalis.Orvalis)
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${OUT}"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${_rc}):\n${_err}")
endif()

set(_problems "")
set(_expected bin/orvalis bin/orvalis-transcribe share/applications/${_app}.desktop
    share/metainfo/${_app}.metainfo.xml share/icons/hicolor/scalable/apps/${_app}.svg
    share/doc/orvalis/guide-medecin.md share/doc/orvalis/images/connexion.png
    share/doc/orvalis/copyright share/doc/orvalis/changelog.gz
    share/man/man1/orvalis.1.gz share/man/man1/orvalis-transcribe.1.gz)
set(_sizes 16 24 32 48 64 128 256)
foreach(_s IN LISTS _sizes)
  list(APPEND _expected share/icons/hicolor/${_s}x${_s}/apps/${_app}.png)
endforeach()
foreach(_f IN LISTS _expected)
  if(NOT EXISTS "${OUT}/${_f}")
    string(APPEND _problems "missing: ${_f}\n")
  endif()
endforeach()

# Nothing of the build's own names, the tests, the stand-in service or the models.
file(GLOB_RECURSE _all RELATIVE "${OUT}" "${OUT}/*")
foreach(_f IN LISTS _all)
  if(_f MATCHES "transcript_claude_vps|standin|(^|/)test_|\\.bin$|\\.part$")
    string(APPEND _problems "not for the installed tree: ${_f}\n")
  endif()
endforeach()

# Each PNG icon is as wide and as high as its folder says (the PNG header's IHDR).
foreach(_s IN LISTS _sizes)
  set(_png "${OUT}/share/icons/hicolor/${_s}x${_s}/apps/${_app}.png")
  if(EXISTS "${_png}")
    file(READ "${_png}" _hex OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${_hex}" 0 8 _w)
    string(SUBSTRING "${_hex}" 8 8 _h)
    math(EXPR _w "0x${_w}")
    math(EXPR _h "0x${_h}")
    if(NOT _w EQUAL _s OR NOT _h EQUAL _s)
      string(APPEND _problems "icon ${_s}x${_s} is ${_w}x${_h}\n")
    endif()
  endif()
endforeach()

# The menu entry's Exec line names a program of the tree.
set(_desktop "${OUT}/share/applications/${_app}.desktop")
if(EXISTS "${_desktop}")
  file(STRINGS "${_desktop}" _exec REGEX "^Exec=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" _exec "${_exec}")
  if(NOT EXISTS "${OUT}/bin/${_exec}")
    string(APPEND _problems "the menu entry starts '${_exec}', not in bin/\n")
  endif()
endif()

# The AppStream release is the project's version.
set(_meta "${OUT}/share/metainfo/${_app}.metainfo.xml")
if(EXISTS "${_meta}")
  file(READ "${_meta}" _xml)
  string(FIND "${_xml}" "<release version=\"${VERSION}\"" _at)
  if(_at EQUAL -1)
    string(APPEND _problems "the AppStream file has no release ${VERSION}\n")
  endif()
endif()

# The installed program runs from there and answers with the project's version.
if(EXISTS "${OUT}/bin/orvalis")
  execute_process(COMMAND "${OUT}/bin/orvalis" --version RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 60)
  if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^Orvalis ${VERSION}\nwhisper\\.cpp [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    string(APPEND _problems "installed orvalis --version: status ${_rc}, output:\n${_out}${_err}\n")
  endif()
endif()

if(_problems)
  message(FATAL_ERROR "The installed tree in ${OUT}:\n${_problems}")
endif()
message(STATUS "installed tree complete: ${OUT}")
