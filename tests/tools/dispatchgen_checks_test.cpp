// Cartridge facts and expectations: their parsers' messages, the first mismatch named in
// one line, the built-in HRAM routine kept equal to the runtime's recognised routine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispatchgen_fixture.h"
#include "exec/dispatch.h"
#include "tools/dispatchgen/cartridge_check.h"
#include "tools/dispatchgen/stats_check.h"

namespace {

using namespace pztr;

// Each bad line is parsed after a comment line; the parser must refuse the text and report exactly
// one message naming the file, the line and the problem.
TEST(CartridgeFacts, ParserMessages) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"sizes 10", "t.check:1: error: unknown directive 'sizes'"},
        {"size -1", "t.check:1: error: 'size' needs one decimal byte count"},
        {"bytes 0 0150 3E", "t.check:1: error: 'bytes' needs a bank (two hex digits) and an address (four hex digits)"},
        {"bytes 01 0150 3E", "t.check:1: error: 01:0150 is no cartridge address (bank 00 for 0000-3FFF, 01 and up for 4000-7FFF)"},
        {"bytes 00 4000 3E", "t.check:1: error: 00:4000 is no cartridge address (bank 00 for 0000-3FFF, 01 and up for 4000-7FFF)"},
        {"bytes 00 0150 3G", "t.check:1: error: '3G' is no byte (two hex digits)"},
        {"bytes 00 0150", "t.check:1: error: 'bytes' needs at least one byte"},
        {"dma-routine 00 3F92 3E", "t.check:1: error: 'dma-routine' takes a bank and an address only"},
        {"instruction 00 0150", "t.check:1: error: 'instruction' needs the instruction's text"},
    };
    for (const auto& c : cases) {
        std::vector<CartridgeFact> facts;
        Diagnostics d;
        EXPECT_FALSE(parse_facts(std::string("# comment\n") + c.line, "t.check", facts, d)) << c.line;
        // The comment line shifts the number by one.
        std::string want = c.message;
        // Every expected message must contain ":1:", or find returns npos and replace throws.
        want.replace(want.find(":1:"), 3, ":2:");
        // Each message ends with its own newline, so this equality also proves there is no second
        // message.
        EXPECT_EQ(d.text(), want + "\n") << c.line;
    }
}

// The image holds a jump at 0000, the recognised HRAM routine at 3F92 and a JR to itself in bank
// 1. Each facts text must either match with an empty message or name only its first failing fact,
// with that fact's line in the check file.
TEST(CartridgeFacts, TheFirstMismatchIsNamedInOneLine) {
    Rom rom;
    rom.bytes.assign(0x8000, 0x00);
    rom.bytes[0x0000] = 0xC3;
    rom.bytes[0x0001] = 0x85;
    rom.bytes[0x0002] = 0x01;
    std::memcpy(&rom.bytes[0x3F92], hram_dma_routine_bytes, 10);
    // File offset 0x4010 is bank 1 at 4010. FE jumps back onto the JR itself, so the instruction
    // disassembles as JR $4010.
    rom.bytes[0x4000 + 0x10] = 0x18;  // bank 1, 4010: JR -2
    rom.bytes[0x4000 + 0x11] = 0xFE;
    const struct {
        const char* facts;
        const char* message;  // empty: the image matches
    } cases[] = {
        {"size 32768\nbytes 00 0000 C3 85 01\ndma-routine 00 3F92\ninstruction 01 4010 jr $4010\n", ""},
        {"bytes 00 0000 C3 85 01\nbytes 00 0003 01\nbytes 00 0004 02\n",
         "cartridge image g.pz does not match: bytes at 00:0003 are 00, expected 01 (f.check:2)"},
        {"size 65536\n", "cartridge image g.pz does not match: size is 32768 bytes, expected 65536 (f.check:1)"},
        {"dma-routine 00 3F91\n",
         "cartridge image g.pz does not match: bytes at 00:3F91 are 00 3E C0 E0 46 3E 28 3D 20 FD, "
         "expected the OAM-DMA routine 3E C0 E0 46 3E 28 3D 20 FD C9 (f.check:1)"},
        {"instruction 01 4010 JR $4012\n",
         "cartridge image g.pz does not match: the instruction at 01:4010 is JR $4010, expected JR $4012 (f.check:1)"},
        {"bytes 03 7FFF 00\n",
         "cartridge image g.pz does not match: bytes at 03:7FFF lie beyond the image's end, expected 00 (f.check:1)"},
    };
    for (const auto& c : cases) {
        std::vector<CartridgeFact> facts;
        Diagnostics d;
        ASSERT_TRUE(parse_facts(c.facts, "f.check", facts, d)) << d.text();
        std::string message;
        // The result is true exactly when no message is expected.
        EXPECT_EQ(check_cartridge(rom, "g.pz", facts, message), std::string(c.message).empty()) << c.facts;
        EXPECT_EQ(message, c.message);
    }
}

