# Build helpers shared by every folder.
include(GoogleTest)

# Adds each listed folder that has a CMakeLists.txt of its own.
function(tessaly_add_folders)
  foreach(folder IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# tessaly_library(<target> [SHARED] [ROOMS <rooms...>] DEPENDS <libs...>)
# A library made of every .cpp in the calling folder and in each of its rooms
# (subfolders that group the library's code by concern); the folder, each room
# and the source root are on the include path of whoever links it, so a header
# is included by its name wherever its room is.
function(tessaly_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPENDS;ROOMS" ${ARGN})
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(room IN LISTS ARG_ROOMS)
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${room})
  endforeach()
  set(sources)
  foreach(folder IN LISTS folders)
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_SHARED)
    add_library(${target} SHARED ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PUBLIC ${folders} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
endfunction()

# tessaly_test(<target> DEPENDS <libs...> [LABELS <labels...>] [TIMEOUT <seconds>])
# One GoogleTest program from every .cpp in the calling folder; each test case
# becomes a CTest test. Every test program starts with TESSALY_BIN_DIR (the
# build's bin folder, for process tests), TESSALY_SOURCE_DIR and the offscreen
# Qt platform in its environment.
function(tessaly_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPENDS;LABELS" ${ARGN})
  # A time-out of the program's own replaces the run's (scripts/test's) for each of its tests; the
  # tests are told it, as scripts/test tells them the run's, to show their stacks before it
  # (tests/support/HangWatch.h).
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT TESSALY_TEST_TIMEOUT=${ARG_TIMEOUT})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # TestEnvironment.cpp is compiled into each program (not taken from the
  # support library) so that its start-up code always runs.
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  target_compile_definitions(${target} PRIVATE
    TESSALY_BUILD_BIN_DIR="${TESSALY_BIN_DIR}" TESSALY_BUILD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} tessaly_testsupport GTest::gtest GTest::gmock)
  # A folder with a main.cpp of its own (for instance one that creates the Qt
  # application object) does without gtest's.
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    # The discovery script would split a list of labels: the tests are found
    # in the sources instead (plain TEST and TEST_F cases only).
    gtest_add_tests(TARGET ${target} SOURCES ${sources} TEST_LIST found_tests)
    set_tests_properties(${found_tests} PROPERTIES LABELS "${ARG_LABELS}" ${timeout})
  elseif(ARG_LABELS)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABELS} ${timeout})
  elseif(ARG_TIMEOUT)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${timeout})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
