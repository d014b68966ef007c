// Writes an iNES image whose body is SIZE of documented 6502 instructions
// with random operands: the worst case for kovrel, which then prints a line
// for every instruction of the file. SIZE is in mebibytes, or in kibibytes
// with a K after it (40K: the size of a common NES ROM).
//
// Two more kinds of body, on which decodings that start a byte or two apart
// never fall in step: `2c`, every byte $2C (BIT $2C2C, three bytes at a
// time), and `pattern`, the bytes 10 a2 20 8d 10 2c 8d 8d 20 20 a2 over and
// over.
//
// And `mix CODE TABLE`, the shape of many ROMs: CODE bytes of random
// instructions, then TABLE bytes of $2C (rounded down to a multiple of
// three), over and over (both in KiB with a
// K after them, or in MiB).
//
// usage: make_stream SIZE [random|2c|pattern|mix CODE TABLE] > rom.nes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "opcodes.hpp"

namespace {

// A size in MiB, or in KiB with a K after it; 0 where it is no size.
std::size_t size_of(const char* text) {
    char* unit = nullptr;
    const long count = std::strtol(text, &unit, 10);
    if (count <= 0) return 0;
    const int shift = *unit == 'K' || *unit == 'k' ? 10 : 20;
    return static_cast<std::size_t>(count) << shift;
}

// Random documented instructions up to `size` bytes, ending on an
// instruction boundary.
void append_instructions(std::vector<std::uint8_t>& image, std::size_t size, std::mt19937& random) {
    std::vector<std::uint8_t> documented;
    for (int v = 0; v < 256; ++v)
        if (kovrel::instruction_length(static_cast<std::uint8_t>(v)) > 0)
            documented.push_back(static_cast<std::uint8_t>(v));
    std::uniform_int_distribution<std::size_t> pick(0, documented.size() - 1);
    std::uniform_int_distribution<int> operand(0, 255);
    const std::size_t end = image.size() + size;
    while (image.size() < end) {
        const std::uint8_t op = documented[pick(random)];
        const int length = kovrel::instruction_length(op);
        if (image.size() + static_cast<std::size_t>(length) > end) {
            image.push_back(0xEA);  // NOP, to end on an instruction boundary
            continue;
        }
        image.push_back(op);
        for (int i = 1; i < length; ++i) image.push_back(static_cast<std::uint8_t>(operand(random)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = size_of(argc > 1 ? argv[1] : "16");
    const std::string kind = argc > 2 ? argv[2] : "random";
    const std::size_t code = kind == "mix" && argc > 4 ? size_of(argv[3]) : 0;
    const std::size_t table = kind == "mix" && argc > 4 ? size_of(argv[4]) : 0;
    const bool known = kind == "random" || kind == "2c" || kind == "pattern" || (code > 0 && table > 0);
    if (size == 0 || !known) {
        std::fprintf(stderr,
                     "usage: make_stream SIZE [random|2c|pattern|mix CODE TABLE] > rom.nes"
                     "   (sizes in MiB, or in KiB as 40K)\n");
        return 2;
    }
    std::vector<std::uint8_t> image = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    image.reserve(16 + size);
    std::mt19937 random(6502);  // fixed, so that every run measures the same stream
    if (kind == "random") {
        append_instructions(image, size, random);
    } else if (kind == "mix") {
        while (image.size() < 16 + size) {
            append_instructions(image, std::min(code, 16 + size - image.size()), random);
            // BIT $2C2C three bytes at a time: a table of a multiple of three
            // ends where the next instruction starts, so that the listing
            // goes on into the code after it.
            image.resize(std::min(image.size() + table / 3 * 3, 16 + size), 0x2C);
        }
    } else {
        const std::vector<std::uint8_t> unit =
            kind == "2c" ? std::vector<std::uint8_t>{0x2C}
                         : std::vector<std::uint8_t>{0x10, 0xA2, 0x20, 0x8D, 0x10, 0x2C, 0x8D, 0x8D, 0x20, 0x20, 0xA2};
        for (std::size_t i = 0; i < size; ++i) image.push_back(unit[i % unit.size()]);
    }
    return std::fwrite(image.data(), 1, image.size(), stdout) == image.size() ? 0 : 1;
}
