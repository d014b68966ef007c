// Everything that talks to the operating system: the arguments, files by
// name, standard output, and the terminal for the pause. The rest of the
// program is plain portable C++ on top of these few calls, which have one
// implementation for POSIX systems and one for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.hpp"
#include "listing_output.hpp"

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

    // False when the name cannot be opened; error() says why.
    bool open(const char* name);

    // Up to `size` bytes into `into`: the count, 0 at the end of the file, or
    // -1 on an error that error() then names. Never stops early for a signal.
    long read(std::uint8_t* into, std::size_t size) override;

    // Moves to an absolute position; false for an input that cannot seek,
    // such as a pipe or a terminal.
    bool seek(std::uint64_t position) override;

    int error() const override { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Writes all of `data` to standard output: 0, or the error number of the
// write that failed. Standard output is a text stream: on Windows each "\n"
// goes out as CR LF.
int write_stdout(std::string_view data);

// Writes one line to standard error, for the case where standard output
// itself cannot be written.
void write_stderr(std::string_view text);

// How the listing is best written to where standard output goes. For a
// pipe this may also enlarge the pipe.
output_shape prepare_stdout();

// Waits for one key, that is one byte of standard input, and discards it.
// At a terminal or console the key is taken without echo and without waiting
// for Enter;
// the terminal's own settings are back in force when this returns, when an
// interrupt or quit key ends the process during the wait, and while the stop
// key has it suspended. Reads
// exactly one byte, unbuffered, so the rest of a redirected input is left
// alone. Returns false, now and on every later call, once standard input has
// ended or cannot be read.
bool wait_for_key();

}  // namespace kovrel::platform
