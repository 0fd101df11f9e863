# Run by cpack once it has installed the package's files into its staging
# directory: that install rewrote the build's install_manifest.txt with the
# package's paths (/usr/bin/...), which are not this system's files. The
# list of the last install into this system is put back, or, when this
# build has none, the package's list is removed.
get_filename_component(build "${CPACK_HOSTTOOLS_INSTALL_RECORD}" DIRECTORY)
if(EXISTS "${CPACK_HOSTTOOLS_INSTALL_RECORD}")
  include("${CPACK_HOSTTOOLS_INSTALL_RECORD}")
  file(WRITE "${build}/install_manifest.txt" "${recorded_files}")
else()
  file(REMOVE "${build}/install_manifest.txt")
endif()
