# Shared helpers for module libraries, test executables and benchmarks.

function(quillora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUILLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quillora_module(<name> [QT] LIBS <libs...>)
# Builds src/<name>/ as the static library quillora_<name> from every .cpp in the folder tree.
function(quillora_module name)
  cmake_parse_arguments(ARG "QT" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(quillora_${name} STATIC ${sources})
  target_include_directories(quillora_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(quillora_${name} PUBLIC ${ARG_LIBS})
  if(ARG_QT)
    target_compile_definitions(quillora_${name} PUBLIC QT_NO_KEYWORDS)
    set_target_properties(quillora_${name} PROPERTIES AUTOMOC ON)
  endif()
  quillora_warnings(quillora_${name})
endfunction()

# quillora_test(<module> LIBS <libs...> [QT_MAIN] [GUI_MAIN])
# Builds tests/<module>/ as quillora_<module>_tests from every .cpp there, discovered by CTest.
function(quillora_test module)
  cmake_parse_arguments(ARG "QT_MAIN;GUI_MAIN" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(exe quillora_${module}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock)
  if(ARG_GUI_MAIN)
    target_link_libraries(${exe} PRIVATE quillora_test_support quillora_test_main_gui)
  elseif(ARG_QT_MAIN)
    target_link_libraries(${exe} PRIVATE quillora_test_support quillora_test_main)
  else()
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
  endif()
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/data")
    target_compile_definitions(${exe} PRIVATE QUILLORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  endif()
  target_compile_definitions(${exe} PRIVATE QT_NO_KEYWORDS
    QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUILLORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${exe} PROPERTIES AUTOMOC ON)
  quillora_warnings(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${module} ${ARG_PROPERTIES})
endfunction()

# quillora_bench(<name> SOURCES <files...> LIBS <libs...>)
function(quillora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE QT_NO_KEYWORDS
    QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  quillora_warnings(bench_${name})
endfunction()
