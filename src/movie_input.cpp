#include "movie_input.hpp"

#include <array>

namespace kovrel {
namespace {

// A gamepad's field in the input log: "RLDUTSBA", a letter (or any mark but
// '.' and ' ') for each button held; empty for no gamepad.
bool read_pad(std::string_view field, std::uint8_t& buttons) {
    buttons = 0;
    if (field.empty()) return true;
    if (field.size() != 8) return false;
    // Field position 0 is Right, the joypad's last bit; position 7 is A, its first.
    for (std::size_t i = 0; i < 8; ++i)
        if (field[i] != '.' && field[i] != ' ') buttons = static_cast<std::uint8_t>(buttons | (0x80U >> i));
    return true;
}

// A header line, "key value": why the movie cannot be read, or "".
std::string header_line(std::string_view line, bool first) {
    const std::string_view key = line.substr(0, line.find(' '));
    const std::string_view value = line.substr(key.size());
    if (first && key != "version") return "an FCEUX movie starts with its version";
    if (key == "binary" && value != " 0") return "the input log is in the binary form; only the text form is read";
    if (key == "fourscore" && value != " 0") return "the movie was made with a Four Score; only two gamepads are read";
    return "";
}

// A frame of the input log, "|commands|port0|port1|port2|".
bool frame_line(std::string_view line, std::uint8_t& one, std::uint8_t& two) {
    std::array<std::string_view, 4> fields{};
    std::string_view rest = line.substr(1);
    std::size_t count = 0;
    for (std::size_t bar = rest.find('|'); count < fields.size() && bar != std::string_view::npos;
         bar = rest.find('|')) {
        fields[count++] = rest.substr(0, bar);
        rest = rest.substr(bar + 1);
    }
    return count >= 3 && read_pad(fields[1], one) && read_pad(fields[2], two);
}

}  // namespace

movie_read read_fm2(std::string_view text) {
    movie_read m;
    bool seen_version = false;
    const auto fail = [&m](std::string why, int number) {
        m.error = std::move(why);
        m.line = number;
        m.pad1.clear();
        m.pad2.clear();
        return m;
    };
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() != '|') {
            std::string why = header_line(line, !seen_version);
            if (!why.empty()) return fail(std::move(why), number);
            seen_version = true;
            continue;
        }
        if (!seen_version) return fail("an FCEUX movie starts with its version", number);
        std::uint8_t one = 0;
        std::uint8_t two = 0;
        if (!frame_line(line, one, two))
            return fail("a frame of the input log is not |commands|gamepad|gamepad|...|", number);
        m.pad1.push_back(one);
        m.pad2.push_back(two);
    }
    if (!seen_version) return fail("an FCEUX movie starts with its version", 1);
    return m;
}

}  // namespace kovrel
