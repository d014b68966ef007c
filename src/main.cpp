// kovrel: a linear 6502 disassembler for NES ROM images in the iNES format.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
    platform::prepare_standard_streams();
    const std::vector<std::string> words = platform::arguments(argc, argv);
    std::vector<const char*> args;
    args.reserve(words.size());
    std::ranges::transform(words, std::back_inserter(args), [](const std::string& word) { return word.c_str(); });
    const kovrel::environment env{platform::write_stdout, platform::prepare_stdout(), platform::write_stderr, open_file,
                                  platform::wait_for_key};
    return kovrel::run(static_cast<int>(args.size()), args.data(), env);
}
