# The strict warning set of developer mode (GCC and Clang), errors in the
# test builds.
target_compile_options(vcaredit_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference
  -Wimplicit-fallthrough
  $<$<BOOL:${VCAREDIT_WARNINGS_AS_ERRORS}>:-Werror>)
