// The picture unit inside a running machine: guest code waiting for interrupts,
// frames ended by the unit's frame-done signal, registers read through the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/scheduler.h"
#include "exec/page_dispatch.h"
#include "support/cartridge.h"
#include "video/ppu.h"

namespace {

struct Machine {
    PZContext* ctx = nullptr;
    explicit Machine(const std::vector<u8>& rom) {
        PZConfig config{};
        ctx = pz_context_create(&config);
        if (!ctx) return;
        if (!pz_context_load_rom(ctx, rom.data(), rom.size())) return;
        pz_context_reset(ctx, true);
    }
    ~Machine() { pz_context_destroy(ctx); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    void run_frame() {
        pz_reset_frame(ctx);
        ctx->stopped = 0;
        pz_run_cycles(ctx, 0);
    }
};

}  // namespace

TEST(PpuMachine, GuestSeesVblankAndStatInterruptsEveryFrame) {
    // The run loop reaches guest code through the linked page dispatchers; naming the
    // table here also makes the static link pull that set in before the runtime.
    ASSERT_NE(varnolt_page_dispatchers[0x01], nullptr);

    pztest::Cartridge cart;
    cart.put(0x40, {0x04, 0xD9});                     // VBlank: INC B; RETI
    cart.put(0x48, {0x0C, 0xD9});                     // STAT: INC C; RETI
    cart.put(0x150, {0xFB, 0x76, 0x00, 0x18, 0xFB});  // EI; HALT; NOP; JR back to EI
    Machine m(cart.bytes());
    ASSERT_NE(m.ctx, nullptr);
    PZContext* c = m.ctx;
    c->pc = 0x150;
    c->sp = 0xDFF0;
    c->b = 0;
    c->c = 0;
    c->io[0x0F] = 0;
    pz_write8(c, 0xFFFF, 0x03);
    pz_write8(c, 0xFF45, 50);
    pz_write8(c, 0xFF41, 0x40);  // LY=LYC condition only

    for (int frame = 1; frame <= 5; frame++) {
        m.run_frame();
        ASSERT_EQ(c->frame_done, 1) << "frame " << frame;
        EXPECT_EQ(c->ppu->line, 144) << "frames end at VBlank entry";
        EXPECT_EQ(c->c, frame) << "one LY=LYC interrupt per frame";
        EXPECT_GE(c->b, frame - 1);
        EXPECT_LE(c->b, frame);
    }

    // Mid-frame, the bus brings the unit up to date before it answers.
    pz_reset_frame(c);
    c->stopped = 0;
    pz_run_cycles(c, 30000);
    const u8 ly = pz_read8(c, 0xFF44);
    EXPECT_EQ(ly, c->ppu->ly);
    EXPECT_EQ(c->io[0x44], ly);
    EXPECT_EQ(pz_read8(c, 0xFF41), c->io[0x41]);
    EXPECT_EQ(pz_read8(c, 0xFF41) & 0x80, 0x80);

    // Switching the LCD off through the bus stops the unit; frames then end only by budget.
    pz_write8(c, 0xFF40, 0x11);
    EXPECT_EQ(pz_read8(c, 0xFF44), 0);
    const std::vector<u8> before(reinterpret_cast<u8*>(c->ppu), reinterpret_cast<u8*>(c->ppu) + sizeof(PZPpuState));
    pz_reset_frame(c);
    c->stopped = 0;
    pz_run_cycles(c, 70224);
    EXPECT_EQ(c->frame_done, 0);
    EXPECT_EQ(0, std::memcmp(before.data(), c->ppu, sizeof(PZPpuState)));
}
