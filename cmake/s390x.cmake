# Builds tunetrail and its tests for s390x, big-endian and 64-bit, the byte
# order that x86 never shows, for qemu-user to run here (cross.cmake):
# `make test-cross ARCH=s390x`.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TUNETRAIL_CROSS_ARCH s390x)
set(TUNETRAIL_CROSS_TRIPLET s390x-linux-gnu)
set(TUNETRAIL_CROSS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
