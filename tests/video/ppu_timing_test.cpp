// Dot timing of the picture unit: chunk invariance, drawing lengths, the LCD-on
// sequence, LY/LYC and STAT timelines, VBlank entry, registers and robustness.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/flags.h"
#include "ppu_rig.h"

using namespace pzvideo;

namespace {

// What the unit shows after each dot, with the interrupt bits requested during it.
struct Snap {
    u8 ly;
    u8 line;
    u8 stat;
    // io_stat is the copy of STAT in the context's I/O page; the LY/LYC test expects it to equal
    // stat with bit 7 set.
    u8 io_stat;
    // requested holds only the IF bits raised during this dot, because record clears IF after
    // every snapshot.
    u8 requested;
    // The internal mode can run ahead of STAT's mode bits, e.g. internal 3 while STAT still shows
    // 2.
    u32 mode;
};

// Snapshot 0 is the state right after LCD on; snapshot t the state after t dots.
std::vector<Snap> record(Rig& rig, u32 dots) {
    std::vector<Snap> out;
    // dots + 1 entries, so s[t] is valid for every t from 0 to dots.
    out.reserve(dots + 1);
    // Clearing IF first keeps earlier requests, such as those from the LCD-on write, out of
    // snapshot 0.
    rig.iflag() = 0;
    auto snap = [&] {
        out.push_back({rig.ppu->ly, rig.ppu->line, rig.ppu->stat, rig.ctx->io[0x41], rig.iflag(), rig.ppu->mode});
        rig.iflag() = 0;
    };
    snap();
    for (u32 t = 0; t < dots; t++) {
        // One dot per call, so snapshot t is the state after exactly t dots.
        rig.tick(1);
        snap();
    }
    return out;
}

// Returns the first index in [from, to), clipped to the recording, whose requested bits include
// bit, or ~0u when none does; tests compare against ~0u to assert that nothing was requested.
u32 first_request(const std::vector<Snap>& s, u32 from, u32 to, u8 bit) {
    for (u32 t = from; t < to && t < s.size(); t++)
        if (s[t].requested & bit) return t;
    return ~0u;
}

}  // namespace

// ---------------------------------------------------------------- chunk invariance

namespace {

// A register write replayed at an absolute dot count since the scene started.
struct Write {
    u32 at;  // dots since the scene started
    u16 addr;
    u8 value;
};

// setup runs before timing starts and ends with lcd_restart; writes are then replayed in list
// order.
struct Scene {
    const char* name;
    Variant variant;
    std::function<void(Rig&)> setup;
    std::vector<Write> writes;
};

// Twelve objects share one Y, some in near-identical columns (8/9, 30/31, 60/61), with tiles i*7
// and attributes i*0x31; slots 20 and 21 sit at other Y values, one at X=168.
void ten_objects(Rig& rig, u8 line_y) {
    const u8 xs[12] = {8, 9, 16, 30, 31, 60, 61, 100, 150, 160, 40, 50};
    for (u32 i = 0; i < 12; i++) rig.sprite(i, line_y, xs[i], static_cast<u8>(i * 7), static_cast<u8>(i * 0x31));
    rig.sprite(20, 90, 5, 3, 0x20);
    rig.sprite(21, 100, 168, 4, 0x00);
}

// One gives each gap to a single ppu_tick call, Single ticks one dot per call, Ragged uses
// pseudo-random chunks.
enum class Chunking { One, Single, Ragged };

void run_scene(const Scene& scene, Rig& rig, Chunking how, u32 total) {
    scene.setup(rig);
    u32 now = 0;
    // A fixed seed gives every run the same ragged chunk sizes, so a failure can be reproduced.
    u32 x = 12345;
    auto advance = [&](u32 dots) {
        while (dots > 0) {
            u32 n = dots;
            if (how == Chunking::Single) n = 1;
            if (how == Chunking::Ragged) {
                x = x * 1103515245u + 12345u;
                // (x >> 16) % 700 spans 0 to 699, so n is 1 to 700, then clipped so the rig never
                // passes the target dot.
                n = 1 + (x >> 16) % 700;
                if (n > dots) n = dots;
            }
            rig.tick(n);
            dots -= n;
        }
    };
    for (const Write& wr : scene.writes) {
        // The gap is unsigned, so writes must be listed in ascending order of at and total must be
        // at least the last write's dot.
        advance(wr.at - now);
        now = wr.at;
        rig.w(wr.addr, wr.value);
    }
    advance(total - now);
}

}  // namespace

