// Where the ROM image's bytes come from: a file on disk in the program, a
// block of memory in the fuzz target and in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kovrel {

class byte_source {
public:
    byte_source() = default;
    virtual ~byte_source() = default;
    byte_source(const byte_source&) = delete;
    byte_source& operator=(const byte_source&) = delete;

    // Up to `size` bytes into `into`: the count, 0 at the end, or -1 on an
    // error that error() then names.
    virtual long read(std::uint8_t* into, std::size_t size) = 0;

    // Moves to an absolute position; false where the source cannot seek.
    virtual bool seek(std::uint64_t position) = 0;

    virtual int error() const = 0;

    // The bytes the source holds in all, where it can tell (a regular file);
    // nothing where it cannot (a pipe, a terminal).
    virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

}  // namespace kovrel
