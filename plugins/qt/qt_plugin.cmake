# The plug-in for Qt ${XWD_QT_MAJOR}, included from qt5/ or qt6/ so that each
# Qt's imported targets live in a folder of their own (both Qts name their
# version-less targets Qt::Gui).
set(qt Qt${XWD_QT_MAJOR})
find_package(${qt} QUIET COMPONENTS Gui)
if(NOT ${qt}Gui_FOUND)
  message(STATUS "Qt ${XWD_QT_MAJOR} image plug-in: skipped (${qt} Gui development files not found)")
  return()
endif()
message(STATUS "Qt ${XWD_QT_MAJOR} image plug-in: built (Qt ${${qt}Gui_VERSION})")

set(source ${CMAKE_CURRENT_LIST_DIR})
set(plugin xwd_qt${XWD_QT_MAJOR}_plugin)
# Built where QT_PLUGIN_PATH=build/plugins/qtN finds it.
set(plugin_root ${CMAKE_BINARY_DIR}/plugins/qt${XWD_QT_MAJOR})
add_library(${plugin} MODULE ${source}/xwd_plugin.h ${source}/xwd_plugin.cpp ${source}/xwd_handler.cpp
  ${source}/xwd_qimage.cpp)
set_target_properties(${plugin} PROPERTIES
  AUTOMOC ON
  OUTPUT_NAME qxwd
  LIBRARY_OUTPUT_DIRECTORY ${plugin_root}/imageformats)
target_compile_definitions(${plugin} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
# The filter is linked, not looked up: the plug-in finds it through its
# run path, beside itself in the build tree and in the library folder once
# installed.
target_link_libraries(${plugin} PRIVATE ${qt}::Gui xwdhost xwdfilter xwdplugins_common)

# ---- Install: under this Qt's plugins folder, relative to the prefix ----
# (lib/x86_64-linux-gnu/qt6/plugins/imageformats on Debian), which is where
# Qt looks when the prefix is Qt's own (/usr); another prefix needs
# QT_PLUGIN_PATH=<prefix>/<that folder>.. . XWD_QT<N>_PLUGIN_DIR overrides.
if(XWD_QT_MAJOR EQUAL 6)
  set(qt_plugins_relative ${QT6_INSTALL_PLUGINS})
else()
  get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
  execute_process(COMMAND ${qmake} -query QT_INSTALL_PREFIX OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${qmake} -query QT_INSTALL_PLUGINS OUTPUT_VARIABLE qt_plugins OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(RELATIVE_PATH qt_plugins_relative ${qt_prefix} ${qt_plugins})
endif()
set(XWD_QT${XWD_QT_MAJOR}_PLUGIN_DIR ${qt_plugins_relative}/imageformats CACHE STRING
  "Where the Qt ${XWD_QT_MAJOR} plug-in is installed (relative to the prefix, or absolute)")
set(install_dir ${XWD_QT${XWD_QT_MAJOR}_PLUGIN_DIR})
include(GNUInstallDirs)
if(IS_ABSOLUTE ${install_dir})
  set(full_install_dir ${install_dir})
else()
  set(full_install_dir ${CMAKE_INSTALL_PREFIX}/${install_dir})
endif()
file(RELATIVE_PATH plugin_to_lib ${full_install_dir} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(${plugin} PROPERTIES INSTALL_RPATH "$ORIGIN/${plugin_to_lib}")
# OPTIONAL: a build of some targets only (xwdconv and the filter, say)
# still installs what it built.
install(TARGETS ${plugin} LIBRARY DESTINATION ${install_dir} OPTIONAL)
xwd_install_optional(${plugin})
xwd_install_folders(${install_dir})

# ---- Tests ----
# Without xwdconv (the ThreadSanitizer build has none) only the tests that
# need no reference decoding run.
if(XWD_BUILD_TESTS)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  return()
endif()
set(tests xwd_qt${XWD_QT_MAJOR}_tests)
add_executable(${tests} ${source}/tests/qt_plugin_test.cpp)
target_link_libraries(${tests} PRIVATE ${qt}::Gui GTest::gtest)
target_include_directories(${tests} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(${tests} PRIVATE
  XWD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  XWD_QT_PLUGIN_ROOT="${plugin_root}"
  XWD_XWDCONV="$<$<TARGET_EXISTS:xwdconv>:$<TARGET_FILE:xwdconv>>")
add_dependencies(${tests} ${plugin})
if(TARGET xwdconv)
  add_dependencies(${tests} xwdconv)
endif()
include(GoogleTest)
gtest_discover_tests(${tests} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
  TEST_PREFIX "qt${XWD_QT_MAJOR}.")
# The plug-in's row target against the streaming load's cases, linked with
# its load code and a scripted filter (tests/support).
set(contract xwd_qt${XWD_QT_MAJOR}_contract_tests)
add_executable(${contract} ${source}/tests/stream_contract_test.cpp ${source}/xwd_qimage.cpp)
target_include_directories(${contract} PRIVATE ${source} ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(${contract} PRIVATE ${qt}::Gui xwdhost xwdfilter xwdplugins_common GTest::gtest_main)
target_compile_definitions(${contract} PRIVATE XWD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(${contract} DISCOVERY_TIMEOUT 60 TEST_PREFIX "qt${XWD_QT_MAJOR}.")
