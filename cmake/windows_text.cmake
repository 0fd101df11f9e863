# Writes a text file as Windows' Notepad and console tools read it: plain
# ASCII with CR LF line ends. The few Unicode marks the README and manuals use
# become their ASCII forms; any other non-ASCII character fails the build, so
# none reaches the zip unseen.
#   cmake -DINPUT=README.md -DOUTPUT=README.txt -P windows_text.cmake
file(READ "${INPUT}" text)
foreach(pair "—;-" "–;-" "‐;-" "−;-" "…;..." "‘;'" "’;'" "“;\"" "”;\"" "→;->" "←;<-"
             "×;x" "©;(C)")
  list(GET pair 0 mark)
  list(GET pair 1 ascii)
  string(REPLACE "${mark}" "${ascii}" text "${text}")
endforeach()
string(REGEX REPLACE "[ -~\t\r\n]" "" rest "${text}")
if(NOT rest STREQUAL "")
  message(FATAL_ERROR "${INPUT}: no ASCII form for: ${rest}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
