// Labels as Mesen (.mlb) and FCEUX (.nl) read them.
#include <map>

#include "map_writers.hpp"
#include "trace_labels.hpp"

namespace kovrel {

// Mesen: "P:" and the offset in PRG for code, "G:" and the address for a
// register.
std::string mesen_labels(const trace_result& trace) {
    std::string out;
    for (const code_label& l : code_labels(trace))
        out += "P:" + hex(l.offset - trace.header.prg_start, 4) + ":" + l.name + (l.comment.empty() ? "" : ":") +
               l.comment + "\n";
    for (const register_name& r : hardware_registers())
        out += "G:" + hex(r.address, 4) + ":" + std::string(r.name) + ":" + std::string(r.what) + "\n";
    return out;
}

// FCEUX: "$C0F2#name#comment", a file per 16 KiB bank at the addresses the
// bank runs at, and the registers in the one for RAM.
std::vector<named_text> fceux_name_lists(const trace_result& trace, std::string_view rom_name) {
    std::map<int, std::string> banks;
    for (const code_label& l : code_labels(trace))
        banks[l.bank] += hex_address(l.address) + "#" + l.name + "#" + l.comment + "\n";
    std::vector<named_text> files;
    files.reserve(banks.size() + 1);
    for (const auto& [bank, text] : banks)
        files.push_back({std::string(rom_name) + "." + hex(static_cast<unsigned>(bank), 1) + ".nl", text});
    std::string ram;
    for (const register_name& r : hardware_registers())
        ram += hex_address(r.address) + "#" + std::string(r.name) + "#" + std::string(r.what) + "\n";
    files.push_back({std::string(rom_name) + ".ram.nl", ram});
    return files;
}

}  // namespace kovrel
