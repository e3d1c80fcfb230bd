// Review cases of the dispatch-table generator: the translated copies of the HRAM
// OAM-DMA routine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/dispatchgen/cartridge_check.h"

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

}  // namespace
