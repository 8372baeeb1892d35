# One library target per folder under src/: every .cpp in the folder belongs to it, and so does every
# .cpp in the private subfolders named by PRIVATE_DIRS (the POSIX implementation, a component's
# internals), which nothing outside the folder includes.
function(ostrana_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_PRIVATE_DIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()  # a folder with headers only so far
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One test executable per *_test.cpp file in the calling folder, each registered with CTest.
# THREADED: the suites that also run under ThreadSanitizer; they carry the CTest label "threaded",
# and ostrana_write_threaded_tests lists them for scripts/tsan.sh.
function(ostrana_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;NEEDS;THREADED" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source})
    set_target_properties(${test_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${test_name} PRIVATE ${ARG_DEPS} ostrana_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${test_name} PRIVATE
      OSTRANA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTRANA_BIN_DIR="${OSTRANA_BIN_DIR}")
    if(ARG_NEEDS)
      add_dependencies(${test_name} ${ARG_NEEDS})
    endif()
    set(labels "")
    if(test_name IN_LIST ARG_THREADED)
      set(labels threaded)
      set_property(GLOBAL APPEND PROPERTY OSTRANA_THREADED_TESTS ${test_name})
    endif()
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS "${labels}")
  endforeach()
endfunction()

# Writes the threaded suites, one name a line, to threaded_tests.txt in the build tree.
function(ostrana_write_threaded_tests)
  get_property(names GLOBAL PROPERTY OSTRANA_THREADED_TESTS)
  list(SORT names)
  list(JOIN names "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/threaded_tests.txt "${text}\n")
endfunction()

# One Qt Test executable per *_test.cpp file in the calling folder, each registered with CTest and
# run on the offscreen platform, so that no display is needed.
function(ostrana_qt_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;NEEDS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source})
    set_target_properties(${test_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
    target_link_libraries(${test_name} PRIVATE ${ARG_DEPS} ostrana_test_support ostrana_qt_test_support Qt6::Test)
    target_compile_definitions(${test_name} PRIVATE
      OSTRANA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTRANA_BIN_DIR="${OSTRANA_BIN_DIR}")
    if(ARG_NEEDS)
      add_dependencies(${test_name} ${ARG_NEEDS})
    endif()
    add_test(NAME ${test_name} COMMAND ${test_name})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 600 LABELS gui
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1")
  endforeach()
endfunction()
