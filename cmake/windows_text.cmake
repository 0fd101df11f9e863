# Writes a text file as Windows' Notepad and console tools read it: plain
# ASCII with CR LF line ends. The few Unicode marks the README and manuals use
# become their ASCII forms and the few national letters their code points;
# any other non-ASCII character fails the build, so none reaches the zip unseen.
#   cmake -DINPUT=README.md -DOUTPUT=README.txt -P windows_text.cmake
file(READ "${INPUT}" text)
foreach(pair "—;-" "–;-" "‐;-" "−;-" "…;..." "‘;'" "’;'" "“;\"" "”;\"" "→;->" "←;<-"
             "×;x" "©;(C)"
             # National letters in the examples of name matching keep their
             # identity as code points.
             "É;<U+00C9>" "é;<U+00E9>" "È;<U+00C8>" "è;<U+00E8>" "Ï;<U+00CF>" "ï;<U+00EF>"
             "Ñ;<U+00D1>" "ñ;<U+00F1>" "Ü;<U+00DC>" "ü;<U+00FC>" "ß;<U+00DF>")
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
