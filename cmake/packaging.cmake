# `cmake --build build --target package`: a .deb on Linux (the two tools,
# their manual pages and bash completions, the cron wrapper
# /usr/lib/hosttools/stampwel-cron, and in /usr/share/doc/hosttools the
# README, changelog, copyright and example systemd units), a .zip on
# Windows (one folder hosttools-<version>-windows with the two .exe files,
# the README, the licence and the manual pages as text).
set(CPACK_PACKAGE_NAME hosttools)
set(CPACK_PACKAGE_VENDOR "the hosttools authors")
set(HOSTTOOLS_CONTACT "the hosttools authors <${HOSTTOOLS_BUG_ADDRESS}>")
set(CPACK_PACKAGE_CONTACT "${HOSTTOOLS_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "drive letters and listing dates in a DOS host's record files")
# The .deb's extended description, as lintian wants it: lines of at most 80
# characters, a blank line between paragraphs.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Two maintenance tools for the data files of a DOS host system that keeps\n"
  "its setup in files of fixed-size records, for an operator who runs the\n"
  "host on Linux.\n"
  "\n"
  "redrivo changes the drive letters of the directory paths stored in the\n"
  "host's configuration and language files after the host's directories were\n"
  "moved to another drive. It shows each path and takes one key for its new\n"
  "drive letter.\n"
  "\n"
  "stampwel sets the stored date and time of every entry of the host's file\n"
  "listings to the last-write time of the file on disk. Run it by hand, from\n"
  "cron or from the example systemd timer.\n"
  "\n"
  "Both change only the bytes they own, and map the host's DOS drives to\n"
  "directories through DOS_DRIVE_X environment variables.")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
  # Every file in one folder, named with the version, as the zip is.
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The zip's README is its own, written for Windows, with the version in.
  configure_file(cmake/windows/README.txt.in README.windows @ONLY)
  foreach(pair "${PROJECT_BINARY_DIR}/README.windows;README.txt"
               "${PROJECT_SOURCE_DIR}/LICENSE;LICENSE.txt")
    list(GET pair 0 source)
    list(GET pair 1 text)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/${text}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${source}
              -DOUTPUT=${PROJECT_BINARY_DIR}/${text} -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    list(APPEND windows_texts ${PROJECT_BINARY_DIR}/${text})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
  install(FILES ${windows_texts} DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  # The README, the licence and the example systemd units, in share/doc.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The example units and the cron wrapper, filled in as they are installed.
  install(CODE "set(source_dir \"${PROJECT_SOURCE_DIR}\")
    set(binary_dir \"${PROJECT_BINARY_DIR}\")
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(docdir \"${CMAKE_INSTALL_DOCDIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/filled_at_install.cmake\")")

  # Completion of both tools' options and values, where bash-completion
  # looks for a command's.
  install(FILES ${PROJECT_SOURCE_DIR}/contrib/bash-completion/redrivo
                ${PROJECT_SOURCE_DIR}/contrib/bash-completion/stampwel
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

  # The copyright file in Debian's machine-readable form, its licence text
  # taken from LICENSE (after the copyright line), each line indented, blank
  # ones as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^[^\n]*\n\nCopyright[^\n]*\n\n" "" license "${license}")
  string(STRIP "${license}" license)
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license_text " ${license}")
  configure_file(cmake/deb/copyright.in copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The changelog's newest entry must be this version.
  file(STRINGS cmake/deb/changelog.in newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^hosttools \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/deb/changelog.in: the newest entry is not ${PROJECT_VERSION}: ${newest}")
  endif()
  configure_file(cmake/deb/changelog.in changelog @ONLY)
  find_program(GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${GZIP} -9n -c ${PROJECT_BINARY_DIR}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(deb_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # hosttools_1.1.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(CMAKE_CROSSCOMPILING)
    # Built for another processor (cmake/linux-cross.cmake): the package is
    # that processor's (hosttools_1.1.0_arm64.deb), and its Depends are
    # worked out at cpack time against the target's libraries.
    find_program(DPKG_ARCHITECTURE dpkg-architecture)
    if(DPKG_ARCHITECTURE)
      execute_process(
        COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    endif()
    # The target's C library's directory, as its compiler finds it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
                    OUTPUT_VARIABLE target_libc OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${target_libc}" target_libc)
    get_filename_component(target_libraries "${target_libc}" DIRECTORY)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/deb_cross_depends.cmake CONTENT
      "set(deb_binaries \"$<TARGET_FILE:redrivo>;$<TARGET_FILE:stampwel>\")
set(deb_readelf \"${CMAKE_READELF}\")
set(deb_libraries \"${target_libraries}\")
set(deb_architecture \"${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/deb_cross_depends.cmake\")
")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/deb_cross_depends.cmake)
  elseif(DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the C and C++ libraries, as linked
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_STRIP_FILES ON)  # the build keeps its debug information; the package need not

# `cmake --build build --target uninstall` removes what the last
# `cmake --install` of this build wrote. This must stay the last install
# rule: it records the files every rule before it installed.
set(install_record ${PROJECT_BINARY_DIR}/install_record.cmake)
install(CODE "set(install_record \"${install_record}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_record.cmake\")")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -Dinstall_record=${install_record}
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
# The package's install into its staging directory rewrites the build's
# install_manifest.txt; once it is done, the list of the last install of
# this build is put back.
set(CPACK_HOSTTOOLS_INSTALL_RECORD ${install_record})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/manifest_restore.cmake)

include(CPack)
