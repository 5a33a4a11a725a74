# Builds tunetrail for i386 (32-bit x86) with Debian's cross compiler, against
# the i386 libraries that multiarch installs beside the machine's own
# (libdbus-1-dev:i386, libgtest-dev:i386): `make test-i386`, which runs the
# tests here, since an amd64 machine runs i386 programs. A 32-bit build is
# where a length or a bus serial kept in a `long` or a `size_t` instead of a
# type of fixed width first goes wrong.
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# The i386 pkg-config reads the i386 libraries' .pc files, not the machine's.
set(PKG_CONFIG_EXECUTABLE i686-linux-gnu-pkg-config)
