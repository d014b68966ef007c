// kovrel-map apart from the operating system: its options, the reading of
// the ROM and of a code/data log, the trace, and which file goes where.
// What it needs from outside comes in as a map_environment, so that it runs
// in-process in the tests as it runs for a user.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_trace.hpp"

namespace kovrel {

struct file_read {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty when the file was read as far as wanted
    bool more = false;  // the file goes on past what was wanted
};

// How many bytes of a file are wanted in all, given those read so far: the
// ROM's header decides how much of the ROM is worth reading.
using bytes_wanted = std::function<std::uint64_t(std::span<const std::uint8_t> read_so_far)>;

struct folder_made {
    bool made = false;  // it was not there before
    std::string error;  // empty when the folder is there now
};

struct map_environment {
    // Standard output: text (line ends as the system writes them) or bytes
    // as they are. 0, or the error number of the write that failed.
    std::function<int(std::string_view)> write_text;
    std::function<int(std::string_view)> write_bytes;
    std::function<void(std::string_view)> write_err;
    bool out_is_terminal = false;
    // Reads a file from its start until `wanted` is met or the file ends.
    std::function<file_read(const std::string& name, const bytes_wanted& wanted)> read_file;
    // Writes a file: a regular one whole or not at all, anything else (a
    // device, a FIFO) as it takes it. "" or why not.
    std::function<std::string(const std::string& path, std::string_view bytes)> write_file;
    // Makes a folder (and those above it) unless it is there.
    std::function<folder_made(const std::string& path)> make_folder;
    // A path as it is from any folder, for the build script of --source to
    // find the ROM by; unset: the path as given.
    std::function<std::string(const std::string& path)> absolute_path;
    // Runs the build script of the --source folder `folder`, its output
    // going where the program's does; its exit status. Unset where there is
    // no POSIX shell to run it.
    std::function<int(const std::string& folder)> run_build;
    // The trace of the ROM read, where the caller has one already (the page
    // writes every file from one trace), or null. Unset: traced here.
    std::function<const trace_result*(std::span<const std::uint8_t> rom, const trace_options& options)> traced;
};

// Exit statuses, as the manual page gives them.
inline constexpr int map_ok = 0;
inline constexpr int map_bad_input = 1;
inline constexpr int map_usage = 2;
inline constexpr int map_write_failed = 3;

// Runs kovrel-map on its arguments (the program's name not among them).
int run_map(std::span<const std::string> args, const map_environment& env);

// Why an entry's code is not trusted, as -v says it after "not trusted as
// code: ".
std::string why_not_trusted(const rejected_entry& r);

// What -v says of a transfer the trace could not follow, after its place
// ("jump through ($0010): the pointer is not known").
std::string why_not_followed(const trace_result& t, const unresolved_transfer& u);

}  // namespace kovrel
