# Debian's hardening for what users install: fortified string and memory
# functions, stack protector and clash protection, control-flow protection,
# position-independent executables, read-only relocations bound at start-up,
# and only the libraries that are used. On for the release and package
# builds; fortification needs an optimised build.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
  -fstack-clash-protection -fcf-protection)
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:--as-needed)

# The compilers' version notes (the .comment section) serve no one at run
# time; packaged programs go without them, as Debian's own tools strip them.
find_program(VCAREDIT_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
function(vcaredit_drop_comment target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VCAREDIT_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
