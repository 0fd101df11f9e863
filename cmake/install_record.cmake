# The last rule of every install: writes what it installed to
# ${install_record}, for the uninstall target (cmake/uninstall.cmake) and for
# putting install_manifest.txt back after the package is made
# (cmake/manifest_restore.cmake). The package's own install into its staging
# directory (under _CPack_Packages) is not recorded, so the record stays that
# of the last install into this system.
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(destination MATCHES "/_CPack_Packages/")
  return()
endif()
# Bracket arguments keep every path as it is; = signs are added until the
# closing bracket appears in none.
string(REPLACE ";" "\n" manifest "${CMAKE_INSTALL_MANIFEST_FILES}")
set(equals "=")
while("${manifest}$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" MATCHES "]${equals}]")
  string(APPEND equals "=")
endwhile()
set(open "[${equals}[")
set(close "]${equals}]")
file(WRITE "${install_record}"
  "# What the last `cmake --install` of this build wrote; read by the uninstall target.\n"
  "set(recorded_destdir ${open}$ENV{DESTDIR}${close})\n"
  "set(recorded_prefix ${open}${CMAKE_INSTALL_PREFIX}${close})\n"
  "# The files, as install_manifest.txt lists them (without DESTDIR), one a line.\n"
  "set(recorded_files ${open}${manifest}${close})\n")
