// The trace's search: every path from the vectors (and from the code a log
// or the run shows) followed instruction by instruction, with what each
// path knows of registers, RAM and banks, into a graph of instructions.
// It decides nothing about what is code: that is the judging's.
#pragma once

#include <vector>

#include "code_trace.hpp"
#include "trace_graph.hpp"

namespace kovrel::tracing {

struct explored {
    trace_graph graph;
    std::vector<entry_point> entries;    // reset, nmi, irq
    std::vector<address_table> vectors;  // the vectors' own table, where it is in ROM
};

explored explore(const trace_input& input);

}  // namespace kovrel::tracing
