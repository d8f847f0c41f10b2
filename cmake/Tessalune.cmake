# Shared build conventions for every component.
#
#   tessalune_component(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#     A library from src/*.cpp (static) with public include/, aliased tessalune::<name>.
#     Tests: the tests/unit_*_test.cpp files are built together into one program,
#     <name>_unit_tests (compiled in batches of several files, each case registered with CTest on
#     its own, labelled "unit"); a file named in OWN_PROGRAM (one that replaces a global such as
#     operator new) gets a program of its own. Every tests/gpu_*_test.cpp and tests/gui_*_test.cpp
#     is a program and one CTest entry, labelled "gpu" or "gui".
#     Benchmarks: every bench/*_bench.cpp becomes one Google Benchmark executable.
#
#   tessalune_validate_tests(<test target> <gtest filter>)
#     Registers the given cases of a gpu test executable again, under the Khronos validation
#     layer with synchronisation validation, labelled "gpu-validate".

add_library(tessalune_warnings INTERFACE)
target_compile_options(tessalune_warnings INTERFACE -Wall -Wextra -Wconversion -Wno-sign-conversion)
if(TESSALUNE_SANITIZE)
  target_compile_options(tessalune_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(tessalune_warnings INTERFACE -fsanitize=address,undefined)
endif()

find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

# Targets compiled several files at a time. GCC warns of -Wsubobject-linkage when a type from an
# anonymous namespace is used in a file included by another, which every file of a batch is.
# TESSALUNE_BATCHED=OFF compiles one file at a time, which a compiler cache shares between checkouts.
option(TESSALUNE_BATCHED "compile several files at a time" ON)
function(tessalune_batched target)
  if(NOT TESSALUNE_BATCHED)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Test code is built for debugging, not speed: -Og compiles a third faster than -O2 and keeps
# what a debugger needs. The libraries under test keep the build type's flags.
set(TESSALUNE_TEST_OPT -Og)

set(TESSALUNE_LVP_ICD /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
set(TESSALUNE_GPU_ENV
  VK_ICD_FILENAMES=${TESSALUNE_LVP_ICD}
  VK_DRIVER_FILES=${TESSALUNE_LVP_ICD}
  LP_NUM_THREADS=2)

# A GoogleTest program of test code, linked with the component's test support.
function(tessalune_test_program target support)
  add_executable(${target} ${ARGN})
  target_compile_options(${target} PRIVATE ${TESSALUNE_TEST_OPT})
  target_link_libraries(${target} PRIVATE ${support} tessalune_warnings GTest::gtest_main)
endfunction()

# Each case of a unit test program is a CTest entry of its own, named after the component.
function(tessalune_unit_cases target component)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${component}."
    PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

function(tessalune_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;OWN_PROGRAM" ${ARGN})
  # Sources may sit in one folder per module (src/store/, src/server/...).
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  # src/main/ holds a program's entry point, built as an executable of its own.
  list(FILTER srcs EXCLUDE REGEX "/src/main/")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    tessalune_batched(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                          PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tessalune_warnings ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tessalune::${name} ALIAS ${name})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  # Test support code is compiled once per component and linked into each of its tests.
  file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(tests)
    set(support ${name}_test_support)
    if(test_support)
      add_library(${support} STATIC ${test_support})
      tessalune_batched(${support})
      target_compile_options(${support} PRIVATE ${TESSALUNE_TEST_OPT})
      set(support_scope PUBLIC)
    else()
      add_library(${support} INTERFACE)
      set(support_scope INTERFACE)
    endif()
    target_include_directories(${support} ${support_scope} ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                            ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${support} ${support_scope} ${name} ${ARG_TEST_DEPS}
                                                      GTest::gtest GTest::gmock)
    if(test_support)
      target_link_libraries(${support} PRIVATE tessalune_warnings)
    endif()
  endif()
  set(unit_sources)
  foreach(test_src ${tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    if(test_name MATCHES "^unit_" AND NOT test_name IN_LIST ARG_OWN_PROGRAM)
      list(APPEND unit_sources ${test_src})
      continue()
    endif()
    set(target ${name}_${test_name})
    tessalune_test_program(${target} ${support} ${test_src})
    if(test_name MATCHES "^gui_")
      # A GUI test program runs whole under a display of its own; a failed run is run once more,
      # and the failed attempt's output stays in the build tree. The display does not reset when
      # its last client leaves: a test's second program start would otherwise race the reset.
      add_test(NAME ${name}.${test_name}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/gui-test-retry
                ${CMAKE_BINARY_DIR}/gui-test-output/${name}.${test_name}.first-attempt.log
                xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" $<TARGET_FILE:${target}>)
      set_tests_properties(${name}.${test_name} PROPERTIES LABELS gui PROCESSORS 2 TIMEOUT 300)
    elseif(test_name MATCHES "^gpu_")
      # One CTest entry per GPU test program: a device and its shaders are made once per
      # process, which costs far more on lavapipe than the cases themselves.
      add_test(NAME ${name}.${test_name} COMMAND ${target})
      set_tests_properties(${name}.${test_name} PROPERTIES
        LABELS gpu ENVIRONMENT "${TESSALUNE_GPU_ENV}" PROCESSORS 2 TIMEOUT 600)
    else()
      tessalune_unit_cases(${target} ${name})
    endif()
  endforeach()
  if(unit_sources)
    # Unit test files share most of their headers (GoogleTest, Asio, the component's own), so
    # they compile far faster together than one program each.
    set(target ${name}_unit_tests)
    tessalune_test_program(${target} ${support} ${unit_sources})
    tessalune_batched(${target})
    tessalune_unit_cases(${target} ${name})
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
  if(TESSALUNE_BENCH AND benchmark_FOUND)
    foreach(bench_src ${benches})
      get_filename_component(bench_name ${bench_src} NAME_WE)
      add_executable(${name}_${bench_name} ${bench_src})
      target_include_directories(${name}_${bench_name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${name}_${bench_name} PRIVATE ${name} tessalune_warnings benchmark::benchmark)
      # Benchmarks build their scenes and programs with the tests' fixtures.
      if(TARGET ${name}_test_support)
        target_link_libraries(${name}_${bench_name} PRIVATE ${name}_test_support)
      endif()
      set_property(GLOBAL APPEND PROPERTY TESSALUNE_BENCHES ${name}_${bench_name})
    endforeach()
  endif()
endfunction()

function(tessalune_validate_tests target filter)
  add_test(NAME ${target}.validate COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(${target}.validate PROPERTIES
    LABELS gpu-validate PROCESSORS 2 TIMEOUT 600
    ENVIRONMENT "${TESSALUNE_GPU_ENV};COMPUTE_VK_VALIDATION=1")
endfunction()

# libFuzzer targets, built only with -DTESSALUNE_FUZZ=ON and clang 16 or later.
#
#   tessalune_fuzzers(<component> SOURCES <files...> INCLUDES <dirs...> LIBS <targets...>)
#     Every fuzz/<name>.cpp of the calling folder becomes fuzz_<name>, linked with SOURCES (the
#     code it exercises) compiled once, with coverage and sanitizer instrumentation, into an
#     object library; none of the GPU or desktop libraries are needed.
option(TESSALUNE_FUZZ "Build the libFuzzer targets (clang 16 or later)" OFF)
set(TESSALUNE_FUZZ_USABLE OFF)
if(TESSALUNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    # libstdc++ 12 hides <expected> unless __cpp_concepts >= 202002L, and its std::expected needs
    # conditionally trivial destructors, which clang has from version 16 on.
    message(WARNING "TESSALUNE_FUZZ needs clang 16 or later; no fuzz targets are built")
  else()
    set(TESSALUNE_FUZZ_USABLE ON)
  endif()
endif()

function(tessalune_fuzzers component)
  if(NOT TESSALUNE_FUZZ_USABLE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  # Clang 16 still reports __cpp_concepts 201907L although it has what <expected> needs.
  set(flags -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
            -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
            -fno-omit-frame-pointer -g)
  add_library(${component}_fuzz_support OBJECT ${ARG_SOURCES})
  target_include_directories(${component}_fuzz_support PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${component}_fuzz_support PUBLIC ${ARG_LIBS})
  target_compile_options(${component}_fuzz_support PUBLIC ${flags})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(fuzz_src ${fuzz_sources})
    get_filename_component(fuzz_name ${fuzz_src} NAME_WE)
    add_executable(fuzz_${fuzz_name} ${fuzz_src})
    target_link_libraries(fuzz_${fuzz_name} PRIVATE ${component}_fuzz_support)
    target_compile_options(fuzz_${fuzz_name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_property(GLOBAL APPEND PROPERTY TESSALUNE_FUZZERS fuzz_${fuzz_name})
  endforeach()
endfunction()
