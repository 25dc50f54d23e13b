# Build helpers shared by every component.
#
# A component is a folder such as src/framework/time or platform/win. Its
# library name is the folder path below src/ (or platform/) with '/' turned
# into '_' (framework_time, platform_win). Sources are found by glob: every
# .cpp except *_test.cpp is library code, every *_test.cpp is test code.
# The CTest label is the subsystem folder (framework, physics, platform ...).

set(ZANVIL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(zanvil_component_name out_name out_label)
  file(RELATIVE_PATH rel ${ZANVIL_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 top)
  if(top STREQUAL "src")
    list(REMOVE_AT parts 0)
    list(GET parts 0 label)
  else()
    set(label ${top})
    if(top STREQUAL "platform")
    else()
      list(REMOVE_AT parts 0)
    endif()
  endif()
  string(REPLACE ";" "_" name "${parts}")
  set(${out_name} ${name} PARENT_SCOPE)
  set(${out_label} ${label} PARENT_SCOPE)
endfunction()

# zanvil_library([NAME n] [DEPS targets...] [TEST_DEPS targets...]
#                [EXTRA_SRCS files...] [LIBS system-libs...])
# Builds the folder's library zanvil::<name> and, when *_test.cpp files
# exist, the test program <name>_test registered with CTest.
function(zanvil_library)
  cmake_parse_arguments(Z "" "NAME" "DEPS;TEST_DEPS;EXTRA_SRCS;LIBS" ${ARGN})
  zanvil_component_name(auto_name label)
  if(NOT Z_NAME)
    set(Z_NAME ${auto_name})
  endif()
  file(GLOB_RECURSE all_srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with its own CMakeLists.txt is a component of its own (such
  # as a test-support library beside the code it serves): not ours to build.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(l IN LISTS own_lists)
    get_filename_component(d ${l} DIRECTORY)
    set(kept)
    foreach(f IN LISTS all_srcs)
      string(FIND "${f}" "${d}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(all_srcs ${kept})
  endforeach()
  set(lib_srcs)
  set(test_srcs)
  foreach(f IN LISTS all_srcs)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_srcs ${f})
    elseif(f MATCHES "_testutil\\.cpp$")
      list(APPEND test_srcs ${f})
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()
  list(APPEND lib_srcs ${Z_EXTRA_SRCS})
  if(lib_srcs)
    add_library(${Z_NAME} STATIC ${lib_srcs})
    target_include_directories(${Z_NAME} PUBLIC ${ZANVIL_ROOT}/src ${ZANVIL_ROOT})
    target_link_libraries(${Z_NAME} PUBLIC ${Z_DEPS} ${Z_LIBS} Threads::Threads)
  else()
    add_library(${Z_NAME} INTERFACE)
    target_include_directories(${Z_NAME} INTERFACE ${ZANVIL_ROOT}/src ${ZANVIL_ROOT})
    target_link_libraries(${Z_NAME} INTERFACE ${Z_DEPS} ${Z_LIBS} Threads::Threads)
  endif()
  add_library(zanvil::${Z_NAME} ALIAS ${Z_NAME})
  if(test_srcs)
    zanvil_test(NAME ${Z_NAME}_test LABEL ${label} SRCS ${test_srcs}
                DEPS ${Z_NAME} ${Z_TEST_DEPS})
  endif()
endfunction()

# zanvil_test(NAME n LABEL l SRCS files... DEPS targets...)
function(zanvil_test)
  cmake_parse_arguments(Z "" "NAME;LABEL" "SRCS;DEPS" ${ARGN})
  add_executable(${Z_NAME} ${Z_SRCS})
  target_link_libraries(${Z_NAME} PRIVATE ${Z_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${Z_NAME} PRIVATE
      ZANVIL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      ZANVIL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${Z_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${Z_LABEL} TIMEOUT 300)
endfunction()

# zanvil_bench(NAME n SRCS files... DEPS targets...)
# Benchmarks live in bench/; declare them from the component that owns the
# code under measurement so that components stay independent.
function(zanvil_bench)
  if(NOT ZANVIL_BENCH)
    return()
  endif()
  cmake_parse_arguments(Z "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  add_executable(${Z_NAME}_bench ${Z_SRCS})
  target_link_libraries(${Z_NAME}_bench PRIVATE ${Z_DEPS} ${Z_LIBS} benchmark::benchmark)
endfunction()

# zanvil_fuzz(NAME n SRCS files... DEPS targets... CORPUS dirs...)
# The entry point defines LLVMFuzzerTestOneInput. With ZANVIL_FUZZ (clang)
# it becomes a libFuzzer target; in every build it also links into a replay
# driver that CTest runs over the seed corpus and kept crash cases.
function(zanvil_fuzz)
  cmake_parse_arguments(Z "" "NAME;LABEL" "SRCS;DEPS;CORPUS" ${ARGN})
  if(NOT Z_LABEL)
    zanvil_component_name(ignored Z_LABEL)
  endif()
  add_executable(${Z_NAME}_replay ${Z_SRCS} ${ZANVIL_ROOT}/fuzz/replay_main.cpp)
  target_link_libraries(${Z_NAME}_replay PRIVATE ${Z_DEPS})
  add_test(NAME fuzz_replay.${Z_NAME}
           COMMAND ${Z_NAME}_replay ${Z_CORPUS})
  set_tests_properties(fuzz_replay.${Z_NAME} PROPERTIES LABELS ${Z_LABEL})
  if(ZANVIL_FUZZ)
    add_executable(${Z_NAME}_fuzz ${Z_SRCS})
    target_compile_options(${Z_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${Z_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${Z_NAME}_fuzz PRIVATE ${Z_DEPS})
  endif()
endfunction()
