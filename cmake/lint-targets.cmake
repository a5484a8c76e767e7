# format-check / format-fix over the project's own C++ sources.
find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)

file(GLOB_RECURSE VCAREDIT_FORMAT_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/platform/*.cpp
  ${PROJECT_SOURCE_DIR}/components/*.h ${PROJECT_SOURCE_DIR}/components/*.cpp
  ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/app/*.cpp
  ${PROJECT_SOURCE_DIR}/cli/*.h ${PROJECT_SOURCE_DIR}/cli/*.cpp
  ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp
  ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp)

if(CLANG_FORMAT_EXE)
  add_custom_target(format-check
    COMMAND ${CLANG_FORMAT_EXE} --dry-run --Werror ${VCAREDIT_FORMAT_SOURCES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Checking the C++ sources against .clang-format")
  add_custom_target(format-fix
    COMMAND ${CLANG_FORMAT_EXE} -i ${VCAREDIT_FORMAT_SOURCES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Formatting the C++ sources")
  if(VCAREDIT_BUILD_TESTS)
    add_test(NAME format-check
      COMMAND ${CLANG_FORMAT_EXE} --dry-run --Werror ${VCAREDIT_FORMAT_SOURCES}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(format-check PROPERTIES LABELS lint)
  endif()
endif()

# clang-tidy over the project's own sources with the committed .clang-tidy;
# any finding fails. On in the dev preset (it needs the compile database).
# One test per source file, so that ctest spreads them over the machine beside
# the other tests, and a run names the file that failed.
option(VCAREDIT_CLANG_TIDY "Run clang-tidy as tests" OFF)
find_program(CLANG_TIDY_EXE NAMES clang-tidy clang-tidy-14)
if(VCAREDIT_CLANG_TIDY AND VCAREDIT_BUILD_TESTS)
  if(NOT CLANG_TIDY_EXE)
    message(FATAL_ERROR "VCAREDIT_CLANG_TIDY is on but clang-tidy was not found")
  endif()
  file(GLOB_RECURSE VCAREDIT_TIDY_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/components/*.cpp
    ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/cli/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  # The test and benchmark programs get every check too, with the static
  # analyzer in its shallow mode (it does not follow calls into other
  # functions): their tables of cases and GoogleTest's macros keep the deep
  # mode exploring paths for minutes per file, most of the lint's time, where
  # the program's own sources keep the deep analysis.
  set(VCAREDIT_TIDY_SHALLOW --extra-arg=-Xclang --extra-arg=-analyzer-config
    --extra-arg=-Xclang --extra-arg=mode=shallow)
  foreach(source IN LISTS VCAREDIT_TIDY_SOURCES)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    set(depth)
    if(name MATCHES "^(tests|bench)/")
      set(depth ${VCAREDIT_TIDY_SHALLOW})
    endif()
    add_test(NAME clang-tidy:${name}
      COMMAND ${CLANG_TIDY_EXE} --quiet -p ${PROJECT_BINARY_DIR} ${depth} ${source}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(clang-tidy:${name} PROPERTIES TIMEOUT 1200 LABELS lint)
  endforeach()
endif()
