# Builds tunetrail and its tests for armhf (32-bit ARM with hardware floating
# point: 32-bit widths, strict alignment, an unsigned plain char), for
# qemu-user to run here (cross.cmake): `make test-cross ARCH=armhf`.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TUNETRAIL_CROSS_ARCH armhf)
set(TUNETRAIL_CROSS_TRIPLET arm-linux-gnueabihf)
set(TUNETRAIL_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