TEST(PpuChunks, ManyDotsInOneCallEqualOneDotCalls) {
    // Each scene runs on three rigs that differ only in chunking; their unit records, I/O pages
    // with IF, and frame_done must match byte for byte, so no state may depend on how time is
    // split into calls.
    const std::vector<Scene> scenes = {
        {"background only",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 1);
             r.lcd_restart(0x91);
         },
         {}},
        {"fine scroll",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 2);
             r.w(0xFF43, 5);
             r.w(0xFF42, 3);
             r.lcd_restart(0x91);
         },
         {{30000, 0xFF43, 0x13}, {50000, 0xFF43, 0xFE}}},
        {"ten objects on a line",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 3);
             ten_objects(r, 40);
             r.w(0xFF43, 3);
             r.lcd_restart(0x93);
         },
         {}},
        {"window",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 4);
             r.w(0xFF4A, 40);
             r.w(0xFF4B, 50);
             r.w(0xFF43, 6);
             r.lcd_restart(0xF1);
         },
         {{90000, 0xFF4B, 3}}},
        {"window from the left edge with objects",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 5);
             ten_objects(r, 24);
             r.w(0xFF4A, 0);
             r.w(0xFF4B, 0);
             r.w(0xFF43, 2);
             r.lcd_restart(0xE7);
         },
         {}},
        {"LCD toggles",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 6);
             // STAT 0x78 enables several conditions, among them LY=LYC (0x40) and OAM (0x20); with
             // LYC 0 the timed LCD toggles raise requests, so IF must match across chunkings too.
             r.w(0xFF41, 0x78);
             r.w(0xFF45, 0);
             r.lcd_restart(0x91);
         },
         {{20001, 0xFF40, 0x11}, {25000, 0xFF40, 0x91}, {60000, 0xFF40, 0x11}, {60010, 0xFF40, 0x93}}},
        {"colour native with everything",
         Variant::Native,
         [](Rig& r) {
             fill_random(r, 7);
             ten_objects(r, 60);
             r.w(0xFF4A, 30);
             r.w(0xFF4B, 90);
             r.w(0xFF43, 1);
             r.w(0xFF41, 0x48);
             r.w(0xFF45, 77);
             r.lcd_restart(0xE6);
         },
         {{40000, 0xFF69, 0x12}, {41000, 0xFF4B, 7}}},
        {"trace file open (no span path)",
         Variant::Mono,
         [](Rig& r) {
             fill_random(r, 9);
             // With a trace file open, every chunking must still reach the same state.
             r.ctx->ppu_trace_file = std::tmpfile();  // closed by the context
             r.w(0xFF43, 4);
             r.lcd_restart(0x91);
         },
         {}},
        {"compatibility with objects",
         Variant::Compat,
         [](Rig& r) {
             fill_random(r, 8);
             ten_objects(r, 100);
             r.w(0xFF43, 7);
             r.lcd_restart(0x97);
         },
         {}},
    };
    // 2 * 70224 + 12345 = 152793 dots: each run crosses VBlank twice and stops mid-frame.
    const u32 total = 2 * kFrameDots + 12345;
    for (const Scene& scene : scenes) {
        Rig one(scene.variant), single(scene.variant), ragged(scene.variant);
        ASSERT_TRUE(one.ok() && single.ok() && ragged.ok());
        run_scene(scene, one, Chunking::One, total);
        run_scene(scene, single, Chunking::Single, total);
        run_scene(scene, ragged, Chunking::Ragged, total);
        EXPECT_EQ(0, std::memcmp(one.ppu, single.ppu, sizeof(PZPpuState))) << scene.name << ": one call vs single dots";
        EXPECT_EQ(0, std::memcmp(ragged.ppu, single.ppu, sizeof(PZPpuState))) << scene.name << ": ragged vs single";
        // 0x81 bytes cover io[0x00] through io[0x80], including IF at 0x0F and the STAT and LY
        // mirrors.
        EXPECT_EQ(0, std::memcmp(one.ctx->io, single.ctx->io, 0x81)) << scene.name << ": I/O page and IF";
        EXPECT_EQ(0, std::memcmp(ragged.ctx->io, single.ctx->io, 0x81)) << scene.name << ": I/O page and IF";
        EXPECT_EQ(one.ctx->frame_done, single.ctx->frame_done) << scene.name;
    }
}

// ---------------------------------------------------------------- drawing length

