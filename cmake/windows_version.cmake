# Gives a Windows program a version resource with the project's version
# (windres, through CMake's RC language).
#   add_version_resource(stampwel "Refreshes the stored dates of the host's file listings")
function(add_version_resource tool tool_description)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${tool}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
  target_sources(${tool} PRIVATE ${rc})
endfunction()
