// kovrel-map as a user runs it: its files, its messages and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "code_trace.hpp"
#include "hints.hpp"
#include "support.hpp"

namespace kovrel::test {
namespace {

// Reads in binary, so the bytes come back unchanged. A file that cannot be opened gives an empty
// string and no exception: a missing output shows up as a failed comparison in the test that asked
// for it.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 16-byte header, 16,384 bytes of PRG and 8,192 of CHR, 24,592 in all. Several tests below have
// these sizes in their expected messages and log lengths, so another ROM here changes them too.
const std::string example = std::string(KOVREL_EXAMPLES) + "/hello.nes";

// Messages are compared whole, so a changed word, path or line end in the program's text needs the
// same change here.
TEST(map_cli, bad_input_is_named_with_its_reason_and_status) {
    scratch_dir dir;
    // The magic is right and the header is cut after the count of PRG banks. The same five bytes
    // also serve below as a movie without a version line and as a log shorter than PRG.
    const std::string short_file = dir.write("short.nes", {'N', 'E', 'S', 0x1A, 1});
    ::mkdir(dir.path("folder.nes").c_str(), 0755);
    // Status 1 stands for a file that cannot be read or is not what it was given as, 2 for a
    // command line that asks for something impossible. Usage errors end with the line pointing to
    // --help; the missing bank 7 also has status 2 but goes without that line, as it depends on
    // the ROM.
    struct bad_case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{dir.path("missing.nes")},
         1,
         "kovrel-map: cannot read " + dir.path("missing.nes") + ": No such file or directory\n"},
        {{dir.path("folder.nes")}, 1, "kovrel-map: cannot read " + dir.path("folder.nes") + ": Is a directory\n"},
        {{short_file},
         1,
         "kovrel-map: " + short_file + " is no iNES ROM: it holds 5 bytes, fewer than the 16 of the header\n"},
        {{}, 2, "kovrel-map: no ROM given\nTry 'kovrel-map --help'.\n"},
        {{"--cdl", "--mlb", example},
         2,
         "kovrel-map: choose one output: --mlb and another were given\nTry 'kovrel-map --help'.\n"},
        {{"--nl", example},
         2,
         "kovrel-map: --nl writes a file per bank: give the folder with -o\nTry 'kovrel-map --help'.\n"},
        {{"--bank", "7", example},
         2,
         "kovrel-map: " + example + ": there is no 16 KiB bank 7 in its 16,384 bytes of PRG\n"},
        {{"-x", example}, 2, "kovrel-map: unknown option -x\nTry 'kovrel-map --help'.\n"},
        {{"--verify", example}, 2, "kovrel-map: --verify is for --source only\nTry 'kovrel-map --help'.\n"},
        {{"--source", dir.path("s"), "-o", dir.path("o"), example},
         2,
         "kovrel-map: --source writes into the folder it is given: -o is not for it\nTry 'kovrel-map --help'.\n"},
        {{"--frames", "many", example}, 2, "kovrel-map: --frames needs a number, not many\nTry 'kovrel-map --help'.\n"},
        {{"--no-run", "--input", short_file, example},
         2,
         "kovrel-map: --input plays a movie in the run: not with --no-run\nTry 'kovrel-map --help'.\n"},
        {{"--input", short_file, example},
         1,
         "kovrel-map: " + short_file + ":1: an FCEUX movie starts with its version\n"},
        {{"--input", dir.path("missing.fm2"), example},
         1,
         "kovrel-map: cannot read " + dir.path("missing.fm2") + ": No such file or directory\n"},
        {{"--frames", "2000000", example},
         2,
         "kovrel-map: --frames takes at most 1000000, not 2000000\nTry 'kovrel-map --help'.\n"},
        {{example, "--seed"}, 2, "kovrel-map: --seed needs a number\nTry 'kovrel-map --help'.\n"},
        {{"--with-cdl", short_file, example},
         1,
         "kovrel-map: " + short_file + " is no code/data log of " + example +
             ": it holds 5 bytes, fewer than its 16,384 of PRG\n"},
        {{example, "--hints"}, 2, "kovrel-map: --hints needs the hints file's name\nTry 'kovrel-map --help'.\n"},
        {{"--hints", dir.path("missing.hints"), example},
         1,
         "kovrel-map: cannot read " + dir.path("missing.hints") + ": No such file or directory\n"},
    };
    // The cases have no names, so the expected message is printed to tell which one failed.
    for (const bad_case& c : cases) {
        const process_result r = run_map(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.err, c.message);
        // A refused run must leave standard output empty, so that a pipe or a redirected file does
        // not take half an answer for a whole one.
        EXPECT_EQ(r.out, "");
    }
}