TEST(PpuTiming, DrawingLengthTable) {
    struct Case {
        const char* name;
        Variant variant;
        u8 lcdc;
        u8 scx;
        std::vector<std::pair<u8, u8>> objects;  // (Y, X) of objects covering line 1
        int wx;                                  // -1: no window register setup
        u16 mode3;
    };
    // Drawing is 172 dots plus penalties, e.g. SCX&7 = 5 gives 177, one object at X=8 gives 183,
    // and starting the window gives 178.
    const std::vector<Case> cases = {
        {"plain", Variant::Mono, 0x91, 0, {}, -1, 172},
        {"SCX&7 = 5", Variant::Mono, 0x91, 5, {}, -1, 177},
        {"SCX&7 = 7 (SCX 0x0F)", Variant::Mono, 0x91, 0x0F, {}, -1, 179},
        {"one object at X=8", Variant::Mono, 0x93, 0, {{16, 8}}, -1, 183},
        {"two objects at X=8", Variant::Mono, 0x93, 0, {{16, 8}, {16, 8}}, -1, 189},
        {"two objects in one column", Variant::Mono, 0x93, 0, {{16, 16}, {16, 20}}, -1, 189},
        {"object at X=8 with SCX 3", Variant::Mono, 0x93, 3, {{16, 8}}, -1, 172 + 3 + 8},
        {"object at fine position 4", Variant::Mono, 0x93, 0, {{16, 12}}, -1, 172 + 1 + 6},
        {"object at fine position 5", Variant::Mono, 0x93, 0, {{16, 13}}, -1, 178},
        {"object under the window, SCX 3", Variant::Mono, 0xB3, 3, {{16, 24}}, 7, 172 + 3 + 6 + 11},
        {"object at X=168 costs nothing", Variant::Mono, 0x93, 0, {{16, 168}}, -1, 172},
        {"objects off, monochrome", Variant::Mono, 0x91, 0, {{16, 8}}, -1, 172},
        {"objects off, compatibility", Variant::Compat, 0x91, 0, {{16, 8}}, -1, 172},
        {"objects off, colour native", Variant::Native, 0x91, 0, {{16, 8}}, -1, 183},
        {"window at WX=7", Variant::Mono, 0xB1, 0, {}, 7, 178},
        {"window at WX=87", Variant::Mono, 0xB1, 0, {}, 87, 178},
        {"window at WX=0, SCX 0", Variant::Mono, 0xB1, 0, {}, 0, 178},
        {"window at WX=0, SCX 3", Variant::Mono, 0xB1, 3, {}, 0, 172 + 3 + 5},
        {"window at WX=167 never starts", Variant::Mono, 0xB1, 0, {}, 167, 172},
        {"window needs LCDC bit 0, monochrome", Variant::Mono, 0xB0, 0, {}, 7, 172},
        {"window without LCDC bit 0, colour native", Variant::Native, 0xB0, 0, {}, 7, 178},
        {"window and object", Variant::Mono, 0xB3, 0, {{16, 8}}, 7, 178 + 11},
    };
    for (const Case& c : cases) {
        Rig rig(c.variant);
        ASSERT_TRUE(rig.ok());
        for (size_t i = 0; i < c.objects.size(); i++) rig.sprite(i, c.objects[i].first, c.objects[i].second, 0, 0);
        rig.w(0xFF43, c.scx);
        if (c.wx >= 0) {
            rig.w(0xFF4A, 0);
            rig.w(0xFF4B, static_cast<u8>(c.wx));
        }
        rig.lcd_restart(c.lcdc);
        rig.tick(line_start(1) + 80);  // drawing of line 1 has just begun
        ASSERT_EQ(rig.ppu->mode, 3u) << c.name;
        u32 guard = 0;
        while (rig.ppu->mode == 3 && guard++ < 1000) rig.tick(1);
        EXPECT_EQ(rig.ppu->mode3_dots, c.mode3) << c.name;
        EXPECT_EQ(rig.ppu->mode3_dots + rig.ppu->hblank_dots, 376) << c.name;
    }
}

// Once WY is reached, the window stays on for the rest of the frame; window_line counts the lines
// that drew it, and a WX off screen pauses the count without clearing window_triggered.
TEST(PpuTiming, WindowStartLatchesForTheFrame) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF4A, 10);
    rig.w(0xFF4B, 7);
    rig.lcd_restart(0xB1);
    rig.tick(line_start(20));
    EXPECT_EQ(rig.ppu->window_line, 10) << "lines 10-19 drew the window";
    rig.w(0xFF4A, 200);  // WY moving away does not stop the window this frame
    rig.tick(line_start(30) - line_start(20));
    EXPECT_EQ(rig.ppu->window_line, 20);
    rig.w(0xFF4B, 200);  // off screen: lines without the window keep the counter
    rig.tick(line_start(40) - line_start(30));
    EXPECT_EQ(rig.ppu->window_line, 20);
    EXPECT_EQ(rig.ppu->window_triggered, 1);
    rig.tick(kFrameDots);  // the next frame: WY 200 is never reached
    EXPECT_EQ(rig.ppu->window_line, 0);
    EXPECT_EQ(rig.ppu->window_y_reached, 0);
}

