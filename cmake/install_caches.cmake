# After an install or an uninstall (no DESTDIR): GdkPixbuf's loader cache
# and the MIME database. For the prefix GdkPixbuf and shared-mime-info use
# (/usr on Debian) both are rebuilt here, with the tools they name
# (pkg-config's gdk_pixbuf_query_loaders, update-mime-database), as a
# distribution package's triggers do; for another prefix the commands that
# make the loader and the MIME type visible are printed instead, since
# nothing outside the prefix is written.
#
#   xwd_refresh_caches(PREFIX install|uninstall)
#
# The settings come from xwd_install_config.cmake (written at configure).

function(xwd_is_same_folder a b out)
  get_filename_component(a "${a}" REALPATH)
  get_filename_component(b "${b}" REALPATH)
  if(a STREQUAL b)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# TEXT as one shell word, so that a printed command runs as it is pasted
# whatever the prefix holds (spaces, quotes): single-quoted unless it is
# made of characters no shell treats specially.
function(xwd_shell_word text out)
  if(text MATCHES "^[A-Za-z0-9_./:@%+=,-]+$")
    set(${out} "${text}" PARENT_SCOPE)
  else()
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
  endif()
endfunction()

# The command line of ARGN, each argument one shell word.
function(xwd_shell_line out)
  set(words)
  foreach(arg IN LISTS ARGN)
    xwd_shell_word("${arg}" word)
    list(APPEND words "${word}")
  endforeach()
  string(REPLACE ";" " " line "${words}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# Runs COMMAND... and says so, or warns with its error.
function(xwd_run_cache_tool what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
  xwd_shell_line(line ${ARGN})
  if(status EQUAL 0)
    message(STATUS "Updated ${what}: ${line}")
  else()
    message(WARNING "Could not update ${what} (${status}): ${error}Run: ${line}")
  endif()
endfunction()

function(xwd_full_path dir prefix out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

function(xwd_refresh_gdk_pixbuf prefix action)
  if(NOT XWD_GDK_PIXBUF_MODULEDIR)
    return()  # no loader in this build
  endif()
  xwd_full_path("${XWD_GDK_PIXBUF_MODULEDIR}" "${prefix}" moduledir)
  set(tool "${XWD_GDK_PIXBUF_QUERY_LOADERS}")
  xwd_is_same_folder("${moduledir}" "${XWD_GDK_PIXBUF_SYSTEM_MODULEDIR}" system)
  if(system)
    if(EXISTS "${tool}" AND XWD_GDK_PIXBUF_CACHE_FILE)
      # As Debian's trigger does it: every module of the folder, sorted,
      # into the cache file GdkPixbuf names.
      file(GLOB modules "${XWD_GDK_PIXBUF_SYSTEM_MODULEDIR}/*.so")
      list(SORT modules)
      execute_process(COMMAND "${tool}" ${modules} OUTPUT_FILE "${XWD_GDK_PIXBUF_CACHE_FILE}.new"
        RESULT_VARIABLE status ERROR_VARIABLE error)
      if(status EQUAL 0)
        file(RENAME "${XWD_GDK_PIXBUF_CACHE_FILE}.new" "${XWD_GDK_PIXBUF_CACHE_FILE}")
        message(STATUS "Updated GdkPixbuf's loader cache: ${tool} ${XWD_GDK_PIXBUF_SYSTEM_MODULEDIR}/*.so > ${XWD_GDK_PIXBUF_CACHE_FILE}")
      else()
        file(REMOVE "${XWD_GDK_PIXBUF_CACHE_FILE}.new")
        message(WARNING "Could not update GdkPixbuf's loader cache (${status}): ${error}Run: ${tool} --update-cache")
      endif()
    elseif(EXISTS "${tool}")
      xwd_run_cache_tool("GdkPixbuf's loader cache" "${tool}" --update-cache)
    else()
      message(WARNING "GdkPixbuf's gdk-pixbuf-query-loaders is not at ${tool}: its loader cache is not updated")
    endif()
    return()
  endif()
  # Another prefix: GdkPixbuf reads one cache file, which the system's
  # packages rewrite; a cache of its own beside the module folder, named by
  # GDK_PIXBUF_MODULE_FILE, lists the system's loaders and this one.
  get_filename_component(cache "${moduledir}/../loaders.cache" ABSOLUTE)
  if(action STREQUAL "install")
    xwd_shell_word("${XWD_GDK_PIXBUF_SYSTEM_MODULEDIR}" system_dir)
    xwd_shell_line(query "${tool}")
    xwd_shell_line(module "${moduledir}/libpixbufloader-xwd.so")
    xwd_shell_line(cache_word "${cache}")
    message(STATUS "GdkPixbuf loads modules from ${XWD_GDK_PIXBUF_SYSTEM_MODULEDIR} only. "
      "To use the one in ${moduledir}, make a loader cache for it and name it in the environment:\n"
      "  ${query} ${system_dir}/*.so ${module} > ${cache_word}\n"
      "  export GDK_PIXBUF_MODULE_FILE=${cache_word}")
  elseif(EXISTS "${cache}")
    file(READ "${cache}" listed)
    string(FIND "${listed}" "${moduledir}/libpixbufloader-xwd.so" at)
    if(at GREATER_EQUAL 0)
      file(REMOVE "${cache}")
      message(STATUS "Removed the loader cache made for the module: ${cache}")
    endif()
  endif()
endfunction()

function(xwd_refresh_mime prefix action)
  if(NOT XWD_INSTALLS_MIME_PACKAGE)
    return()
  endif()
  xwd_full_path("${XWD_INSTALL_DATADIR}" "${prefix}" datadir)
  set(tool "${XWD_UPDATE_MIME_DATABASE}")
  if(NOT tool)
    set(tool update-mime-database)
  endif()
  xwd_is_same_folder("${datadir}" "${XWD_MIME_DATADIR}" system)
  if(system)
    xwd_run_cache_tool("the MIME database" "${tool}" "${datadir}/mime")
  elseif(action STREQUAL "install")
    xwd_shell_word("${datadir}" datadir_word)
    set(data_dirs "  export XDG_DATA_DIRS=${datadir_word}:\"\${XDG_DATA_DIRS:-/usr/local/share:/usr/share}\"\n")
    # $XDG_DATA_HOME and the default $XDG_DATA_DIRS are read anyway.
    foreach(default_dir IN ITEMS "$ENV{HOME}/.local/share" /usr/local/share)
      xwd_is_same_folder("${datadir}" "${default_dir}" read_anyway)
      if(read_anyway)
        set(data_dirs "")
      endif()
    endforeach()
    xwd_shell_line(update "${tool}" "${datadir}/mime")
    message(STATUS "To let programs know XWD files by their first bytes, add the MIME package to a database there:\n"
      "  ${update}\n${data_dirs}")
  elseif(EXISTS "${datadir}/mime/mime.cache")
    # A database made with the printed command: refreshed while other
    # packages are there, else it described ours alone and goes with it
    # (the files update-mime-database writes, and its emptied type folders).
    file(GLOB packages "${datadir}/mime/packages/*")
    if(packages)
      xwd_run_cache_tool("the MIME database" "${tool}" "${datadir}/mime")
      return()
    endif()
    set(made aliases generic-icons globs globs2 icons magic mime.cache subclasses treemagic types version XMLnamespaces)
    foreach(name IN LISTS made)
      file(REMOVE "${datadir}/mime/${name}")
    endforeach()
    file(GLOB type_files "${datadir}/mime/*/*.xml")
    file(REMOVE ${type_files})
    file(GLOB folders LIST_DIRECTORIES true "${datadir}/mime/*")
    foreach(folder IN LISTS folders)
      file(GLOB inside "${folder}/*")
      if(IS_DIRECTORY "${folder}" AND NOT inside AND NOT folder MATCHES "/packages$")
        file(REMOVE_RECURSE "${folder}")
      endif()
    endforeach()
    message(STATUS "Removed the MIME database that held only this package: ${datadir}/mime")
  endif()
endfunction()

function(xwd_refresh_caches prefix action)
  xwd_refresh_gdk_pixbuf("${prefix}" "${action}")
  xwd_refresh_mime("${prefix}" "${action}")
endfunction()