// The generator's routine bytes must equal the runtime's expected routine, and its built-in
// manifest must parse into one ten-byte routine named func_ff80.
TEST(CartridgeFacts, BuiltInHramRoutineIsTheRecognisedOne) {
    EXPECT_EQ(std::memcmp(hram_dma_routine_bytes, expected_hram_dma_routine, 10), 0);
    Manifest m;
    Diagnostics d;
    ASSERT_TRUE(parse_manifest(builtin_hram_manifest_text(), "<built-in>", m, d)) << d.text();
    ASSERT_EQ(m.routines.size(), 1u);
    EXPECT_EQ(m.routines[0].name, "func_ff80");
    EXPECT_EQ(m.routines[0].bytes.size(), 10u);
}

// The manifest builds, but its constant bytes differ from the recognised routine at FF85.
// check_hram_copies must refuse it and name both that byte and the expected one.
TEST(CartridgeFacts, AConstantCopyOfTheHramRoutineMustMatch) {
    const std::string wrong =
        "file t\nroutine func_ff80\n bank 00\n shape single\n property direct\n entries FF80\n pieces FF80-FF89\n"
        " bytes FF80 3E C0 E0 46 3E 29 3D 20 FD C9\n";
    pztrtest::DispatchFixture f;
    ASSERT_TRUE(f.build(wrong)) << f.diags.text();
    EXPECT_FALSE(check_hram_copies(f.program, f.diags));
    EXPECT_NE(f.diags.text().find("func_ff80: constant byte 29 at FF85 differs from the recognised OAM-DMA routine (28)"),
              std::string::npos)
        << f.diags.text();
}

