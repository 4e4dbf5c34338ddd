# Host tests: GoogleTest beside the code (UnitTest/ in a module or library
# folder, each with its own CMakeLists.txt), the host platform's own tests,
# and the checks of the target images.
find_package(GTest REQUIRED)
include(GoogleTest)

set(ZV_TARGET_BUILD "" CACHE PATH "build folder of the AArch64 images")
set(ZV_FUZZ_BUILD "" CACHE PATH "build folder of the fuzz targets (clang, ZV_FUZZ)")
set(ZV_FUZZ_SECONDS 3 CACHE STRING "seconds each fuzz target runs in the tests")

# zv_fuzz_target(Name SOURCES files... LIBS targets... CORPUS folder)
# A libFuzzer target (LLVMFuzzerTestOneInput) over a parser of outside data,
# with its seed corpus kept in the tree (CORPUS, relative to the calling
# folder). The fuzz build (ZV_FUZZ) builds it as build/fuzz/Fuzz/<Name>; the
# host build runs it for ZV_FUZZ_SECONDS over a copy of the corpus as the test
# Fuzz.<Name> (scripts/fuzz.py), with a fixed seed so a test run is repeatable;
# `make fuzz` runs longer with fresh random choices. A crash fails the test and is kept in
# build/host/Fuzz/<Name>/ to be fixed and added to the corpus.
add_custom_target(zv_fuzz_targets)
# The fuzz build makes only its targets; the flash description's ACPI tables,
# which the firmware-volume stand-in reads, come with them.
get_property(zv_acpi_tables GLOBAL PROPERTY ZV_ACPI_TABLES)
if(zv_acpi_tables)
  add_dependencies(zv_fuzz_targets ${zv_acpi_tables})
endif()
function(zv_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus ${A_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(ZV_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${ZV_SANITIZE} "SHELL:-include ${ZV_GEN}/AutoGen.h")
    target_include_directories(${name} PRIVATE ${ZV_PACKAGE_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/.. ${ZV_GEN})
    target_link_libraries(${name} PRIVATE -fsanitize=fuzzer -Wl,--start-group ${A_LIBS} -Wl,--end-group)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Fuzz)
    add_dependencies(zv_fuzz_targets ${name})
    set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_LIST "${name} ${corpus}")
  elseif(ZV_FUZZ_BUILD)
    add_test(NAME Fuzz.${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/fuzz.py
              --seconds ${ZV_FUZZ_SECONDS} --seed 1 --work ${CMAKE_BINARY_DIR}/Fuzz/${name}
              ${ZV_FUZZ_BUILD}/Fuzz/${name} ${corpus})
    set_tests_properties(Fuzz.${name} PROPERTIES LABELS fuzz ENVIRONMENT "ZV_BUILD=${ZV_FUZZ_BUILD}")
  endif()
endfunction()

# zv_host_test(Name SOURCES files... LIBS targets...)
function(zv_host_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZV_SANITIZE} "SHELL:-include ${ZV_GEN}/AutoGen.h")
  target_include_directories(${name} PRIVATE ${ZV_PACKAGE_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/.. ${ZV_GEN})
  target_compile_definitions(${name} PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${A_LIBS} -Wl,--end-group GTest::gmock GTest::gtest_main)
  if(NOT ZV_FUZZ)  # the fuzz build builds only its targets
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "ZV_BUILD=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# zv_host_benchmark(Name [OPTIMISED] SOURCES files... LIBS targets...)
# A Google Benchmark of a hot path. Not a test: run it by hand for figures;
# ctest runs it once, briefly, so that it keeps building and running.
# OPTIMISED measures firmware code as the board runs it: the benchmark and
# its own copies of the firmware libraries in LIBS are built at -O2 without
# the tests' sanitizers (LIBS may then name firmware libraries and system
# libraries only).
function(zv_host_benchmark name)
  cmake_parse_arguments(A "OPTIMISED" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${ZV_PACKAGE_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/..)
  if(A_OPTIMISED)
    set(libs "")
    foreach(lib ${A_LIBS})
      set(firmware FALSE)
      if(TARGET ${lib})
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
          set(firmware TRUE)
        endif()
      endif()
      if(firmware AND NOT TARGET ${lib}.Optimised)
        get_target_property(sources ${lib} SOURCES)
        get_target_property(includes ${lib} INCLUDE_DIRECTORIES)
        add_library(${lib}.Optimised STATIC EXCLUDE_FROM_ALL ${sources})
        target_compile_options(${lib}.Optimised PRIVATE ${ZV_COMMON_FLAGS} -O2 -fPIC -fvisibility=hidden
          "SHELL:-include ${ZV_GEN}/AutoGen.h")
        target_include_directories(${lib}.Optimised PRIVATE ${includes})
      endif()
      if(firmware)
        list(APPEND libs ${lib}.Optimised)
      else()
        list(APPEND libs ${lib})
      endif()
    endforeach()
    target_compile_options(${name} PRIVATE -O2 "SHELL:-include ${ZV_GEN}/AutoGen.h")
    # No sanitizer runtime either: the host build links every program with it.
    set_target_properties(${name} PROPERTIES LINK_OPTIONS "")
  else()
    set(libs ${A_LIBS})
    target_compile_options(${name} PRIVATE ${ZV_SANITIZE} "SHELL:-include ${ZV_GEN}/AutoGen.h")
  endif()
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${libs} -Wl,--end-group benchmark::benchmark)
  add_test(NAME ${name}.Runs COMMAND ${name} --benchmark_min_time=0.001)
endfunction()

foreach(sub Board Core StandIns Sim)
  if(EXISTS ${CMAKE_SOURCE_DIR}/HostPkg/${sub}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/HostPkg/${sub} ${CMAKE_BINARY_DIR}/HostPkg/${sub})
  endif()
endforeach()

get_property(code_dirs GLOBAL PROPERTY ZV_CODE_DIRS)
list(REMOVE_DUPLICATES code_dirs)
foreach(dir ${code_dirs})
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/UnitTest/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir}/UnitTest ${CMAKE_BINARY_DIR}/UnitTest/${dir})
  endif()
endforeach()

if(EXISTS ${CMAKE_SOURCE_DIR}/QemuPkg/CMakeLists.txt AND NOT ZV_FUZZ)
  add_subdirectory(${CMAKE_SOURCE_DIR}/QemuPkg ${CMAKE_BINARY_DIR}/QemuPkg)
endif()

if(ZV_FUZZ)
  get_property(fuzz_list GLOBAL PROPERTY ZV_FUZZ_LIST)
  list(JOIN fuzz_list "\n" fuzz_lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/Fuzz/targets.txt CONTENT "${fuzz_lines}\n")
endif()

if(NOT ZV_FUZZ)
  # The flash description's dispatch order against what each driver needs
  # of the others (the table in the script), and the check itself.
  add_test(NAME Platform.DispatchOrder
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/checkdispatch.py ${ZV_GEN}/Flash.txt)
  add_test(NAME Platform.DispatchOrderSelfTest
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/checkdispatch.py --self-test)
endif()

if(ZV_TARGET_BUILD AND NOT ZV_FUZZ)
  add_test(NAME TargetImages.PeCheck
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/checkpe.py
            ${ZV_TARGET_BUILD}/gen/Images.txt ${ZV_TARGET_BUILD}/Images)
endif()
