# Installation: the kernel, the filter and the host library (shared
# libraries with versioned sonames), their public headers under
# include/xwdfilter, xwdconv, a pkg-config file and a CMake package
# (xwdfilterConfig.cmake, its version file and the exported targets
# xwdfilter::xwdkernel, xwdfilter::xwdhost and xwdfilter::xwdfilter).
#
#   cmake --install <build> --prefix <folder>
#   find_package(xwdfilter 1.0 REQUIRED)   # then link xwdfilter::xwdhost
#
# A host links the host library (or the kernel alone) and loads the filter
# at run time; the package records the filter's installed path as
# XWDFILTER_FILTER_LIBRARY. Both the package's targets and the pkg-config
# flags carry an rpath to the library folder, so a program built against a
# prefix outside the loader's search path runs without LD_LIBRARY_PATH.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(XWD_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/xwdfilter)
set(XWD_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/xwdfilter)
set(XWD_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# libxwdkernel.so.1 and so on: a host built against 1.x keeps loading any
# later 1.y. Windows DLLs keep their plain names.
set(XWD_SHARED_LIBRARIES xwdkernel xwdfilter)
if(TARGET xwdhost_shared)
  list(APPEND XWD_SHARED_LIBRARIES xwdhost_shared)
endif()
if(NOT WIN32)
  set_target_properties(${XWD_SHARED_LIBRARIES} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  set_target_properties(xwdhost_shared PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# Installed, the filter finds the kernel beside itself and xwdconv finds
# it in the library folder.
file(RELATIVE_PATH XWD_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(NOT WIN32)
  set_target_properties(xwdfilter PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET xwdconv)
    set_target_properties(xwdconv PROPERTIES INSTALL_RPATH "$ORIGIN/${XWD_BIN_TO_LIB}")
  endif()
endif()

install(TARGETS ${XWD_SHARED_LIBRARIES}
  EXPORT xwdfilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${XWD_INSTALL_INCLUDEDIR})
install(FILES include/xwd_filter.h include/xwd_kernel.h include/xwd_host.h DESTINATION ${XWD_INSTALL_INCLUDEDIR})
if(TARGET xwdconv)
  install(TARGETS xwdconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# xwdconv's manual page, made from what its --help and --version print
# (cmake/man/make_man.py; the parts --help does not say are in
# cmake/man/xwdconv.1.in), so the two cannot drift apart. Needs Python and
# a program that runs here (no cross build).
find_package(Python3 QUIET COMPONENTS Interpreter)
# Not in the fuzz builds: they add xwdconv's folder outside `all`, instrumented,
# for its readers, and that xwdconv does not link on its own.
if(XWD_BUILD_TOOLS AND TARGET xwdconv AND Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(XWD_MAN_PAGE ${CMAKE_BINARY_DIR}/man/xwdconv.1.gz)
  add_custom_command(OUTPUT ${XWD_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man/make_man.py
            $<TARGET_FILE:xwdconv> ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man/xwdconv.1.in ${XWD_MAN_PAGE}
    DEPENDS xwdconv cmake/man/make_man.py cmake/man/xwdconv.1.in
    COMMENT "Making xwdconv's manual page from its --help")
  add_custom_target(xwdconv-man ALL DEPENDS ${XWD_MAN_PAGE})
  install(FILES ${XWD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
  set_property(GLOBAL APPEND PROPERTY XWD_INSTALL_OPTIONAL "xwdconv's manual page=${XWD_MAN_PAGE}")
  set_property(GLOBAL APPEND PROPERTY XWD_INSTALL_TARGETS xwdconv-man)
  xwd_install_folders(${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT xwdfilterTargets
  NAMESPACE xwdfilter::
  FILE xwdfilterTargets.cmake
  DESTINATION ${XWD_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/xwdfilterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfig.cmake
  INSTALL_DESTINATION ${XWD_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfigVersion.cmake
  DESTINATION ${XWD_INSTALL_CMAKEDIR})

# The pkg-config file is written at install time, for the prefix installed
# to (cmake/install_pkgconfig.cmake): ${prefix}-based paths, and an rpath
# only for a library folder the loader does not search. The system's
# folders are the compiler's implicit link folders, less its own.
set(XWD_SYSTEM_LIBDIRS)
foreach(dir IN LISTS CMAKE_C_IMPLICIT_LINK_DIRECTORIES CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
  if(NOT dir MATCHES "/gcc/")
    list(APPEND XWD_SYSTEM_LIBDIRS ${dir})
  endif()
endforeach()
list(REMOVE_DUPLICATES XWD_SYSTEM_LIBDIRS)
set(XWD_PC_PREFIX "@XWD_PC_PREFIX@")
set(XWD_PC_LIBDIR "@XWD_PC_LIBDIR@")
set(XWD_PC_INCLUDEDIR "@XWD_PC_INCLUDEDIR@")
set(XWD_PC_RPATH "@XWD_PC_RPATH@")
configure_file(cmake/xwdfilter.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc.template @ONLY)
install(CODE "set(XWD_PC_TEMPLATE \"${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc.template\")
set(XWD_PC_OUTPUT \"${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc\")
set(XWD_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(XWD_PC_INCLUDEDIR \"${XWD_INSTALL_INCLUDEDIR}\")
set(XWD_PC_DESTINATION \"${XWD_INSTALL_PKGCONFIGDIR}\")
set(XWD_SYSTEM_LIBDIRS \"${XWD_SYSTEM_LIBDIRS}\")
include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")")

# The licence, beside the documentation: the MIT text of LICENSE in a
# copyright file of Debian's machine-readable form (cmake/copyright.in),
# which every install has, not only the .deb.
file(READ LICENSE XWD_LICENSE_TEXT)
string(REGEX REPLACE "^MIT License\n\n" "" XWD_LICENSE_TEXT "${XWD_LICENSE_TEXT}")
string(REGEX REPLACE "\n+$" "" XWD_LICENSE_TEXT "${XWD_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" XWD_LICENSE_TEXT "${XWD_LICENSE_TEXT}")
string(REPLACE "\n" "\n " XWD_LICENSE_TEXT " ${XWD_LICENSE_TEXT}")
configure_file(cmake/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
xwd_install_folders(${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR} ${XWD_INSTALL_INCLUDEDIR}
  ${XWD_INSTALL_CMAKEDIR} ${XWD_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_DOCDIR} ${CMAKE_INSTALL_DATADIR}/xwdfilter)

# ---- The install record, the caches and the uninstall ----
# The last install rule (after every folder's, however late added) says
# what was skipped, records what the install put where, and refreshes the
# caches (cmake/install_record.cmake); `cmake --build build --target
# uninstall` undoes it (cmake/uninstall.cmake).
set(XWD_INSTALL_RECORD ${CMAKE_INSTALL_DATADIR}/xwdfilter/install-record.cmake)
function(xwd_install_finish)
  if(WIN32)
    return()
  endif()
  set(config ${CMAKE_BINARY_DIR}/xwd_install_config.cmake)
  get_property(folders GLOBAL PROPERTY XWD_INSTALL_FOLDERS)
  get_property(optional GLOBAL PROPERTY XWD_INSTALL_OPTIONAL)
  get_property(settings GLOBAL PROPERTY XWD_INSTALL_SETTINGS)
  file(GENERATE OUTPUT ${config} CONTENT
"# Written when ${PROJECT_NAME} is configured: what its install and uninstall scripts need.
set(XWD_INSTALL_BUILD_DIR [==[${CMAKE_BINARY_DIR}]==])
set(XWD_INSTALL_RECORD [==[${XWD_INSTALL_RECORD}]==])
set(XWD_INSTALL_DATADIR [==[${CMAKE_INSTALL_DATADIR}]==])
set(XWD_INSTALL_FOLDERS [==[${folders}]==])
set(XWD_INSTALL_OPTIONAL [==[${optional}]==])
${settings}")
  file(WRITE ${CMAKE_BINARY_DIR}/uninstall.cmake
"# cmake -P ${CMAKE_BINARY_DIR}/uninstall.cmake [-D PREFIX=DIR]: see ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
set(XWD_INSTALL_RECORD_CONFIG [==[${config}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake]==])
")
  install(CODE "set(XWD_INSTALL_RECORD_CONFIG \"${config}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/install_record.cmake\")")
  # Everything the install installs, so that a build of this target alone
  # (scripts/demo.sh) is enough for it.
  get_property(optional_targets GLOBAL PROPERTY XWD_INSTALL_TARGETS)
  add_custom_target(installables DEPENDS ${XWD_SHARED_LIBRARIES} ${optional_targets})
  if(TARGET xwdconv)
    add_dependencies(installables xwdconv)
  endif()
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/uninstall.cmake
    COMMENT "Removing what the last install from this build put in its prefix"
    USES_TERMINAL)
endfunction()
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL xwd_install_finish)
else()
  xwd_install_finish()
endif()

# ---- The Debian package: cpack -G DEB (cmake/package.cmake) ----
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
