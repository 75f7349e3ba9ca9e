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
# shlibs: what a package that links our libraries depends on. (cpack adds
# the postinst and postrm that run ldconfig for libraries in /usr/lib.)
set(XWD_DEB_CONTROL ${CMAKE_BINARY_DIR}/deb-control)
set(XWD_DEB_SHLIBS "")
foreach(lib IN ITEMS xwdkernel xwdfilter xwdhost)
  string(APPEND XWD_DEB_SHLIBS "lib${lib} ${PROJECT_VERSION_MAJOR} xwdfilter (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${XWD_DEB_CONTROL}/shlibs "${XWD_DEB_SHLIBS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${XWD_DEB_CONTROL}/shlibs)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")
include(CPack)
