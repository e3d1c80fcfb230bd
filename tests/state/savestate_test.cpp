// The savestate file: sizes, byte-identical round trips, the ordered checks on load
// (each leaving the context exactly as it was), and transactional writes.
#include <random>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/scheduler.h"
#include "exec/page_dispatch.h"
#include "state/data_mod.h"
#include "state/persistence.h"
#include "state/savestate.h"
#include "state_test_util.h"
#include "support/machine.h"
#include "video/ppu.h"

using namespace statetest;

namespace {

// Size of the file header; the header checks read fields up to byte 52, and a file cut to 55 bytes
// is refused as a short header.
constexpr size_t kHeader = 56;
// Size of the core block as written to the file; the section offsets in DamagedFileTest start
// right after it.
constexpr size_t kCore = 1256;

// The defaults give type 0x03 with RAM code 2, which FileSizes shows adds 8 KiB of cartridge RAM
// to the file; colour 0x80 marks a colour-native cartridge.
std::vector<u8> cart_bytes(u8 type = 0x03, u8 ram_code = 2, u8 colour = 0x00) {
    pztest::CartridgeSpec spec;
    spec.type = type;
    spec.ram_code = ram_code;
    spec.colour_flag = colour;
    pztest::Cartridge cartridge(spec);
    cartridge.put(0x100, {0x18, 0xFE});  // JR -2: a quiet main loop
    return cartridge.bytes();
}

// Every byte the load could change: the record itself, every memory and both units.
std::vector<u8> snapshot(const PZContext* ctx) {
    // Starts with the raw bytes of the record, pointers included, so a load that swapped a buffer
    // pointer counts as a change, not only one that altered a field.
    std::vector<u8> s(reinterpret_cast<const u8*>(ctx), reinterpret_cast<const u8*>(ctx) + sizeof(PZContext));
    auto add = [&s](const void* p, size_t n) {
        // Null pointers add nothing, so a context without cartridge RAM or without a picture unit
        // can still be snapshotted and compared.
        if (p) s.insert(s.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
    };
    add(ctx->eram, ctx->eram_size);
    add(ctx->wram, 0x8000);
    add(ctx->vram, 0x4000);
    add(ctx->oam, 160);
    add(ctx->hram, 127);
    add(ctx->io, 129);
    add(ctx->ppu, sizeof(PZPpuState));
    // The sound unit is compared through its own serialised form, pz_audio_state_size bytes, not
    // through a raw struct copy.
    if (ctx->apu) {
        std::vector<u8> apu(pz_audio_state_size());
        EXPECT_TRUE(pz_audio_save_state(ctx->apu, apu.data(), apu.size()));
        add(apu.data(), apu.size());
    }
    return s;
}

// Gives a context state worth saving: busy registers, memories, units and counters.
void scramble(PZContext* ctx, unsigned seed) {
    // Seeded generator: the same seed always gives the same bytes, so two contexts scrambled with
    // different seeds hold different state.
    std::mt19937 rng(seed);
    auto fill = [&rng](u8* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<u8>(rng());
    };
    if (ctx->eram) fill(ctx->eram, ctx->eram_size);
    fill(ctx->wram, 0x8000);
    fill(ctx->vram, 0x4000);
    fill(ctx->oam, 160);
    fill(ctx->hram, 127);
    pz_write8(ctx, 0xFF26, 0x80);  // sound on, then a triggered channel
    pz_write8(ctx, 0xFF12, 0xF3);
    pz_write8(ctx, 0xFF14, 0x87);
    // Runs the machine after the sound writes, so the counters and the sound and picture units
    // hold state that has moved on from power-up.
    pz_run_cycles(ctx, 20000);
    ctx->a = 0x12;
    ctx->b = 0x34;
    ctx->f_c = 1;
    ctx->sp = 0xDFF0;
    ctx->wram_bank = 5;
    ctx->vram_bank = 1;
    ctx->ram_bank = 2;
    ctx->tima_reload_state = 0x84;  // negative as the block's i8
    ctx->rtc.s = 33;
    ctx->rtc.last_time = 123456;
    ctx->hotspots[3].used = 1;
    ctx->hotspots[3].bank = 2;
    ctx->hotspots[3].address = 0x4567;
    ctx->hotspots[3].entries = 99;
    // A value above 32 bits, so a field narrowed anywhere on the way through the file would come
    // back different.
    ctx->hotspots[3].last_frame = 1ull << 40;
    ctx->completed_frames = 12345;
    ctx->dispatch_fallbacks = 77;
    ctx->interp_cycles = 1ull << 35;
    ctx->coverage_gap.address = 0xBEEF;
    ctx->serial.cycles_remaining = 4000;
    ctx->hdma.dest = 0x8800;
    // The save id is stored in the file; RoundTripIsByteIdentical expects a loading context to
    // take it over.
    pz_context_set_save_id(ctx, "scrambled");
}

class SavestateTest : public ::testing::Test {
protected:
    // The config default is built afresh on each call; audio then overrides only its audio_enabled
    // flag. Stdout is captured so messages from context creation do not reach the test log.
    ContextPtr make(bool audio = true, const std::vector<u8>& rom = cart_bytes(), PZConfig config = make_config()) {
        config.audio_enabled = audio ? 1 : 0;
        testing::internal::CaptureStdout();
        ContextPtr ctx = make_context(rom, config);
        testing::internal::GetCapturedStdout();
        return ctx;
    }
    // Each call overwrites out_ and err_, so a check must read them before the next save or load.
    bool save(PZContext* ctx, const std::string& path) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = pz_context_save_state_file(ctx, path.c_str());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return ok;
    }
    bool load(PZContext* ctx, const std::string& path) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = pz_context_load_state_file(ctx, path.c_str());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return ok;
    }
    // Counts staging files, names containing ".tmp-", only at the top level of the scratch
    // directory; a write that fails or succeeds must leave none behind.
    size_t stage_files_left() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
        }
        return n;
    }

    ScratchDir dir{"savestate"};
    std::string out_, err_;
};

