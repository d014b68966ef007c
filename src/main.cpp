// kovrel: a linear 6502 disassembler for NES ROM images in the iNES format.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform.hpp"
#include "program.hpp"

namespace {

namespace platform = kovrel::platform;

std::unique_ptr<kovrel::byte_source> open_file(const char* name) {
    auto file = std::make_unique<platform::input_file>();
    if (!file->open(name)) return nullptr;
    return file;
}

// Where memory is so short that not even the exception for it can be made,
// the C++ runtime gives up through here: still a message and status 1, and
// the terminal as the user had it.
[[noreturn]] void give_up() {
    platform::write_stderr("kovrel: out of memory\n");
    platform::release_terminal();
    std::_Exit(1);
}

int run(int argc, char** argv) {
    const std::vector<std::string> words = platform::arguments(argc, argv);
    std::vector<const char*> args;
    args.reserve(words.size());
    std::ranges::transform(words, std::back_inserter(args), [](const std::string& word) { return word.c_str(); });
    kovrel::environment env{platform::write_stdout, platform::prepare_stdout(), platform::write_stderr, open_file,
                            platform::wait_for_key};
    // Formatting side by side pays where cores are to spare beside the run
    // loop and the writing. Four is the most that paid: the run loop's own
    // share is then the limit, and more threads only sleep and must be woken.
    const unsigned cores = platform::usable_cores();
    env.formatting_threads = cores >= 3 ? std::min(cores - 1, 4U) : 0;
    return kovrel::run(static_cast<int>(args.size()), args.data(), env);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_standard_streams();
    std::set_terminate(give_up);
    int status = 1;
    // What the program cannot go on without (memory, mostly) ends it with a
    // message and status 1, never with an abort. The run itself keeps what
    // it had listed; this catches what fails before or around it.
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        platform::write_stderr("kovrel: out of memory\n");
    } catch (const std::exception& e) {
        platform::write_stderr("kovrel: ");
        platform::write_stderr(e.what());
        platform::write_stderr("\n");
    } catch (...) {
        platform::write_stderr("kovrel: unexpected failure\n");
    }
    platform::release_terminal();
    return status;
}
