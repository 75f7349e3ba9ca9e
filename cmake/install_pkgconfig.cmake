# Run by `cmake --install` (and cpack): writes xwdfilter.pc for the prefix
# being installed to, so its paths are ${prefix}-based with the real
# prefix, and installs it. Its Libs carry an rpath only when the library
# folder is not one the loader searches anyway (/usr/lib/x86_64-linux-gnu).
#
# Set by the install rule: XWD_PC_TEMPLATE (the .pc with everything but
# the prefix filled in), XWD_PC_OUTPUT, XWD_PC_LIBDIR and XWD_PC_INCLUDEDIR
# (relative to the prefix, or absolute), XWD_PC_DESTINATION, and
# XWD_SYSTEM_LIBDIRS.

# ${prefix}/dir for a folder below the prefix, else the folder itself.
function(xwd_pc_path dir out_pc out_full)
  if(IS_ABSOLUTE "${dir}")
    set(${out_pc} "${dir}" PARENT_SCOPE)
    set(${out_full} "${dir}" PARENT_SCOPE)
  else()
    set(${out_pc} "\${prefix}/${dir}" PARENT_SCOPE)
    set(${out_full} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

set(XWD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
xwd_pc_path("${XWD_PC_LIBDIR}" XWD_PC_LIBDIR _xwd_libdir_full)
xwd_pc_path("${XWD_PC_INCLUDEDIR}" XWD_PC_INCLUDEDIR _xwd_unused)
set(XWD_PC_RPATH "-Wl,-rpath,\${libdir} ")
get_filename_component(_xwd_libdir_real "${_xwd_libdir_full}" REALPATH)
foreach(_xwd_dir IN LISTS XWD_SYSTEM_LIBDIRS)
  get_filename_component(_xwd_dir "${_xwd_dir}" REALPATH)
  if(_xwd_dir STREQUAL _xwd_libdir_real)
    set(XWD_PC_RPATH "")
  endif()
endforeach()
configure_file("${XWD_PC_TEMPLATE}" "${XWD_PC_OUTPUT}" @ONLY)
if(IS_ABSOLUTE "${XWD_PC_DESTINATION}")
  file(INSTALL DESTINATION "${XWD_PC_DESTINATION}" TYPE FILE FILES "${XWD_PC_OUTPUT}")
else()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${XWD_PC_DESTINATION}" TYPE FILE FILES "${XWD_PC_OUTPUT}")
endif()
