// Monochrome OAM corruption: which row the picture unit is scanning, the write-kind and
// read-kind scrambles at every row (checked against a word-level model written here),
// the addresses and models that never corrupt, and the trace line.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/cpu.h"
#include "core/flags.h"
#include "core/oam_bug.h"
#include "video/ppu.h"

namespace {

// A bare context with only OAM and a picture-unit record: the corruption reads nothing
// else. OAM is allocated at exactly 160 bytes so a read outside it is caught.
struct Bare {
    PZContext ctx{};
    std::unique_ptr<u8[]> oam{new u8[160]};
    std::unique_ptr<PZPpuState> ppu{new PZPpuState{}};
    Bare() {
        ctx.oam = oam.get();
        ctx.ppu = ppu.get();
        ctx.config.model = PZ_MODEL_ULM;
        // 37 is odd, so i * 37 + 11 differs for each of the 160 indices modulo 256; no two OAM
        // bytes match, and any copy of one row onto another shows in the snapshot.
        for (int i = 0; i < 160; ++i) oam[i] = static_cast<u8>(i * 37 + 11);
        // Bit 7 of lcdc is set, so the LCD counts as on, and ly 10 stays below 144, where the
        // AccessedRow table reports no row.
        ppu->lcdc = 0x91;
        ppu->mode = 2;
        ppu->ly = 10;
    }
    // Mode 2, positioned so that the accessed row is r (8..152).
    void scan_row(int r) {
        ppu->mode = 2;
        ppu->startup_phase = 0;
        // Inverts the mode 2 rule row = 8 + 8 * (mode_cycles / 4): for r = 24, mode_cycles is 8
        // and 8 + 8 * 2 gives 24; for r = 152 it is 72, giving 152.
        ppu->mode_cycles = static_cast<u32>((r - 8) / 2);
    }
};

TEST(CpuOamBug, AccessedRow) {
    struct Case {
        const char* name;
        u8 lcdc;
        u32 mode;
        u8 startup;
        u32 mode_cycles;
        u8 ly;
        u32 model;
        bool hit;
        int row;
    };
    // Mode 2 dot 75 gives 8 + 8 * 18 = 152, and dot 76 would give 160, past OAM, so it is a miss;
    // the start-up line (mode 0, startup 1) hits from dot 6, and dot 14 is two rows later at 24.
    const Case cases[] = {
        {"mode 2 start", 0x80, 2, 0, 0, 0, 0, true, 8},
        {"mode 2 dot 3", 0x80, 2, 0, 3, 0, 0, true, 8},
        {"mode 2 dot 4", 0x80, 2, 0, 4, 0, 0, true, 16},
        {"mode 2 last row", 0x80, 2, 0, 75, 143, 0, true, 152},
        {"mode 2 past the rows", 0x80, 2, 0, 76, 0, 0, false, 0},
        {"line 144", 0x80, 2, 0, 0, 144, 0, false, 0},
        {"LCD off", 0x00, 2, 0, 0, 0, 0, false, 0},
        {"mode 3", 0x80, 3, 0, 0, 0, 0, false, 0},
        {"mode 0", 0x80, 0, 0, 10, 0, 0, false, 0},
        {"start-up line, too early", 0x80, 0, 1, 5, 0, 0, false, 0},
        {"start-up line", 0x80, 0, 1, 6, 0, 0, true, 8},
        {"start-up line later", 0x80, 0, 1, 14, 0, 0, true, 24},
        {"colour model", 0x80, 2, 0, 0, 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        Bare b;
        b.ppu->lcdc = c.lcdc;
        b.ppu->mode = c.mode;
        b.ppu->startup_phase = c.startup;
        b.ppu->mode_cycles = c.mode_cycles;
        b.ppu->ly = c.ly;
        b.ctx.config.model = c.model;
        int row = -1;
        EXPECT_EQ(tevo_ulm_accessed_oam_row(&b.ctx, &row), c.hit) << c.name;
        if (c.hit) EXPECT_EQ(row, c.row) << c.name;
    }
    Bare b;
    // A missing picture-unit record and a null context both report no hit.
    b.ctx.ppu = nullptr;
    int row = 0;
    EXPECT_FALSE(tevo_ulm_accessed_oam_row(&b.ctx, &row));
    EXPECT_FALSE(tevo_ulm_accessed_oam_row(nullptr, &row));
}

using Oam = std::array<unsigned, 160>;

// Widens each byte to unsigned so the models below can build 16-bit words and compare whole OAM
// images.
Oam snapshot(const u8* oam) {
    Oam o{};
    for (int i = 0; i < 160; ++i) o[i] = oam[i];
    return o;
}
// Little-endian: the byte at x is the low half, so row r's first word is bytes r and r + 1.
unsigned word(const Oam& o, int x) { return o[x] | (o[x + 1] << 8); }
void put_word(Oam& o, int x, unsigned v) {
    o[x] = v & 0xFF;
    o[x + 1] = (v >> 8) & 0xFF;
}

// Write kind: per bit, ((a ^ c) & (b ^ c)) ^ c is a where a and b agree and c otherwise, the
// majority of the three; a = 1, b = 0, c = 1 gives 1. Bytes 2..7 of row r are then copied from row
// r - 8.
Oam model_write(Oam o, int r) {
    unsigned a = word(o, r), b = word(o, r - 8), c = word(o, r - 4);
    put_word(o, r, ((a ^ c) & (b ^ c)) ^ c);
    for (int i = 2; i < 8; ++i) o[r + i] = o[r - 8 + i];
    return o;
}

// Read kind: the first word of row r - 8 becomes nb, then that whole row is copied to row r, plus
// r - 16 when r % 32 is 16, or r - 16 and r - 32 when r is a multiple of 32; that branch only runs
// for r >= 32, so d and e stay inside OAM.
Oam model_read(Oam o, int r) {
    auto w = [&](int x) { return word(o, x); };
    unsigned a = w(r), b = w(r - 8), c = w(r - 4), nb;
    std::vector<int> targets{r};
    if (r % 32 == 8 || r % 32 == 24) {
        nb = b | (a & c);
    } else if (r % 32 == 16) {
        unsigned d = w(r - 16);
        nb = (a & c & d) | (b & (a | c | d));
        targets.push_back(r - 16);
    } else {
        unsigned d = w(r - 16), e = w(r - 32);
        switch (r) {
            case 32: nb = (b & (a | c | d | e)) | (a & c & d & e); break;
            case 64: nb = (c & d & e) | (b & (a | c | d | e | (w(r - 14) & ~w(r - 6) & 0xFFFF))); break;
            case 96: nb = (b & (a | c | d | e)) | (c & d & e); break;
            default: nb = b | (a & c & d & e); break;
        }
        targets.push_back(r - 16);
        targets.push_back(r - 32);
    }
    put_word(o, r - 8, nb & 0xFFFF);
    for (int t : targets)
        for (int i = 0; i < 8; ++i) o[t + i] = o[r - 8 + i];
    // After the copies row 128 holds the rewritten row 120, so row 0 ends up equal to row 120 as
    // well.
    if (r == 128)
        for (int i = 0; i < 8; ++i) o[i] = o[128 + i];
    return o;
}

TEST(CpuOamBug, WriteKindAtEveryRow) {
    for (int r = 8; r <= 152; r += 8) {
        Bare b;
        b.scan_row(r);
        Oam want = model_write(snapshot(b.oam.get()), r);
        tevo_trigger_oam_bug_write(&b.ctx, 0xFE00 + static_cast<u16>(r));
        EXPECT_EQ(snapshot(b.oam.get()), want) << "row " << r;
    }
}

// Rows 8 and 16 have no W(r - 16) / W(r - 32): the corruption must not read before OAM
// (the sanitizer build catches such a read on this exactly-sized buffer).
TEST(CpuOamBug, ReadKindAtEveryRow) {
    for (int r = 8; r <= 152; r += 8) {
        Bare b;
        b.scan_row(r);
        Oam want = model_read(snapshot(b.oam.get()), r);
        // The address is fixed while the expected row varies, so the corrupted row comes from the
        // scan position, not the address.
        tevo_trigger_oam_bug_read(&b.ctx, 0xFE9F);
        EXPECT_EQ(snapshot(b.oam.get()), want) << "row " << r;
    }
}

TEST(CpuOamBug, ReadKindAtRow128CopiesIntoRowZero) {
    Bare b;
    b.scan_row(128);
    tevo_trigger_oam_bug_read(&b.ctx, 0xFE00);
    // Row 120 is the rewritten source row; row 0 and row 128 must both match it.
    EXPECT_EQ(0, std::memcmp(b.oam.get(), b.oam.get() + 120, 8));
    EXPECT_EQ(0, std::memcmp(b.oam.get() + 128, b.oam.get() + 120, 8));
}

TEST(CpuOamBug, OnlyTheOamPageOnTheMonochromeModel) {
    for (u16 address : {u16{0xFDFF}, u16{0xFF00}, u16{0xC000}, u16{0xFFFF}}) {
        Bare b;
        b.scan_row(40);
        Oam before = snapshot(b.oam.get());
        // With tracing on, a trigger that went ahead would print a line, so empty stderr shows
        // neither call acted on these addresses.
        tevo_trace_enabled = 1;
        testing::internal::CaptureStderr();
        tevo_trigger_oam_bug_write(&b.ctx, address);
        tevo_trigger_oam_bug_read(&b.ctx, address);
        std::string err = testing::internal::GetCapturedStderr();
        tevo_trace_enabled = 0;
        EXPECT_EQ(snapshot(b.oam.get()), before) << address;
        EXPECT_EQ(err, "") << address;
    }
    Bare b;
    // Even inside the OAM page at a scanned row, the other model leaves OAM untouched.
    b.ctx.config.model = PZ_MODEL_RYX;
    b.scan_row(40);
    Oam before = snapshot(b.oam.get());
    tevo_trigger_oam_bug_write(&b.ctx, 0xFE10);
    tevo_trigger_oam_bug_read(&b.ctx, 0xFE10);
    EXPECT_EQ(snapshot(b.oam.get()), before);
}

TEST(CpuOamBug, TraceLine) {
    Bare b;
    b.scan_row(24);  // mode_cycles 8
    b.ppu->visible_mode = 2;
    b.ctx.cycles = 12345;
    b.ctx.pc = 0xC0DE;
    tevo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    tevo_trigger_oam_bug_write(&b.ctx, 0xFE10);
    // Mode 3 has no accessed row, so the read line prints row=none/0; FEA0, just past the 160 OAM
    // bytes, is still traced.
    b.ppu->mode = 3;
    tevo_trigger_oam_bug_read(&b.ctx, 0xFEA0);
    std::string err = testing::internal::GetCapturedStderr();
    tevo_trace_enabled = 0;
    EXPECT_EQ(err,
              "[OAM-BUG] access=write addr=FE10 model=0 ly=10 mode=2 visible=2 startup=0 dot=8 row=24 "
              "cycles=12345 pc=C0DE\n"
              "[OAM-BUG] access=read addr=FEA0 model=0 ly=10 mode=3 visible=2 startup=0 dot=8 row=none/0 "
              "cycles=12345 pc=C0DE\n");
}

// A PUSH with SP = FE10 makes three write-kind checks: at FE10, FE0F and FE0E.
TEST(CpuOamBug, StackOperationsCheckEachAddress) {
    // Count calls through the trace line: each check prints one line with tracing on.
    PZConfig config{};
    config.model = PZ_MODEL_ULM;
    PZContext* ctx = pz_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    ctx->sp = 0xFE10;
    tevo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    tevo_timed_push16(ctx, 0x1234);
    std::string err = testing::internal::GetCapturedStderr();
    tevo_trace_enabled = 0;
    // Each address is searched separately, so the order of the lines and any other output do not
    // matter.
    EXPECT_NE(err.find("access=write addr=FE10"), std::string::npos) << err;
    EXPECT_NE(err.find("access=write addr=FE0F"), std::string::npos) << err;
    EXPECT_NE(err.find("access=write addr=FE0E"), std::string::npos) << err;
    pz_context_destroy(ctx);
}

}  // namespace
