# Cross-compiles kovrel for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DKOVREL_TESTS=OFF
#   cmake --build build-aarch64 -j
#   qemu-aarch64 -L /usr/aarch64-linux-gnu build-aarch64/kovrel examples/hello.nes
# (tools/cross-tests.sh runs the command-line tests against it.)
set(triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