// ---------------------------------------------------------------- LCD on

TEST(PpuTiming, LcdOnSequence) {
    // Monochrome and colour native must follow the same sequence after LCD on.
    for (Variant v : {Variant::Mono, Variant::Native}) {
        Rig rig(v);
        ASSERT_TRUE(rig.ok());
        rig.w(0xFF41, 0x20);  // OAM condition enabled
        rig.w(0xFF45, 0x50);
        rig.lcd_restart();
        std::vector<Snap> s = record(rig, line_start(2) + 10);
        for (u32 t = 0; t < 79; t++) ASSERT_EQ(s[t].stat & 3, 0) << variant_name(v) << " dot " << t;
        EXPECT_EQ(s[79].stat & 3, 3) << "mode 3 at once, without an OAM scan";
        EXPECT_EQ(s[451].ly, 0);
        EXPECT_EQ(s[452].ly, 1) << "line 0 after LCD on lasts 452 dots";
        EXPECT_EQ(rig.ppu->mode3_dots, 172);
        for (u32 t = 452; t < 456; t++) EXPECT_EQ(s[t].stat & 3, 0) << "line 1 dot " << t - 452;
        EXPECT_EQ(s[456].stat & 3, 2) << "STAT mode 2 from dot 4 of line 1";
        EXPECT_EQ(first_request(s, 0, s.size(), 0x02), 452u + 3) << "OAM condition at dot 3 of line 1";
    }
}

// With LYC 0 and the LY=LYC condition enabled, the LCD-on write itself must raise the STAT request
// before any dot passes.
TEST(PpuTiming, LcdOnWithLycZeroRequestsAtOnce) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF41, 0x40);
    rig.w(0xFF45, 0);
    rig.w(0xFF40, 0x11);
    // IF is cleared between the off and on writes, so only the on write can set bit 1.
    rig.iflag() = 0;
    rig.w(0xFF40, 0x91);
    EXPECT_EQ(rig.iflag() & 2, 2);
    EXPECT_EQ(rig.ppu->stat & 7, 4) << "mode 0 with the LY=LYC bit";
}

// LCD off zeroes LY, the mode, the LY mirror and STAT's mode bits; a full frame of ticks then
// leaves the record untouched.
TEST(PpuTiming, LcdOffStopsTheUnit) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.tick(1000);
    rig.w(0xFF45, 0);
    rig.w(0xFF40, 0x11);
    EXPECT_EQ(rig.ppu->ly, 0);
    EXPECT_EQ(rig.ppu->mode, 0u);
    EXPECT_EQ(rig.ctx->io[0x44], 0);
    EXPECT_EQ(rig.ctx->io[0x41] & 3, 0);
    std::vector<u8> before(reinterpret_cast<u8*>(rig.ppu), reinterpret_cast<u8*>(rig.ppu) + sizeof(PZPpuState));
    rig.tick(kFrameDots);
    EXPECT_EQ(0, std::memcmp(before.data(), rig.ppu, sizeof(PZPpuState)));
    rig.w(0xFF40, 0x91);
    std::vector<u8> on(reinterpret_cast<u8*>(rig.ppu), reinterpret_cast<u8*>(rig.ppu) + sizeof(PZPpuState));
    // A zero-dot tick right after LCD on must leave every byte as it was.
    rig.tick(0);
    EXPECT_EQ(0, std::memcmp(on.data(), rig.ppu, sizeof(PZPpuState))) << "zero dots change nothing";
}

// ---------------------------------------------------------------- LY and LYC

