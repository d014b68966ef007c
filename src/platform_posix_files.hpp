// The POSIX platform's files: the ROM's, and the standard streams with the
// stand-ins put on those the process was started without.
#pragma once

#include <string_view>

namespace kovrel::platform {

// Whether standard input is the ROM itself, by any route: the same
// descriptor, the same pipe, FIFO or terminal opened again through
// /dev/stdin, or the ROM's own file redirected (`kovrel -p /dev/stdin <
// game.nes`), where each pause would take a byte of the ROM instead of a key.
bool stdin_carries_the_rom();

// All of `bytes` to `fd`: 0, or the error number of the write that failed.
// Never stops early for a signal, and waits on a descriptor that another
// program left non-blocking.
int write_all(int fd, std::string_view bytes);

}  // namespace kovrel::platform