// The run stops where the CPU would; the trace still has the file.
TEST(map_cli, a_rom_that_jams_is_traced_with_a_line_saying_why_the_run_stopped) {
    scratch_dir dir;
    // One bank of NOPs ($EA): from $C000 the CPU runs straight on until it meets the byte planted
    // below.
    bytes rom(16 + 16384, 0xEA);
    const bytes header = {'N', 'E', 'S', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header.begin(), header.end(), rom.begin());
    rom[16 + 2] = 0x02;  // $C002, after two NOPs
    // The three vectors are the last six bytes of PRG, low byte first: i = 0, 2 and 4 each write
    // $00 then $C0, so NMI, reset and IRQ all lead to $C000.
    for (int i = 0; i < 6; i += 2) {
        rom[16 + 16384 - 6 + i] = 0x00;
        rom[16 + 16384 - 5 + i] = 0xC0;
    }
    const std::string path = dir.write("jam.nes", rom);
    // The jam is a warning and not a failure: the status stays 0 and the listing is still written.
    const process_result r = run_map({"--listing", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kovrel-map: warning: " + path +
                         ": the run stopped: the CPU stopped at $C002 on the opcode $02 in frame 1; the trace went on "
                         "from what it saw\n");
    // The listing is compared up to its closing counts. Two NOPs and nothing more shows that the
    // $02 at $C002 was not listed as an instruction.
    EXPECT_EQ(r.out.substr(0, r.out.find("; unknown")),
              "; $C000: reset, nmi, irq\n"
              "[00:8000]  EA        NOP          ;No Operation\n"
              "[00:8001]  EA        NOP          ;No Operation\n");
    // The warning comes from running the program, so tracing the same ROM without a run has
    // nothing to say.
    EXPECT_EQ(run_map({"--no-run", "--listing", path}).err, "");
}

// -v says why a vector's code is not trusted: the first instruction on its
// way that is no code by itself, and for data, what showed it to be data.
TEST(map_cli, v_says_why_an_entry_is_not_code) {
    // One small ROM per reason. The IRQ vector is not part of a case: the loop below points it at
    // a harmless RTI.
    struct rom_case {
        const char* name;
        int banks;  // of 16 KiB
        std::uint16_t reset, nmi;
        // Pieces of code by the CPU address they start at; the loop turns the address into a place
        // in the file.
        std::vector<std::pair<std::uint16_t, bytes>> code;
        std::string line;  // the entry's line in -v
    };
    // How the less obvious ones fail: in "data read by code", LDA $C011 reads the operand of the
    // NMI's LDA #$00 at $C010, so that byte is data and code at once. In "the vectors", two NOPs
    // at $FFF8 run on into $FFFA. In "outside ROM", the BPL at $8000 has the operand $F0, which is
    // -16, counted from $8002: it lands on $7FF2. That case takes two banks so that $8000 is the
    // first byte of PRG.
    const std::vector<rom_case> cases = {
        {"undocumented",
         1,
         0xC000,
         0xC000,
         {{0xC000, {0xEA, 0xEA, 0x02}}},
         "  reset: $C000, not trusted as code: runs into an undocumented opcode at [00:8002]\n"},
        {"brk",
         1,
         0xC000,
         0xC000,
         {{0xC000, {0xEA, 0x00}}},
         "  reset: $C000, not trusted as code: runs into a BRK at [00:8001]\n"},
        {"data read by code",
         1,
         0xC000,
         0xC010,
         {{0xC000, {0xAD, 0x11, 0xC0, 0x4C, 0x00, 0xC0}}, {0xC010, {0xA9, 0x00, 0x40}}},
         "  nmi: $C010, not trusted as code: runs into data at $C011, read by [00:8000] (in [00:8010])\n"},
        {"the vectors",
         1,
         0xFFF8,
         0xFFF8,
         {{0xFFF8, {0xEA, 0xEA}}},
         "  reset: $FFF8, not trusted as code: runs into data at $FFFA, the vectors\n"},
        {"outside ROM",
         2,
         0x8000,
         0x8000,
         {{0x8000, {0x10, 0xF0, 0x40}}},
         "  reset: $8000, not trusted as code: [00:8000] goes on to $7FF2, outside ROM\n"},
    };
    scratch_dir dir;
    for (const rom_case& c : cases) {
        const std::size_t size = 16384 * static_cast<std::size_t>(c.banks);
        // The CPU address of the first PRG byte: one bank is addressed in its upper mirror at
        // $C000, two fill the space from $8000. An address less this base is an offset in PRG, so
        // with one bank $C010 is offset 16, which is byte 32 of the file.
        const std::uint16_t base = c.banks == 1 ? 0xC000 : 0x8000;
        // A path that leaves the planted code ends at once on an RTI, so the reason reported is
        // the one the case sets up and not something met further on.
        bytes rom(16 + size, 0x40);  // RTI everywhere else
        const bytes header = {'N', 'E', 'S', 0x1A, static_cast<std::uint8_t>(c.banks), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::copy(header.begin(), header.end(), rom.begin());
        for (const auto& [at, code] : c.code) std::copy(code.begin(), code.end(), rom.begin() + 16 + (at - base));
        // Writes one vector, low byte first as the 6502 reads it.
        const auto vector = [&](std::uint16_t at, std::uint16_t to) {
            rom[16 + (at - base)] = static_cast<std::uint8_t>(to & 0xFF);
            rom[16 + (at - base) + 1] = static_cast<std::uint8_t>(to >> 8);
        };
        // The vectors go in after the code, so they stand whatever the case planted. No case's
        // code reaches $FFFA; "the vectors" stops at $FFF9, just short of it.
        vector(0xFFFA, c.nmi);
        vector(0xFFFC, c.reset);
        // $FFF0 holds an RTI of the fill in every case, so the IRQ's code is sound and adds no
        // reason of its own.
        vector(0xFFFE, 0xFFF0);
        // With no output option the info file goes to standard output, which is of no interest
        // here; the lines of -v come on standard error.
        const process_result r = run_map({"--no-run", "-v", dir.write("why.nes", rom)}, stdout_to("/dev/null"));
        EXPECT_EQ(r.status, 0) << c.name;
        // -v prints more than this one line, so the test looks for it instead of comparing the
        // whole.
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << "\n" << r.err;
    }
}

// The movie has a single record, with Start held on the first pad, while 60 frames are asked for.
// The report has to count 60: --frames sets the length of the run, and the end of the movie does
// not cut it short.
TEST(map_cli, a_movie_drives_the_run) {
    scratch_dir dir;
    const std::string text = "version 3\nport0 1\nport1 1\nport2 0\n|0|....T...|........||\n";
    const std::string movie = dir.write("play.fm2", bytes(text.begin(), text.end()));
    // The info file goes into the folder with -o, so standard output stays out of the way of the
    // report.
    const process_result r = run_map({"-v", "--input", movie, "--frames", "60", example, "-o", dir.path("out.info")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("  run: 60 frames, "), std::string::npos) << r.err;
}

TEST(map_cli, a_file_with_no_magic_is_traced_with_a_warning) {
    scratch_dir dir;
    // $FF is the fill, so that nothing but the RTI planted below can count as traced code.
    bytes rom(16 + 16384, 0xFF);
    // Only the first four bytes are wrong; the fifth still says one bank of PRG, which is what the
    // trace goes by after its warning.
    const bytes header = {'n', 'o', 'p', 'e', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header.begin(), header.end(), rom.begin());
    rom[16] = 0x40;  // RTI at $C000, where every vector points
    // NMI, reset and IRQ at $FFFA, $FFFC and $FFFE, each $00 then $C0: all three are $C000.
    for (int i = 0; i < 6; i += 2) {
        rom[16 + 16384 - 6 + i] = 0x00;
        rom[16 + 16384 - 5 + i] = 0xC0;
    }
    const std::string path = dir.write("nope.nes", rom);
    const process_result r = run_map({"--no-run", "--listing", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "kovrel-map: warning: " + path +
                  ": no iNES header (the file does not start with NES and $1A); traced as its first 16 bytes say\n");
    // The counts add up to the bank: 1 byte of code, 6 of vectors and 16,377 unknown make 16,384.
    EXPECT_EQ(r.out,
              "; $C000: reset, nmi, irq\n[00:8000]  40        RTI          ;Return from Interrupt\n"
              "; unknown: 16,377 bytes\n; data: 6 bytes\n");
}

TEST(map_cli, the_header_claims_more_prg_than_the_file_holds) {
    scratch_dir dir;
    // 100 bytes follow the header, where the two banks it claims would be 32,768. The vectors
    // belong to the last six bytes of the claimed PRG, so they are missing as well, and a run with
    // nothing to start from must still end with status 0.
    bytes rom(16 + 100, 0xEA);
    const bytes header = {'N', 'E', 'S', 0x1A, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header.begin(), header.end(), rom.begin());
    const process_result r = run_map({"-v", dir.write("cut.nes", rom)}, stdout_to("/dev/null"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("the header says 32,768 bytes of PRG, the file holds 100; traced what is there\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the vectors at $FFFA-$FFFF are not in the PRG the file holds"), std::string::npos) << r.err;
}

// The ROM is read as far as its header declares: an endless stream after it
// costs nothing, and is named in a warning.
TEST(map_cli, reads_no_more_than_the_header_declares) {
    scratch_dir dir;
    // The cat of /dev/zero has no end, so a program that read to the end of its input would never
    // finish; when it stops reading, the broken pipe ends the cat. The piped listing is compared
    // with the one made from the file itself, and the warning is printed only if they are equal,
    // so one check on the output covers both. The <( ) form needs bash.
    const process_result r =
        run_shell("cd " + shell_quoted(dir.path("")) + " && map=" + shell_quoted(KOVREL_MAP_PROGRAM) +
                  "; rom=" + shell_quoted(example) +
                  "; { cat \"$rom\"; cat /dev/zero; } | \"$map\" --listing /dev/stdin > piped.lst"
                  " 2> piped.err; cmp piped.lst <(\"$map\" --listing \"$rom\") && cat piped.err");
    EXPECT_EQ(r.out,
              "kovrel-map: warning: /dev/stdin: the file goes on past the 24,592 bytes its header declares; the "
              "rest was not read\n")
        << r.err;
}

TEST(map_cli, a_write_that_fails_says_so_and_leaves_no_file) {
    // On Linux each write to /dev/full fails with "No space left on device", which stands in for a
    // full disk. Status 3 is for output that cannot be written, apart from 1 for input and 2 for
    // usage.
    process_result r = run_map({example}, stdout_to("/dev/full"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "kovrel-map: cannot write to standard output: No space left on device\n");
    scratch_dir dir;
    r = run_map({"-o", dir.path("no/such/folder/game.info"), example});
    EXPECT_EQ(r.status, 3);
    // rfind from position 0 asks whether the message starts with this text; the system's reason
    // after the colon is left open here.
    EXPECT_EQ(r.err.rfind("kovrel-map: cannot write " + dir.path("no/such/folder/game.info") + ": ", 0), 0U) << r.err;
}

// -o writes into what the name leads to: a file through its link, a FIFO's
// reader, a device, standard output; a regular file is replaced whole with
// its mode kept.
TEST(map_cli, o_writes_into_what_the_name_leads_to) {
    scratch_dir dir;
    // What standard output gets is the reference: every kind of target below that is read back
    // must receive exactly this text. It includes the ROM's path, so each run names the ROM in the
    // same way.
    const std::string info = run_map({example}).out;
    ASSERT_FALSE(info.empty());

    const std::string target = dir.write("target.info", {'o', 'l', 'd'});
    // Both links are relative, so they resolve inside the scratch folder. The second points to a
    // file that does not exist yet: the run has to create that file and leave the link in place.
    ASSERT_EQ(::symlink("target.info", dir.path("link.info").c_str()), 0);
    ASSERT_EQ(::symlink("not-yet.info", dir.path("dangling.info").c_str()), 0);
    const std::string secret = dir.write("secret.info", {'o', 'l', 'd'});
    // A mode that a newly made file would not normally get, so that a replacement which forgot to
    // copy it is noticed.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    for (const char* name : {"link.info", "dangling.info", "secret.info"}) {
        const process_result r = run_map({"-o", dir.path(name), example});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(::lstat(dir.path("link.info").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text(target), info);
    ASSERT_EQ(::lstat(dir.path("dangling.info").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text(dir.path("not-yet.info")), info);
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits with set-user, set-group and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(read_text(secret), info);

    // A name as long as a folder takes: the temporary name beside it fits.
    const std::string longest = dir.path(std::string(255, 'n'));
    // 255 bytes is the longest name common Linux file systems take. The file is removed afterwards
    // and is not in the count of entries at the end.
    const process_result long_run = run_map({"-o", longest, example});
    EXPECT_EQ(long_run.status, 0) << long_run.err;
    EXPECT_EQ(read_text(longest), info);
    ::unlink(longest.c_str());

    // A FIFO: its reader gets the file, and it stays a FIFO. The reader is
    // there before the run, so that a run which replaced the FIFO leaves it
    // nothing instead of waiting for ever.
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, and the writer is started only
    // afterwards. The text is read after the run has ended, so it must fit into the pipe's buffer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const process_result r = run_map({"-o", fifo, example});
    EXPECT_EQ(r.status, 0) << r.err;
    // One byte more than expected, so that a run which wrote too much is seen as a longer text and
    // not cut to the right length.
    std::string read_back(info.size() + 1, '\0');
    const ssize_t n = ::read(reader, read_back.data(), read_back.size());
    ::close(reader);
    // An error or an end of file leaves an empty string, which then fails the comparison.
    read_back.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(read_back, info);
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Standard output by name, through the pipe the test reads: a link of
    // our own to it, as /dev/stdout is, so that a faulty run replaces only
    // the link and never the machine's /dev/stdout.
    ASSERT_EQ(::symlink("/dev/fd/1", dir.path("stdout").c_str()), 0);
    // The result is captured through the pipe, so an equal text shows that the run wrote through
    // the link instead of putting a file in its place.
    const process_result out = run_map({"-o", dir.path("stdout"), example});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, info);

    // A device of our own, where the test may make one: /dev/null's kind.
    const std::string device = dir.path("null");
    // Making a device usually takes root's rights; where the call fails, this part is left out and
    // the count below expects one entry fewer. Major 1, minor 3 is the null device on Linux.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const process_result d = run_map({"-o", device, example});
        EXPECT_EQ(d.status, 0) << d.err;
        ASSERT_EQ(::stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // Nothing else is left in the folder: no temporary file.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path("")), {});
    // Seven: target.info, link.info, dangling.info, not-yet.info, secret.info, fifo and stdout;
    // null is the eighth where it could be made. A test that adds a file above has to raise both
    // numbers.
    EXPECT_EQ(entries, ::access(device.c_str(), F_OK) == 0 ? 8 : 7);
}

TEST(map_cli, runs_writing_one_file_at_once_each_write_it_whole) {
    scratch_dir dir;
    // A run by itself gives the text that the twelve must leave behind.
    const std::string expected = run_map({"--listing", example}).out;
    // Twelve at once, and how many failed.
    const process_result r =
        run_shell("cd " + shell_quoted(dir.path("")) + " && map=" + shell_quoted(KOVREL_MAP_PROGRAM) +
                  " && failed=0; for i in $(seq 12); do " + "\"$map\" --listing -o same.lst " + shell_quoted(example) +
                  " & pids+=($!); done; for p in \"${pids[@]}\"; do wait $p || failed=$((failed + 1)); done; " +
                  "echo $failed; ls -A");
    // The 0 is the count of failed runs. ls -A also shows names that start with a dot, so a hidden
    // temporary file left by any run would appear beside same.lst.
    EXPECT_EQ(r.out, "0\nsame.lst\n") << r.err;
    // All twelve write the same text, so whichever finished last, the file must be equal to it;
    // pieces of two runs mixed together would not be.
    EXPECT_EQ(read_text(dir.path("same.lst")), expected);
}

// Neither names nor names/deeper exists at first: one run makes both and says so in one line with
// the full path. The second finds the folder there and must be silent, so the message tells of a
// folder made and not of one used.
TEST(map_cli, name_lists_say_when_they_make_their_folder) {
    scratch_dir dir;
    process_result r = run_map({"--nl", "-o", dir.path("names/deeper"), example});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kovrel-map: made the folder " + dir.path("names/deeper") + "\n");
    r = run_map({"--nl", "-o", dir.path("names/deeper"), example});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// da65 reads the name between quotes with backslash escapes: a quote, a
// backslash and a control character in it are escaped, the rest as it is.
TEST(map_cli, the_info_file_names_any_rom_so_that_da65_reads_it) {
    scratch_dir dir;
    std::ifstream in(example, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    const bytes hello((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A quote, a backslash, a newline, the control character $01 and a two-byte UTF-8 letter in
    // one file name.
    const std::string path = dir.write("a\"b\\c\nd\x01\xC3\xA9.nes", hello);
    const process_result r = run_map({path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline becomes \x0A, followed by the name's own d: the escape takes two hex digits,
    // though d would pass for a third. The two bytes of the UTF-8 letter are above the control
    // characters and stay as they are.
    const std::string escaped = dir.path("") + "a\\\"b\\\\c\\x0Ad\\x01\xC3\xA9.nes";
    // The name stands in the heading comment as well, where a raw newline would end the comment
    // and leave the rest of the name to be read as a statement.
    EXPECT_EQ(r.out.rfind("# da65 info file for " + escaped + ", written by kovrel-map", 0), 0U) << r.out;
    EXPECT_NE(r.out.find("    INPUTNAME  \"" + escaped + "\";\n"), std::string::npos) << r.out;
}

// Every output describes PRG: a file with none gets one message and status 1,
// whichever output was asked for.
TEST(map_cli, a_file_with_no_prg_fails_alike_for_every_output) {
    scratch_dir dir;
    // A complete header with 0 banks of PRG and 1 of CHR: the magic and the length are in order,
    // so the lack of PRG is what has to be reported.
    const std::string path = dir.write("empty.nes", {'N', 'E', 'S', 0x1A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {path}, {"--cdl", path}, {"--listing", path}, {"--mlb", path}, {"--nl", "-o", dir.path("nl"), path}}) {
        // The message must be the same for all five, so the check has to come before anything that
        // belongs to one format.
        const process_result r = run_map(args, stdout_to("/dev/null"));
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "kovrel-map: " + path + ": the file holds no PRG to describe\n") << args[0];
    }
}

TEST(map_cli, refuses_to_write_the_binary_log_to_a_terminal) {
    // A pseudo-terminal: the test holds the master end and the program gets the other end as its
    // standard output, which then counts as a terminal. O_NOCTTY keeps it from becoming the test's
    // own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt have to come before the other end is opened by the name ptsname gives.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The master stays open until the run is over; with it closed, the other end would be hung up.
    const process_result r = run_map({"--cdl", example}, stdout_to(::ptsname(master)));
    ::close(master);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a code/data log is binary and standard output is a terminal"), std::string::npos) << r.err;
}

TEST(map_cli, the_files_for_the_example) {
    scratch_dir dir;
    process_result r = run_map({"--cdl", "-o", dir.path("hello.cdl"), example});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cdl = read_text(dir.path("hello.cdl"));
    ASSERT_EQ(cdl.size(), 16384U + 8192U);  // a byte per PRG byte, then per CHR byte
    EXPECT_EQ(cdl[0], '\x01');              // SEI at $8000, where the program runs: code, window 0
    // Four bytes before the end of PRG is the low byte at $FFFC. $0E is 2 for data plus 3 times 4
    // for the window at $E000: the program runs at $8000, but the CPU reads its vectors at the
    // top.
    EXPECT_EQ(cdl[16384 - 4], '\x0E');      // the reset vector: data, window 3
    // The first CHR byte, with nothing logged for it.
    EXPECT_EQ(cdl[16384], '\0');

    r = run_map({"--nl", "-o", dir.path("names"), example});
    ASSERT_EQ(r.status, 0) << r.err;
    // One file per bank, with the bank's number in its name and CPU addresses inside; registers
    // such as $2006 go into the ram file.
    EXPECT_EQ(read_text(dir.path("names/hello.nes.0.nl")).substr(0, 12), "$8000#reset#");
    EXPECT_NE(read_text(dir.path("names/hello.nes.ram.nl")).find("$2006#PPUADDR#"), std::string::npos);

    r = run_map({"--mlb", example});
    // This format counts from the start of PRG, so the reset code at $8000 is at 0000 here while
    // the name list above says $8000.
    EXPECT_EQ(r.out.substr(0, 13), "P:0000:reset\n");
    EXPECT_NE(r.out.find("G:2002:PPUSTATUS:"), std::string::npos);

    r = run_map({example});
    EXPECT_NE(r.out.find("    INPUTNAME  \"" + example +
                         "\";\n    INPUTOFFS  16;\n    INPUTSIZE  16384;\n"
                         "    STARTADDR  $8000;\n"),
              std::string::npos)
        << r.out;
    // The 16 KiB are described at $8000, where the program runs, so they end at $BFFF and the six
    // bytes of vectors at $FFFA appear at $BFFA.
    EXPECT_NE(r.out.find("RANGE { START $BFFA; END $BFFF; TYPE AddrTable; };\n"), std::string::npos);
    EXPECT_NE(r.out.find("LABEL { NAME \"nmi\"; ADDR $804D; };\n"), std::string::npos);
}

// Every line of the traced listing is the line kovrel prints for the same
// bytes at the same place, where kovrel's straight listing reaches it.
TEST(map_cli, the_traced_listing_agrees_with_kovrel_where_they_meet) {
    // The traced listing decides where code starts by following it, the straight one by reading on
    // from the start, so a line in both shows that the two print an instruction alike.
    const process_result traced = run_map({"--listing", example});
    const process_result straight = run_kovrel({"-s", example});
    ASSERT_EQ(traced.status, 0);
    std::istringstream lines(traced.out);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
        // Headings and counts start with a semicolon and exist in the traced listing alone.
        if (line.starts_with(";")) continue;
        // getline has removed the line end; putting it back keeps a line from matching one that
        // merely starts with it.
        EXPECT_NE(straight.out.find(line + "\n"), std::string::npos) << line;
        ++compared;
    }
    // An empty or very short listing would pass the loop with nothing compared.
    EXPECT_GT(compared, 20);
}

TEST(map_cli, help_and_version) {
    process_result r = run_map({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: kovrel-map [options] ROM\n", 0), 0U);
    r = run_map({"--version"});
    EXPECT_EQ(r.status, 0);
    // The whole line is compared, so this has to change together with the program's version.
    EXPECT_EQ(r.out, "kovrel-map 0.5\n");
}

// Each reason a path given with -o cannot be written, by name.
TEST(map_cli, an_output_that_cannot_be_written_says_why) {
    scratch_dir dir;
    const std::string file = dir.write("file", {'x'});
    ::mkdir(dir.path("folder").c_str(), 0755);
    const std::string long_name = dir.path(std::string(300, 'n'));
    // The words are the system's own for each error. A file used as a folder, a folder used as a
    // file, a name of 300 bytes where file systems commonly take 255, and a missing folder: unlike
    // --nl, a plain -o does not make folders.
    const std::pair<std::string, std::string> cases[] = {
        {file + "/game.info", "Not a directory"},
        {dir.path("folder"), "Is a directory"},
        {long_name, "File name too long"},
        {dir.path("missing/game.info"), "No such file or directory"},
    };
    for (const auto& [path, why] : cases) {
        const process_result r = run_map({"-o", path, example});
        EXPECT_EQ(r.status, 3) << path;
        EXPECT_EQ(r.err, "kovrel-map: cannot write " + path + ": " + why + "\n");
    }
    // --nl would make its folder, but a file has that name already, so the message speaks of the
    // folder and not of a file to be written.
    const process_result r = run_map({"--nl", "-o", file, example});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "kovrel-map: cannot make the folder " + file + ": Not a directory\n");
}

// A log the size of PRG is taken, and what it says ran is code the trace
// alone cannot find; one byte short, it is refused.
TEST(map_cli, a_code_data_log_adds_the_code_it_logged) {
    scratch_dir dir;
    bytes prg(16384, 0xFF);
    const bytes reset = {0x6C, 0x00, 0x03};  // JMP ($0300): nothing shows where
    std::copy(reset.begin(), reset.end(), prg.begin());
    // The JMP before goes through RAM, so these two bytes at $C050 cannot be found by following
    // the code from reset.
    prg[0x50] = 0xE8;  // INX; RTI: where the game went
    prg[0x51] = 0x40;
    // v = 1 is the reset vector and gets $C000; NMI and IRQ get $C051, the RTI. The trace
    // therefore knows the RTI without a log, and the INX one byte before it is the byte that shows
    // whether the log was used.
    for (int v = 0; v < 3; ++v) {
        prg[0x3FFA + 2 * v] = v == 1 ? 0x00 : 0x51;
        prg[0x3FFB + 2 * v] = 0xC0;
    }
    // The variable hides the helper of the same name from here on, even in its own initialiser, so
    // the call needs the test:: in front. The numbers are the banks of PRG and of CHR.
    const std::string rom = dir.write("game.nes", test::rom(prg, 1, 0));
    bytes log(16384, 0);
    // 1 for code plus 2 times 4 for the third window: 9.
    log[0x50] = 0x09;  // code, run in the window at $C000
    const std::string whole = dir.write("whole.cdl", log);
    const std::string cdl = run_map({"--cdl", "--with-cdl", whole, rom}).out;
    ASSERT_EQ(cdl.size(), 16384U);
    // Bit 0 marks code; the other bits say where it ran and are not asked about here.
    EXPECT_EQ(cdl[0x50] & 1, 1) << "the INX the log says ran";
    EXPECT_EQ(cdl[0x51] & 1, 1) << "the RTI after it";
    EXPECT_EQ(run_map({"--cdl", rom}).out[0x50] & 1, 0) << "without the log, no path reaches it";
    // 16,383 bytes: one byte less than PRG is enough for the log to be refused.
    log.pop_back();
    const std::string cut = dir.write("cut.cdl", log);
    const process_result r = run_map({"--with-cdl", cut, rom});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kovrel-map: " + cut + " is no code/data log of " + rom +
                         ": it holds 16,383 bytes, fewer than its 16,384 of PRG\n");
}

// Mesen 2's log: "CDLv2", the CRC-32 of the PRG (here FEE8DD09, from zlib),
// its own bits for a jump's target and a routine's entry, then CHR.
TEST(map_cli, mesen_2s_log_is_read_and_written_in_its_own_form) {
    scratch_dir dir;
    bytes prg(16384, 0xFF);
    const bytes reset = {0x6C, 0x00, 0x03};  // JMP ($0300)
    std::copy(reset.begin(), reset.end(), prg.begin());
    prg[0x50] = 0xE8;  // INX; RTI, where only the log shows the game went
    prg[0x51] = 0x40;
    for (int v = 0; v < 3; ++v) {
        prg[0x3FFA + 2 * v] = v == 1 ? 0x00 : 0x51;
        prg[0x3FFB + 2 * v] = 0xC0;
    }
    const std::string rom = dir.write("game.nes", test::rom(prg, 1, 1));
    // FEE8DD09 with its lowest byte first, as the log stores it. It covers the whole of PRG, so a
    // change to any byte set above needs a new value here and in the message further down.
    const bytes crc = {0x09, 0xDD, 0xE8, 0xFE};

    // --no-run keeps the result to what the trace finds, so the bytes checked below do not depend
    // on how a run went.
    const process_result written = run_map({"--no-run", "--cdl", "--cdl-format", "mesen2", rom});
    EXPECT_EQ(written.status, 0) << written.err;
    // 9 is the five letters and the four bytes of the CRC; after them come PRG and CHR, a byte for
    // each byte.
    ASSERT_EQ(written.out.size(), 9U + 16384U + 8192U);
    EXPECT_EQ(written.out.substr(0, 5), "CDLv2");
    EXPECT_EQ(bytes(written.out.begin() + 5, written.out.begin() + 9), crc);
    const std::string body = written.out.substr(9);
    // The same number means something else than in the other format: here $08 marks a routine's
    // entry, there it is part of the window's number.
    EXPECT_EQ(body[0], 0x09) << "code, and the reset vector's routine";
    // The last operand byte of the JMP: code, but no entry.
    EXPECT_EQ(body[2], 0x01);
    EXPECT_EQ(body[0x51], 0x09) << "the NMI's and IRQ's";
    // Data with no window bits, where the other format has $0E for a vector.
    EXPECT_EQ(body[0x3FFA], 0x02);
    // Not one byte other than zero from the end of PRG on.
    EXPECT_EQ(body.find_first_not_of('\0', 16384), std::string::npos) << "CHR";

    bytes log(9 + 16384 + 8192, 0);
    const std::string magic = "CDLv2";
    std::copy(magic.begin(), magic.end(), log.begin());
    std::copy(crc.begin(), crc.end(), log.begin() + 5);
    // The INX is the one byte marked, so what the output says about it can come from this log
    // alone.
    log[9 + 0x50] = 0x01;  // code, with no window: Mesen 2 keeps none
    const std::string given = dir.write("game.cdl", log);
    const process_result taken = run_map({"--no-run", "--cdl", "--with-cdl", given, rom});
    EXPECT_EQ(taken.status, 0) << taken.err;
    ASSERT_EQ(taken.out.size(), 16384U + 8192U);
    // This output is in the default format, which wants a window. The log gave none, so it is
    // worked out from where the byte runs: $C050 is in the third window, hence 1 + 2 * 4.
    EXPECT_EQ(taken.out[0x50], 0x09) << "the INX, run at $C050";

    // The lowest byte of the stored CRC goes from $09 to $08, which is the FEE8DD08 of the
    // message. The size still fits, so the CRC is the reason for the refusal.
    log[5] ^= 1;
    const std::string other = dir.write("other.cdl", log);
    const process_result refused = run_map({"--with-cdl", other, rom});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kovrel-map: " + other + " is no code/data log of " + rom +
                               ": it is Mesen's log of another ROM (CRC-32 FEE8DD08, this ROM's PRG has FEE8DD09)\n");
    // A shortened name is not taken for the format it begins.
    EXPECT_EQ(run_map({"--cdl-format", "mesen", rom}).err,
              "kovrel-map: --cdl-format takes fceux or mesen2, not mesen\nTry 'kovrel-map --help'.\n");
}

// Where memory runs out in the trace, it says so and ends with status 1.
TEST(map_cli, out_of_memory_is_said_with_status_1) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than any limit here leaves";
#else
    scratch_dir dir;
    // 32 KiB of NOPs, every vector at $8000: 32,762 instructions to trace.
    bytes prg(32768, 0xEA);
    // v = 0, 2 and 4 each write $00 then $80. The code is one unbroken path up to the vectors,
    // 32,768 - 6 bytes long, which gives the trace the most instructions a ROM of this size can
    // hold.
    for (int v = 0; v < 6; v += 2) {
        prg[0x7FFA + v] = 0x00;
        prg[0x7FFB + v] = 0x80;
    }
    const std::string rom = dir.write("nops.nes", test::rom(prg, 2, 0));
    // Runs the program with its address space limited to so many KiB, so that an allocation fails
    // in it and not in the test.
    const auto under = [](unsigned long kib, const std::vector<std::string>& args) {
        run_setup setup;
        setup.address_space_kib = kib;
        return run_map(args, setup);
    };
    // The least it starts with, then a little more: too little for the trace.
    unsigned long kib = 128;
    while (kib < 262144 && under(kib, {"--version"}).status != 0) kib += 64;
    ASSERT_LT(kib, 262144UL) << "it never started";
    const process_result r = under(kib + 256, {"--cdl", "-o", dir.path("nops.cdl"), rom});
    // A signal would mean that it crashed or aborted, as it does when a failed allocation is not
    // caught.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kovrel-map: out of memory\n");
#endif
}

}  // namespace
// --source: a folder that ca65 and ld65 turn back into the file, trainer,
// CHR and the bytes after them included, with each form that keeps bytes
// as they were: an absolute operand in zero page, a name inside an
// instruction that another instruction overlaps, JMP through a pointer at
// a page's end.
TEST(map_cli, source_rebuilds_the_rom_byte_for_byte) {
    scratch_dir dir;
    // One bank of PRG and one of CHR; the $04 in the seventh byte says that a trainer of 512 bytes
    // comes before PRG.
    bytes rom = {'N', 'E', 'S', 0x1A, 1, 1, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    rom.resize(16 + 512, 0x55);  // the trainer
    bytes prg(16384, 0xFF);
    // Places code by its CPU address in the single bank, which is seen at $C000: $C020 goes to
    // offset 32.
    const auto put = [&prg](std::uint16_t at, const bytes& code) {
        std::copy(code.begin(), code.end(), prg.begin() + (at - 0xC000));
    };
    // $C000: LDA $0010 (absolute); JSR $C020; JSR $C023; JMP ($02FF).
    put(0xC000, {0xAD, 0x10, 0x00, 0x20, 0x20, 0xC0, 0x20, 0x23, 0xC0, 0x6C, 0xFF, 0x02});
    // $C020: LDA #$01; BIT $02A9, whose operand is LDA #$02 at $C023; RTS.
    put(0xC020, {0xA9, 0x01, 0x2C, 0xA9, 0x02, 0x60});
    // An RTI that serves both NMI and IRQ, so the source gives one name, nmi, to two of the
    // vectors.
    put(0xC030, {0x40});
    put(0xFFFA, {0x30, 0xC0, 0x00, 0xC0, 0x30, 0xC0});
    rom.insert(rom.end(), prg.begin(), prg.end());
    // Values that keep changing, so that CHR put back shifted or cut short would not compare
    // equal.
    for (int i = 0; i < 8192; ++i) rom.push_back(static_cast<std::uint8_t>(i * 7));
    // Bytes beyond what the header declares; they have to come back at the end of the rebuilt
    // file.
    rom.insert(rom.end(), {'m', 'o', 'r', 'e', '\n'});
    // The spaces in both names test that build.sh quotes the paths it uses.
    const std::string path = dir.write("my rom.nes", rom);
    const std::string folder = dir.path("my source");
    const process_result r = run_map({"--no-run", "--source", folder, path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kovrel-map: made the folder " + folder + "\n");
    const std::string prg_source = read_text(folder + "/prg.s");
    // Offsets count from the start of the file: $C000 is 16 + 512 = 528, and $FFFA is 528 + 16,378
    // = 16,906. Without the a: prefix ca65 would use the two-byte zero-page form for $0010 and
    // move everything after it. sub_C023 has no line of its own, since it is the operand of the
    // BIT at $C022, so it is defined as that address plus one.
    for (const char* line : {
             "reset:\n"
             "    LDA a:$0010                     ; $C000, file offset 528\n"
             "    JSR sub_C020                    ; $C003, file offset 531\n"
             "    JSR sub_C023                    ; $C006, file offset 534\n"
             "    JMP ($02FF)                     ; $C009, file offset 537\n",
             "sub_C020:\n"
             "    LDA #$01                        ; $C020, file offset 560\n"
             "sub_C023 = * + 1\n"
             "    BIT $02A9                       ; $C022, file offset 562\n"
             "    RTS                             ; $C025, file offset 565\n",
             "; the vectors: NMI, reset, IRQ\n"
             "    .addr nmi                       ; $FFFA, file offset 16,906\n"
             "    .addr reset                     ; $FFFC, file offset 16,908\n"
             "    .addr nmi                       ; $FFFE, file offset 16,910\n",
         })
        EXPECT_NE(prg_source.find(line), std::string::npos) << line << "\nnot in prg.s:\n" << prg_source;
    EXPECT_EQ(read_text(folder + "/trainer.bin"), std::string(512, 0x55));
    EXPECT_EQ(read_text(folder + "/extra.bin"), "more\n");
    // Where cc65 is missing the test ends here as skipped, with the text of the source already
    // checked.
    if (run_shell("command -v ca65 && command -v ld65").status != 0)
        GTEST_SKIP() << "cc65's ca65 and ld65 are not installed";
    const process_result built = run_shell("sh " + shell_quoted(folder + "/build.sh"));
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, "rebuilt.nes is " + path + ", byte for byte\n");
    // A byte changed is found, and named.
    bytes other = rom;
    other[16 + 512 + 0x21] = 0x02;
    const std::string changed = dir.write("changed.nes", other);
    // With an argument, build.sh compares its result with that file instead of the ROM the source
    // was made from.
    const process_result differs = run_shell("sh " + shell_quoted(folder + "/build.sh") + " " + shell_quoted(changed));
    EXPECT_EQ(differs.status, 1);
    EXPECT_EQ(differs.out, "rebuilt.nes " + changed + " differ: byte 562, line 1\n");
    // --verify runs it there and then.
    const process_result verified = run_map({"--no-run", "--verify", "--source", folder, path});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "rebuilt.nes is " + path + ", byte for byte\n");
}

namespace {

// A UxROM of four banks whose code the trace cannot follow alone: a routine
// that takes two bytes of inline data, a call into a switched bank, an
// entry no vector names, and code that only a range reaches.
bytes hinted_rom() {
    // Four banks of PRG, none of CHR. The $20 has the low half of the mapper's number in its upper
    // four bits: 2, which is UxROM, with the last bank fixed at $C000.
    bytes rom = {'N', 'E', 'S', 0x1A, 4, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bytes prg(65536, 0xFF);
    // The mask takes the place within a bank from either window: bank 3 at $C040 goes to 3 *
    // 16,384 + 64 = 49,216.
    const auto put = [&prg](int bank, std::uint16_t at, const bytes& code) {
        std::copy(code.begin(), code.end(), prg.begin() + bank * 16384 + (at & 0x3FFF));
    };
    put(1, 0x8000, {0xA9, 0x01, 0x60});  // LDA #$01; RTS
    // JSR $C040, then its two bytes ($FF, no opcode); JSR $8000; LDA $C0D0,X;
    // LDA $C0C0; JMP to itself.
    put(3, 0xC000,
        {0x20, 0x40, 0xC0, 0xFF, 0x00, 0x20, 0x00, 0x80, 0xBD, 0xD0, 0xC0, 0xAD, 0xC0, 0xC0, 0x4C, 0x0E, 0xC0});
    put(3, 0xC040, {0x68, 0xAA, 0x68, 0x60});  // PLA; TAX; PLA; RTS
    put(3, 0xC080, {0xA2, 0x00, 0x60});        // LDX #$00; RTS
    // Nothing jumps to the INX after the first RTS, so a plain entry at $C0A0 would miss it; a
    // range given as code has to bring it in.
    put(3, 0xC0A0, {0xEA, 0x60, 0xE8, 0x60});  // NOP; RTS; INX; RTS
    // Code by its bytes, but the LDA $C0C0 of the main routine reads it as data, so a hint that
    // calls it code is contradicted.
    put(3, 0xC0C0, {0xEA, 0x60});
    put(3, 0xC0F0, {0x40});  // RTI
    put(3, 0xFFFA, {0xF0, 0xC0, 0x00, 0xC0, 0xF0, 0xC0});
    rom.insert(rom.end(), prg.begin(), prg.end());
    return rom;
}

TEST(map_cli, hints_guide_the_trace_and_name_every_output) {
    scratch_dir dir;
    const std::string rom = dir.write("game.nes", hinted_rom());
    const std::string hints_text =
        "# what a reader found\n"
        "label $C000 start_here\n"
        "comment $C000 where the console starts\n"
        "label 01:$8000 set_one\n"
        "inline $C040 2\n"
        "label $C040 print_inline\n"
        "bank $C005 01\n"
        "\n"
        "entry $C080\n"
        "code $C0A0-$C0A3\n"
        "code $C0C0\n"
        "data $C0D0-$C0DF\n"
        "label $C0D0 level_list\n"
        "bogus $C000\n"
        "label $8000 foo\n"
        "label 07:$8000 foo\n"
        "label $C001 lda\n"
        "label $C002 start_here\n"
        "comment $7000 hi\n"
        "label 02:$C000 two\n"
        "code 01:$BFFE-$C001\n"
        "inline $C040 300\n"
        "label $C010 9lives\n"
        "label $C010 PPUCTRL\n"
        "bank $C000 01\n"
        "bank $C080 01\n";
    const std::string hints = dir.write("game.hints", bytes(hints_text.begin(), hints_text.end()));
    const std::string at = "kovrel-map: warning: " + hints + ":";
    const std::string left_out = "; the line is left out\n";
    const std::string expected_err =
        at + "14: \"bogus\" is no hint: a line is label, comment, code, data, inline, bank or entry, then a place" +
        left_out + at + "15: $8000 is in a window the program switches: say which bank, as 01:$8000" + left_out + at +
        "16: bank 07 does not exist: this ROM has 4 banks of 16 KiB (00-03)" + left_out + at +
        "17: \"lda\" is an instruction's name" + left_out + at +
        "18: the name start_here is given to $C000 on line 2 already" + left_out + at +
        "19: $7000 is not in ROM, which the CPU sees from $8000 to $FFFF" + left_out + at +
        "20: bank 02 is never at $C000: that window always holds bank 03" + left_out + at +
        "21: the range 01:$BFFE-$C001 does not lie in one bank: bank 01 is never at $C001: that window always holds "
        "bank 03" +
        left_out + at + "22: inline needs the count of bytes after each JSR, 1 to 255" + left_out + at +
        "23: \"9lives\" is not a name: letters, digits and _, not starting with a digit" + left_out + at +
        "24: \"PPUCTRL\" is the name of the NES's register at $2000" + left_out + at +
        "11: the code at $C0C0 is not trusted as code: runs into data at $C0C0, read by [01:400C]\n" + at +
        "25: the JSR at $C000 goes to $C040, where the bank is always the same: the bank does not choose it\n" + at +
        "26: there is no traced JSR or JMP at $C080\n";

    // Eleven bad lines and three hints that do not fit still leave a status of 0: the good ones
    // are used.
    const process_result listing = run_map({"--no-run", "--hints", hints, "--listing", rom});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.err, expected_err);
    // The two bytes after JSR $C040 are data and the code goes on at $C005. The call there leads
    // to $8000 in bank 01 and no other, as the bank hint says. $C080 and $C0A0 are headed as
    // entries from the hints, and the INX is listed though an RTS stands before it.
    for (const char* part : {
             "; $8000 in bank 01: called from [01:4006]\n"
             "; set_one\n"
             "[00:C000]  A9 01     LDA #$01",
             "; $C000: reset\n"
             "; start_here: where the console starts\n"
             "[01:4001]  20 40 C0  JSR $C040",
             "; data: 2 bytes\n"
             "; $C005: follows the code before it\n"
             "[01:4006]  20 00 80  JSR $8000",
             "; $C080: an entry the hints give\n"
             "[01:4081]  A2 00     LDX #$00",
             "; $C0A0: an entry the hints give\n"
             "[01:40A1]  EA        NOP          ;No Operation\n"
             "[01:40A2]  60        RTS          ;Return from subroutine\n"
             "[01:40A3]  E8        INX",
         })
        EXPECT_NE(listing.out.find(part), std::string::npos) << part << "\nnot in:\n" << listing.out;

    // Offsets in PRG again: bank 1 starts at 1 * $4000 and bank 3 at 3 * $4000 = $C000, where the
    // number happens to equal the CPU address.
    const process_result mlb = run_map({"--no-run", "--hints", hints, "--mlb", rom});
    for (const char* line : {"P:4000:set_one\n", "P:C000:start_here:where the console starts\n",
                             "P:C040:print_inline\n", "P:C0D0:level_list\n"})
        EXPECT_NE(mlb.out.find(line), std::string::npos) << line << "\nnot in:\n" << mlb.out;
    EXPECT_EQ(run_map({"--no-run", "--hints", hints, "--nl", "-o", dir.path("nl"), rom}).status, 0);
    // Compared whole: bank 1 has this one name, and none from the fixed bank may slip into its
    // file.
    EXPECT_EQ(read_text(dir.path("nl/game.nes.1.nl")), "$8000#set_one#\n");
    const std::string info = run_map({"--no-run", "--hints", hints, rom}).out;
    EXPECT_NE(info.find("LABEL { NAME \"start_here\"; ADDR $C000; COMMENT \"where the console starts\"; };\n"),
              std::string::npos)
        << info;

    const std::string folder = dir.path("source");
    EXPECT_EQ(run_map({"--no-run", "--hints", hints, "--source", folder, rom}).status, 0);
    const std::string bank03 = read_text(folder + "/bank03.s");
    // Bank 3 starts at file offset 16 + 49,152 = 49,168. The names from the hints are used in
    // operands too, even for a call into another bank, and the inline bytes are written as data so
    // that the assembler gives them back unchanged.
    for (const char* part : {
             "; where the console starts\n"
             "start_here:\n"
             "    JSR print_inline                ; $C000, file offset 49,168\n"
             "\n"
             "; data\n"
             "    .byte $FF,$00                   ; $C003, file offset 49,171\n"
             "\n"
             "; code\n"
             "    JSR set_one                     ; $C005, file offset 49,173\n"
             "    LDA level_list,X                ; $C008, file offset 49,176\n",
             "level_list:\n"
             "    .byte $FF",
         })
        EXPECT_NE(bank03.find(part), std::string::npos) << part << "\nnot in bank03.s:\n" << bank03;
    if (run_shell("command -v ca65 && command -v ld65").status != 0)
        GTEST_SKIP() << "cc65's ca65 and ld65 are not installed";
    const process_result built = run_shell("sh " + shell_quoted(folder + "/build.sh"));
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, "rebuilt.nes is " + rom + ", byte for byte\n");
}

TEST(map_cli, mesen_and_fceux_label_files_are_read_as_hints) {
    scratch_dir dir;
    const std::string rom = dir.write("game.nes", hinted_rom());
    // P is an offset in PRG, so C000 is the start of bank 3, and R is a place in RAM. The last
    // line has no usable offset and must be the one complaint.
    const std::string mlb_text = "P:C000:boot:from Mesen\nR:0010:counter\nP:C0D0-C0DF:levels\nP:zz:bad\n";
    // A name list holds CPU addresses and does not say which bank they are in.
    const std::string nl_text = "$8000#one_bank#from FCEUX\n$0010#counter#\n";
    const std::string mlb = dir.write("game.mlb", bytes(mlb_text.begin(), mlb_text.end()));
    // The 1 before .nl gives the bank, so $8000 in this file is offset $4000 in PRG. Under another
    // name the label could not be placed.
    const std::string nl = dir.write("game.nes.1.nl", bytes(nl_text.begin(), nl_text.end()));
    // --hints may be given more than once: the names of both files come out together.
    const process_result r = run_map({"--no-run", "--hints", mlb, "--hints", nl, "--mlb", rom});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kovrel-map: warning: " + mlb + ":4: \"zz\" is not an offset in PRG; the line is left out\n");
    // A label on a range is written back at the range's first byte.
    for (const char* line : {"P:4000:one_bank:from FCEUX\n", "P:C000:boot:from Mesen\n", "P:C0D0:levels\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nnot in:\n" << r.out;
    // RAM labels are passed over in both files without a warning, since the hints describe ROM.
    EXPECT_EQ(r.out.find(":counter"), std::string::npos) << r.out;
}

// The hints file the page keeps is the core's own writing of its hints: read
// back, it is the same hints, and written again, the same text.
TEST(hints_file, written_hints_read_back_as_the_same) {
    const bytes file = hinted_rom();
    const ines_header header = read_ines_header(file);
    const prg_layout layout = layout_of(file);
    // An editor's byte order mark and line ends of CR LF are no part of a line.
    const std::string given =
        "\xEF\xBB\xBF"
        "entry $C080\r\n"
        "data   $C0D0-$C0DF\n"
        "label 01:$8000 set_one\n"
        "comment $C000 where the console starts\n"
        "label $C000 start_here\n"
        "inline $C040 2\n"
        "bank $C005 01\n"
        "code $C0A0-$C0A3\n";
    // The mark before the first line, the CR before two of the line ends and the extra spaces
    // after "data" must not cause a problem.
    const hints_read first = read_hints(given, "game.hints", header, layout);
    EXPECT_TRUE(first.problems.empty());
    const std::string written = hints_text(first.known, header, layout);
    // The order of the input is not kept: names and comments come first, by their place in PRG,
    // then code, data, inline, bank and entry. Bank 1's $8000 is offset $4000 and so stands before
    // $C000 in bank 3.
    EXPECT_EQ(written,
              "label   01:$8000  set_one\n"
              "label   $C000     start_here\n"
              "comment $C000     where the console starts\n"
              "code    $C0A0-$C0A3\n"
              "data    $C0D0-$C0DF\n"
              "inline  $C040     2\n"
              "bank    $C005     01\n"
              "entry   $C080\n");
    const hints_read again = read_hints(written, "page.hints", header, layout);
    EXPECT_TRUE(again.problems.empty());
    // Comparing the second text with the first shows that nothing is lost or reordered by another
    // round.
    EXPECT_EQ(hints_text(again.known, header, layout), written);
    EXPECT_FALSE(trace_hints_differ(first.known, again.known));
    // Names alone change nothing the trace takes; a range does.
    hints renamed = again.known;
    // The first name is set_one; its place is unchanged, so the trace has nothing to do again.
    renamed.names.front().name = "other";
    EXPECT_FALSE(trace_hints_differ(renamed, again.known));
    // The range $C0D0-$C0DF is 16 bytes long; 4 gives the trace different data. The other name is
    // still in this copy, but the check before has shown that it does not count.
    renamed.data.front().size = 4;
    EXPECT_TRUE(trace_hints_differ(renamed, again.known));
}

// 16 KiB of NROM is seen at $8000 and again at $C000: either address names
// the same byte, and the hints write it where the program runs.
TEST(hints_file, sixteen_kib_of_nrom_is_named_at_either_mirror) {
    bytes file = {'N', 'E', 'S', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    file.resize(16 + 16384, 0xEA);
    // Offset $3FFD is the high byte of the reset vector at $FFFD. The low byte stays at the fill,
    // $EA, so reset is $C0EA; with $80 here the program would run in the lower mirror.
    file[16 + 0x3FFD] = 0xC0;  // reset at $C0xx: the program runs in the upper mirror
    const ines_header header = read_ines_header(file);
    const prg_layout layout = layout_of(file);
    const hints_read read = read_hints(
        "label $C100 table\ncomment $8100 the same byte\nlabel $FFFF last\n"
        "label 01:$8000 no_bank\n",
        "game.hints", header, layout);
    // The first three lines are good although they mix the mirrors. The fourth names a bank in a
    // ROM that has no banks to choose from.
    ASSERT_EQ(read.problems.size(), 1U);
    EXPECT_EQ(read.problems[0].line, 4);
    EXPECT_EQ(read.problems[0].reason, "bank 01 does not exist: this ROM's PRG is not banked (leave the bank out)");
    // Two and not three: the label at $C100 and the comment at $8100 fall on the same byte and are
    // kept as one entry.
    ASSERT_EQ(read.known.names.size(), 2U);
    // Offsets here count from the start of the file, header included: 16 + 256 = 272 for $C100.
    EXPECT_EQ(read.known.names[0].at.offset, 16U + 0x100);
    EXPECT_EQ(read.known.names[1].at.offset, 16U + 0x3FFF);
    // The comment was given at $8100 and is written at $C100, the mirror that reset points into.
    EXPECT_EQ(hints_text(read.known, header, layout),
              "label   $C100     table\n"
              "comment $C100     the same byte\n"
              "label   $FFFF     last\n");
}

}  // namespace
}  // namespace kovrel::test
