# Checks the layer rules of the source tree (see CMakeLists.txt beside this file).
# cmake -DROOT=<source tree> -DLINKS=<layer_links.txt> -P check_layers.cmake
# Prints every broken rule, one a line, and fails when there is one.
cmake_minimum_required(VERSION 3.25)

# Includes that break a rule today and are known; a new one fails the check.
# Each entry: "<file>: <included path>".
set(KNOWN_EXCEPTIONS
)

# The environment variables the program reads by name: settings of the practice
# (the service's address, its certificate authorities, mirrors of the speech
# models). A new name fails the check: what tests need is handed in, not switched on.
set(PRACTICE_ENVIRONMENT
  ORVALIS_SERVER_URL
  ORVALIS_CA_FILE
  ORVALIS_WHISPER_MODEL_URL
  ORVALIS_VAD_MODEL_URL
)

# The folders of core/ and gui/ in their order of layers: a folder may use only the
# folders listed before it (and itself).
function(folder_order cmakelists prefix out)
  file(STRINGS ${ROOT}/${cmakelists} _lines REGEX "^add_subdirectory\\(")
  set(_order "")
  foreach(_l IN LISTS _lines)
    string(REGEX REPLACE "^add_subdirectory\\(([a-z_]+)\\).*" "${prefix}/\\1" _f "${_l}")
    list(APPEND _order ${_f})
  endforeach()
  set(${out} "${_order}" PARENT_SCOPE)
endfunction()
folder_order(core/CMakeLists.txt core CORE_ORDER)
folder_order(gui/CMakeLists.txt gui GUI_ORDER)
list(APPEND GUI_ORDER gui)  # the main window, over the tabs' folders
if(NOT CORE_ORDER OR NOT GUI_ORDER)
  message(FATAL_ERROR "no folders read from core/CMakeLists.txt or gui/CMakeLists.txt")
endif()

