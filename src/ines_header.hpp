// The iNES header as the trace and the page read it: sizes, mapper, trainer,
// and where PRG and CHR start in the file. kovrel's own listing never reads
// more than the two size bytes; this is for the tools that place PRG where
// the CPU sees it.
#pragma once

#include <cstdint>
#include <span>

namespace kovrel {

struct ines_header {
    bool magic = false;     // the file starts with "NES" and $1A
    bool nes2 = false;      // NES 2.0: byte 7's bits 2-3 are 10
    bool old_text = false;  // bytes 7-15 hold text (DiskDude! and the like): byte 7 is not read
    bool trainer = false;   // 512 bytes of trainer come before PRG
    int mapper = 0;
    int submapper = 0;            // NES 2.0 only
    std::uint64_t prg_bytes = 0;  // as the header says
    std::uint64_t chr_bytes = 0;
    std::uint64_t prg_start = 16;  // file offset of PRG's first byte

    std::uint64_t chr_start() const { return prg_start + prg_bytes; }
};

// Reads the first 16 bytes of `file`; a shorter file reads as if padded with
// zeros. Never fails: what the bytes say is what the header is.
ines_header read_ines_header(std::span<const std::uint8_t> file);

}  // namespace kovrel
