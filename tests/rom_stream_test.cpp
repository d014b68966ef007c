// The block-wise reading of the ROM image.
#include "rom_stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

#include "platform.hpp"
#include "support.hpp"

namespace kovrel {
namespace {

TEST(rom_stream, reads_every_byte_across_blocks_and_then_stays_at_the_end) {
    test::scratch_dir dir;
    test::bytes content(200001);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    platform::input_file file;
    ASSERT_TRUE(file.open(dir.write("big", content).c_str()));
    rom_stream fp(file);
    ASSERT_TRUE(fp.ready());
    fp.skip_to(16);
    std::uint8_t byte = 0;
    for (std::size_t i = 16; i < content.size(); ++i) {
        ASSERT_TRUE(fp.next(byte)) << i;
        ASSERT_EQ(byte, content[i]) << i;
    }
    EXPECT_FALSE(fp.next(byte));
    EXPECT_FALSE(fp.next(byte));
    EXPECT_FALSE(fp.failed());
}

TEST(rom_stream, a_read_error_is_not_taken_for_the_end_of_the_file) {
    test::scratch_dir dir;
    const std::string name = dir.write("big", test::bytes(3 * 65536, 0xEA));
    // The file will get the lowest free descriptor; learn which that is.
    const int expected_fd = ::dup(STDIN_FILENO);
    ::close(expected_fd);
    platform::input_file file;
    ASSERT_TRUE(file.open(name.c_str()));
    rom_stream fp(file);
    std::uint8_t byte = 0;
    ASSERT_TRUE(fp.next(byte));
    // Pull the file away under the stream: its next block read fails.
    ASSERT_EQ(::close(expected_fd), 0);
    while (fp.next(byte)) {
    }
    EXPECT_TRUE(fp.failed());
    EXPECT_EQ(fp.error(), EBADF);
    EXPECT_EQ(fp.position(), 65536u);
}

}  // namespace
}  // namespace kovrel
