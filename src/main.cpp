// kovrel: a linear 6502 disassembler for NES ROM images in the iNES format.
#include <memory>

#include "platform.hpp"
#include "program.hpp"

namespace {

std::unique_ptr<kovrel::byte_source> open_file(const char* name) {
    auto file = std::make_unique<kovrel::platform::input_file>();
    if (!file->open(name)) return nullptr;
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    namespace platform = kovrel::platform;
    platform::hold_closed_standard_descriptors();
    const kovrel::environment env{platform::write_stdout, platform::stdout_is_terminal(), platform::write_stderr,
                                  open_file, platform::wait_for_key};
    return kovrel::run(argc, argv, env);
}
