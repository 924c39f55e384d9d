# What the two ARM toolchain files share. TORVIK_TRIPLE names the cross target. The
# compiler is Debian 12's GCC 12 cross compiler, unpacked by tools/setup.sh into
# .deps/gcc-cross (its packages cannot be installed beside g++-multilib, which the
# i386 build needs); the C library, libstdc++ and binutils are Debian's -cross packages
# under /usr/TRIPLE. The host-free tests run under qemu-user with that folder as root.
set(CMAKE_SYSTEM_NAME Linux)
set(torvik_cross_bin ${CMAKE_CURRENT_LIST_DIR}/../.deps/gcc-cross/usr/bin)
get_filename_component(torvik_cross_bin ${torvik_cross_bin} ABSOLUTE)
set(CMAKE_C_COMPILER ${torvik_cross_bin}/${TORVIK_TRIPLE}-gcc-12)
set(CMAKE_CXX_COMPILER ${torvik_cross_bin}/${TORVIK_TRIPLE}-g++-12)
set(CMAKE_AR /usr/bin/${TORVIK_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${TORVIK_TRIPLE}-ranlib)
set(CMAKE_STRIP /usr/bin/${TORVIK_TRIPLE}-strip)
set(CMAKE_OBJDUMP /usr/bin/${TORVIK_TRIPLE}-objdump)
set(CMAKE_LIBRARY_ARCHITECTURE ${TORVIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${TORVIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVIK_QEMU} -L /usr/${TORVIK_TRIPLE})