TEST(PpuTiming, LyAndLycTimeline) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF41, 0x40);  // LY=LYC condition enabled
    rig.w(0xFF45, 10);
    rig.lcd_restart();
    std::vector<Snap> s = record(rig, 2 * kFrameDots);

    // LY moves one dot before a visible line ends; on line 143 at its end.
    EXPECT_EQ(s[line_start(6) - 2].ly, 5);
    // line_start(6) - 1 = 2731: LY already reads 6 while the internal line is still 5.
    EXPECT_EQ(s[line_start(6) - 1].ly, 6);
    EXPECT_EQ(s[line_start(6) - 1].line, 5);
    EXPECT_EQ(s[line_start(144) - 1].ly, 143);
    EXPECT_EQ(s[line_start(144)].ly, 144);

    // The LY=LYC bit of a visible line rises at OAM dot 4, falls as soon as LY moves,
    // and the interrupt waits for the check at the drawing start.
    for (u32 t = line_start(10) - 1; t < line_start(10) + 4; t++) EXPECT_EQ(s[t].stat & 4, 0) << t;
    EXPECT_EQ(s[line_start(10) + 4].stat & 4, 4);
    EXPECT_EQ(s[line_start(11) - 2].stat & 4, 4);
    EXPECT_EQ(s[line_start(11) - 1].stat & 4, 0);
    // Starting at 1 skips snapshot 0; the first request is line_start(10) + 80 = 4636, the first
    // drawing dot, although the bit rose at dot 4.
    EXPECT_EQ(first_request(s, 1, kFrameDots, 0x02), line_start(10) + 80);

    // The mirror follows every refresh, with STAT bit 7 set.
    for (u32 t = 0; t < s.size(); t += 97) {
        // A stride of 97 dots samples many line and mode phases over the two frames.
        ASSERT_EQ(s[t].io_stat, s[t].stat | 0x80) << t;
    }
}

TEST(PpuTiming, LycOnLine153AndZero) {
    for (u8 lyc : {153, 0}) {
        Rig rig;
        ASSERT_TRUE(rig.ok());
        rig.w(0xFF45, lyc);
        rig.lcd_restart();
        rig.tick(line_start(152));
        std::vector<Snap> s = record(rig, 3 * 456);
        const u32 l153 = 456;  // offsets within the recording
        EXPECT_EQ(s[l153 + 3].ly, 153);
        EXPECT_EQ(s[l153 + 4].ly, 0) << "LY reads 0 from dot 4 of line 153";
        EXPECT_EQ(s[l153 + 4].line, 153);
        if (lyc == 153) {
            EXPECT_EQ(s[l153 - 1].stat & 4, 0);
            for (u32 t = l153; t < l153 + 4; t++) EXPECT_EQ(s[t].stat & 4, 4) << t;
            for (u32 t = l153 + 4; t < s.size(); t++) ASSERT_EQ(s[t].stat & 4, 0) << t;
        } else {
            for (u32 t = l153; t < l153 + 4; t++) EXPECT_EQ(s[t].stat & 4, 0) << t;
            for (u32 t = l153 + 4; t < l153 + 456 + 455; t++) ASSERT_EQ(s[t].stat & 4, 4) << t;
            EXPECT_EQ(s[l153 + 456 + 455].stat & 4, 0) << "falls when LY moves to 1";
            EXPECT_EQ(s[l153 + 456].stat & 3, 2) << "line 0 shows mode 2 from its first dot";
        }
    }
}

// ---------------------------------------------------------------- VBlank

TEST(PpuTiming, VblankEntryPerModel) {
    for (Variant v : {Variant::Mono, Variant::Native, Variant::Compat}) {
        Rig rig(v);
        ASSERT_TRUE(rig.ok());
        rig.w(0xFF41, 0x20);  // only the OAM condition
        rig.lcd_restart();
        // Cleared so only the VBlank inside the recording can set frame_done.
        rig.ctx->frame_done = 0;
        std::vector<Snap> s = record(rig, kFrameDots + 10);
        // line_start(144) = 452 + 143 * 456 = 65660.
        const u32 vb = line_start(144);
        EXPECT_EQ(first_request(s, 1, s.size(), 0x01), vb) << variant_name(v);
        EXPECT_EQ(s[vb].mode, 1u);
        EXPECT_EQ(s[vb].stat & 3, 1);
        if (v == Variant::Mono) {
            EXPECT_EQ(s[vb].requested & 2, 2) << "OAM condition counted with VBlank entry";
            EXPECT_EQ(first_request(s, vb - 8, vb, 0x02), ~0u);
        } else {
            EXPECT_EQ(first_request(s, vb - 8, vb + 1, 0x02), vb - 4) << "colour: 4 dots before line 143 ends";
        }
        EXPECT_EQ(first_request(s, vb + 1, s.size(), 0x02), line_start(154)) << "line 0 of the next frame";
        // line_start(5) = 2276, so the expected request is at 2275, the dot where LY changes.
        EXPECT_EQ(first_request(s, line_start(5) - 10, s.size(), 0x02), line_start(5) - 1)
            << "on visible lines with the LY change, one dot before the line ends";
        EXPECT_EQ(rig.ctx->frame_done, 1);
        EXPECT_EQ(rig.ppu->frame_ready, 1);
    }
}

