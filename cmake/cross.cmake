# What the toolchain files of the emulated architectures share (s390x.cmake,
# arm64.cmake, armhf.cmake set TUNETRAIL_CROSS_ARCH, TUNETRAIL_CROSS_TRIPLET
# and TUNETRAIL_CROSS_QEMU, then include this): Debian's cross compiler,
# the libraries of that architecture in a sysroot that tools/cross-sysroot
# made (TUNETRAIL_SYSROOT), and qemu-user, which runs that architecture's
# programs here: the test programs, and the binary under test that they
# start. The bus daemon and the other tools the tests start are this
# machine's own. `make test-cross ARCH=...` sets all of it up.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x.cmake -DTUNETRAIL_SYSROOT=$PWD/build-s390x/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${TUNETRAIL_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TUNETRAIL_CROSS_TRIPLET})

# The projects that CMake builds to probe the compiler see the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TUNETRAIL_SYSROOT)
if(NOT TUNETRAIL_SYSROOT)
  message(FATAL_ERROR "set TUNETRAIL_SYSROOT to a sysroot that tools/cross-sysroot made for ${TUNETRAIL_CROSS_ARCH}")
endif()
set(libdirs ${TUNETRAIL_SYSROOT}/lib/${TUNETRAIL_CROSS_TRIPLET} ${TUNETRAIL_SYSROOT}/usr/lib/${TUNETRAIL_CROSS_TRIPLET})

# The compiler keeps its own C library and C++ runtime (/usr/TRIPLET); the
# sysroot's libraries and packages are found there, programs here.
set(CMAKE_FIND_ROOT_PATH ${TUNETRAIL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# This machine's pkg-config reads the sysroot's .pc files alone, and puts
# the sysroot before the paths that they name.
set(ENV{PKG_CONFIG_LIBDIR} "${TUNETRAIL_SYSROOT}/usr/lib/${TUNETRAIL_CROSS_TRIPLET}/pkgconfig:${TUNETRAIL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TUNETRAIL_SYSROOT})
# The linker finds there what libdbus needs in turn (libsystemd, ...).
list(JOIN libdirs ":" rpath_link)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${rpath_link}")

# qemu-user takes the sysroot as the root for that architecture's loader and
# libraries; every other file it looks up is this machine's.
find_program(TUNETRAIL_QEMU ${TUNETRAIL_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TUNETRAIL_QEMU} -L ${TUNETRAIL_SYSROOT})
