# Shared helpers for the per-folder CMake files.

set(AMBREL_WARNINGS -Wall -Wextra)

if(AMBREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every program of this tree carries the runtime defaults of sanitizer_defaults.c.
  add_library(ambrel_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.c)
  link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:ambrel_sanitizer_defaults>)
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

# ambrel_system_test(NAME name COMMAND cmd args... [XVFB] [NETNS] [HOSTS n]
#                    [DELAY host=ms[+jitter] ...] [LABELS labels...] [TIMEOUT s] [PROCESSORS n])
# Runs the command through the Python harness (tests/harness): XVFB gives it its own Xvfb
# (one per host with HOSTS), NETNS a private loopback (the command runs inside), HOSTS n a
# set of n host namespaces on a bridge (the command, usually a Python body, starts programs
# on them); DELAY puts a delaying link in front of a host. The harness ends everything it
# started and removes its namespaces even when the command fails or runs past TIMEOUT
# (default 30 s; CTest's own time-out is 15 s longer as a backstop). Without Xvfb or root the
# test is skipped, unless CI is set. Labels gui and netns are added as asked; PROCESSORS
# defaults to the number of hosts.
find_package(Python3 COMPONENTS Interpreter QUIET)
function(ambrel_system_test)
  cmake_parse_arguments(ARG "XVFB;NETNS" "NAME;HOSTS;TIMEOUT;PROCESSORS" "COMMAND;DELAY;LABELS"
    ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "ambrel_system_test: NAME and COMMAND are required")
  endif()
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "ambrel_system_test: no Python 3: ${ARG_NAME} not registered")
    return()
  endif()
  if(AMBREL_TSAN)
    # The ThreadSanitizer tree builds only the threaded core's unit tests; the programs these
    # tests drive are not built there.
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 30)
  endif()
  set(_opts --name ${ARG_NAME} --timeout ${ARG_TIMEOUT}
    --log-dir ${CMAKE_CURRENT_BINARY_DIR}/harness-logs/${ARG_NAME})
  set(_labels ${ARG_LABELS})
  set(_procs 1)
  if(ARG_XVFB)
    list(APPEND _opts --xvfb)
    list(APPEND _labels gui)
  endif()
  if(ARG_NETNS)
    list(APPEND _opts --netns)
    list(APPEND _labels netns)
  endif()
  if(ARG_HOSTS)
    list(APPEND _opts --hosts ${ARG_HOSTS})
    list(APPEND _labels netns)
    set(_procs ${ARG_HOSTS})
  endif()
  foreach(_d ${ARG_DELAY})
    list(APPEND _opts --delay ${_d})
  endforeach()
  if(ARG_PROCESSORS)
    set(_procs ${ARG_PROCESSORS})
  endif()
  list(REMOVE_DUPLICATES _labels)
  math(EXPR _backstop "${ARG_TIMEOUT} + 15")
  add_test(NAME ${ARG_NAME} COMMAND ${Python3_EXECUTABLE} -m harness ${_opts} -- ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${_backstop} PROCESSORS ${_procs} SKIP_RETURN_CODE 77
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests;AMBREL_TEST_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};AMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};AMBREL_TEST_DATA_DIR=${PROJECT_SOURCE_DIR}/tests/data")
  if(_labels)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${_labels}")
  endif()
endfunction()

if(AMBREL_BUILD_FUZZ)
  # Coverage instrumentation for the libraries the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