// Without ppu_clear_frame_ready, the next VBlank still raises IF and draws into color_framebuffer,
// but it sets no frame_done and leaves rgb_framebuffer unconverted.
TEST(PpuTiming, SecondVblankWithoutClearSignalsNothing) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.lcd_restart();
    // line_start(144) + 1 passes the first VBlank entry.
    rig.tick(line_start(144) + 1);
    ASSERT_EQ(rig.ctx->frame_done, 1);
    rig.ctx->frame_done = 0;
    rig.iflag() = 0;
    const u32 before = rig.ppu->rgb_framebuffer[0];
    rig.w(0xFF47, 0x03);  // the next frame draws shade 3 where this one drew shade 0
    rig.tick(kFrameDots);
    // Shade 3 in color_framebuffer proves the second frame was drawn.
    ASSERT_EQ(rig.ppu->color_framebuffer[0], ulm_palette_rgb555[3]);
    EXPECT_EQ(rig.iflag() & 1, 1) << "IF bit 0 at every VBlank entry";
    EXPECT_EQ(rig.ctx->frame_done, 0);
    EXPECT_EQ(rig.ppu->rgb_framebuffer[0], before) << "no second conversion";

    ppu_clear_frame_ready(rig.ppu);
    rig.tick(kFrameDots);
    EXPECT_EQ(rig.ctx->frame_done, 1);
    // After the clear, the next VBlank converts again; each RGB pixel is ppu_rgb555_to_argb of its
    // drawn colour.
    EXPECT_EQ(rig.ppu->rgb_framebuffer[0], ppu_rgb555_to_argb(rig.ppu->color_framebuffer[0]));
}

TEST(PpuTiming, ResetStandsInVblankLine145) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    EXPECT_EQ(rig.ppu->line, 145);
    EXPECT_EQ(rig.ppu->mode_cycles, 4u);
    rig.ctx->frame_done = 0;
    rig.tick(456 - 4 + 8 * 456 - 1);  // just before line 154 = next line 0
    EXPECT_EQ(rig.ppu->line, 153);
    rig.tick(1);
    EXPECT_EQ(rig.ppu->line, 0);
    EXPECT_EQ(rig.ppu->mode, 2u);
    rig.tick(kFrameDots - 10 * 456);
    EXPECT_EQ(rig.ppu->line, 144);
    EXPECT_EQ(rig.ctx->frame_done, 1);
}

// ---------------------------------------------------------------- registers

TEST(PpuRegisters, ReadMasksAndTheStatMirror) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    // The STAT mirror must equal the register read on the write path, the refresh path and the
    // LCD-off path.
    EXPECT_EQ(rig.ctx->io[0x41], rig.r(0xFF41));
    rig.w(0xFF41, 0x08);  // clears the stored bit 7
    EXPECT_EQ(rig.ppu->stat & 0x80, 0);
    EXPECT_EQ(rig.r(0xFF41) & 0x80, 0x80);
    EXPECT_EQ(rig.ctx->io[0x41], rig.r(0xFF41)) << "write path";
    rig.tick(456);  // a refresh by the dot machine
    EXPECT_EQ(rig.ctx->io[0x41], rig.r(0xFF41)) << "refresh path shows the same bit 7";
    rig.w(0xFF40, 0x11);
    EXPECT_EQ(rig.ctx->io[0x41], rig.r(0xFF41)) << "LCD off path";

    rig.w(0xFF68, 0x3F);
    rig.w(0xFF6A, 0x00);
    // Palette index reads have bit 6 set: 0x3F reads 0x7F, 0 reads 0x40, and the I/O copy holds
    // the read value.
    EXPECT_EQ(rig.r(0xFF68), 0x7F);
    EXPECT_EQ(rig.r(0xFF6A), 0x40);
    EXPECT_EQ(rig.ctx->io[0x68], 0x7F);
    EXPECT_EQ(rig.r(0xFF50), 0xFF);

    const u8 ly = rig.ppu->ly;
    // Junk in the LY mirror shows that the ignored LY write still restores it.
    rig.ctx->io[0x44] = 0x77;
    rig.w(0xFF44, 0x33);
    EXPECT_EQ(rig.ppu->ly, ly);
    EXPECT_EQ(rig.ctx->io[0x44], ly) << "mirror rewritten even though LY ignores writes";
}

