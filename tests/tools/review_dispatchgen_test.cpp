// Review cases of the dispatch-table generator: the translated copies of the HRAM
// OAM-DMA routine; the walks of the dispatch keys.
#include <gtest/gtest.h>

#include <string>

#include "dispatchgen_fixture.h"
#include "tools/dispatchgen/cartridge_check.h"

namespace {

using namespace pztr;
using pztrtest::DispatchFixture;

bool hram_copies_pass(DispatchFixture& f, const std::string& manifest) {
    f.put(2, 0x4000, {0xC3, 0x82, 0xFF});  // 02:4000 JP FF82
    return f.build(manifest) && check_hram_copies(f.program, f.diags);
}

// A banked decode that jumps into its own copy of the routine from FF82 on holds only
// part of it; those bytes are the recognised routine's all the same.
TEST(ReviewDispatchgen, APartialHramCopyInABankedDecodeMustMatchToo) {
    const char* head = "file t\nroutine func_02_4000\n bank 02\n property direct\n entries 4000\n pieces 4000-4002 FF82-FF89\n";
    {
        DispatchFixture f;
        EXPECT_TRUE(hram_copies_pass(f, std::string(head) + " bytes FF82 E0 46 3E 28 3D 20 FD C9\n")) << f.diags.text();
    }
    {
        DispatchFixture f;
        EXPECT_FALSE(hram_copies_pass(f, std::string(head) + " bytes FF82 E0 46 3E 30 3D 20 FD C9\n"));
        EXPECT_NE(f.diags.text().find("func_02_4000: constant byte 30 at FF85 differs from the recognised OAM-DMA routine (28)"),
                  std::string::npos)
            << f.diags.text();
    }
}

// The return point of an RST 28 is not followed when deciding what a routine holds (the
// bytes after it are the jump table), but where the routine holds it anyway a key walk
// goes on there like after any other RST: the higher entry that reaches the RST names it.
TEST(ReviewDispatchgen, AKeyWalkGoesOnAfterAnRst28WhenTheRoutineHoldsTheReturnPoint) {
    DispatchFixture f;
    f.put(1, 0x4000, {0x18, 0x04});        // 4000 JR 4006 (entry)
    f.put(1, 0x4005, {0xEF, 0x00, 0xC9});  // 4005 RST 28; 4006 NOP; 4007 RET
    f.put(1, 0x4010, {0x18, 0xF3});        // 4010 JR 4005 (entry)
    ASSERT_TRUE(f.derive("file t\nroutine body_01_4000\n bank 01\n property direct\n entries 4000 4010\n"
                         " pieces 4000-4001 4005-4007 4010-4011\n"))
        << f.diags.text();
    const struct {
        u16 address;
        const char* function;
    } cases[] = {
        {0x4000, "func_01_4000"}, {0x4005, "func_01_4010"}, {0x4006, "func_01_4010"},
        {0x4007, "func_01_4010"}, {0x4010, "func_01_4010"},
    };
    for (const auto& c : cases) {
        const DispatchOutcome o = dispatch_outcome(f.tables, c.address, 1);
        EXPECT_TRUE(o.enters) << std::hex << c.address;
        EXPECT_EQ(o.function, c.function) << std::hex << c.address;
    }
}

}  // namespace
