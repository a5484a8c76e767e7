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
  endif()
endif()

# clang-tidy over the project's own sources with the committed .clang-tidy;
# any finding fails. On in the dev preset (it needs the compile database).
option(VCAREDIT_CLANG_TIDY "Run clang-tidy as a test" OFF)
find_program(RUN_CLANG_TIDY_EXE NAMES run-clang-tidy run-clang-tidy-14)
if(VCAREDIT_CLANG_TIDY AND VCAREDIT_BUILD_TESTS)
  if(NOT RUN_CLANG_TIDY_EXE)
    message(FATAL_ERROR "VCAREDIT_CLANG_TIDY is on but run-clang-tidy was not found")
  endif()
  include(ProcessorCount)
  ProcessorCount(VCAREDIT_CPUS)
  if(VCAREDIT_CPUS EQUAL 0)
    set(VCAREDIT_CPUS 2)
  endif()
  add_test(NAME clang-tidy
    COMMAND ${RUN_CLANG_TIDY_EXE} -quiet -p ${PROJECT_BINARY_DIR} -j ${VCAREDIT_CPUS}
      "${PROJECT_SOURCE_DIR}/(platform|components|app|cli|tests|bench)/.*\\.cpp$"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(clang-tidy PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)
endif()
