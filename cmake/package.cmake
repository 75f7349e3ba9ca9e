# The Debian package of everything `cmake --install` installs, made with
#
#   cmake --build build --target package   # build/xwdfilter_1.0.0_amd64.deb
#   (or cpack -G DEB in the build folder, once it is built)
#
# into /usr: xwdconv and its manual page, the three libraries, the headers,
# the pkg-config file and CMake package, the GdkPixbuf loader, thumbnailer
# entry and MIME package, and the Qt plug-ins. Its caches are refreshed the
# Debian way, by triggers: GdkPixbuf's and shared-mime-info's packages have
# file triggers on the loader folder and on share/mime/packages, which
# dpkg runs when this package adds or removes a file there. The install
# rules leave the caches to those triggers when they write into a staging
# tree (DESTDIR), as cpack's install does.
if(WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME xwdfilter)
set(CPACK_PACKAGE_VENDOR "the xwdfilter authors")
set(CPACK_PACKAGE_CONTACT "the xwdfilter authors <xwdfilter@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "XWD window dump filter, converter and desktop plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "Reads X11 (version 7) and X10 (version 6) window dumps and writes X11 and
X10 ones: xwdconv converts them to and from PNG and PNM; a GdkPixbuf loader
and a Qt image-format plug-in open them in the desktop's programs and make
their thumbnails; a host library and headers let other programs load the
filter.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The control files of a package with shared libraries in /usr/lib:
# shlibs (what a package that links them depends on) and triggers (the
# ldconfig run, activated without waiting). cpack would add postinst and
# postrm scripts that call ldconfig themselves; these plain ones stand in.
set(XWD_DEB_CONTROL ${CMAKE_BINARY_DIR}/deb-control)
set(XWD_DEB_SHLIBS "")
foreach(lib IN ITEMS xwdkernel xwdfilter xwdhost)
  string(APPEND XWD_DEB_SHLIBS "lib${lib} ${PROJECT_VERSION_MAJOR} xwdfilter (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${XWD_DEB_CONTROL}/shlibs "${XWD_DEB_SHLIBS}")
file(WRITE ${XWD_DEB_CONTROL}/triggers "activate-noawait ldconfig\n")
foreach(script IN ITEMS postinst postrm)
  file(WRITE ${XWD_DEB_CONTROL}/${script} "#!/bin/sh\n# ldconfig and the caches run from triggers (see triggers, and GdkPixbuf's\n# and shared-mime-info's own).\nset -e\nexit 0\n")
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${XWD_DEB_CONTROL}/shlibs ${XWD_DEB_CONTROL}/triggers ${XWD_DEB_CONTROL}/postinst ${XWD_DEB_CONTROL}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")
# A native package's changelog (share/doc/xwdfilter/changelog.gz, Debian
# policy 12.7), compressed as the manual page is (gzip_n.py: same bytes for
# the same text). Installed by every install, beside the copyright file.
find_package(Python3 QUIET COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(XWD_CHANGELOG ${CMAKE_BINARY_DIR}/changelog)
  file(WRITE ${XWD_CHANGELOG} "xwdfilter (${PROJECT_VERSION}) unstable; urgency=medium

  * xwdfilter ${PROJECT_VERSION}: the XWD filter, xwdconv, the host library and
    the GdkPixbuf and Qt plug-ins.

 -- ${CPACK_PACKAGE_CONTACT}  Mon, 04 Jan 2027 00:00:00 +0000
")
  add_custom_command(OUTPUT ${XWD_CHANGELOG}.gz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gzip_n.py ${XWD_CHANGELOG} ${XWD_CHANGELOG}.gz
    DEPENDS ${XWD_CHANGELOG} ${CMAKE_CURRENT_LIST_DIR}/gzip_n.py)
  add_custom_target(xwdfilter-changelog ALL DEPENDS ${XWD_CHANGELOG}.gz)
  set_property(GLOBAL APPEND PROPERTY XWD_INSTALL_TARGETS xwdfilter-changelog)
  install(FILES ${XWD_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
endif()
include(CPack)
