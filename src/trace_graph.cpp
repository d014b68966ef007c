/*
 * Indexes the graph's edges by either end with a counting sort, and checks that an instruction's
 * bytes lie unbroken in PRG.
 */
#include "trace_graph.hpp"

namespace kovrel::tracing {

adjacency index_edges(const trace_graph& graph, bool by_target) {
    const chunked_vector<node>& nodes = graph.nodes;
    const chunked_vector<edge>& edges = graph.edges;
    adjacency a;
    a.start.assign(nodes.size() + 1, 0);
    const auto key = [&](const edge& e) { return by_target ? e.to : e.from; };
    const auto each = [&](const auto& take) {
        // Root edges leave no node, and are skipped by target too.
        for (std::uint32_t k = 0; k < edges.size(); ++k)
            if (edges[k].from != no_node) take(key(edges[k]), k);
    };
    // Counted one slot up, so the running sum makes start[n] node n's first edge: counts 2, 0, 1
    // give 0, 2, 2, 3.
    each([&](std::uint32_t at, std::uint32_t) { ++a.start[at + 1]; });
    for (std::size_t i = 1; i < a.start.size(); ++i) a.start[i] += a.start[i - 1];
    a.edges.resize(a.start.back());
    // Filled through the starts, which each move on by one to the next
    // node's, and are then put back.
    each([&](std::uint32_t at, std::uint32_t k) { a.edges[a.start[at]++] = k; });
    // From the top down, so each start is read before it is overwritten.
    for (std::size_t i = a.start.size() - 1; i > 0; --i) a.start[i] = a.start[i - 1];
    a.start[0] = 0;
    return a;
}

bool readable(const trace_input& input, const node& n, const bank_state& banks) {
    if (n.address + n.length - 1 > 0xFFFF) return false;
    // A byte outside ROM has a negative offset, which never equals prg + k.
    for (int k = 1; k < n.length; ++k)
        if (prg_offset(input.layout, banks, static_cast<std::uint16_t>(n.address + k)) != std::int64_t{n.prg} + k)
            return false;
    return true;
}

}  // namespace kovrel::tracing