TEST(PpuRegisters, PaletteDataDuringDrawing) {
    // During internal mode 3, palette data writes are dropped but still advance an auto-increment
    // index; reads return 0xFF only once STAT shows mode 3.
    Rig rig(Variant::Native);
    ASSERT_TRUE(rig.ok());
    rig.lcd_restart();
    rig.tick(line_start(1) + 79);
    ASSERT_EQ(rig.ppu->mode, 2u);
    rig.w(0xFF68, 0x80 | 4);
    rig.w(0xFF69, 0x11);  // OAM scan: written
    EXPECT_EQ(rig.ppu->bg_palette_ram[4], 0x11);
    // 0xC5: index 5 after the increment, bit 7 kept, and bit 6 set on read.
    EXPECT_EQ(rig.r(0xFF68), 0xC5);
    rig.w(0xFF68, 0x80 | 4);
    rig.tick(1);  // OAM scan ends: internal mode 3, STAT still 2
    ASSERT_EQ(rig.ppu->mode, 3u);
    rig.w(0xFF69, 0x22);
    EXPECT_EQ(rig.ppu->bg_palette_ram[4], 0x11) << "write dropped";
    EXPECT_EQ(rig.ppu->bgpi, 0x85) << "index still advances";
    EXPECT_EQ(rig.ctx->io[0x68], 0xC5);
    // Index 4 without auto-increment, so the reads look at the byte written during the OAM scan.
    rig.w(0xFF68, 0x04);
    rig.tick(2);  // drawing dots 1-2
    EXPECT_EQ(rig.r(0xFF69), 0x11) << "reads still see data";
    rig.tick(1);  // dot 3: STAT shows mode 3
    EXPECT_EQ(rig.ppu->stat & 3, 3);
    EXPECT_EQ(rig.r(0xFF69), 0xFF);
    EXPECT_EQ(rig.r(0xFF6B), 0xFF);
    rig.w(0xFF6A, 0x02);  // no auto-increment
    // 300 more dots pass drawing's 172, so object palette writes land again, and the second write
    // to index 2 replaces the first.
    rig.tick(300);
    rig.w(0xFF6B, 0x5A);
    rig.w(0xFF6B, 0x5B);
    EXPECT_EQ(rig.ppu->obj_palette_ram[2], 0x5B);
    EXPECT_EQ(rig.ppu->obpi, 0x02);
}

// LYC and STAT writes re-evaluate the LY=LYC bit and the STAT line at once, and a request is
// raised only on a rising edge.
TEST(PpuRegisters, StatAndLycWritesEvaluateTheLine) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.lcd_restart();
    rig.tick(line_start(5) + 100);  // drawing of line 5
    rig.iflag() = 0;
    rig.w(0xFF45, 5);
    EXPECT_EQ(rig.ppu->stat & 4, 4) << "LY=LYC follows a LYC write at once";
    EXPECT_EQ(rig.iflag() & 2, 0) << "condition not enabled yet";
    rig.w(0xFF41, 0x40);
    EXPECT_EQ(rig.iflag() & 2, 2);
    rig.iflag() = 0;
    rig.w(0xFF41, 0x40);
    EXPECT_EQ(rig.iflag() & 2, 0) << "no new edge while the line stays high";
    rig.w(0xFF45, 6);
    EXPECT_EQ(rig.ppu->stat & 4, 0);
    // The STAT line state drops once LY=LYC no longer holds.
    EXPECT_EQ(rig.ppu->stat_irq_state, 0);
}

// ---------------------------------------------------------------- robustness

TEST(PpuRobustness, NullContextAndNullUnit) {
    // A unit built with calloc and ppu_init alone, with no context, so each entry point is called
    // with a null context.
    PZPpuState* ppu = static_cast<PZPpuState*>(std::calloc(1, sizeof(PZPpuState)));
    ASSERT_NE(ppu, nullptr);
    ppu_init(ppu);
    EXPECT_EQ(ppu->dma, 0xFF);
    EXPECT_EQ(ppu->opri, 1);
    // Without a context no time passes, so the line stays at the reset value of 145.
    ppu_tick(ppu, nullptr, 1000);
    EXPECT_EQ(ppu->line, 145) << "no time passes without a context";
    // Zero to every register from 0xFF40 to 0xFF6F, then LCD on, STAT and LYC, all without a
    // context.
    for (u16 a = 0xFF40; a <= 0xFF6F; a++) ppu_write_register(ppu, nullptr, a, 0x00);
    ppu_write_register(ppu, nullptr, 0xFF40, 0x80);  // LCD on without a context
    ppu_write_register(ppu, nullptr, 0xFF41, 0x78);
    ppu_write_register(ppu, nullptr, 0xFF45, 0x00);
    check_stat_interrupt(ppu, nullptr, "test");
    update_stat_deferring_lyc_rise(ppu, nullptr);
    ppu_begin_dot_transfer(ppu, nullptr);
    ppu_render_pixel(ppu, nullptr);
    ppu_render_background_span(ppu, nullptr, 4);
    EXPECT_EQ(ppu->sprites, 0);
    std::free(ppu);

    // Every public call takes a null unit; the read gives 0xFF and the framebuffer getter gives
    // null.
    ppu_init(nullptr);
    ppu_reset(nullptr, nullptr);
    ppu_tick(nullptr, nullptr, 5);
    ppu_write_register(nullptr, nullptr, 0xFF40, 0);
    ppu_clear_frame_ready(nullptr);
    EXPECT_EQ(ppu_read_register(nullptr, 0xFF40), 0xFF);
    EXPECT_EQ(ppu_get_framebuffer(nullptr), nullptr);
}

