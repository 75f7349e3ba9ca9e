# Installation: the kernel and the filter (shared libraries), their public
# headers under include/xwdfilter, xwdconv, a pkg-config file and a CMake
# package (xwdfilterConfig.cmake, its version file and the exported targets
# xwdfilter::xwdkernel and xwdfilter::xwdfilter).
#
#   cmake --install <build> --prefix <folder>
#   find_package(xwdfilter 1.0 REQUIRED)   # then link xwdfilter::xwdkernel
#
# A host links the kernel and loads the filter at run time; the package
# records the filter's installed path as XWDFILTER_FILTER_LIBRARY.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(XWD_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/xwdfilter)
set(XWD_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/xwdfilter)
set(XWD_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed, the filter finds the kernel beside itself and xwdconv finds
# it in the library folder.
file(RELATIVE_PATH XWD_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(NOT WIN32)
  set_target_properties(xwdfilter PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET xwdconv)
    set_target_properties(xwdconv PROPERTIES INSTALL_RPATH "$ORIGIN/${XWD_BIN_TO_LIB}")
  endif()
endif()

install(TARGETS xwdkernel xwdfilter
  EXPORT xwdfilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${XWD_INSTALL_INCLUDEDIR})
install(FILES include/xwd_filter.h include/xwd_kernel.h DESTINATION ${XWD_INSTALL_INCLUDEDIR})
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
