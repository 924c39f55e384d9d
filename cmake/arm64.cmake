# Toolchain file for the 64-bit ARM build (Debian's arm64: ARMv8-A, NEON always there).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TORVIK_TRIPLE aarch64-linux-gnu)
set(TORVIK_QEMU /usr/bin/qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
set(TORVIK_ARCH arm64 CACHE STRING "" FORCE)
set(TORVIK_FILE_ARCH arm64 CACHE STRING "" FORCE)