TEST(PpuRobustness, DamagedRecordKeepsRunning) {
    // Each damage corrupts fields of a running record; two frames later the mode, line and draw_x
    // must be back in range, and a frame must have completed.
    struct Damage {
        const char* name;
        std::function<void(PZPpuState*)> apply;
    };
    const std::vector<Damage> damages = {
        {"mode 7", [](PZPpuState* p) { p->mode = 7; }},
        {"mode 0xFFFFFFFF mid line",
         [](PZPpuState* p) {
             p->mode = 0xFFFFFFFFu;
             p->line = 40;
             p->ly = 40;
         }},
        {"drawing past the last column",
         [](PZPpuState* p) {
             p->mode = 3;
             p->draw_x = 0xFFFF;
             p->line = 10;
             p->ly = 10;
         }},
        {"counter past its target",
         [](PZPpuState* p) {
             p->mode = 0;
             p->mode_cycles = 100000;
             p->line = 3;
         }},
        {"line past 153",
         [](PZPpuState* p) {
             p->mode = 1;
             p->line = 200;
             p->ly = 200;
         }},
        {"too many objects",
         [](PZPpuState* p) {
             p->mode = 3;
             p->sprites = 200;
             p->draw_x = 0;
             p->line = 2;
             p->ly = 2;
         }},
    };
    for (const Damage& d : damages) {
        Rig rig;
        ASSERT_TRUE(rig.ok());
        // Bit 1 is set here, as in the drawing cases with objects, so the object damage is
        // exercised.
        rig.w(0xFF40, 0x93);
        d.apply(rig.ppu);
        rig.ctx->frame_done = 0;
        // Two frames leave time to recover and still reach VBlank at least once.
        rig.tick(2 * kFrameDots);
        EXPECT_LE(rig.ppu->mode, 3u) << d.name;
        EXPECT_LE(rig.ppu->line, 153) << d.name;
        EXPECT_LE(rig.ppu->draw_x, 160) << d.name;
        EXPECT_EQ(rig.ctx->frame_done, 1) << d.name << ": frames still complete";
    }
}

// ---------------------------------------------------------------- trace records

TEST(PpuTrace, RecordsAtTheirPoints) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    char name[] = "ppu-trace-test";
    // The global is restored afterwards so later tests run without records.
    char* saved = tevo_ppu_trace_filename;
    tevo_ppu_trace_filename = name;  // records need a configured trace as well as the file
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    rig.ctx->ppu_trace_file = f;  // closed by the context
    rig.w(0xFF41, 0x20);
    rig.lcd_restart();
    rig.tick(kFrameDots);
    tevo_ppu_trace_filename = saved;

    // Flushed and rewound so the records can be read back from the start.
    std::fflush(f);
    std::rewind(f);
    int lines = 0, snapshots = 0, checks = 0, requests = 0, writes = 0;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), f)) {
        std::string s(buf);
        // rfind with position 0 checks only whether the line begins with the tag.
        if (s.rfind("[PPU-LINE] ", 0) == 0) lines++;
        if (s.rfind("[OAM-SNAPSHOT] ", 0) == 0) snapshots++;
        if (s.rfind("[STAT-CHECK] ", 0) == 0) checks++;
        if (s.rfind("[STAT-REQ] ", 0) == 0) requests++;
        if (s.rfind("[PPU-WRITE] ", 0) == 0) writes++;
    }
    EXPECT_EQ(lines, 144) << "one record per drawn line";
    EXPECT_EQ(snapshots, 1) << "OAM snapshot at the end of line 0";
    EXPECT_EQ(writes, 3) << "STAT write and the two LCDC writes";
    EXPECT_EQ(requests, 145) << "OAM condition on lines 1-143, at VBlank entry and on the next line 0";
    EXPECT_GT(checks, requests);
}
