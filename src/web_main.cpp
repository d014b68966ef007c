// kovrel in a web page: the same program, compiled to WebAssembly and run by
// the page's worker on a ROM held in memory. The worker puts the ROM's bytes
// where kovrel_rom() says, calls kovrel_list(), and gets the listing back
// block by block through the module's onListing(), with the share of the
// ROM read so far through onProgress(); kovrel_list() returns the exit
// status the command-line program would give. Each block comes with where
// its lines end, found here, where sixteen bytes are looked at a time: the
// page needs every line's place, and a search for them in JavaScript took
// longer than making the listing. kovrel_header() hands the
// header, as the core reads it, to onHeader().
#include <emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ines_header.hpp"
#include "program.hpp"

namespace {

EM_JS(void, take_listing, (const char* text, std::size_t size, const std::uint32_t* ends, std::size_t count),
      { Module.onListing(text, size, ends, count); });
EM_JS(void, take_message, (const char* text, std::size_t size), { Module.onMessage(text, size); });
EM_JS(void, take_header,
      (int magic, int nes2, int old_text, int trainer, int mapper, int submapper, double prg_bytes, double chr_bytes,
       double prg_start),
      {
          Module.onHeader({
              magic : magic != 0,
              nes2 : nes2 != 0,
              oldText : old_text != 0,
              trainer : trainer != 0,
              mapper,
              submapper,
              prgBytes : prg_bytes,
              chrBytes : chr_bytes,
              prgStart : prg_start,
              chrStart : prg_start + prg_bytes,
          });
      });
EM_JS(void, report_progress, (double share), { Module.onProgress(share); });

std::vector<std::uint8_t> rom;

// The offsets just past each newline of `text`, counted from `lines_from`,
// where the page's gathering of lines puts the text's first byte; each text
// handed on moves it past that text.
std::vector<std::uint32_t> line_ends;
std::uint32_t lines_from = 0;

void find_line_ends(std::string_view text) {
    line_ends.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const v128_t newline = wasm_i8x16_splat('\n');
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        auto found = static_cast<std::uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(bytes + at), newline)));
        for (; found != 0; found &= found - 1) {
            line_ends.push_back(lines_from +
                                static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctz(found)) + 1));
        }
    }
    for (; at < size; ++at) {
        if (bytes[at] == '\n') line_ends.push_back(lines_from + static_cast<std::uint32_t>(at + 1));
    }
}

// The ROM as the program reads a file: in blocks, from any position.
class rom_in_memory final : public kovrel::byte_source {
public:
    long read(std::uint8_t* into, std::size_t size) override {
        const std::size_t n = std::min(size, rom.size() - at_);
        std::memcpy(into, rom.data() + at_, n);
        at_ += n;
        report_progress(rom.empty() ? 1.0 : static_cast<double>(at_) / static_cast<double>(rom.size()));
        return static_cast<long>(n);
    }
    bool seek(std::uint64_t position) override {
        at_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, rom.size()));
        return true;
    }
    int error() const override { return 0; }

private:
    std::size_t at_ = 0;
};

}  // namespace

extern "C" {

// Room for a ROM of `size` bytes, to be filled before kovrel_list().
EMSCRIPTEN_KEEPALIVE std::uint8_t* kovrel_rom(std::size_t size) {
    std::vector<std::uint8_t> room;
    room.resize(size);
    rom.swap(room);
    return rom.data();
}

// Lists the ROM as `kovrel [-s] NAME` would, and returns the exit status.
EMSCRIPTEN_KEEPALIVE int kovrel_list(int skip_header) {
    lines_from = 0;
    kovrel::environment env;
    env.write_out = [](std::span<const std::string_view> texts) {
        for (const std::string_view text : texts) {
            find_line_ends(text);
            lines_from += static_cast<std::uint32_t>(text.size());
            take_listing(text.data(), text.size(), line_ends.data(), line_ends.size());
        }
        return 0;
    };
    // Blocks of 1 MiB: fewer hand-overs to the page. No terminal, no
    // threads, and no pause: the page steps through the listing itself.
    env.out_shape = {.block_size = std::size_t{1} << 20};
    env.write_err = [](std::string_view text) { take_message(text.data(), text.size()); };
    env.open = [](const char*, int&) -> std::unique_ptr<kovrel::byte_source> {
        return std::make_unique<rom_in_memory>();
    };
    env.wait_for_key = [] { return false; };
    const char* with_s[] = {"kovrel", "-s", "rom.nes"};
    const char* without_s[] = {"kovrel", "rom.nes"};
    return skip_header != 0 ? kovrel::run(3, with_s, env) : kovrel::run(2, without_s, env);
}

// Reads the ROM's header as kovrel-map reads it, and hands it to the
// module's onHeader(): the page reads no header of its own.
EMSCRIPTEN_KEEPALIVE void kovrel_header() {
    const kovrel::ines_header h = kovrel::read_ines_header(rom);
    take_header(h.magic ? 1 : 0, h.nes2 ? 1 : 0, h.old_text ? 1 : 0, h.trainer ? 1 : 0, h.mapper, h.submapper,
                static_cast<double>(h.prg_bytes), static_cast<double>(h.chr_bytes), static_cast<double>(h.prg_start));
}

// Where the next text handed to onListing() starts, for the line ends
// handed with it: the page calls it when it starts a new gathering of lines.
EMSCRIPTEN_KEEPALIVE void kovrel_lines_from(std::uint32_t offset) { lines_from = offset; }

// Gives the ROM's memory back.
EMSCRIPTEN_KEEPALIVE void kovrel_release() {
    std::vector<std::uint8_t>().swap(rom);
    std::vector<std::uint32_t>().swap(line_ends);
}

}  // extern "C"
