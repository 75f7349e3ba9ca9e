# The install layout, decided before any folder's install rules: the
# GNUInstallDirs folders, with Debian's multiarch library folder
# (lib/x86_64-linux-gnu) for every prefix, as Debian's own packages and its
# loader and pkg-config search paths have it. GNUInstallDirs alone picks it
# only when /usr is the configured prefix, so `cmake --install --prefix /usr`
# of a build configured for /usr/local would put the libraries in /usr/lib.
# -DCMAKE_INSTALL_LIBDIR=... sets another.
# (A build folder configured before kept GNUInstallDirs's plain "lib": it
# is replaced once.)
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT XWD_LIBDIR_CHOSEN AND
   (NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
set(XWD_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR has had its default")
include(GNUInstallDirs)

# The first install rule: notes which of the install's folders exist
# already, so the record the last rule writes (cmake/install_record.cmake)
# lists only the folders this install made.
if(NOT WIN32)
  install(CODE "set(XWD_INSTALL_RECORD_CONFIG \"${CMAKE_BINARY_DIR}/xwd_install_config.cmake\")
include(\"${CMAKE_CURRENT_LIST_DIR}/install_begin.cmake\")")
endif()

# xwd_install_folders(DIR...): folders (relative to the prefix) that a
# folder's install rules write to, so an uninstall removes them again when
# this install made them and they are empty.
function(xwd_install_folders)
  set_property(GLOBAL APPEND PROPERTY XWD_INSTALL_FOLDERS ${ARGN})
endfunction()
# xwd_install_optional(TARGET): a target installed only when built (its
# install rule is OPTIONAL); the install says which of them it skipped.
function(xwd_install_optional target)
  set_property(GLOBAL APPEND PROPERTY XWD_INSTALL_OPTIONAL "${target}=$<TARGET_FILE:${target}>")
  set_property(GLOBAL APPEND PROPERTY XWD_INSTALL_TARGETS ${target})
endfunction()
# xwd_install_setting(NAME VALUE): a setting the install and uninstall
# scripts read (from <build>/xwd_install_config.cmake).
function(xwd_install_setting name value)
  set_property(GLOBAL APPEND_STRING PROPERTY XWD_INSTALL_SETTINGS "set(${name} [==[${value}]==])\n")
endfunction()