TEST(Expectations, ParserMessages) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"outcome 0 150 func_0150", "'outcome' needs a bank (one to four hex digits), an address and an entry function or 'fallback R C'"},
        {"outcome 10000 0150 func_0150", "'outcome' needs a bank (one to four hex digits), an address and an entry function or 'fallback R C'"},
        {"outcome 0 0150 fallback 5 0", "'fallback' needs a reason (1-4) and a count (0-3)"},
        {"outcome 0 0150 func_0150 func_0151", "'outcome' names one entry function"},
        {"page 4 keys 1", "'page' needs a page (two hex digits)"},
        {"pages 41-40 keys 1", "'pages' needs a range of pages (PP-PP)"},
        {"page 40 keys 1 2", "'keys' takes 1 or 3 values"},
        {"page 40 variants 1 2 3", "'variants' takes 4 values"},
        {"page 40 lowest 40", "'lowest' takes 1 address"},
        {"page 40 stubs 3", "unknown statistic 'stubs'"},
        {"page 40", "no statistic given"},
        {"routine func_0150 0160-0150 held 1", "range 0160-0150 runs backwards"},
        {"routine func_0150 instructions 1", "unknown statistic 'instructions'"},
        {"file a held 1", "unknown statistic 'held'"},
        {"stats 1", "unknown directive 'stats'"},
    };
    // expect_refused checks each line's message. The valid text that follows shows that the bank
    // "101" is read as hex 0x101, that keys, variants and lowest count as three statistics on one
    // pages line, and that the routine line carries a range.
    for (const auto& c : cases) pztrtest::expect_refused(c.line, c.message);
    std::vector<Expectation> e;
    Diagnostics d;
    EXPECT_TRUE(parse_expectations("outcome 101 4000 fallback 2 3\npages 40-5F keys 1 2 3 variants 1 2 3 4 lowest 4000\n"
                                   "routine body_03_6f04 7000-7FFF held 2149 keys 2149 entries 167\nfile file_a entries 2288\n",
                                   "t.expect", e, d))
        << d.text();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].bank, 0x101);
    EXPECT_EQ(e[1].stats.size(), 3u);
    EXPECT_TRUE(e[2].has_range);
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "tools/dispatchgen/dispatchgen.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, holding a 32 KiB image with NOP; RET at 0150 and a manifest giving
// that routine to file code_a. run passes --rom and --out ahead of the named files.
struct RunDir {
    fs::path dir;
    // One directory per test: ctest runs the tests of a program in parallel.
    explicit RunDir(const std::string& name) {
        dir = fs::path(VARNOLT_BINARY_DIR) / "dispatchgen_run_test" / name;
        // Removes the earlier output, so wrote() sees only what this run produced.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<char> rom(0x8000, 0);
        rom[0x0150] = static_cast<char>(0x00);  // NOP
        rom[0x0151] = static_cast<char>(0xC9);  // RET
        write("g.pz", std::string(rom.begin(), rom.end()));
        write("a.manifest", "file code_a\nroutine func_0150\n bank 00\n property direct\n entries 0150\n pieces 0150-0151\n");
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    int run(std::vector<std::string> files) const {
        std::vector<std::string> args = {"--rom", (dir / "g.pz").string(), "--out", (dir / "out").string()};
        for (auto& f : files) args.push_back((dir / f).string());
        return pztr::run_dispatchgen(args);
    }
    bool wrote(const std::string& name) const { return fs::exists(dir / "out" / name); }
};

TEST(DispatchGenerator, WritesEveryFileOrNone) {
    RunDir d("all_or_none");
    d.write("ok.expect", "outcome 0 0151 func_0150\noutcome 0 FF80 func_ff80\npage 01 keys 2 own 1\n");
    d.write("bad.expect", "outcome 0 0151 func_0150\npage 01 keys 3\n");
    // bad.expect asks for 3 keys on page 01 where ok.expect asks for 2, and the whole run fails.
    EXPECT_EQ(d.run({"a.manifest", "bad.expect"}), 1);
    // A failing run creates no output directory at all, not even a partial one.
    EXPECT_FALSE(fs::exists(d.dir / "out"));
    EXPECT_EQ(d.run({"a.manifest", "ok.expect"}), 0);
    // The successful run writes every generated file, including hram_dma.cpp, whose text must name
    // func_ff80 even though a.manifest does not.
    for (const char* f : {"code_a.cpp", "dispatch_00_3f.cpp", "dispatch_40_5f.cpp", "dispatch_60_7f_ff.cpp", "hram_dma.cpp"})
        EXPECT_TRUE(d.wrote(f)) << f;
    std::ifstream hram(d.dir / "out" / "hram_dma.cpp");
    const std::string text((std::istreambuf_iterator<char>(hram)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("func_ff80"), std::string::npos);
}

// Each run below returns 1: a manifest whose file name matches a generated dispatch file, a file
// that is not a manifest, no image, a missing image, and a check run with walk-stop "nowhere".
TEST(DispatchGenerator, RefusesBadArgumentsAndTakenFileNames) {
    RunDir d("refusals");
    d.write("taken.manifest", "file dispatch_40_5f\nroutine func_0150\n bank 00\n property direct\n entries 0150\n pieces 0150-0151\n");
    EXPECT_EQ(d.run({"taken.manifest"}), 1);
    EXPECT_EQ(d.run({"notes.txt"}), 1);
    EXPECT_EQ(pztr::run_dispatchgen({"--out", "x", "a.manifest"}), 1);  // no image
    EXPECT_EQ(pztr::run_dispatchgen({"--rom", (d.dir / "missing.pz").string(), "--out", (d.dir / "out").string(),
                                     (d.dir / "a.manifest").string()}),
              1);
    EXPECT_EQ(pztr::run_dispatchgen({"--rom", (d.dir / "g.pz").string(), "--check", "--walk-stop", "nowhere"}), 1);
    // None of the refused runs left an output directory behind.
    EXPECT_FALSE(fs::exists(d.dir / "out"));
}

}  // namespace
