// The trace's collecting: what the judging trusted, as the facts every
// output reads (trace_result): the instructions, the marks of each PRG
// byte, the tables, the data read, the references and what could not be
// followed.
#pragma once

#include <vector>

#include "code_trace.hpp"
#include "trace_graph.hpp"
#include "trace_judge.hpp"

namespace kovrel::tracing {

// Fills `result`, which holds the header, the layout, the entries and the
// vectors' table, and one mark per PRG byte, all 0.
void collect(const trace_graph& graph, const judgement& judged, const trace_input& input,
             const std::vector<bool>& proven, trace_result& result);

}  // namespace kovrel::tracing
