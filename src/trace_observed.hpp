// What is known of a ROM other than by following its code: what a code/data
// log given to the trace says, and what the run saw (run_console). It comes
// in between the search and the judging: code that ran is code whatever
// the judging would say, and bytes only read are data.
#pragma once

#include <vector>

#include "trace_graph.hpp"

namespace kovrel::tracing {

// Pins the nodes an emulator saw run: each root from a log or the run, and
// each instruction the run executed, wherever a path met it. A node whose
// bytes are not all where the CPU reads them stays as it is: a log is
// trusted for what ran, not for bytes that are not there.
void pin_observed(trace_graph& graph, const trace_input& input);

// Per PRG byte: proven data. The vectors' own bytes, what the log says was
// data and never code, and what the run only read.
std::vector<bool> data_known(const trace_input& input, const std::vector<address_table>& vectors);

}  // namespace kovrel::tracing