TEST_F(SavestateTest, FileSizes) {
    struct Case {
        const char* name;
        u8 type, ram_code;
        bool audio;
        size_t size;
    };
    const std::vector<Case> cases = {
        {"no cartridge RAM", 0x00, 0, true, 212592},
        {"8 KiB cartridge RAM", 0x03, 2, true, 212592 + 8192},
        {"no sound unit", 0x00, 0, false, 212592 - 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = make(c.audio, cart_bytes(c.type, c.ram_code));
        const std::string path = dir.file("size.state");
        ASSERT_TRUE(save(ctx.get(), path)) << err_;
        EXPECT_EQ(read_file(path).size(), c.size);
        EXPECT_EQ(out_, "[TEVO] Saved state to " + path + "\n");
    }
}

TEST_F(SavestateTest, HeaderAndRomHash) {
    // 64-bit FNV-1a with the standard offset basis; part of the format.
    const std::string foobar = "foobar";
    // With no input bytes the hash is the offset basis itself.
    EXPECT_EQ(tevo_savestate_rom_hash(nullptr, 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(tevo_savestate_rom_hash(reinterpret_cast<const u8*>("a"), 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(tevo_savestate_rom_hash(reinterpret_cast<const u8*>(foobar.data()), 6), 0x85944171f73967e8ull);

    ContextPtr ctx = make();
    const std::string path = dir.file("h.state");
    ASSERT_TRUE(save(ctx.get(), path));
    std::vector<u8> file = read_file(path);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "PZSV");
    PZSavestateHeader h;
    std::memcpy(&h, file.data(), sizeof(h));
    // The format version a loader expects; a file with version 8 is refused with a version
    // message.
    EXPECT_EQ(h.version, 9u);
    EXPECT_EQ(h.rom_hash, tevo_savestate_rom_hash(ctx->rom, ctx->rom_size));
    EXPECT_EQ(h.rom_size, 0x8000u);
    EXPECT_EQ(h.eram_size, 0x2000u);
    EXPECT_EQ(h.wram_size, 0x8000u);
    EXPECT_EQ(h.vram_size, 0x4000u);
    EXPECT_EQ(h.oam_size, 160u);
    EXPECT_EQ(h.hram_size, 127u);
    EXPECT_EQ(h.io_size, 129u);
    // These section sizes are the ones DamagedFileTest uses to work out where each section starts.
    EXPECT_EQ(h.ppu_size, 161520u);
    EXPECT_EQ(h.apu_size, 192u);
    EXPECT_EQ(h.reserved, 0u);

    // An active data mod leaves the hash alone: it is taken over the stored ROM bytes.
    std::vector<u8> mod(92, 0);
    // Builds a data mod by hand: 92 header bytes holding the magic, 1, the length 92, the ROM
    // size, the SHA-256 of the ROM at 0x18 and a 1 at 0x58.
    std::memcpy(mod.data(), "PZDMOD1\0", 8);
    put_u32(mod, 8, 1);
    put_u32(mod, 12, 92);
    put_u64(mod, 16, ctx->rom_size);
    tevo_sha256(ctx->rom, ctx->rom_size, mod.data() + 0x18);
    put_u32(mod, 0x58, 1);
    // A single 10-byte entry that carries the ROM's current byte at 0x150 alongside the new value
    // 0x99.
    const std::vector<u8> entry = {0x50, 0x01, 0, 0, 1, 0, 0, 0, ctx->rom[0x150], 0x99};
    mod.insert(mod.end(), entry.begin(), entry.end());
    write_file(dir.file("m.mod"), mod);
    // A result of 0 means the mod loaded; the save after it must still hash to the same value.
    ASSERT_EQ(tevo_data_mod_load_file(ctx.get(), dir.file("m.mod").c_str()), 0u);
    ASSERT_TRUE(save(ctx.get(), path));
    std::memcpy(&h, read_file(path).data(), sizeof(h));
    EXPECT_EQ(h.rom_hash, tevo_savestate_rom_hash(ctx->rom, ctx->rom_size));
}

TEST_F(SavestateTest, RoundTripIsByteIdentical) {
    ContextPtr a = make();
    scramble(a.get(), 1);
    const std::string first = dir.file("first.state");
    ASSERT_TRUE(save(a.get(), first)) << err_;

    // A fresh context with another configuration and save id takes both from the file.
    PZConfig other = make_config(true, PZ_MODEL_RYX);
    // Context b differs from a in model, compatibility mode, save id and several runtime fields,
    // so each field the load copies shows up as a change.
    other.ryx_compatibility_mode = 1;
    ContextPtr b = make(true, cart_bytes(), other);
    pz_context_set_save_id(b.get(), "other");
    b->persistence_rejected = 1;
    b->perf_counters[0] = 5;
    b->audio_pending_cycles = 999;
    ASSERT_TRUE(load(b.get(), first)) << err_;
    EXPECT_EQ(out_, "[TEVO] Loaded state from " + first + "\n");
    // The configuration comes from the file, not from the one b was created with.
    EXPECT_EQ(std::memcmp(&b->config, &a->config, sizeof(PZConfig)), 0);
    EXPECT_STREQ(b->save_id, "scrambled");
    EXPECT_EQ(b->tima_reload_state, 0x84);
    EXPECT_EQ(b->hotspots[3].last_frame, 1ull << 40);
    EXPECT_EQ(std::memcmp(b->wram, a->wram, 0x8000), 0);
    EXPECT_EQ(std::memcmp(b->eram, a->eram, 0x2000), 0);
    EXPECT_EQ(std::memcmp(b->ppu, a->ppu, sizeof(PZPpuState)), 0);
    // Not part of the file: kept.
    EXPECT_EQ(b->persistence_rejected, 1);
    EXPECT_EQ(b->perf_counters[0], 5u);
    // The deferred sound batch starts afresh.
    EXPECT_EQ(b->audio_pending_cycles, 0u);
    EXPECT_EQ(b->audio_cycles_until_sample, 0u);
    // After a load the pending sound batch is rebuilt from the loaded divider, clock remainder and
    // speed, not carried over from before.
    EXPECT_EQ(b->audio_pending_div, b->div_counter);
    EXPECT_EQ(b->audio_pending_remainder, b->ryx_system_cycle_remainder & 1);
    EXPECT_EQ(b->audio_pending_double_speed, b->ryx_double_speed ? 1 : 0);

    const std::string second = dir.file("second.state");
    ASSERT_TRUE(save(b.get(), second));
    // Saving the loaded context gives the same bytes, so every field the file holds survives a
    // load and save unchanged.
    EXPECT_EQ(read_file(first), read_file(second));

    // The core block round-trips through capture and restore on its own too.
    PZCoreState block, again;
    tevo_capture_core_state(a.get(), &block);
    tevo_capture_core_state(b.get(), &again);
    // Compares the two captured core blocks byte for byte, padding included, so capture must fill
    // them the same way each time.
    EXPECT_EQ(std::memcmp(&block, &again, sizeof(block)), 0);
}

TEST_F(SavestateTest, ColourNativeStateSwitchesCompatibilityContextBack) {
    PZConfig native = make_config(true, PZ_MODEL_RYX);
    ContextPtr a = make(true, cart_bytes(0x03, 2, 0x80), native);
    ASSERT_TRUE(save(a.get(), dir.file("n.state")));
    PZConfig compat = native;
    compat.ryx_compatibility_mode = 1;
    ContextPtr b = make(true, cart_bytes(0x03, 2, 0x80), compat);
    ASSERT_TRUE(load(b.get(), dir.file("n.state")));
    // The file was saved without compatibility mode, so loading it clears b's compatibility flag
    // even though b was created with it.
    EXPECT_EQ(b->config.ryx_compatibility_mode, 0);
    EXPECT_TRUE(pz_is_colour_native(b.get()));
}

TEST_F(SavestateTest, EveryStateOfARunningMachineIsAccepted) {
    // Objects on many lines and the window on: the picture unit passes through all
    // its modes, object selections and window positions.
    // Naming the dispatch table also makes the static link pull the dispatch set in.
    ASSERT_NE(varnolt_page_dispatchers[0x01], nullptr);
    ContextPtr ctx = make();
    for (int i = 0; i < 40; ++i) {
        // Forty objects with Y stepping by 4 and X by 3, spread across many lines so line
        // selection finds varying counts.
        ctx->oam[i * 4] = static_cast<u8>(16 + i * 4);
        ctx->oam[i * 4 + 1] = static_cast<u8>(8 + i * 3);
    }
    pz_write8(ctx.get(), 0xFF4A, 10);             // WY
    pz_write8(ctx.get(), 0xFF4B, 7);              // WX
    // 0x91 | 0x20 | 0x02 gives 0xB3: the display's base settings plus window and objects enabled.
    pz_write8(ctx.get(), 0xFF40, 0x91 | 0x20 | 0x02);  // window and objects on
    u8 ppu_record[sizeof(PZPpuState)];
    // Slices of 53 to 59 cycles move the sampling point across each line; 2600 slices come to
    // 145594 cycles, at least one whole frame.
    for (int slice = 0; slice < 2600; ++slice) {
        pz_run_cycles(ctx.get(), 53 + (slice % 7));
        // Clears the finished-frame flag so the run keeps going past the end of each frame.
        if (ctx->frame_done) pz_reset_frame(ctx.get());
        PZCoreState block;
        tevo_capture_core_state(ctx.get(), &block);
        ASSERT_EQ(tevo_core_state_problem(&block), nullptr) << slice;
        // The picture-unit check reads raw bytes, so the record is copied into a plain buffer
        // first.
        std::memcpy(ppu_record, ctx->ppu, sizeof(ppu_record));
        const char* problem = tevo_ppu_state_problem(ppu_record);
        ASSERT_EQ(problem, nullptr) << slice << ": " << problem;
    }
    EXPECT_GE(ctx->completed_frames, 1u);
    ASSERT_TRUE(save(ctx.get(), dir.file("running.state")));
    ContextPtr other = make();
    // A state captured mid-run must load into a fresh context, not just pass the checks one by
    // one.
    EXPECT_TRUE(load(other.get(), dir.file("running.state"))) << err_;
}

// One way to spoil a file (or the context that reads it) and the line it must give.
struct Damage {
    const char* name;
    std::function<void(std::vector<u8>&)> edit;
    // Passed to snprintf, so it must hold exactly one %s and no other conversions.
    std::string message;  // %s is the path
};

class DamagedFileTest : public SavestateTest {
protected:
    void SetUp() override {
        ContextPtr source = make();
        // The source uses seed 2 and the victim in each test seed 3, so a load that applied part
        // of the file would show up as a changed snapshot.
        scramble(source.get(), 2);
        ASSERT_TRUE(save(source.get(), dir.file("good.state")));
        good = read_file(dir.file("good.state"));
        // 212592 + 0x2000 bytes: cartridge RAM and a sound unit are present, as the offsets below
        // assume.
        ASSERT_EQ(good.size(), 212592u + 0x2000);
    }

    // Section offsets in the good file (with cartridge RAM and sound unit).
    static constexpr size_t core = kHeader;
    static constexpr size_t eram = core + kCore;
    static constexpr size_t wram = eram + 0x2000;
    static constexpr size_t vram = wram + 0x8000;
    static constexpr size_t oam = vram + 0x4000;
    static constexpr size_t hram = oam + 160;
    static constexpr size_t io = hram + 127;
    static constexpr size_t ppu = io + 129;
    // Worked example: 56 + 1256 + 0x2000 + 0x8000 + 0x4000 + 160 + 127 + 129 + 161520 = 220592,
    // and 192 more reaches the file size 220784.
    static constexpr size_t apu = ppu + 161520;

    void expect_refused(PZContext* victim, const std::vector<u8>& bytes, const std::string& message_fmt) {
        const std::string path = dir.file("bad.state");
        write_file(path, bytes);
        // The snapshot is taken after the damaged file is written and before the load, so only the
        // load itself can make it differ.
        const std::vector<u8> before = snapshot(victim);
        EXPECT_FALSE(load(victim, path));
        char line[512];
        std::snprintf(line, sizeof(line), message_fmt.c_str(), path.c_str());
        // The message only has to appear somewhere in stderr; other lines may come before or after
        // it.
        EXPECT_NE(err_.find(line), std::string::npos) << "stderr: " << err_;
        // Nothing goes to stdout, so the "Loaded state" line never appears for a refused file.
        EXPECT_EQ(out_, "");
        EXPECT_TRUE(snapshot(victim) == before) << "context changed";
    }

    std::vector<u8> good;
};

TEST_F(DamagedFileTest, EachCheckRefusesAndLeavesContextIdentical) {
    const std::string data = "[TEVO] Failed to load savestate data: %s\n";
    const std::string layout = "[TEVO] Savestate memory layout mismatch for %s\n";
    // Each helper returns an edit that captures its offset and value, applied later to a fresh
    // copy of the good file.
    auto set8 = [](size_t at, u8 v) { return [at, v](std::vector<u8>& f) { f[at] = v; }; };
    auto set16 = [](size_t at, u16 v) {
        return [at, v](std::vector<u8>& f) { f[at] = static_cast<u8>(v); f[at + 1] = static_cast<u8>(v >> 8); };
    };
    auto set32 = [](size_t at, u32 v) { return [at, v](std::vector<u8>& f) { put_u32(f, at, v); }; };
    auto cut = [](size_t at) { return [at](std::vector<u8>& f) { f.resize(at); }; };
    auto fill = [](size_t at, size_t n, u8 v) {
        return [at, n, v](std::vector<u8>& f) { std::memset(f.data() + at, v, n); };
    };
    const std::vector<Damage> cases = {
        {"empty file", cut(0), "[TEVO] Failed to read savestate header: %s\n"},
        {"short header", cut(55), "[TEVO] Failed to read savestate header: %s\n"},
        {"bad magic", set8(3, 'W'), "[TEVO] Savestate has invalid magic: %s\n"},
        {"version 8", set32(4, 8), "[TEVO] Savestate version mismatch for %s (got 8, expected 9)\n"},
        {"ROM hash", set8(8, 0x5A), "[TEVO] Savestate ROM mismatch for %s\n"},
        {"ROM size", set32(16, 0x10000), "[TEVO] Savestate ROM mismatch for %s\n"},
        {"cartridge RAM size", set32(20, 0x8000), layout},
        {"work RAM size", set32(24, 0x2000), layout},
        {"video RAM size", set32(28, 0x2000), layout},
        {"OAM size", set32(32, 159), layout},
        {"high RAM size", set32(36, 128), layout},
        {"I/O size", set32(40, 128), layout},
        {"no picture unit in file", set32(44, 0), "[TEVO] Savestate PPU layout mismatch for %s\n"},
        {"no sound unit in file", set32(48, 0), "[TEVO] Savestate APU layout mismatch for %s\n"},
        {"odd sound size", set32(48, 193), "[TEVO] Savestate APU layout mismatch for %s\n"},
        {"cut in core block", cut(core + 100), data},
        {"cut in cartridge RAM", cut(eram + 10), data},
        {"cut in work RAM", cut(wram + 0x4000), data},
        {"cut in video RAM", cut(vram + 1), data},
        {"cut in OAM", cut(oam + 159), data},
        {"cut in high RAM", cut(hram + 5), data},
        {"cut in I/O", cut(io + 128), data},
        {"cut in picture unit", cut(ppu + 80000), data},
        {"cut in sound unit", cut(apu + 191), data},
        {"work-RAM bank 8", set8(core + 0x163, 8), data},
        {"video-RAM bank 2", set8(core + 0x164, 2), data},
        {"cartridge-RAM bank 0x10", set8(core + 0x162, 0x10), data},
        {"clock remainder a second or more", [](std::vector<u8>& f) { put_u64(f, core + 0x1B8, 0x400000); }, data},
        {"picture unit a frame and more behind",
         [](std::vector<u8>& f) { put_u32(f, core + 0x1C8, get_u32(f, core + 0x1DC) + 70225); }, data},
        {"save id unterminated", fill(core + 0x120, 64, 'x'), data},
        {"policy id unterminated", fill(core + 0x20 + 0x70, 76, 'p'), data},
        {"config digest unterminated", fill(core + 0x20 + 0xBC, 65, 'd'), data},
        {"picture mode 4", set32(ppu + 0x1C, 4), data},
        {"picture shown mode 4", set8(ppu + 0x20, 4), data},
        {"picture IRQ mode 7", set8(ppu + 0x21, 7), data},
        {"LY 154", set8(ppu + 0x04, 154), data},
        {"internal line 200", set8(ppu + 0x05, 200), data},
        {"draw_x 161", set16(ppu + 0x2C, 161), data},
        {"start-up phase 4", set8(ppu + 0x23, 4), data},
        {"11 objects", set8(ppu + 0x30, 11), data},
        {"object index 40", set8(ppu + 0x31 + 9, 40), data},
        {"object height 9", set8(ppu + 0x4F, 9), data},
        {"window line 145", set8(ppu + 0x60, 145), data},
        {"window flag 2", set8(ppu + 0x63, 2), data},
        {"window column 200", set8(ppu + 0x65, 200), data},
        {"square duty step 8", set32(apu + 0x28, 8), data},
        {"wave position 32", set32(apu + 0x70, 32), data},
        {"frame sequencer step 8", set32(apu + 0x9C, 8), data},
    };
    ContextPtr victim = make();
    scramble(victim.get(), 3);
    // Every case starts from an unchanged copy of the good file, so each one tests a single fault
    // on its own.
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<u8> bytes = good;
        d.edit(bytes);
        expect_refused(victim.get(), bytes, d.message);
    }
}

TEST_F(DamagedFileTest, ContextsThatDoNotFitAreRefused) {
    {
        SCOPED_TRACE("one ROM byte changed");
        std::vector<u8> rom = cart_bytes();
        // Flips one bit past the first 16 KiB: the ROM size stays the same but the hash differs.
        rom[0x4000] ^= 1;
        ContextPtr victim = make(true, rom);
        expect_refused(victim.get(), good, "[TEVO] Savestate ROM mismatch for %s\n");
    }
    {
        SCOPED_TRACE("context without sound unit");
        ContextPtr victim = make(false);
        expect_refused(victim.get(), good, "[TEVO] Savestate APU layout mismatch for %s\n");
    }
    {
        SCOPED_TRACE("file without sound unit, context with one");
        ContextPtr quiet = make(false);
        ASSERT_TRUE(save(quiet.get(), dir.file("quiet.state")));
        ContextPtr victim = make(true);
        expect_refused(victim.get(), read_file(dir.file("quiet.state")),
                       "[TEVO] Savestate APU layout mismatch for %s\n");
    }
    {
        SCOPED_TRACE("context without picture unit");
        ContextPtr victim = make();
        PZPpuState* ppu = victim->ppu;
        // The picture unit is detached only for this case and put back afterwards, so the context
        // is torn down with its own unit.
        victim->ppu = nullptr;
        expect_refused(victim.get(), good, "[TEVO] Savestate PPU layout mismatch for %s\n");
        victim->ppu = ppu;
    }
    {
        SCOPED_TRACE("missing file");
        ContextPtr victim = make();
        const std::vector<u8> before = snapshot(victim.get());
        EXPECT_FALSE(load(victim.get(), dir.file("absent.state")));
        // A missing file gives exact stderr text, compared whole rather than searched for.
        EXPECT_EQ(err_, "[TEVO] Failed to open savestate for reading: " + dir.file("absent.state") + "\n");
        EXPECT_TRUE(snapshot(victim.get()) == before);
    }
}

// Cartridge RAM that could not be allocated: the file has no section for it, and a file
// and a context fit only when both have the same cartridge RAM.
TEST_F(DamagedFileTest, CartridgeRamThatCouldNotBeAllocatedIsLeftOut) {
    const std::string layout = "[TEVO] Savestate memory layout mismatch for %s\n";
    ContextPtr bare;
    {
        // The guard makes cartridge-RAM allocation fail only while it is in scope, so only bare is
        // created without it.
        pztest::CartridgeRamAllocationFails no_memory;
        bare = make();
    }
    ASSERT_EQ(bare->eram, nullptr);
    // The good file has an 8 KiB cartridge-RAM section, so a context without one refuses it.
    expect_refused(bare.get(), good, layout);

    const std::string own = dir.file("bare.state");
    ASSERT_TRUE(save(bare.get(), own)) << err_;
    const std::vector<u8> bytes = read_file(own);
    // The file with no cartridge RAM is the base 212592 bytes, with no cartridge-RAM section.
    ASSERT_EQ(bytes.size(), 212592u);
    PZSavestateHeader h;
    std::memcpy(&h, bytes.data(), sizeof(h));
    EXPECT_EQ(h.eram_size, 0u);
    EXPECT_TRUE(load(bare.get(), own)) << err_;

    ContextPtr full = make();
    // The rule holds both ways: a context with cartridge RAM refuses a file without it.
    expect_refused(full.get(), bytes, layout);
}

TEST_F(SavestateTest, ArgumentsWithoutMessage) {
    ContextPtr ctx = make();
    ContextPtr romless = make(true, {});
    const std::string path = dir.file("a.state");
    // Save and load share one signature, so the same bad arguments go to both.
    for (auto call : {&pz_context_save_state_file, &pz_context_load_state_file}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(call(nullptr, path.c_str()));
        EXPECT_FALSE(call(ctx.get(), nullptr));
        EXPECT_FALSE(call(ctx.get(), ""));
        // A context made from an empty ROM is refused quietly too.
        EXPECT_FALSE(call(romless.get(), path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // None of the refused saves created the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SavestateTest, FailedWriteKeepsPreviousFile) {
    ContextPtr ctx = make();
    const std::string path = dir.file("slot.state");
    ASSERT_TRUE(save(ctx.get(), path));
    const std::vector<u8> previous = read_file(path);
    // Changes the state so a later successful save can be told apart from the previous file.
    scramble(ctx.get(), 4);

    {
        SCOPED_TRACE("disk full");
        // A 4096-byte limit is smaller than any savestate, so the write fails partway through.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(save(ctx.get(), path));
    }
    // err_ still holds the output of the save made inside the block above.
    EXPECT_EQ(err_, "[TEVO] Failed to write savestate: " + path + "\n");
    // The failed write leaves the earlier file in place, byte for byte.
    EXPECT_EQ(read_file(path), previous);
    EXPECT_EQ(stage_files_left(), 0u);

    {
        SCOPED_TRACE("target directory missing");
        const std::string missing = dir.file("gone/slot.state");
        EXPECT_FALSE(save(ctx.get(), missing));
        EXPECT_EQ(err_, "[TEVO] Failed to open savestate for writing: " + missing + "\n");
        // The save does not create missing parent directories.
        EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
    }
    {
        SCOPED_TRACE("target is a directory");
        std::filesystem::create_directory(dir.file("taken.state"));
        EXPECT_FALSE(save(ctx.get(), dir.file("taken.state")));
        EXPECT_EQ(err_, "[TEVO] Failed to write savestate: " + dir.file("taken.state") + "\n");
        // A directory in the way is neither removed nor replaced.
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.state")));
        EXPECT_EQ(stage_files_left(), 0u);
    }

    // A later successful save replaces the old file whole.
    ASSERT_TRUE(save(ctx.get(), path));
    // The state was scrambled after the first save, so the new file must differ from it.
    EXPECT_NE(read_file(path), previous);
    EXPECT_EQ(stage_files_left(), 0u);
}

}  // namespace
