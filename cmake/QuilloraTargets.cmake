# Shared helpers for module libraries, test executables and benchmarks.

# Headers nearly every source includes, precompiled once per target: the standard set for the
# modules without Qt, the Qt set for the others, and the test frameworks on top for test executables.
set(QUILLORA_STD_PCH <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <expected> <functional> <memory>
  <mutex> <optional> <span> <string> <string_view> <utility> <vector>)
set(QUILLORA_QT_PCH ${QUILLORA_STD_PCH} <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QObject> <QString> <QStringList> <QVariant>)

# Paths of this checkout differ between clones: only the sources that use one get its definition, so
# the compiler cache serves every other object to a clone in another folder.
function(quillora_path_definitions)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE file)
    file(READ "${file}" text)
    foreach(definition IN LISTS ARG_DEFINITIONS)
      string(REGEX REPLACE "=.*" "" macro "${definition}")
      string(FIND "${text}" "${macro}" at)
      if(at GREATER -1)
        set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS "${definition}")
      endif()
    endforeach()
  endforeach()
endfunction()

function(quillora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUILLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Test sources compile in batches of a few files per translation unit: most of a test file's compile
# time goes to the headers it shares with its neighbours. A file's file-scope names must then differ
# from those of the files batched with it; a file marked SKIP_UNITY_BUILD_INCLUSION compiles alone.
option(QUILLORA_UNITY_BUILD "Compile test sources in batches" ON)
function(quillora_unity target)
  if(QUILLORA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A fixture in an anonymous namespace is private to its file, also when the file is batched.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# quillora_module(<name> [QT] LIBS <libs...> [PCH <headers...>])
# Builds src/<name>/ as the static library quillora_<name> from every .cpp in the folder tree.
function(quillora_module name)
  cmake_parse_arguments(ARG "QT" "" "LIBS;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    # A module with no code yet still offers its include path and dependencies.
    add_library(quillora_${name} INTERFACE)
    target_include_directories(quillora_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(quillora_${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(quillora_${name} STATIC ${sources})
  target_include_directories(quillora_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(quillora_${name} PUBLIC ${ARG_LIBS})
  if(ARG_QT)
    target_compile_definitions(quillora_${name} PUBLIC QT_NO_KEYWORDS)
    set_target_properties(quillora_${name} PROPERTIES AUTOMOC ON)
    target_precompile_headers(quillora_${name} PRIVATE ${QUILLORA_QT_PCH} ${ARG_PCH})
  else()
    target_precompile_headers(quillora_${name} PRIVATE ${QUILLORA_STD_PCH} ${ARG_PCH})
  endif()
  quillora_warnings(quillora_${name})
endfunction()

# quillora_test(<module> LIBS <libs...> [QT_MAIN] [GUI_MAIN] [XVFB_MAIN])
# XVFB_MAIN runs the tests on a private X server: rendered views, the clipboard, windows, keys.
# Builds tests/<module>/ as quillora_<module>_tests from every .cpp there, discovered by CTest.
function(quillora_test module)
  cmake_parse_arguments(ARG "QT_MAIN;GUI_MAIN;XVFB_MAIN" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    return()
  endif()
  set(exe quillora_${module}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock)
  set(frameworks <gmock/gmock.h> <gtest/gtest.h>)
  if(ARG_XVFB_MAIN)
    target_link_libraries(${exe} PRIVATE quillora_test_support quillora_test_main_xvfb)
    target_precompile_headers(${exe} PRIVATE ${QUILLORA_QT_PCH} ${frameworks} <QSignalSpy> <QTest>)
  elseif(ARG_GUI_MAIN)
    target_link_libraries(${exe} PRIVATE quillora_test_support quillora_test_main_gui)
    target_precompile_headers(${exe} PRIVATE ${QUILLORA_QT_PCH} ${frameworks} <QSignalSpy> <QTest>)
  elseif(ARG_QT_MAIN)
    target_link_libraries(${exe} PRIVATE quillora_test_support quillora_test_main)
    target_precompile_headers(${exe} PRIVATE ${QUILLORA_QT_PCH} ${frameworks} <QSignalSpy> <QTest>)
  else()
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
    target_precompile_headers(${exe} PRIVATE ${QUILLORA_STD_PCH} ${frameworks})
  endif()
  set(paths QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUILLORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/data")
    list(APPEND paths QUILLORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  endif()
  quillora_path_definitions(SOURCES ${sources} DEFINITIONS ${paths})
  target_compile_definitions(${exe} PRIVATE QT_NO_KEYWORDS)
  set_target_properties(${exe} PROPERTIES AUTOMOC ON)
  quillora_warnings(${exe})
  quillora_unity(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${module} ${ARG_PROPERTIES})
endfunction()

# quillora_bench(<name> SOURCES <files...> LIBS <libs...> [QT_MAIN])
function(quillora_bench name)
  cmake_parse_arguments(ARG "QT_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(ARG_QT_MAIN)
    target_link_libraries(bench_${name} PRIVATE quillora_bench_qt_main)
  endif()
  target_compile_definitions(bench_${name} PRIVATE QT_NO_KEYWORDS)
  quillora_path_definitions(SOURCES ${ARG_SOURCES} DEFINITIONS QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  quillora_warnings(bench_${name})
endfunction()
