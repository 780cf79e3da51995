# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) between staging the components and
# building the Debian packages, on the files as they will be packaged:
# - strips what the packages need not carry, as Debian's own packages are
#   stripped: the compiler's .comment and .note sections, and the static
#   library's debug information;
# - writes the library package's symbols file (every exported symbol, at the
#   release that first had it as cmake/libquorvex0.symbols records, a new one
#   at this upstream version) and shlibs file, and its dependencies, from the
#   staged library. A symbol of the record that the library no longer exports
#   stops the build: that is an ABI break, which needs a new soname.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(deb "${CPACK_QUORVEX_DEB_DIR}")

file(GLOB_RECURSE files LIST_DIRECTORIES false "${stage}/*")
foreach(f IN LISTS files)
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  file(READ "${f}" head LIMIT 8 HEX)
  if(head MATCHES "^7f454c46")          # ELF: stripped by CPack already
    set(how)
  elseif(head STREQUAL "213c617263683e0a")  # !<arch>: a static library
    set(how --strip-debug --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_QUORVEX_STRIP}" ${how} --remove-section=.comment --remove-section=.note "${f}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(package "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}")
set(lib "${stage}/runtime${CPACK_QUORVEX_LIBRARY}")
if(NOT EXISTS "${lib}")
  message(FATAL_ERROR "deb_prebuild: no ${CPACK_QUORVEX_LIBRARY} in the runtime package")
endif()
# dpkg-gensymbols and dpkg-shlibdeps look for debian/control where they run.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/deb-tools")
file(MAKE_DIRECTORY "${work}/debian")
file(TOUCH "${work}/debian/control")
# A symbols file already there would be taken as the basis: start afresh
# from the record.
file(REMOVE "${deb}/symbols")
execute_process(COMMAND dpkg-gensymbols -q -c1 -p${package} -v${CPACK_PACKAGE_VERSION} -P${stage}/runtime
                        -I${CPACK_QUORVEX_SYMBOLS} -O${deb}/symbols -e${lib}
  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${deb}/shlibs"
  "libquorvex ${CPACK_QUORVEX_SONAME_MAJOR} ${package} (>= ${CPACK_PACKAGE_VERSION})\n")
execute_process(COMMAND dpkg-shlibdeps -O -e${lib}
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE depends ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*" "\\1" depends "${depends}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${depends}")
file(REMOVE_RECURSE "${work}")
