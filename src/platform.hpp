// Everything that talks to the operating system: the arguments, files by
// name, standard output, and the terminal for the pause. The rest of the
// program is plain portable C++ on top of these few calls, which have one
// implementation for POSIX systems and one for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.hpp"
#include "cpu_share.hpp"
#include "listing_output.hpp"
#include "thread_payoff.hpp"

namespace kovrel::platform {

// Readies standard input, output and error before anything else runs.
// On POSIX systems: puts a stand-in on each of them that the process was
// started without (as with `<&-`), so that a file opened later cannot take
// its number: the pause would read the ROM file and the listing would be
// written into it. The stand-in fails every read or write just as the closed
// descriptor did. On Windows: all three carry raw bytes, since the program
// writes its own line ends and the pause reads single bytes.
void prepare_standard_streams();

// The command line as UTF-8 words, the program's name first. On Windows it
// is taken from the wide command line, so that any file name survives.
std::vector<std::string> arguments(int argc, char** argv);

// A file opened by name for reading raw bytes.
class input_file final : public byte_source {
public:
    input_file() = default;
    ~input_file() override;

    // False when the name cannot be opened; error() says why. A name that
    // leads to one of the stand-ins for a closed standard stream cannot.
    bool open(const char* name);

    // Up to `size` bytes into `into`: the count, 0 at the end of the file, or
    // -1 on an error that error() then names. Never stops early for a signal.
    long read(std::uint8_t* into, std::size_t size) override;

    // Moves to an absolute position; false for an input that cannot seek,
    // such as a pipe or a terminal.
    bool seek(std::uint64_t position) override;

    int error() const override { return error_; }

    // A regular file's size, as it was when it was opened.
    std::optional<std::uint64_t> size() const override { return size_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::optional<std::uint64_t> size_;
};

// Writes all of `texts`, one after the other, to standard output: 0, or the
// error number of the write that failed. Standard output is a text stream:
// on Windows each "\n" goes out as CR LF.
int write_stdout(std::span<const std::string_view> texts);

// Writes `bytes` to standard output as they are, on Windows too: 0, or the
// error number of the write that failed. For binary files.
int write_stdout_bytes(std::string_view bytes);

// Writes `bytes` as the whole of what `path` names: "" or why not. A
// regular file, or a name not taken yet, is written under a temporary name
// of its own beside it and renamed into place, so that it holds all of
// `bytes` or stays as it was; a file replaced keeps its mode (and, where
// the writer may keep it, its owner). Anything else (a device, a FIFO, a
// terminal, /dev/stdout to a pipe) is written into, as a shell's `>` does.
// A symbolic link is followed to what it names.
std::string write_file(const std::string& path, std::string_view bytes);

// Whether standard error goes to the same file, pipe or terminal as
// standard output (as with 2>&1).
bool stderr_shares_stdout();

// Whether standard output is a terminal (a console, on Windows).
bool stdout_is_terminal();

// Writes to standard error: the messages for a listing that could not be
// written or a file that could not be read, where standard output is no
// place for them.
void write_stderr(std::string_view text);

// How the listing is best written to where standard output goes. For a
// pipe this may also enlarge the pipe.
output_shape prepare_stdout();

// What each processor this process may run on has done so far, to compare
// with later in spare_cores(). Empty where the system does not say.
struct cpu_reading {
    std::vector<cpu_share::ticks> ticks;
};
cpu_reading read_cpus();

// The processors this process may run on that other work leaves free:
// fewer than the machine has where it is confined to some of them (taskset,
// a container's CPU set), held to a CPU quota (a cgroup's cpu.max, or a
// parent's), or busy with other work (by the threads running now and the
// load average, and, given a reading from earlier, by what the processors
// it may run on did since). At least 1.
unsigned spare_cores(const cpu_reading* since = nullptr);

// Waits for one key and discards it. Keys come from standard input, one byte
// each, unbuffered, so the rest of a redirected input is left alone. Where
// standard input is the ROM's own stream (a piped ROM read as /dev/stdin),
// they come from the terminal instead (/dev/tty, or the console on Windows),
// and without one the pauses do not wait. At a terminal the key is taken
// without echo and without Enter, in a key mode that lasts from the first
// pause to release_terminal(), and that gives way to the user's own settings
// while the stop key has the process suspended and when a signal ends it.
// Returns false, now and on every later call, once there is nothing left to
// wait on.
bool wait_for_key();

// Puts the terminal back as the user had it, if the pause changed it. Called
// once the run is over, however it ended.
void release_terminal();

// The time on a steady clock and the CPU time the calling thread has used so
// far, in seconds.
run_cost read_thread_cost();

// The last way out, where memory is so short that not even the exception
// for it can be made: the message a lack of memory gives, the terminal as
// the user had it, and status 1, with nothing more asked of the C++ runtime.
[[noreturn]] void give_up(std::string_view message);

}  // namespace kovrel::platform
