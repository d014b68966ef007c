// The program's last way out, the same on every platform.
#include <cstdlib>

#include "platform.hpp"

namespace kovrel::platform {

void give_up() {
    write_stderr("kovrel: out of memory\n");
    release_terminal();
    std::_Exit(1);
}

}  // namespace kovrel::platform
