# format-check / format-fix over the project's own C++ sources.
find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)

file(GLOB_RECURSE VCAREDIT_FORMAT_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/platform/*.cpp
  ${PROJECT_SOURCE_DIR}/components/*.h ${PROJECT_SOURCE_DIR}/components/*.cpp
  ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/app/*.cpp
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
