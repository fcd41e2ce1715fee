# Shared helpers for the per-folder CMake files.

set(AMBREL_WARNINGS -Wall -Wextra)

if(AMBREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(AMBREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# ambrel_folder_library(NAME SHARED|STATIC [LINK libs...])
# Builds every .cpp/.c in the current folder into one library.
function(ambrel_folder_library name kind)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} ${kind} ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
endfunction()

# ambrel_folder_tests(NAME LINK libs...)
# Every *_test.cpp / *Test.cpp in the folder goes into one GoogleTest executable;
# every *_helper.cpp becomes its own executable (child processes, peers) whose
# directory the tests find through AMBREL_TEST_BIN_DIR.
function(ambrel_folder_tests name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helper.cpp)
  set(_tests ${_all})
  if(_helpers)
    list(REMOVE_ITEM _tests ${_helpers})
  endif()
  foreach(_h ${_helpers})
    get_filename_component(_hn ${_h} NAME_WE)
    add_executable(${_hn} ${_h})
    target_compile_options(${_hn} PRIVATE ${AMBREL_WARNINGS})
    target_link_libraries(${_hn} PRIVATE ${ARG_LINK})
    list(APPEND _helper_targets ${_hn})
  endforeach()
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_compile_options(${name} PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    AMBREL_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    AMBREL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    AMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(_helper_targets)
    add_dependencies(${name} ${_helper_targets})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "AMBREL_TEST_DATA_DIR=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

if(AMBREL_BUILD_FUZZ)
  # Coverage instrumentation for the libraries the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