# The folder that rules a path: core/<x>, gui/<x> or gui (main window), app, testing.
function(layer_of path out)
  if(path MATCHES "^(core|gui)/([a-z_]+)/")
    set(${out} "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}" PARENT_SCOPE)
  elseif(path MATCHES "^(core|gui|app|testing)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Why `from` may not use `to` ("" when it may).
function(rule_broken from to out)
  set(_why "")
  if(from STREQUAL to OR to STREQUAL "")
  elseif(from MATCHES "^core")
    list(FIND CORE_ORDER ${from} _i)
    list(FIND CORE_ORDER ${to} _j)
    if(NOT to MATCHES "^core/")
      set(_why "core uses ${to}")
    elseif(_j GREATER_EQUAL _i OR _j EQUAL -1)
      set(_why "${from} uses ${to}, a layer not below it")
    endif()
  elseif(from MATCHES "^gui")
    list(FIND GUI_ORDER ${from} _i)
    list(FIND GUI_ORDER ${to} _j)
    if(to MATCHES "^(app|testing)")
      set(_why "gui uses ${to}")
    elseif(to MATCHES "^gui" AND (_j GREATER_EQUAL _i OR _j EQUAL -1))
      set(_why "${from} uses ${to}, a layer not below it")
    endif()
  elseif(from STREQUAL "app" AND to STREQUAL "testing")
    set(_why "app uses testing")
  elseif(from STREQUAL "testing" AND to MATCHES "^(gui|app)")
    set(_why "testing uses ${to}")
  endif()
  set(${out} "${_why}" PARENT_SCOPE)
endfunction()

# What the program's own code (core/, gui/, app/) may not hold: a hook for tests, a
# fake, stand-in or scripted double (they live in testing/), an environment switch
# that is not a setting of the practice, and below the program's top (app/) a look
# at the base folder's constants: the parts are handed their Storage.
function(program_code_faults file out)
  set(_faults "")
  file(STRINGS ${ROOT}/${file} _hooks REGEX "[A-Za-z0-9]_for_tests?[ \t]*\\(")
  foreach(_line IN LISTS _hooks)
    string(REGEX MATCH "[A-Za-z0-9_]+_for_tests?[ \t]*\\(" _hook "${_line}")
    string(REGEX REPLACE "[ \t]*\\($" "" _hook "${_hook}")
    list(APPEND _faults "${file} has the test hook ${_hook}: hand the state in instead")
  endforeach()
  if(NOT file MATCHES "^(app/|core/base/paths(_[a-z]+)?\\.)")
    file(STRINGS ${ROOT}/${file} _folders REGEX "(^|[^A-Za-z0-9_])(BASE_DIR|DATA_DIR|WAV_ARCHIVE_DIR)[ \t]*\\(")
    if(_folders)
      list(APPEND _faults "${file} looks up the base folder itself: hand it a Storage instead")
    endif()
  endif()
  file(STRINGS ${ROOT}/${file} _fakes REGEX "(class|struct)[ \t]+(Fake|Stub|Mock|Scripted|Failing)[A-Z]")
  if(_fakes)
    list(APPEND _faults "${file} defines a test double: fakes live in testing/")
  endif()
  file(STRINGS ${ROOT}/${file} _envs REGEX "\"ORVALIS_[A-Z0-9_]+\"")
  foreach(_line IN LISTS _envs)
    string(REGEX MATCHALL "\"ORVALIS_[A-Z0-9_]+\"" _names "${_line}")
    foreach(_name IN LISTS _names)
      string(REPLACE "\"" "" _name "${_name}")
      if(NOT _name IN_LIST PRACTICE_ENVIRONMENT)
        list(APPEND _faults "${file} reads ${_name}: not a setting of the practice")
      endif()
    endforeach()
  endforeach()
  set(${out} "${_faults}" PARENT_SCOPE)
endfunction()

set(FAULTS "")

# Includes.
file(GLOB_RECURSE _files RELATIVE ${ROOT}
  ${ROOT}/core/*.h ${ROOT}/core/*.cpp ${ROOT}/gui/*.h ${ROOT}/gui/*.cpp
  ${ROOT}/app/*.h ${ROOT}/app/*.cpp ${ROOT}/testing/*.h ${ROOT}/testing/*.cpp)
list(LENGTH _files _count)
if(_count LESS 50)
  message(FATAL_ERROR "only ${_count} source files found under ${ROOT}")
endif()
foreach(_f IN LISTS _files)
  layer_of(${_f} _from)
  # One HTTP stack: only core/net drives libcurl's transfers (transfer.h).
  if(NOT _from STREQUAL "core/net")
    file(STRINGS ${ROOT}/${_f} _curl REGEX "curl_(easy_init|easy_perform|multi_[a-z_]+)[ \t]*\\(")
    if(_curl)
      list(APPEND FAULTS "${_f} runs a libcurl transfer itself: transfers go through core/net/transfer.h")
    endif()
  endif()
  # One way to stop work: a stop token handed to it, never a flag a thread reads
  # behind its caller's back.
  file(STRINGS ${ROOT}/${_f} _hidden REGEX "thread_local[^;]*(bool|atomic|stop_)")
  if(_hidden)
    list(APPEND FAULTS "${_f} keeps a thread_local flag: hand a std::stop_token instead")
  endif()
  if(NOT _from STREQUAL "testing")
    program_code_faults(${_f} _faults)
    list(APPEND FAULTS ${_faults})
  endif()
  file(STRINGS ${ROOT}/${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_inc IN LISTS _incs)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _path "${_inc}")
    layer_of(${_path} _to)
    rule_broken("${_from}" "${_to}" _why)
    if(_why AND NOT "${_f}: ${_path}" IN_LIST KNOWN_EXCEPTIONS)
      list(APPEND FAULTS "${_f} includes ${_path}: ${_why}")
    endif()
  endforeach()
endforeach()

# Libraries.
file(STRINGS ${LINKS} _targets)
if(NOT _targets)
  message(FATAL_ERROR "no targets read from ${LINKS}")
endif()
foreach(_line IN LISTS _targets)
  string(REGEX MATCH "^([^@]+)@([^:]*): ?(.*)$" _m "${_line}")
  set(_target ${CMAKE_MATCH_1})
  set(_dir ${CMAKE_MATCH_2})
  string(REPLACE " " ";" _links "${CMAKE_MATCH_3}")
  layer_of("${_dir}/" _from)
  foreach(_l IN LISTS _links)
    # A target of this tree comes as name@folder, an imported one as its name alone.
    string(REGEX REPLACE "@.*$" "" _name "${_l}")
    set(_to "")
    if(_l MATCHES "@(.+)$")
      layer_of("${CMAKE_MATCH_1}/" _to)
    endif()
    rule_broken("${_from}" "${_to}" _why)
    if(_why)
      list(APPEND FAULTS "${_target} links ${_name}: ${_why}")
    endif()
    if(_from MATCHES "^core" AND _name STREQUAL "Qt6::Widgets")
      list(APPEND FAULTS "${_target} links Qt6::Widgets: core has no widgets")
    endif()
    if(_from MATCHES "^gui(/kit)?$"
       AND _name MATCHES "^(orvalis::whisper|PkgConfig::PORTAUDIO|CURL::libcurl)$")
      list(APPEND FAULTS "${_target} links ${_name}: the widget kit and the window need none")
    endif()
  endforeach()
endforeach()

if(FAULTS)
  list(JOIN FAULTS "\n" _text)
  message(FATAL_ERROR "Layer rules broken:\n${_text}")
endif()
message(STATUS "Layer rules hold: ${_count} source files, their includes and libraries")
