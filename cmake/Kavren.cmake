# Small helpers so that each folder's CMakeLists.txt says only what is
# particular to it. Sources are picked up by glob so that adding a class is
# adding its two files.

# kv_library(<target> [LIBS <lib>...])
#   A static library of every .cpp in the calling folder; the folder's parent
#   of the repository root is on the include path, so headers are included as
#   "platform/fs/DriveTree.h" or "common/DataFile.h".
function(kv_library target)
  cmake_parse_arguments(KV "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${KV_LIBS})
endfunction()

# kv_program(<product name> SOURCES <file>... [LIBS <lib>...])
function(kv_program name)
  cmake_parse_arguments(KV "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KV_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${KV_LIBS})
endfunction()

# kv_tests(<name> [LABELS <label>...] [LIBS <lib>...])
#   One test program of every .cpp in the calling folder, registered with
#   ctest test by test. Tests that need the message broker carry the label
#   "broker" so that they can be run, or left out, on their own.
function(kv_tests name)
  cmake_parse_arguments(KV "" "" "LABELS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${KV_LIBS} kv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests find the built programs and the sources through these. (A list
  # of several variables would not survive gtest_discover_tests.)
  target_compile_definitions(${name} PRIVATE
    KAVREN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KAVREN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${name};${KV_LABELS}" ENVIRONMENT "KAVREN_BUILD_DIR=${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
