# Cross-compiles kovrel for IBM Z (s390x), a big-endian system, with Debian's
# g++-s390x-linux-gnu:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DKOVREL_TESTS=OFF
#   cmake --build build-s390x -j
#   qemu-s390x -L /usr/s390x-linux-gnu build-s390x/kovrel examples/hello.nes
# (tools/cross-tests.sh runs the command-line tests against it.)
set(triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
