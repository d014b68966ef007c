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
    // Without a core to spare, a second thread would only take turns with
    // the first, so the writing is done in turn too. Formatting side by side
    // pays only where the formatting is what the run waits for, not the
    // writing: three threads with runs of 16 KiB came closest to cat for the
    // CPU time they take, and a mebibyte of input listed alone first keeps
    // ROMs of common sizes free of threads whose start costs more than they
    // save.
    const unsigned cores = platform::spare_cores();
    if (cores < 2) env.out_shape.overlapped = false;
    if (env.out_shape.formatting_bound && cores >= 3) {
        env.formatting_threads = std::min(cores - 1, 3U);
        env.formatting_run_bytes = std::size_t{16} * 1024;
        env.formatting_after = std::uint64_t{1} << 20;
    }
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
