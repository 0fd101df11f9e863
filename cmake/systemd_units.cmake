# Fills in the example service when it is installed, so its ExecStart= is
# stampwel's path under the prefix of this install (cmake --install --prefix,
# or the package's /usr), not the one configured. Run by install(CODE) with
# unit_template, unit_output and unit_bindir set; CMAKE_INSTALL_PREFIX is the
# install's.
if(IS_ABSOLUTE "${unit_bindir}")
  set(STAMPWEL_PATH "${unit_bindir}/stampwel")
else()
  set(STAMPWEL_PATH "${CMAKE_INSTALL_PREFIX}/${unit_bindir}/stampwel")
endif()
# ProtectHome=yes would hide a program kept in a home directory.
if(STAMPWEL_PATH MATCHES "^/(home|root|run/user)/")
  set(PROTECT_HOME read-only)
else()
  set(PROTECT_HOME yes)
endif()
configure_file("${unit_template}" "${unit_output}" @ONLY)
