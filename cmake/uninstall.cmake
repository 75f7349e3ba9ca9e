# Removes what the last install to a prefix put there, as its record
# (<prefix>/share/xwdfilter/install-record.cmake) lists it: the files, then
# the folders that install made, when they are empty; then refreshes the
# caches as the install did (cmake/install_caches.cmake).
#
#   cmake --build BUILD --target uninstall              # the last install from BUILD
#   cmake -D PREFIX=~/.local -P BUILD/uninstall.cmake   # the install to ~/.local
#
# BUILD/uninstall.cmake sets XWD_INSTALL_RECORD_CONFIG and includes this.
include("${XWD_INSTALL_RECORD_CONFIG}")
if(NOT PREFIX)
  if(NOT EXISTS "${XWD_INSTALL_BUILD_DIR}/xwd_last_install.txt")
    message(FATAL_ERROR "Nothing installed from ${XWD_INSTALL_BUILD_DIR}; give the prefix: cmake -D PREFIX=DIR -P ${XWD_INSTALL_BUILD_DIR}/uninstall.cmake")
  endif()
  file(STRINGS "${XWD_INSTALL_BUILD_DIR}/xwd_last_install.txt" PREFIX LIMIT_COUNT 1)
endif()
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
set(record "${PREFIX}/${XWD_INSTALL_RECORD}")
if(NOT EXISTS "${record}")
  message(FATAL_ERROR "No install of xwdfilter in ${PREFIX} (no ${record})")
endif()
include("${record}")

set(removed 0)
set(missing 0)
foreach(file IN LISTS XWD_RECORD_FILES record)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    math(EXPR removed "${removed} + 1")
  else()
    math(EXPR missing "${missing} + 1")
  endif()
endforeach()
message(STATUS "Uninstalled xwdfilter from ${PREFIX}: ${removed} files removed, ${missing} already gone")
# The caches, before the folders: a cache made for this prefix may be all
# that keeps one of them.
include("${CMAKE_CURRENT_LIST_DIR}/install_caches.cmake")
xwd_refresh_caches("${PREFIX}" uninstall)
# Deepest folders first, each only when empty.
set(left)
list(SORT XWD_RECORD_FOLDERS ORDER DESCENDING)
foreach(folder IN LISTS XWD_RECORD_FOLDERS)
  if(IS_DIRECTORY "${folder}")
    file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(entries)
      list(APPEND left "${folder}")
    else()
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
if(left)
  string(REPLACE ";" ", " left "${left}")
  message(STATUS "Kept folders that hold other files: ${left}")
endif()
set(last "${XWD_INSTALL_BUILD_DIR}/xwd_last_install.txt")
if(EXISTS "${last}")
  file(STRINGS "${last}" last_prefix LIMIT_COUNT 1)
  if(last_prefix STREQUAL PREFIX)
    file(REMOVE "${last}")
  endif()
endif()

