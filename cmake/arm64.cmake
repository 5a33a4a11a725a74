# Builds tunetrail and its tests for arm64 (64-bit ARM, whose plain char is
# unsigned), for qemu-user to run here (cross.cmake):
# `make test-cross ARCH=arm64`.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TUNETRAIL_CROSS_ARCH arm64)
set(TUNETRAIL_CROSS_TRIPLET aarch64-linux-gnu)
set(TUNETRAIL_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
