// A person's play to drive the run: an FCEUX movie (.fm2), its text form,
// read into the buttons held on each frame. Bytes in, buttons out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovrel {

struct movie_read {
    // The buttons of each controller on each frame, in the order a joypad
    // shifts them out (A, B, Select, Start, Up, Down, Left, Right: bit 0 on).
    std::vector<std::uint8_t> pad1;
    std::vector<std::uint8_t> pad2;
    std::string error;  // "" when read; else why, with `line` the line it is on
    int line = 0;
};

movie_read read_fm2(std::string_view text);

}  // namespace kovrel
