# The files that name where this install put stampwel, filled in as they are
# installed (cmake --install --prefix, or the package's /usr), not with the
# prefix configured: the example systemd units, with an example host conf,
# in the doc directory's examples, and the cron wrapper stampwel-cron in
# lib/hosttools. Run by install(CODE) with source_dir, binary_dir, bindir
# and docdir set; CMAKE_INSTALL_PREFIX is the install's.
function(under_prefix directory result)
  if(IS_ABSOLUTE "${directory}")
    set(${result} "${directory}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${directory}" PARENT_SCOPE)
  endif()
endfunction()

under_prefix("${bindir}" full_bindir)
under_prefix("${docdir}" full_docdir)
set(STAMPWEL_PATH "${full_bindir}/stampwel")
set(CRON_WRAPPER_PATH "${CMAKE_INSTALL_PREFIX}/lib/hosttools/stampwel-cron")

# Installed in a home directory, stampwel is the user's own: a system
# service, run as the host's user, could not reach it (root's home is open
# to root alone), so the examples are units of the user's own manager
# (systemctl --user). Elsewhere they are the system's.
if(STAMPWEL_PATH MATCHES "^/(home|root|run/user)/")
  set(units_source "${source_dir}/contrib/systemd/user")
  set(filled "${binary_dir}/installed/user")
else()
  set(units_source "${source_dir}/contrib/systemd")
  set(filled "${binary_dir}/installed/system")
endif()
set(units)
foreach(name stampwel@.service stampwel-watch@.service)
  configure_file("${units_source}/${name}.in" "${filled}/${name}" @ONLY)
  list(APPEND units "${filled}/${name}")
endforeach()
file(INSTALL DESTINATION "${full_docdir}/examples" TYPE FILE FILES ${units}
     "${source_dir}/contrib/systemd/stampwel@.timer" "${source_dir}/contrib/systemd/example.conf")

configure_file("${source_dir}/contrib/cron/stampwel-cron.in" "${binary_dir}/installed/stampwel-cron" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/hosttools" TYPE PROGRAM
     FILES "${binary_dir}/installed/stampwel-cron")
