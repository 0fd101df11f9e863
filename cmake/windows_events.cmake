# Gives a Windows program the message table its Event Log events are shown
# through (cmake/windows/events.mc, made by windmc and linked in through
# CMake's RC language): events 1, 2 and 3 are each their one text.
#   add_event_messages(stampwel)
string(REGEX REPLACE "windres(\\.exe)?$" "windmc" windmc_beside_windres "${CMAKE_RC_COMPILER}")
find_program(WINDMC NAMES ${windmc_beside_windres} windmc REQUIRED)
function(add_event_messages tool)
  set(made ${CMAKE_CURRENT_BINARY_DIR}/${tool}_events)
  set(table ${made}/MSG00409.bin)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${made}
    COMMAND ${WINDMC} -h ${made} -r ${made} ${PROJECT_SOURCE_DIR}/cmake/windows/events.mc
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows/events.mc
    VERBATIM)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${tool}_events.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "LANGUAGE 0x9, 0x1\n1 MESSAGETABLE \"${table}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${table})
  target_sources(${tool} PRIVATE ${rc})
endfunction()
