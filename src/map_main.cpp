// kovrel-map: traces an NES ROM's code from its vectors and writes the files
// other tools read (a da65 info file, a code/data log, label files).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "map_program.hpp"
#include "platform.hpp"

namespace {

namespace platform = kovrel::platform;

// Asks `wanted` again before each chunk, handing it the bytes read so far, so the limit can follow
// from what the file's start says. A file that ends short of the limit is no error; a failed open
// or chunk read sets `error` and leaves no bytes.
kovrel::file_read read_wanted(const std::string& name, const kovrel::bytes_wanted& wanted) {
    kovrel::file_read r;
    platform::input_file file;
    if (!file.open(name.c_str())) {
        r.error = std::generic_category().message(file.error());
        return r;
    }
    constexpr std::uint64_t chunk = 1 << 16;
    const std::optional<std::uint64_t> size = file.size();
    for (;;) {
        const std::uint64_t want = wanted(r.bytes);
        // Made at its size where the file says it, not grown to it.
        if (size && r.bytes.capacity() < std::min(*size, want))
            r.bytes.reserve(static_cast<std::size_t>(std::min(*size, want)));
        if (r.bytes.size() >= want) {
            // One byte more says whether the file goes on.
            std::uint8_t next = 0;
            r.more = file.read(&next, 1) == 1;
            return r;
        }
        const std::size_t before = r.bytes.size();
        // No underflow: the check above returned if `before` had reached `want`. With 70000
        // wanted, the reads ask for 65536 and then 4464.
        const std::uint64_t ask = std::min(chunk, want - before);
        r.bytes.resize(before + ask);
        const long n = file.read(r.bytes.data() + before, ask);
        // Cut back to what arrived; a negative count is taken as 0 before the cast, which would
        // otherwise make it huge.
        r.bytes.resize(before + static_cast<std::size_t>(std::max(n, 0L)));
        if (n < 0) {
            r.error = std::generic_category().message(file.error());
            r.bytes.clear();
            return r;
        }
        if (n == 0) return r;
    }
}

// `made` is false without an error where the folder was there already, so callers can tell a new
// folder from an old one.
kovrel::folder_made make_folder(const std::string& path) {
    std::error_code ec;
    const bool made = std::filesystem::create_directories(path, ec);
    if (ec) return {false, ec.message()};
    // `create_directories` may report no error for a path that exists as something else, hence the
    // second look.
    if (!std::filesystem::is_directory(path, ec))
        return {false, std::generic_category().message(static_cast<int>(std::errc::not_a_directory))};
    return {made, ""};
}

int run(int argc, char** argv) {
    const std::vector<std::string> words = platform::arguments(argc, argv);
    std::vector<std::string> args;
    // The program's name is dropped; the size check keeps `begin() + 1` valid when there are no
    // words.
    if (words.size() > 1) args.assign(words.begin() + 1, words.end());
    kovrel::map_environment env;
    env.write_text = [](std::string_view text) { return platform::write_stdout(std::span(&text, 1)); };
    env.write_bytes = platform::write_stdout_bytes;
    env.write_err = platform::write_stderr;
    env.out_is_terminal = platform::stdout_is_terminal();
    env.read_file = read_wanted;
    env.write_file = platform::write_file;
    env.make_folder = make_folder;
#ifndef _WIN32
    env.run_build = [](const std::string& folder) {
        // Within single quotes the shell takes everything literally but the quote itself, so each
        // one closes, escapes and reopens: it's becomes 'it'\''s'.
        std::string quoted = "'";
        for (const char c : folder + "/build.sh") quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        // The script shares this stdout: text still in stdio's buffer would come out after the
        // script's.
        std::fflush(stdout);
        const int status = std::system(("sh " + quoted).c_str());
        // `system` gives an encoded wait status, not the exit code, so it is folded to 0 or 1.
        return status == 0 ? 0 : 1;
    };
#endif
    env.absolute_path = [](const std::string& path) {
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(path, ec);
        return ec ? path : whole.string();
    };
    return kovrel::run_map(args, env);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_standard_streams();
    // `bad_alloc` is caught before its base class, and its message is a literal that needs no
    // allocation.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        platform::write_stderr("kovrel-map: out of memory\n");
    } catch (const std::exception& e) {
        platform::write_stderr(std::string("kovrel-map: ") + e.what() + "\n");
    }
    return 1;
}
