// kovrel: a linear 6502 disassembler for NES ROM images in the iNES format.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "program.hpp"

namespace {

namespace platform = kovrel::platform;

std::unique_ptr<kovrel::byte_source> open_file(const char* name, int& error) {
    auto file = std::make_unique<platform::input_file>();
    if (!file->open(name)) {
        error = file->error();
        return nullptr;
    }
    return file;
}

// Without a core to spare, a second thread would only take turns with the
// first: it is refused, as a system short of threads refuses one, and the
// output is written in turn. Asked only when the thread is about to start,
// so that the listings that never start one never pay for finding out; the
// processors' figures from earlier in the run, where there are some, show
// whether the ones this process may use are busy.
class core_check {
public:
    void read_ahead() { before_ = platform::read_cpus(); }
    std::thread start(std::function<void()> work) const {
        if (platform::spare_cores(before_.ticks.empty() ? nullptr : &before_) < 2)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(work));
    }

private:
    platform::cpu_reading before_;
};

int run(int argc, char** argv) {
    const std::vector<std::string> words = platform::arguments(argc, argv);
    std::vector<const char*> args;
    args.reserve(words.size());
    std::ranges::transform(words, std::back_inserter(args), [](const std::string& word) { return word.c_str(); });
    kovrel::environment env{platform::write_stdout, platform::prepare_stdout(), platform::write_stderr, open_file,
                            platform::wait_for_key};
    env.err_shares_out = platform::stderr_shares_stdout();
    env.warn_if_no_ines = true;
    core_check cores;
    env.start_thread = [&cores](std::function<void()> work) { return cores.start(std::move(work)); };
    env.ahead_of_threads = [&cores] { cores.read_ahead(); };
    env.read_cost = platform::read_thread_cost;
    // Formatting side by side pays only where the formatting is what the
    // run waits for, not the writing. One thread beside the run loop (which
    // formats ranges too, rather than wait) made the 8 MiB stream a quarter
    // faster for a fifth more CPU time; a second made it no faster for as
    // much again. A mebibyte of input listed alone first keeps ROMs of
    // common sizes free of a thread whose start costs more than it saves,
    // and so does a file that ends less than two more after it: a thread
    // for half a mebibyte made the run slower, for one no faster.
    if (env.out_shape.formatting_bound) {
        env.formatting_threads = 1;
        env.formatting_range_bytes = std::size_t{16} * 1024;
        env.formatting_after = std::uint64_t{1} << 20;
        env.formatting_left = std::uint64_t{2} << 20;
    }
    return kovrel::run(static_cast<int>(args.size()), args.data(), env);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_standard_streams();
    // Where not even the exception for a lack of memory can be made, the
    // C++ runtime gives up through here.
    std::set_terminate([] { platform::give_up(kovrel::out_of_memory_message); });
    int status = 1;
    // What the program cannot go on without (memory, mostly) ends it with a
    // message and status 1, never with an abort. The run itself keeps what
    // it had listed; this catches what fails before or around it.
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        platform::write_stderr(kovrel::out_of_memory_message);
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
