// Review cases of the dispatch-table generator: the translated copies of the HRAM
// OAM-DMA routine; the walks of the dispatch keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/dispatchgen/cartridge_check.h"
#include "tools/dispatchgen/keys.h"

namespace {

using namespace pztr;

bool hram_copies_pass(const std::string& manifest, Diagnostics& d) {
    auto m = std::make_unique<Manifest>();
    if (!parse_manifest(manifest, "t.manifest", *m, d)) return false;
    std::vector<std::unique_ptr<Manifest>> ms;
    ms.push_back(std::move(m));
    Rom rom;
    rom.bytes.assign(0x10000, 0);
    rom.bytes[0x8000] = 0xC3;  // 02:4000 JP FF82
    rom.bytes[0x8001] = 0x82;
    rom.bytes[0x8002] = 0xFF;
    Program p;
    if (!build_program(std::move(ms), rom, p, d)) return false;
    return check_hram_copies(p, d);
}

// A banked decode that jumps into its own copy of the routine from FF82 on holds only
// part of it; those bytes are the recognised routine's all the same.
TEST(ReviewDispatchgen, APartialHramCopyInABankedDecodeMustMatchToo) {
    const char* head = "file t\nroutine func_02_4000\n bank 02\n property direct\n entries 4000\n pieces 4000-4002 FF82-FF89\n";
    {
        Diagnostics d;
        EXPECT_TRUE(hram_copies_pass(std::string(head) + " bytes FF82 E0 46 3E 28 3D 20 FD C9\n", d)) << d.text();
    }
    {
        Diagnostics d;
        EXPECT_FALSE(hram_copies_pass(std::string(head) + " bytes FF82 E0 46 3E 30 3D 20 FD C9\n", d));
        EXPECT_NE(d.text().find("func_02_4000: constant byte 30 at FF85 differs from the recognised OAM-DMA routine (28)"),
                  std::string::npos)
            << d.text();
    }
}

// The return point of an RST 28 is not followed when deciding what a routine holds (the
// bytes after it are the jump table), but where the routine holds it anyway a key walk
// goes on there like after any other RST: the higher entry that reaches the RST names it.
TEST(ReviewDispatchgen, AKeyWalkGoesOnAfterAnRst28WhenTheRoutineHoldsTheReturnPoint) {
    Rom rom;
    rom.bytes.assign(0x10000, 0);
    auto put = [&](u16 address, std::vector<u8> bytes) {
        size_t off = 0x4000 + (address - 0x4000u);
        for (u8 b : bytes) rom.bytes[off++] = b;
    };
    put(0x4000, {0x18, 0x04});        // 4000 JR 4006 (entry)
    put(0x4005, {0xEF, 0x00, 0xC9});  // 4005 RST 28; 4006 NOP; 4007 RET
    put(0x4010, {0x18, 0xF3});        // 4010 JR 4005 (entry)
    auto m = std::make_unique<Manifest>();
    Diagnostics d;
    ASSERT_TRUE(parse_manifest("file t\nroutine body_01_4000\n bank 01\n property direct\n entries 4000 4010\n"
                               " pieces 4000-4001 4005-4007 4010-4011\n",
                               "t.manifest", *m, d))
        << d.text();
    std::vector<std::unique_ptr<Manifest>> ms;
    ms.push_back(std::move(m));
    Program p;
    ASSERT_TRUE(build_program(std::move(ms), rom, p, d)) << d.text();
    DispatchTables t;
    ASSERT_TRUE(derive_dispatch_tables(p, KeyOptions{}, t, d)) << d.text();
    const struct {
        u16 address;
        const char* function;
    } cases[] = {
        {0x4000, "func_01_4000"}, {0x4005, "func_01_4010"}, {0x4006, "func_01_4010"},
        {0x4007, "func_01_4010"}, {0x4010, "func_01_4010"},
    };
    for (const auto& c : cases) {
        const DispatchOutcome o = dispatch_outcome(t, c.address, 1);
        EXPECT_TRUE(o.enters) << std::hex << c.address;
        EXPECT_EQ(o.function, c.function) << std::hex << c.address;
    }
}

}  // namespace
