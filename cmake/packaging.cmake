# `cmake --build build --target package`: a .deb on Linux (the two tools and
# their manual pages), a .zip on Windows (the two .exe files, the README and
# the manual pages as text, side by side).
set(CPACK_PACKAGE_NAME hosttools)
set(CPACK_PACKAGE_VENDOR "The redrivo and stampwel authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "redrivo and stampwel: drive letters and listing dates in a host's record files")
set(CPACK_PACKAGE_CONTACT "The redrivo and stampwel authors <maintainers@localhost>"
    CACHE STRING "The package's maintainer, as the .deb names it")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # unpacks as the files themselves
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_BINDIR})
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # hosttools_1.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the C and C++ libraries, as linked
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_STRIP_FILES ON)  # the build keeps its debug information; the package need not

include(CPack)
