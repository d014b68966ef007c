// libFuzzer entry: the whole program on each input, and a check of what it
// printed. A broken property aborts, which libFuzzer keeps as a finding.
#include <cstdio>
#include <cstdlib>

#include "run_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = kovrel::fuzz::run_and_check(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "kovrel fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
