// The code/data log FCEUX and Mesen read and write: a byte per PRG byte
// (bit 0 code, bit 1 data, bits 2-3 the 8 KiB window, bit 4 reached
// indirectly, bit 5 read indirectly), then a byte per CHR byte.
#include <algorithm>

#include "map_writers.hpp"

namespace kovrel {
namespace {

// Emulators size the log from the header; a header that claims more than
// any ROM holds is taken at what the file has.
std::uint64_t logged_size(std::uint64_t claimed, std::uint64_t held) {
    constexpr std::uint64_t most = std::uint64_t{64} << 20;
    return claimed <= most ? claimed : held;
}

}  // namespace

std::string code_data_log(const trace_result& trace) {
    const ines_header& h = trace.header;
    const std::uint64_t prg = logged_size(h.prg_bytes, trace.marks.size());
    const std::uint64_t chr_held = trace.file_size > h.chr_start() ? trace.file_size - h.chr_start() : 0;
    const std::uint64_t chr = logged_size(h.chr_bytes, std::min(chr_held, h.chr_bytes));
    std::string log(prg + chr, '\0');
    for (std::size_t i = 0; i < trace.marks.size() && i < prg; ++i)
        log[i] = static_cast<char>(trace.marks[i] & mark::log_bits);
    return log;
}

}  // namespace kovrel
