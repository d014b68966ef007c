/*
 * Turns what a log, the hints and an emulator run say into two inputs for the judging: pinned
 * nodes and a map of PRG bytes proven to be data. The judging never marks a pinned node bad, even
 * where the map covers its bytes, so pins must be set before it starts.
 */
#include "trace_observed.hpp"

#include <algorithm>

#include "opcodes.hpp"

namespace kovrel::tracing {

void pin_observed(trace_graph& graph, const trace_input& input) {
    const run_facts* run = input.options.observed;
    // Marks may cover less than PRG; bytes past their end count as not run.
    const auto ran = [&](std::uint32_t prg) {
        return run != nullptr && prg < run->marks.size() && (run->marks[prg] & mark::opcode) != 0 &&
               instruction_length(input.prg[prg]) > 0;
    };
    const auto pin = [&](std::uint32_t id) {
        node& n = graph.nodes[id];
        if (readable(input, n, graph.states[n.banks])) n.pinned = true;
    };
    for (const edge& e : graph.edges)
        if (e.kind() == edge_kind::root && e.aux() >= graph.roots.size()) pin(e.to);
    // Roots from a log are pinned above even without a run; only the scan of nodes needs its
    // marks.
    if (run == nullptr) return;
    for (std::uint32_t i = 0; i < graph.nodes.size(); ++i)
        if (ran(graph.nodes[i].prg)) pin(i);
}

std::vector<bool> data_known(const trace_input& input, const std::vector<address_table>& vectors) {
    std::vector<bool> proven(input.prg.size(), false);
    for (const address_table& t : vectors)
        for (std::uint32_t k = 0; k < t.size; ++k) proven[t.offset - input.header.prg_start + k] = true;
    // Each source is judged alone: a byte one marks as data only is proven, even if the other
    // marks it as code.
    const auto only_data = [&](std::span<const std::uint8_t> log) {
        for (std::size_t i = 0; i < std::min(log.size(), proven.size()); ++i)
            if ((log[i] & mark::data) != 0 && (log[i] & mark::code) == 0) proven[i] = true;
    };
    only_data(input.options.known_log);
    if (input.options.known != nullptr)
        for (const hinted_range& r : input.options.known->data)
            for (std::uint32_t k = 0; k < r.size; ++k) {
                // A hinted range may reach past PRG; the bytes outside are dropped one by one.
                const std::uint64_t prg = r.at.offset - input.header.prg_start + k;
                if (prg < proven.size()) proven[prg] = true;
            }
    if (input.options.observed != nullptr) only_data(input.options.observed->marks);
    return proven;
}

}  // namespace kovrel::tracing
