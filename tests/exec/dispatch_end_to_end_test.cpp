// A small cartridge run through pz_run_cycles with the fallback-only page dispatchers:
// everything in ROM is interpreted, the OAM-DMA wait routine in HRAM and most of a
// routine in work RAM run in the native handlers, and the fallback inventory and the
// hotspot table describe exactly that run.
#include <algorithm>
#include <numeric>

#include "core/scheduler.h"
#include "dispatch_fixture.h"
#include "support/assembler.h"

namespace pzexec {
namespace {

const char* kProgram = R"(
ORG $0100
    NOP
    JP start
ORG $0150
start:
    DI
    LD SP,$DFF0
    LD HL,dma_routine
    LD DE,$FFB6
    LD B,8
copy:
    LD A,(HL+)
    LD (DE),A
    INC DE
    DEC B
    JR NZ,copy
    LD HL,ram_routine
    LD DE,$C000
    LD B,ram_routine_end-ram_routine
copy2:
    LD A,(HL+)
    LD (DE),A
    INC DE
    DEC B
    JR NZ,copy2
    LD A,1
    LD ($2000),A
main:
    LD A,$C0
    CALL $FFB6
after_dma:
    CALL $C000
after_ram:
    CALL banked
after_banked:
    LD HL,$C100
    INC (HL)
    JR main
dma_routine:
    DB $E0,$46,$3E,$28,$3D,$20,$FD,$C9
ram_routine:
    LD A,$5A
    LD ($C101),A
    LD B,A
    RET
ram_routine_end:
BANK 1
ORG $4000
banked:
    LD HL,$C102
    INC (HL)
    RET
)";

class EndToEnd : public ExecTest {};

const PZFallbackSite* find_site(const PZContext* ctx, u16 bank, u16 address, u32 reason) {
    for (u16 i = 0; i < ctx->fallback_inventory_sites; ++i) {
        const PZFallbackSite& s = ctx->fallback_inventory[i];
        if (s.bank == bank && s.address == address && s.reason == reason) return &s;
    }
    return nullptr;
}

TEST_F(EndToEnd, FallbackOnlyRunIsDescribedByInventoryAndHotspots) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;
    spec.rom_size = 0x10000;
    pztest::Assembly assembly;
    const pztest::Cartridge cart = pztest::assemble_cartridge(kProgram, spec, &assembly);
    ASSERT_TRUE(assembly.ok) << assembly.error;
    auto ctx = make_context(cart);
    ASSERT_TRUE(ctx);
    pz_write8(ctx.get(), 0xFF40, 0x91);  // LCD on: frames end as they would in the game
    ctx->pc = 0x0100;
    tevo_dispatch_fallback_tracking_enabled = 1;

    for (int frame = 0; frame < 3; ++frame) {
        pz_reset_frame(ctx.get());
        ctx->stopped = 0;
        pz_run_cycles(ctx.get(), 70224);
    }

    // The guest did its work.
    const u8 loops = pz_read8(ctx.get(), 0xC100);
    const u8 banked = pz_read8(ctx.get(), 0xC102);
    EXPECT_GT(banked, 50);
    EXPECT_LE(static_cast<u8>(banked - loops), 1);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC101), 0x5A);
    EXPECT_EQ(ctx->oam[0], pz_read8(ctx.get(), 0xC000)) << "the OAM DMA ran from C000";

    // Inventory: interpreted ROM code in both banks, the declined WRAM instruction;
    // nothing for what the handlers ran (HRAM routine, the first two WRAM instructions).
    EXPECT_EQ(ctx->fallback_inventory_dropped, 0u);
    ASSERT_NE(find_site(ctx.get(), 0, 0x0100, 1), nullptr);
    EXPECT_EQ(find_site(ctx.get(), 0, 0x0100, 1)->entries, 1u);
    ASSERT_NE(find_site(ctx.get(), 1, assembly.label("banked"), 1), nullptr);
    EXPECT_EQ(find_site(ctx.get(), 1, assembly.label("banked"), 1)->entries, banked);
    const PZFallbackSite* wram = find_site(ctx.get(), 0, 0xC005, 3);
    ASSERT_NE(wram, nullptr);
    // LD B,A; the RET, run by the RAM handler inside the entry; then CALL banked.
    EXPECT_EQ(wram->instructions, 3u * wram->entries);
    EXPECT_EQ(find_site(ctx.get(), 0, assembly.label("after_ram"), 1), nullptr) << "the RET did not end the entry";
    for (u16 i = 0; i < ctx->fallback_inventory_sites; ++i) {
        const PZFallbackSite& s = ctx->fallback_inventory[i];
        EXPECT_FALSE(s.address >= 0xFF80 || s.address == 0xC000 || s.address == 0xC002) << std::hex << s.address;
        EXPECT_EQ(s.compiled_bank_variants, 0);
        EXPECT_GE(s.last_frame, s.first_frame);
    }
    u64 site_entries = 0, site_instructions = 0;
    for (u16 i = 0; i < ctx->fallback_inventory_sites; ++i) {
        site_entries += ctx->fallback_inventory[i].entries;
        site_instructions += ctx->fallback_inventory[i].instructions;
    }
    EXPECT_EQ(site_entries, ctx->dispatch_fallbacks);

    // Hotspots: every interpreter entry came from a fallback here, at fewer than 16
    // start points, so the table holds them all, sorted.
    const PZInterpreterHotspot* h = ctx->hotspots;
    const int used = static_cast<int>(std::count_if(h, h + 16, [](const auto& s) { return s.used != 0; }));
    EXPECT_GT(used, 5);
    EXPECT_LT(used, 16);
    EXPECT_TRUE(std::is_sorted(h, h + 16, [](const auto& a, const auto& b) {
        return tevo_compare_hotspots_desc(&a, &b) < 0;
    }));
    u64 entries = 0, instructions = 0;
    for (int i = 0; i < 16; ++i) {
        entries += h[i].entries;
        instructions += h[i].instructions;
    }
    EXPECT_EQ(entries, ctx->interpreter_entries);
    EXPECT_EQ(instructions, ctx->interpreter_instructions);
    EXPECT_EQ(ctx->interpreter_entries, ctx->dispatch_fallbacks);
    EXPECT_EQ(site_instructions, ctx->interpreter_instructions);
}

}  // namespace
}  // namespace pzexec
