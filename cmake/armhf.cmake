# Toolchain file for the 32-bit ARM build with hardware floating point, Debian's armhf
# baseline: ARMv7-A, VFPv3-D16, Thumb-2, no NEON. Pd names its libraries NAME.l_arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TORVIK_TRIPLE arm-linux-gnueabihf)
set(TORVIK_QEMU /usr/bin/qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb")
set(TORVIK_ARCH armhf CACHE STRING "" FORCE)
set(TORVIK_FILE_ARCH arm CACHE STRING "" FORCE)
