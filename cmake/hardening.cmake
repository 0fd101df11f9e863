# The hardening Debian's package builds use, on the optimised builds of ELF
# systems: checked buffer calls (_FORTIFY_SOURCE, which needs optimisation),
# stack canaries, relocations read-only and bound at start, and
# position-independent executables. Left out of the sanitizer and fuzzer
# builds, whose runtimes do their own checking.
if(WIN32 OR APPLE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()
if(BUILD_FUZZERS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()

set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
# -U first: some compilers define _FORTIFY_SOURCE themselves, at another level.
add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                    "$<${optimised}:-fstack-protector-strong>")
add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
