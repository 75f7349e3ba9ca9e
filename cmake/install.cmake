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

# The pkg-config file finds its prefix from its own folder, so the install
# can be moved or made with another --prefix than the configured one.
file(RELATIVE_PATH XWD_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" XWD_PC_TO_PREFIX "${XWD_PC_TO_PREFIX}")
configure_file(cmake/xwdfilter.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc DESTINATION ${XWD_INSTALL_PKGCONFIGDIR})
