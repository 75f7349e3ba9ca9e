# The first step of every install: which of the install's folders (and
# their parents below the prefix) exist already, and what the record of an
# earlier install to the same prefix says this project made and put there.
# cmake/install_record.cmake, the last step, uses both. Installs with
# DESTDIR (a packager's staging tree) keep no record.
include("${XWD_INSTALL_RECORD_CONFIG}")
# A relative prefix (--prefix dist) is a folder below the one the install
# runs in: made absolute here, for every later rule, so that the pkg-config
# file, the record, the uninstall target and the printed commands name it
# from anywhere. (An install script's relative paths start at that folder.)
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  get_filename_component(CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
endif()
set(XWD_INSTALL_CANDIDATES "${CMAKE_INSTALL_PREFIX}")
foreach(_xwd_folder IN LISTS XWD_INSTALL_FOLDERS)
  if(IS_ABSOLUTE "${_xwd_folder}")
    continue()  # a folder outside the prefix is never removed
  endif()
  string(REPLACE "/" ";" _xwd_parts "${_xwd_folder}")
  set(_xwd_path "${CMAKE_INSTALL_PREFIX}")
  foreach(_xwd_part IN LISTS _xwd_parts)
    set(_xwd_path "${_xwd_path}/${_xwd_part}")
    list(APPEND XWD_INSTALL_CANDIDATES "${_xwd_path}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES XWD_INSTALL_CANDIDATES)
set(XWD_INSTALL_EXISTING)
foreach(_xwd_path IN LISTS XWD_INSTALL_CANDIDATES)
  if(IS_DIRECTORY "$ENV{DESTDIR}${_xwd_path}")
    list(APPEND XWD_INSTALL_EXISTING "${_xwd_path}")
  endif()
endforeach()
set(XWD_PREVIOUS_FOLDERS)
set(XWD_PREVIOUS_FILES)
set(XWD_RECORD_FOLDERS)
set(XWD_RECORD_FILES)
if("$ENV{DESTDIR}" STREQUAL "" AND EXISTS "${CMAKE_INSTALL_PREFIX}/${XWD_INSTALL_RECORD}")
  include("${CMAKE_INSTALL_PREFIX}/${XWD_INSTALL_RECORD}")
  set(XWD_PREVIOUS_FOLDERS "${XWD_RECORD_FOLDERS}")
  set(XWD_PREVIOUS_FILES "${XWD_RECORD_FILES}")
endif()
