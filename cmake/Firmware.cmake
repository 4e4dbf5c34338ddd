# Build functions for firmware libraries and images. Modules.cmake, written
# by scripts/genbuild.py from the platform and module descriptions, calls
# them; nothing here names a module.

set(ZV_COMMON_FLAGS
  -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-strict-aliasing -ffunction-sections -fdata-sections
  -Wall -Wno-unused-function -Werror=return-type -Werror=implicit-fallthrough)

file(GLOB ZV_PACKAGE_INCLUDES LIST_DIRECTORIES true
  ${CMAKE_SOURCE_DIR}/*Pkg/Include ${CMAKE_SOURCE_DIR}/Platform/*/*/Include)
if(ZV_FLAVOUR STREQUAL "target")
  list(FILTER ZV_PACKAGE_INCLUDES EXCLUDE REGEX "/HostPkg/")
  set(ZV_FLAVOUR_FLAGS --target=aarch64-unknown-windows -O2 -mgeneral-regs-only
    -fno-stack-protector -mno-stack-arg-probe -fno-unwind-tables
    -fno-asynchronous-unwind-tables -fms-extensions -Wno-microsoft-anon-tag)
else()
  set(ZV_FLAVOUR_FLAGS -O1 -g -fPIC -fvisibility=hidden -fasynchronous-unwind-tables ${ZV_SANITIZE})
endif()

set(ZV_GEN ${CMAKE_BINARY_DIR}/gen)
set(ZV_IMAGE_DIR ${CMAKE_BINARY_DIR}/Images)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/Maps ${ZV_IMAGE_DIR})
set(ZV_ALL_IMAGES "")
set(ZV_CODE_DIRS "")

function(zv_firmware_flags target dir)
  target_compile_options(${target} PRIVATE ${ZV_COMMON_FLAGS} ${ZV_FLAVOUR_FLAGS}
    "SHELL:-include ${ZV_GEN}/AutoGen.h")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/${dir} ${ZV_PACKAGE_INCLUDES})
endfunction()

# zv_library(Name Dir SOURCES files... [LINK system-libraries...])
# LINK (from a host instance's [Link.Host] section) names system libraries
# that every image and test linking the library is linked with.
function(zv_library name dir)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  add_library(${name} STATIC ${A_SOURCES})
  zv_firmware_flags(${name} ${dir})
  if(A_LINK)
    target_link_libraries(${name} INTERFACE ${A_LINK})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_CODE_DIRS ${dir})
endfunction()

# zv_strings(Target Module): the string ids and HII string packages that
# genbuild.py generated from the module's string files join the target.
function(zv_strings target module)
  target_sources(${target} PRIVATE ${ZV_GEN}/${module}/${module}Strings.cpp)
  target_include_directories(${target} PRIVATE ${ZV_GEN}/${module})
endfunction()

# zv_image(Name Dir ModuleType Group SOURCES files... LIBS libraries...
#          [DEFINES NAME=VALUE...])
# The module's own code becomes the static library <Name>Code (white-box
# tests link it); the image is its generated AutoGen.cpp linked with that
# code and its own copy of every library in its closure. DEFINES are the
# image's own fixed PCD values, for its own code only.
# zv_code(Name Dir SOURCES files...): the module's own code as the static
# library <Name>Code, alone (a module whose image is not made yet).
function(zv_code name dir)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  add_library(${name}Code STATIC ${A_SOURCES})
  zv_firmware_flags(${name}Code ${dir})
  set_property(GLOBAL APPEND PROPERTY ZV_CODE_DIRS ${dir})
endfunction()

function(zv_image name dir type group)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  zv_code(${name} ${dir} SOURCES ${A_SOURCES})
  if(A_DEFINES)
    target_compile_definitions(${name}Code PRIVATE ${A_DEFINES})
  endif()
  if(ZV_FLAVOUR STREQUAL "target")
    add_executable(${name} ${ZV_GEN}/${name}/AutoGen.cpp)
    zv_firmware_flags(${name} ${dir})
    if(type STREQUAL "UEFI_APPLICATION")
      set(subsystem efi_application)
    elseif(type STREQUAL "DXE_RUNTIME_DRIVER")
      set(subsystem efi_runtime_driver)
    else()
      set(subsystem efi_boot_service_driver)
    endif()
    # UEFI on AArch64 wants 64 KiB sections in runtime images, so that the
    # OS can map them with 64 KiB pages.
    if(type STREQUAL "DXE_RUNTIME_DRIVER")
      set(align 65536)
    else()
      set(align 4096)
    endif()
    set_target_properties(${name} PROPERTIES
      SUFFIX .efi
      RUNTIME_OUTPUT_DIRECTORY ${ZV_IMAGE_DIR}
      LINK_FLAGS "/nodefaultlib /noimplib /dll /driver /base:0 /entry:_ModuleEntryPoint /subsystem:${subsystem} /machine:arm64 /align:${align} /filealign:4096 /opt:ref /opt:icf /debug:none /lldmap:${CMAKE_BINARY_DIR}/Maps/${name}.map")
    target_link_libraries(${name} PRIVATE ${name}Code ${A_LIBS})
  else()
    add_library(${name} SHARED ${ZV_GEN}/${name}/AutoGen.cpp)
    zv_firmware_flags(${name} ${dir})
    set_target_properties(${name} PROPERTIES
      PREFIX "" SUFFIX .so
      LIBRARY_OUTPUT_DIRECTORY ${ZV_IMAGE_DIR})
    # Every image keeps its own copy of its libraries: only the entry point
    # (and its patchable PCDs) are visible to the platform that loads it,
    # and the image's own references bind to its own copies.
    target_link_options(${name} PRIVATE ${ZV_SANITIZE}
      -Wl,-u,_ModuleEntryPoint -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/HostImage.map -Wl,-Bsymbolic)
    target_link_libraries(${name} PRIVATE -Wl,--start-group ${name}Code ${A_LIBS} -Wl,--end-group)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_ALL_IMAGES ${name})
  set_property(GLOBAL APPEND PROPERTY ZV_IMAGE_GROUP_${group} ${name})
endfunction()

# zv_acpi_table(Output Source): an ACPI table of the flash description,
# compiled by iasl from its ASL (or data-table) source; a warning fails the
# build.
find_program(ZV_IASL iasl REQUIRED)
function(zv_acpi_table output source)
  get_filename_component(dir ${output} DIRECTORY)
  get_filename_component(name ${output} NAME_WE)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${ZV_IASL} -vs -we -p ${dir}/${name} ${source} > ${dir}/${name}.log
    DEPENDS ${source}
    COMMENT "iasl ${name}")
  string(MAKE_C_IDENTIFIER "zv_acpi_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_property(GLOBAL APPEND PROPERTY ZV_ACPI_TABLES ${target})
endfunction()
