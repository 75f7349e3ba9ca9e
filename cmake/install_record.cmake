# The last step of every install. Says which optional parts were not built
# and so not installed. Without DESTDIR it then writes the record of this
# install into the prefix (<prefix>/share/xwdfilter/install-record.cmake:
# every file it put there and every folder it made, which
# cmake/uninstall.cmake removes again) and refreshes the caches
# (cmake/install_caches.cmake).
foreach(_xwd_optional IN LISTS XWD_INSTALL_OPTIONAL)
  string(REGEX REPLACE "=.*" "" _xwd_name "${_xwd_optional}")
  string(REGEX REPLACE "^[^=]*=" "" _xwd_file "${_xwd_optional}")
  if(NOT EXISTS "${_xwd_file}")
    message(STATUS "Skipped ${_xwd_name}: not built (cmake --build ${XWD_INSTALL_BUILD_DIR} builds everything)")
  endif()
endforeach()
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "DESTDIR install: no install record, no cache updates (a package's triggers do those)")
  return()
endif()

set(_xwd_record "${CMAKE_INSTALL_PREFIX}/${XWD_INSTALL_RECORD}")
get_filename_component(_xwd_record_dir "${_xwd_record}" DIRECTORY)
file(MAKE_DIRECTORY "${_xwd_record_dir}")
# The folders this install made, and those an earlier install to this
# prefix made that are still there.
set(_xwd_made)
foreach(_xwd_path IN LISTS XWD_INSTALL_CANDIDATES)
  list(FIND XWD_INSTALL_EXISTING "${_xwd_path}" _xwd_at)
  if(IS_DIRECTORY "${_xwd_path}" AND _xwd_at EQUAL -1)
    list(APPEND _xwd_made "${_xwd_path}")
  endif()
endforeach()
foreach(_xwd_path IN LISTS XWD_PREVIOUS_FOLDERS)
  if(IS_DIRECTORY "${_xwd_path}")
    list(APPEND _xwd_made "${_xwd_path}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _xwd_made)
set(_xwd_files ${CMAKE_INSTALL_MANIFEST_FILES})
# Files an earlier install put here that this one did not (a build of fewer
# parts, an older version) stay listed while they are there, or no
# uninstall would ever remove them.
foreach(_xwd_path IN LISTS XWD_PREVIOUS_FILES)
  if(EXISTS "${_xwd_path}" OR IS_SYMLINK "${_xwd_path}")
    list(APPEND _xwd_files "${_xwd_path}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _xwd_files)

set(_xwd_files_text "")
foreach(_xwd_path IN LISTS _xwd_files)
  string(APPEND _xwd_files_text "\n  \"${_xwd_path}\"")
endforeach()
set(_xwd_made_text "")
foreach(_xwd_path IN LISTS _xwd_made)
  string(APPEND _xwd_made_text "\n  \"${_xwd_path}\"")
endforeach()
file(WRITE "${_xwd_record}"
  "# What the installs of xwdfilter to this prefix put here, for its uninstall\n"
  "# (cmake --build BUILD --target uninstall, or cmake -D PREFIX=... -P BUILD/uninstall.cmake).\n"
  "set(XWD_RECORD_PREFIX \"${CMAKE_INSTALL_PREFIX}\")\n"
  "set(XWD_RECORD_FILES${_xwd_files_text})\n"
  "set(XWD_RECORD_FOLDERS${_xwd_made_text})\n")
file(WRITE "${XWD_INSTALL_BUILD_DIR}/xwd_last_install.txt" "${CMAKE_INSTALL_PREFIX}\n")
message(STATUS "Install record: ${_xwd_record}")

include("${CMAKE_CURRENT_LIST_DIR}/install_caches.cmake")
xwd_refresh_caches("${CMAKE_INSTALL_PREFIX}" install)
