// The program's last way out, the same on every platform.
#include <cstdlib>
#include <string_view>

#include "platform.hpp"

namespace kovrel::platform {

void give_up(std::string_view message) {
    write_stderr(message);
    release_terminal();
    std::_Exit(1);
}

}  // namespace kovrel::platform
