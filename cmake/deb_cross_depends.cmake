# Read by cpack for the .deb of a cross build (cmake/packaging.cmake writes
# the file that sets the inputs below and includes this one): the package's
# Depends, from the libraries the programs need and the symbol versions they
# take from each, found against the target's libraries as Debian's cross
# packages (<package>-<arch>-cross) install them. dpkg-shlibdeps, told of
# those, names the cross packages or the target's with an architecture
# qualifier, and gives libstdc++6 no version.
#
# A library's package is its cross package's name without the suffix. Its
# least version is the highest of those at which the symbol versions the
# programs take from it appeared, as the symbols files give them: the cross
# package's own, else the build machine's package of the same name (a
# symbol version comes with the same release on every architecture); else,
# for one neither knows (ARM's own CXXABI_ARM_1.3.3), the version of the
# library built against.
#
# Inputs: deb_binaries, deb_readelf (the target's readelf), deb_libraries
# (the target's library directory), deb_architecture (arm64, armhf).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR "a .deb of a cross build needs dpkg-architecture (dpkg-dev) at configure time")
endif()

# The least version of `package` (the target's name) that has `node`, from
# the symbols files of `owner` (the cross package) and of `package` itself,
# whose lines " GLIBC_2.34@GLIBC_2.34 2.34" tell when each symbol version came.
function(node_version owner package node result)
  set(${result} "" PARENT_SCOPE)
  foreach(name ${owner} ${package})
    execute_process(COMMAND dpkg-query --control-path ${name} symbols
                    OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" files "${files}")
    foreach(file IN LISTS files)
      file(STRINGS ${file} lines REGEX "^ [A-Z][A-Z0-9_]*_[0-9.]+@")
      foreach(line IN LISTS lines)
        string(FIND "${line}" " ${node}@${node} " at)
        if(at EQUAL 0)
          string(REGEX REPLACE "^ [^ ]+ ([^ ]+).*" "\\1" version "${line}")
          set(${result} ${version} PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# The upstream version of the cross package, the library built against
# ("12.2.0" of "12.2.0-14cross1").
function(built_against_version owner result)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${owner}
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  set(${result} ${version} PARENT_SCOPE)
endfunction()

# Every library the programs need, and the symbol versions taken from it
# (readelf's version needs: "File: libc.so.6" then "Name: GLIBC_2.34" lines).
set(sonames "")
foreach(binary IN LISTS deb_binaries)
  execute_process(COMMAND ${deb_readelf} -d -V -W ${binary}
                  OUTPUT_VARIABLE elf RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${deb_readelf} cannot read ${binary}")
  endif()
  string(REGEX MATCHALL "Shared library: .[^]\n]+" needed "${elf}")
  foreach(line IN LISTS needed)
    string(REGEX REPLACE "Shared library: ." "" soname "${line}")
    list(APPEND sonames ${soname})
  endforeach()
  string(FIND "${elf}" "Version needs section" at)
  if(at LESS 0)
    continue()
  endif()
  string(SUBSTRING "${elf}" ${at} -1 needs)
  string(REGEX MATCHALL "(File|Name): [^ \n]+" words "${needs}")
  foreach(word IN LISTS words)
    string(REGEX REPLACE "^[A-Za-z]+: " "" value "${word}")
    if(word MATCHES "^File")
      set(soname ${value})
    else()
      list(APPEND nodes_of_${soname} ${value})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES sonames)

set(packages "")
foreach(soname IN LISTS sonames)
  execute_process(COMMAND dpkg-query -S ${deb_libraries}/${soname}
                  OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "no package of the build machine holds ${deb_libraries}/${soname}")
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  string(REGEX REPLACE "-${deb_architecture}-cross$" "" package "${owner}")
  list(APPEND packages ${package})
  foreach(node IN LISTS nodes_of_${soname})
    node_version(${owner} ${package} ${node} version)
    if(version STREQUAL "")
      built_against_version(${owner} version)
    endif()
    if(version STREQUAL "")
      message(FATAL_ERROR "nothing tells which ${package} has ${node} of ${soname}")
    endif()
    if(NOT least_${package} OR version VERSION_GREATER least_${package})
      set(least_${package} ${version})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

set(depends "")
foreach(package IN LISTS packages)
  if(least_${package})
    list(APPEND depends "${package} (>= ${least_${package}})")
  else()
    list(APPEND depends "${package}")
  endif()
endforeach()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
message(STATUS "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} package Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
