# Toolchain for the firmware images of the board: freestanding C++20 for
# AArch64, objects in COFF, images linked as PE32+ by lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_ASM_COMPILER clang-16)
set(CMAKE_C_COMPILER_TARGET aarch64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET aarch64-unknown-windows)
set(CMAKE_ASM_COMPILER_TARGET aarch64-unknown-windows)
set(CMAKE_AR llvm-ar-16 CACHE FILEPATH "archiver")
set(CMAKE_RANLIB llvm-ranlib-16 CACHE FILEPATH "ranlib")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ZV_LLD_LINK lld-link-16)
# Images are linked by lld-link itself, not through the clang driver (which
# would hand it GNU-style options and the MSVC run-time libraries);
# Firmware.cmake gives the lld-link options of each image.
set(CMAKE_C_LINK_EXECUTABLE "${ZV_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE "${ZV_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
# clang with a Windows target counts as simulating MSVC, and CMake's Generic
# platform then gives no dependency-file options: without these a changed
# header would rebuild nothing.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(ZV_FLAVOUR target)
