# GCC 12 reports null dereferences that cannot happen in code instrumented for ThreadSanitizer;
# the tsan preset turns this warning off.
option(THERMAL_NULL_DEREFERENCE_WARNING "Warn about possible null dereferences" ON)

# thermal_warnings(<target>): the warning set of the project's own targets.
function(thermal_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
      -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
  if(THERMAL_NULL_DEREFERENCE_WARNING)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wnull-dereference>)
  endif()
  if(THERMAL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# thermal_gtest(<name> SOURCES ... LIBS ...): one test executable, its cases registered with ctest.
function(thermal_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    THERMAL_SAMPLES_DIR="${THERMAL_SAMPLES_DIR}"
    THERMAL_BUNDLED_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
    THERMAL_SDK_LIB_DIR="${THERMAL_SDK_LIB_DIR}"
    THERMAL_ROOT="${THERMAL_ROOT}"
    THERMAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/testing")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  thermal_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
