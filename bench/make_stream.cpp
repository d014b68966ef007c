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
// usage: make_stream SIZE [random|2c|pattern] > rom.nes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "opcodes.hpp"

int main(int argc, char** argv) {
    char* unit = nullptr;
    const long count = argc > 1 ? std::strtol(argv[1], &unit, 10) : 16;
    const int shift = unit != nullptr && (*unit == 'K' || *unit == 'k') ? 10 : 20;
    const std::string kind = argc > 2 ? argv[2] : "random";
    if (count <= 0 || (kind != "random" && kind != "2c" && kind != "pattern")) {
        std::fprintf(stderr,
                     "usage: make_stream SIZE [random|2c|pattern] > rom.nes   (SIZE in MiB, or in KiB as 40K)\n");
        return 2;
    }
    std::vector<std::uint8_t> documented;
    for (int v = 0; v < 256; ++v)
        if (kovrel::instruction_length(static_cast<std::uint8_t>(v)) > 0)
            documented.push_back(static_cast<std::uint8_t>(v));

    const std::size_t size = static_cast<std::size_t>(count) << shift;
    std::vector<std::uint8_t> image = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    image.reserve(16 + size);
    if (kind != "random") {
        const std::vector<std::uint8_t> unit =
            kind == "2c" ? std::vector<std::uint8_t>{0x2C}
                         : std::vector<std::uint8_t>{0x10, 0xA2, 0x20, 0x8D, 0x10, 0x2C, 0x8D, 0x8D, 0x20, 0x20, 0xA2};
        for (std::size_t i = 0; i < size; ++i) image.push_back(unit[i % unit.size()]);
        return std::fwrite(image.data(), 1, image.size(), stdout) == image.size() ? 0 : 1;
    }
    std::mt19937 random(6502);  // fixed, so that every run measures the same stream
    std::uniform_int_distribution<std::size_t> pick(0, documented.size() - 1);
    std::uniform_int_distribution<int> operand(0, 255);
    while (image.size() < 16 + size) {
        const std::uint8_t op = documented[pick(random)];
        const int length = kovrel::instruction_length(op);
        if (image.size() + static_cast<std::size_t>(length) > 16 + size) {
            image.push_back(0xEA);  // NOP, to end on an instruction boundary
            continue;
        }
        image.push_back(op);
        for (int i = 1; i < length; ++i) image.push_back(static_cast<std::uint8_t>(operand(random)));
    }
    return std::fwrite(image.data(), 1, image.size(), stdout) == image.size() ? 0 : 1;
}
