// Context lifecycle: creation, post-boot reset per model variant, ROM load,
// platform callbacks, sample forwarding, framebuffer and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/flags.h"
#include "core/dma.h"
#include "video/ppu.h"
#include "support/cartridge.h"
#include "support/machine.h"

namespace {

// Lets unique_ptr destroy contexts through pz_context_destroy, so a context is destroyed even when
// an ASSERT returns early. Because destruction also runs the automatic save path, the tests call
// ctx.reset() to decide exactly when that happens.
struct ContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PZContext, ContextDeleter>;

// Value-initialising the config leaves every field not set here at zero, such as rtc_unix_time and
// host_configuration. Serial is always on and reserved_u32 is always 100, which are the same
// values the null-config test expects from the defaults.
PZConfig make_config(u32 model, u8 compat, u8 audio = 1) {
    PZConfig config{};
    config.model = model;
    config.ryx_compatibility_mode = compat;
    config.audio_enabled = audio;
    config.serial_enabled = 1;
    config.reserved_u32 = 100;
    return config;
}

// The PZConfig is a local that dies when this function returns, so the returned context is used
// after its config is gone.
ContextPtr make_context(u32 model, u8 compat, u8 audio = 1) {
    PZConfig config = make_config(model, compat, audio);
    return ContextPtr(pz_context_create(&config));
}

// Hands over the cartridge's byte vector as pointer and length and returns the loader's verdict
// unchanged.
bool load(PZContext* ctx, const pztest::Cartridge& cart) {
    return pz_context_load_rom(ctx, cart.bytes().data(), cart.bytes().size());
}

// Loads a cartridge of the header's type and RAM size code; what the load prints is kept
// out of the test's output, and handed back in printed when asked for.
bool load_kind(PZContext* ctx, u8 type, u8 ram_code, std::string* printed = nullptr) {
    pztest::CartridgeSpec spec;
    spec.type = type;
    spec.ram_code = ram_code;
    // The capture starts before the load so the loader's allocation message does not reach the
    // test log. The result is kept in ok so that the capture is always closed before returning,
    // even when the load fails.
    testing::internal::CaptureStdout();
    const bool ok = load(ctx, pztest::Cartridge(spec));
    const std::string out = testing::internal::GetCapturedStdout();
    // With a null printed pointer the captured text is simply dropped.
    if (printed) *printed = out;
    return ok;
}

// Callback recorder shared by the callback tests (one context at a time).
struct CallbackLog {
    int battery_loads = 0;
    int battery_saves = 0;
    int rtc_loads = 0;
    int rtc_saves = 0;
    int samples = 0;
    i16 last_left = 0;
    i16 last_right = 0;
};
// One global record, because the callbacks are plain function pointers with no user-data slot.
// Tests reset it with g_log = {} just before the step they measure, so calls made by earlier
// steps, such as a load during callback installation, are not counted.
CallbackLog g_log;

// Only the call count matters here; the context always gets false back.
bool load_battery(PZContext*, const char*, u8*, size_t) {
    ++g_log.battery_loads;
    return false;
}
// The save always reports success, so the save counters reflect whether the context attempted a
// save, not whether one worked.
bool save_battery(PZContext*, const char*, const u8*, size_t) {
    ++g_log.battery_saves;
    return true;
}
bool load_rtc(PZContext*, const char*, u8*, size_t) {
    ++g_log.rtc_loads;
    return false;
}
bool save_rtc(PZContext*, const char*, const u8*, size_t) {
    ++g_log.rtc_saves;
    return true;
}
// Counts every sample but keeps only the most recent left/right pair.
void audio_sample(PZContext*, i16 left, i16 right) {
    ++g_log.samples;
    g_log.last_left = left;
    g_log.last_right = right;
}

// The aggregate is value-initialised and all five slots are then filled. A test that needs only
// some slots builds its own struct, as the audio test does.
PZPlatformCallbacks recording_callbacks() {
    PZPlatformCallbacks cb{};
    cb.audio_sample = audio_sample;
    cb.load_battery_ram = load_battery;
    cb.save_battery_ram = save_battery;
    cb.load_rtc_data = load_rtc;
    cb.save_rtc_data = save_rtc;
    return cb;
}

}  // namespace

// A null config gives the monochrome model with audio and serial on. All fixed memory regions are
// allocated at creation. ROM and cartridge RAM stay absent until a load. The clock is active and
// pc is already 0x0100 before any explicit reset.
TEST(ContextCreate, NullConfigGivesMonochromeWithSoundAndSerial) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.model, PZ_MODEL_ULM);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_u32, 100u);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_NE(ctx->wram, nullptr);
    EXPECT_NE(ctx->vram, nullptr);
    EXPECT_NE(ctx->oam, nullptr);
    EXPECT_NE(ctx->hram, nullptr);
    EXPECT_NE(ctx->io, nullptr);
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_EQ(ctx->rtc.active, 1);
    EXPECT_EQ(ctx->pc, 0x0100);
    // Without a ROM every ROM address reads open bus.
    EXPECT_EQ(pz_read8(ctx.get(), 0x0000), 0xFF);
    EXPECT_EQ(pz_read8(ctx.get(), 0x4000), 0xFF);
    // Bank lookup for the upper ROM window reports 0 rather than failing when no ROM is loaded.
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0x4000), 0);
}

// A compatibility flag of 1 on the monochrome model is dropped to 0, while the other config fields
// arrive on the context unchanged.
TEST(ContextCreate, ConfigIsCopiedAndCompatibilityNeedsColour) {
    PZConfig config = make_config(PZ_MODEL_ULM, 1, 0);
    // A distinct byte in every position shows all eight bytes arrive in order.
    config.rtc_unix_time = 0x1122334455667788ull;
    // policy_id is a char array inside the config, so the check below confirms the string travels
    // with the struct.
    std::strcpy(config.host_configuration.policy_id, "policy");
    ContextPtr mono(pz_context_create(&config));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->config.ryx_compatibility_mode, 0);
    EXPECT_EQ(mono->config.rtc_unix_time, 0x1122334455667788ull);
    EXPECT_STREQ(mono->config.host_configuration.policy_id, "policy");
    EXPECT_EQ(mono->apu, nullptr) << "no sound unit unless audio_enabled";
    // Registers of a context without a sound unit read open bus; PCM on colour reads 0.
    EXPECT_EQ(pz_read8(mono.get(), 0xFF26), 0xFF);
    // No result is checked: the test only requires that a write to a missing sound unit is
    // tolerated.
    pz_write8(mono.get(), 0xFF26, 0x00);

    // Colour model, compatibility 1, audio off: the flag is kept. Unlike FF26 on the monochrome
    // context, these two registers read 0 rather than open bus.
    ContextPtr compat = make_context(PZ_MODEL_RYX, 1, 0);
    ASSERT_TRUE(compat);
    EXPECT_EQ(compat->config.ryx_compatibility_mode, 1);
    EXPECT_EQ(pz_read8(compat.get(), 0xFF76), 0x00);
    EXPECT_EQ(pz_read8(compat.get(), 0xFF77), 0x00);
}

// Post-boot registers and the I/O bytes that depend on the variant.
struct HardResetCase {
    const char* name;
    u32 model;
    u8 compat;
    // Expected register bytes after a hard reset. f also supplies the H and C bits checked through
    // shifts below.
    u8 f, a, c, b, e, d, l, h;
    // Full 16-bit divider; FF04 reads only its high byte, for example 0xABCC reads as 0xAB.
    u16 div_counter;
    // sc is the expected io[0x02] and dma the expected io[0x46].
    u8 sc, dma;
    // Chooses whether the colour-only I/O bytes must hold post-boot values or stay at the cleared
    // 0.
    bool colour_registers;
};

class HardResetTest : public ::testing::TestWithParam<HardResetCase> {};

TEST_P(HardResetTest, PostBootState) {
    const HardResetCase& k = GetParam();
    ContextPtr ctx = make_context(k.model, k.compat);
    ASSERT_TRUE(ctx);
    // Dirty the run state first: the reset must put it back.
    ctx->ime = 1;
    ctx->halted = 1;
    ctx->dma.active = 1;
    ctx->rom_bank = 7;
    ctx->wram_bank = 5;
    ctx->dispatch_fallbacks = 9;
    ctx->perf_counters[PZ_PERF_AUDIO_SAMPLES] = 3;
    // A register with no post-boot value shows that the whole I/O file is cleared, not only the
    // listed registers.
    ctx->io[0x33] = 0x44;
    // cycles and mbc_type are dirtied too, to show further down that a reset leaves them
    // untouched.
    ctx->cycles = 1234;
    ctx->mbc_type = 0x13;
    // true selects the hard reset; the soft-reset test below passes false.
    pz_context_reset(ctx.get(), true);

    EXPECT_EQ(ctx->f, k.f);
    EXPECT_EQ(ctx->a, k.a);
    EXPECT_EQ(ctx->c, k.c);
    EXPECT_EQ(ctx->b, k.b);
    EXPECT_EQ(ctx->e, k.e);
    EXPECT_EQ(ctx->d, k.d);
    EXPECT_EQ(ctx->l, k.l);
    EXPECT_EQ(ctx->h, k.h);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    // All four f values have bit 7 set and bit 6 clear, so Z is 1 and N is 0 everywhere. For
    // example, 0xB0 gives H=1 and C=1, and 0x80 gives H=0 and C=0.
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    EXPECT_EQ(ctx->f_h, (k.f >> 5) & 1);
    EXPECT_EQ(ctx->f_c, (k.f >> 4) & 1);
    EXPECT_EQ(ctx->div_counter, k.div_counter);

    PZContext* c = ctx.get();
    // Read through the bus rather than io[], because FF04 is derived from div_counter.
    EXPECT_EQ(pz_read8(c, 0xFF04), k.div_counter >> 8);
    EXPECT_EQ(pz_read8(c, 0xFF0F), 0xE1);
    EXPECT_EQ(c->io[0x00], 0xCF);
    EXPECT_EQ(c->io[0x02], k.sc);
    EXPECT_EQ(c->io[0x07], 0xF8);
    EXPECT_EQ(c->io[0x10], 0x80);
    EXPECT_EQ(c->io[0x15], 0x00);
    EXPECT_EQ(c->io[0x16], 0x3F);
    EXPECT_EQ(c->io[0x1A], 0x7F);
    EXPECT_EQ(c->io[0x1E], 0xBF);
    EXPECT_EQ(c->io[0x20], 0xFF);
    EXPECT_EQ(c->io[0x23], 0xBF);
    EXPECT_EQ(c->io[0x24], 0x77);
    EXPECT_EQ(c->io[0x25], 0xF3);
    EXPECT_EQ(c->io[0x26], 0xF1);
    EXPECT_EQ(c->io[0x33], 0x00);
    EXPECT_EQ(c->io[0x46], k.dma);
    EXPECT_EQ(c->io[0x80], 0x00);
    if (k.colour_registers) {
        EXPECT_EQ(c->io[0x4D], 0x7E);
        EXPECT_EQ(c->io[0x4F], 0xFE);
        for (int r = 0x51; r <= 0x55; ++r) EXPECT_EQ(c->io[r], 0xFF) << std::hex << r;
        EXPECT_EQ(c->io[0x56], 0x3E);
        EXPECT_EQ(c->io[0x70], 0xF8);
    } else {
        // Only the monochrome case takes this branch; every colour case, even odd_compat, expects
        // the colour values.
        for (int r : {0x4D, 0x4F, 0x51, 0x55, 0x56, 0x70}) EXPECT_EQ(c->io[r], 0x00) << std::hex << r;
    }

    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->dma.active, 0);
    // Bank state returns to 1 from the 7 and 5 written above, and both halves of the ROM bank
    // agree.
    EXPECT_EQ(c->rom_bank, 1);
    EXPECT_EQ(c->rom_bank_low, 1);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->dispatch_fallbacks, 0u);
    EXPECT_EQ(c->perf_counters[PZ_PERF_AUDIO_SAMPLES], 0u);
    EXPECT_EQ(c->last_joypad, 0xFF);
    // Left alone by a reset.
    EXPECT_EQ(c->cycles, 1234u);
    EXPECT_EQ(c->mbc_type, 0x13);
}

// The lambda turns each case's name into the test name suffix. odd_compat combines the monochrome
// CPU registers and divider with colour I/O bytes and the colour sc value 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Variants, HardResetTest,
    ::testing::Values(
        HardResetCase{"monochrome", 0, 0, 0xB0, 0x01, 0x13, 0x00, 0xD8, 0x00, 0x4D, 0x01, 0xABCC, 0x7E, 0xFF, false},
        HardResetCase{"colour_native", 1, 0, 0x80, 0x11, 0x00, 0x00, 0x56, 0xFF, 0x0D, 0x00, 0x0000, 0x7F, 0x00, true},
        // No ROM: the title checksum is 0, so HL is 007C.
        HardResetCase{"colour_compat", 1, 1, 0x80, 0x11, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x00, 0x0000, 0x7F, 0x00, true},
        // A compatibility value other than 0 or 1 falls back to the monochrome registers.
        HardResetCase{"colour_odd_compat", 1, 2, 0xB0, 0x01, 0x13, 0x00, 0xD8, 0x00, 0x4D, 0x01, 0xABCC, 0x7F, 0x00,
                      true}),
    [](const ::testing::TestParamInfo<HardResetCase>& info) { return std::string(info.param.name); });

// Title checksum of the colour compatibility variant.
struct TitleChecksumCase {
    const char* name;
    std::string title;
    u8 old_licensee;
    // Two characters without a terminator, copied one by one into the spec.
    char new_licensee[2];
    // The built image is resized to this length, which can cut off header bytes; 0x8000 keeps the
    // whole header.
    size_t rom_size;
    u8 expect_c;
    u16 expect_hl;
};

class TitleChecksumTest : public ::testing::TestWithParam<TitleChecksumCase> {};

// The registers come from the header of the loaded ROM, so the hard reset must follow the load. B
// is always 0, while C and HL depend on the licensee and on the title sum.
TEST_P(TitleChecksumTest, CompatibilityRegisters) {
    const TitleChecksumCase& k = GetParam();
    ContextPtr ctx = make_context(PZ_MODEL_RYX, 1);
    ASSERT_TRUE(ctx);
    pztest::CartridgeSpec spec;
    spec.title = k.title;
    spec.old_licensee = k.old_licensee;
    spec.new_licensee[0] = k.new_licensee[0];
    spec.new_licensee[1] = k.new_licensee[1];
    pztest::Cartridge cart(spec);
    cart.bytes().resize(k.rom_size);
    ASSERT_TRUE(load(ctx.get(), cart));
    // Resetting before the load would use the no-ROM values, C=0 and HL=007C, as in the
    // colour_compat reset case.
    pz_context_reset(ctx.get(), true);
    EXPECT_EQ(ctx->c, k.expect_c);
    EXPECT_EQ(ctx->b, 0);
    EXPECT_EQ(pz_hl(ctx.get()), k.expect_hl);
}

// C is the byte sum of the title only when the licensee is 01, given either as old byte 0x01 or as
// old byte 0x33 with new code "01". For example, "AB" sums 0x41+0x42=0x83. HL becomes 991A only
// for some sums, here 0x43 ("C") and 0x58 ("X"); "AB" keeps 007C. A size of 0x14C still holds byte
// 0x14B, while 0x14B does not.
INSTANTIATE_TEST_SUITE_P(
    Licensees, TitleChecksumTest,
    ::testing::Values(
        TitleChecksumCase{"new_licensee_01_sum_43", "C", 0x33, {'0', '1'}, 0x8000, 0x43, 0x991A},
        TitleChecksumCase{"old_licensee_01_sum_58", "X", 0x01, {'0', '0'}, 0x8000, 0x58, 0x991A},
        TitleChecksumCase{"old_licensee_01_other_sum", "AB", 0x01, {'0', '0'}, 0x8000, 0x83, 0x007C},
        TitleChecksumCase{"new_licensee_not_01", "C", 0x33, {'0', '2'}, 0x8000, 0x00, 0x007C},
        TitleChecksumCase{"other_licensee", "C", 0x02, {'0', '1'}, 0x8000, 0x00, 0x007C},
        // The licensee byte 0x14B must be inside the image.
        TitleChecksumCase{"image_ends_at_licensee", "C", 0x01, {'0', '0'}, 0x14C, 0x43, 0x991A},
        TitleChecksumCase{"image_ends_before_licensee", "C", 0x01, {'0', '0'}, 0x14B, 0x00, 0x007C}),
    [](const ::testing::TestParamInfo<TitleChecksumCase>& info) { return std::string(info.param.name); });

// A soft reset keeps the CPU registers, pc, divider, flags and save_id. It still clears stopped
// and the whole I/O file.
TEST(ContextReset, SoftResetKeepsRegistersAndDivider) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    ctx->a = 0x42;
    ctx->pc = 0x1234;
    ctx->div_counter = 0x5555;
    ctx->f_c = 0;
    ctx->stopped = 1;
    std::strcpy(ctx->save_id, "slot");
    // Gives io[0x0F] a non-zero value so that the clearing can be seen.
    ctx->io[0x0F] = 0x1F;
    pz_context_reset(ctx.get(), false);
    EXPECT_EQ(ctx->a, 0x42);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->div_counter, 0x5555);
    EXPECT_EQ(ctx->f_c, 0);
    EXPECT_EQ(ctx->stopped, 0);
    EXPECT_STREQ(ctx->save_id, "slot");
    EXPECT_EQ(ctx->io[0x0F], 0x00) << "the I/O file is cleared by every reset";
    // The picture unit's reset still mirrors its registers into the I/O file.
    EXPECT_EQ(ctx->io[0x40], ctx->ppu->lcdc);
}

// Each entry point must accept a null context; only the load returns a value, and it returns
// false.
TEST(ContextReset, NullIsIgnored) {
    pz_context_reset(nullptr, true);
    pz_context_destroy(nullptr);
    pz_audio_callback(nullptr, 1, 2);
    pz_set_platform_callbacks(nullptr, nullptr);
    EXPECT_FALSE(pz_context_load_rom(nullptr, nullptr, 0));
}

// ROM load: mapper kind, cartridge RAM size and the multi-game test.
struct RomLoadCase {
    const char* name;
    u8 type;
    u8 ram_code;
    u32 rom_size;
    bool multicart_header;  // put a second header at 0x40000
    // Expected cartridge RAM size in bytes; 0 means no buffer is allocated.
    u64 expect_eram;
    u8 expect_type;
    // Expected multi-game flag after the load.
    u8 expect_multicart;
    PZMapperKind expect_kind;
};

class RomLoadTest : public ::testing::TestWithParam<RomLoadCase> {};

TEST_P(RomLoadTest, HeaderDecidesMapperAndRam) {
    const RomLoadCase& k = GetParam();
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    pztest::CartridgeSpec spec;
    spec.type = k.type;
    spec.ram_code = k.ram_code;
    // The spec is built large enough for the header (0x150) and, when asked, for the mirrored
    // header at 0x40000. The image is then cut back to k.rom_size. For example,
    // second_logo_cut_short builds 0x40150 bytes and keeps 0x40133, which is one byte short of
    // 0x40104+48=0x40134.
    spec.rom_size = std::max<u32>(k.rom_size, k.multicart_header ? 0x40150 : 0x150);
    pztest::Cartridge cart(spec);
    if (k.multicart_header) cart.mirror_header(0x40000);
    cart.bytes().resize(k.rom_size);

    // The allocation message goes to stdout and is checked below.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(ctx.get(), cart));
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(ctx->rom_size, k.rom_size);
    ASSERT_NE(ctx->rom, nullptr);
    EXPECT_EQ(ctx->mbc_type, k.expect_type);
    EXPECT_EQ(ctx->multicart, k.expect_multicart);
    EXPECT_EQ(pz_mapper_kind(ctx->mbc_type), k.expect_kind);
    EXPECT_EQ(ctx->eram_size, k.expect_eram);
    // A buffer exists exactly when the expected size is non-zero.
    EXPECT_EQ(ctx->eram != nullptr, k.expect_eram != 0);
    // With RAM, the loader's message must give the exact byte count; without RAM, no allocation
    // message may appear.
    if (k.expect_eram) {
        EXPECT_NE(out.find("[TEVO] Allocated " + std::to_string(k.expect_eram) + " bytes for External RAM\n"),
                  std::string::npos)
            << out;
    } else {
        EXPECT_EQ(out.find("Allocated"), std::string::npos) << out;
    }
}

// The RAM codes map as follows: 1 is 2K, 2 is 8K, 3 is 32K, 4 is 128K, 5 is 64K, and 6 gives none.
// The nibble kind always gets 512 bytes whatever its code. The multi-game flag needs the
// mode-select kind, a large image and a complete second header. A fresh context given too short an
// image ends with type 0, rom-only and no RAM.
INSTANTIATE_TEST_SUITE_P(
    Headers, RomLoadTest,
    ::testing::Values(
        RomLoadCase{"rom_only", 0x00, 0, 0x8000, false, 0, 0x00, 0, PZ_MAPPER_ROM_ONLY},
        RomLoadCase{"mode_select_32k_ram", 0x01, 3, 0x8000, false, 32 * 1024, 0x01, 0, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"mode_select_battery_no_ram", 0x03, 0, 0x8000, false, 0, 0x03, 0, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"mode_select_2k", 0x02, 1, 0x8000, false, 2 * 1024, 0x02, 0, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"nibble_ram_ignores_ram_code", 0x05, 0, 0x8000, false, 512, 0x05, 0, PZ_MAPPER_NIBBLE_RAM},
        RomLoadCase{"nibble_ram_battery", 0x06, 3, 0x8000, false, 512, 0x06, 0, PZ_MAPPER_NIBBLE_RAM},
        RomLoadCase{"clock_banked_8k", 0x10, 2, 0x8000, false, 8 * 1024, 0x10, 0, PZ_MAPPER_CLOCK_BANKED},
        RomLoadCase{"clock_no_ram", 0x0F, 0, 0x8000, false, 0, 0x0F, 0, PZ_MAPPER_CLOCK_BANKED},
        RomLoadCase{"wide_bank_128k", 0x1B, 4, 0x8000, false, 128 * 1024, 0x1B, 0, PZ_MAPPER_WIDE_BANK},
        RomLoadCase{"wide_bank_64k", 0x1A, 5, 0x8000, false, 64 * 1024, 0x1A, 0, PZ_MAPPER_WIDE_BANK},
        RomLoadCase{"unknown_ram_code", 0x1A, 6, 0x8000, false, 0, 0x1A, 0, PZ_MAPPER_WIDE_BANK},
        RomLoadCase{"plain_kind", 0x20, 2, 0x8000, false, 8 * 1024, 0x20, 0, PZ_MAPPER_PLAIN},
        RomLoadCase{"multicart", 0x01, 0, 0x100000, true, 0, 0x01, 1, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"large_without_second_header", 0x01, 0, 0x100000, false, 0, 0x01, 0, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"second_header_on_other_kind", 0x19, 0, 0x100000, true, 0, 0x19, 0, PZ_MAPPER_WIDE_BANK},
        // The logo comparison needs the whole 48 bytes at 0x40104.
        RomLoadCase{"second_logo_cut_short", 0x01, 0, 0x40133, true, 0, 0x01, 0, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"second_logo_just_fits", 0x01, 0, 0x40134, true, 0, 0x01, 1, PZ_MAPPER_MODE_SELECT},
        // Header read from 0x14A bytes on; shorter images keep the previous (new: none).
        RomLoadCase{"header_just_long_enough", 0x01, 2, 0x14A, false, 8 * 1024, 0x01, 0, PZ_MAPPER_MODE_SELECT},
        RomLoadCase{"too_short_for_header", 0x01, 2, 0x149, false, 0, 0x00, 0, PZ_MAPPER_ROM_ONLY}),
    [](const ::testing::TestParamInfo<RomLoadCase>& info) { return std::string(info.param.name); });

TEST(RomLoad, ShortImageKeepsPreviousCartridgeState) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    // Type 0x10 with RAM code 2 gives 8K of cartridge RAM and a clock.
    ASSERT_TRUE(load_kind(ctx.get(), 0x10, 2));
    ctx->rtc.s = 12;
    ctx->rtc.latch_state = 1;
    // 0x100 bytes is shorter than 0x14A, so the header is not read and the type and RAM of the
    // previous cartridge remain.
    std::vector<u8> tiny(0x100, 0xAB);
    ASSERT_TRUE(pz_context_load_rom(ctx.get(), tiny.data(), tiny.size()));
    EXPECT_EQ(ctx->rom_size, 0x100u);
    EXPECT_EQ(ctx->mbc_type, 0x10);
    EXPECT_EQ(ctx->eram_size, 8u * 1024);
    EXPECT_EQ(ctx->rtc.s, 0) << "the clock starts over with every ROM";
    EXPECT_EQ(ctx->rtc.latch_state, 0);
    EXPECT_EQ(ctx->rtc.active, 1);
    // Reads inside the short image return its bytes; from 0x0100 on the reads are past the end and
    // give open bus.
    EXPECT_EQ(pz_read8(ctx.get(), 0x0000), 0xAB);
    EXPECT_EQ(pz_read8(ctx.get(), 0x0100), 0xFF) << "past the end of the image";
}

TEST(RomLoad, FailedLoadLeavesNoStaleRom) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    // The default cartridge is 0x8000 bytes.
    ASSERT_TRUE(load(ctx.get(), pztest::Cartridge()));
    ASSERT_EQ(ctx->rom_size, 0x8000u);
    // A null image with a non-zero size fails. The previous ROM is released rather than kept, so
    // reads and offset lookups act as if no ROM were loaded.
    EXPECT_FALSE(pz_context_load_rom(ctx.get(), nullptr, 0x8000));
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->rom_size, 0u);
    EXPECT_EQ(pz_read8(ctx.get(), 0x0150), 0xFF);
    u64 offset = 0;
    EXPECT_FALSE(pz_resolve_rom_offset(ctx.get(), 0x0150, &offset));
}

TEST(RomLoad, CopiesTheImage) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    pztest::Cartridge cart;
    cart.put(0x0150, {0x3E, 0x42});
    std::vector<u8> image = cart.bytes();
    ASSERT_TRUE(pz_context_load_rom(ctx.get(), image.data(), image.size()));
    image[0x150] = 0x00;  // the caller keeps and may change its buffer
    EXPECT_EQ(pz_read8(ctx.get(), 0x0150), 0x3E);
    // The read is little-endian: 0x3E at 0x150 is the low byte and 0x42 at 0x151 the high byte.
    EXPECT_EQ(pz_read16(ctx.get(), 0x0150), 0x423E);
}

// Cartridge RAM that cannot be allocated: the cartridge runs without it. Nothing is
// loaded into it or saved from it, and A000-BFFF behaves as on a cartridge without RAM.
TEST(RomLoad, CartridgeRamThatCannotBeAllocatedLeavesNoneAndTouchesNoSave) {
    struct Case {
        const char* name;
        u8 type;
        u8 ram_code;
    };
    // Every kind here has a battery, so a load or save through the callbacks would be possible if
    // RAM existed.
    for (const Case& c : {Case{"battery", 0x03, 2}, Case{"clock_battery", 0x10, 3}, Case{"nibble_battery", 0x06, 0},
                          Case{"wide_battery", 0x1B, 4}}) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx(pz_context_create(nullptr));
        ASSERT_TRUE(ctx);
        PZPlatformCallbacks cb = recording_callbacks();
        pz_set_platform_callbacks(ctx.get(), &cb);  // before the ROM, as the platform does
        // Type 0x03 with code 3 gives 32K of RAM, so there is an existing buffer that the failing
        // load must drop.
        ASSERT_TRUE(load_kind(ctx.get(), 0x03, 3));  // the previous cartridge, with RAM
        ASSERT_NE(ctx->eram, nullptr);

        // Cleared after the first load, so only the load under allocation failure is counted.
        g_log = {};
        std::string out;
        {
            // The failure only covers the load inside these braces; the reset and the accesses
            // below run after it.
            pztest::CartridgeRamAllocationFails no_memory;
            ASSERT_TRUE(load_kind(ctx.get(), c.type, c.ram_code, &out));
        }
        // Not even the allocation message may appear.
        EXPECT_EQ(out, "");
        EXPECT_EQ(ctx->eram, nullptr) << "the previous cartridge's RAM is not kept";
        EXPECT_EQ(ctx->eram_size, 0u);
        EXPECT_EQ(ctx->mbc_type, c.type);
        EXPECT_EQ(ctx->rom_size, 0x8000u);
        EXPECT_EQ(g_log.battery_loads, 0);
        EXPECT_EQ(g_log.rtc_loads, 0);

        pz_context_reset(ctx.get(), true);
        pz_write8(ctx.get(), 0x0000, 0x0A);  // RAM enabled
        for (u8 bank : {0, 1, 3}) {
            // A bank number is written to 0x4000 for every kind except the nibble kind, so banked
            // reads are covered too.
            if (pz_mapper_kind(c.type) != PZ_MAPPER_NIBBLE_RAM) pz_write8(ctx.get(), 0x4000, bank);
            // Covers the start of the window, the last byte of a 512-byte area from A000, and the
            // end of the window.
            for (u16 addr : {0xA000, 0xA1FF, 0xBFFF}) {
                pz_write8(ctx.get(), addr, 0x5A);
                EXPECT_EQ(pz_read8(ctx.get(), addr), 0xFF) << std::hex << addr;
                // The bus read, the cartridge RAM reader and the DMA source read must all give
                // open bus.
                EXPECT_EQ(pz_cartridge_ram_read(ctx.get(), addr), 0xFF);
                EXPECT_EQ(pz_direct_read_dma_source(ctx.get(), addr), 0xFF);
            }
        }
        if (c.type == 0x10) {  // the clock registers do not need the RAM
            ctx->rtc.s = 42;
            // Writing 0 and then 1 to 0x6000, then selecting 0x08 at 0x4000, makes A000 read
            // rtc.s, which is 42 here, even without RAM.
            pz_write8(ctx.get(), 0x6000, 0x00);
            pz_write8(ctx.get(), 0x6000, 0x01);
            pz_write8(ctx.get(), 0x4000, 0x08);
            EXPECT_EQ(pz_read8(ctx.get(), 0xA000), 42);
        }

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Destroying the context with the recording callbacks installed must save nothing and
        // print nothing on stdout or stderr.
        ctx.reset();
        const std::string exit_out = testing::internal::GetCapturedStdout();
        const std::string exit_err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_log.battery_saves, 0);
        EXPECT_EQ(g_log.rtc_saves, 0);
        EXPECT_EQ(exit_out + exit_err, "");
    }
}

// Battery and clock loads happen through the platform callbacks. They need the
// persistence layer behind pz_context_try_load_battery_ram.
struct BatteryCase {
    const char* name;
    u8 type;
    u8 ram_code;
    // Expected number of load_battery_ram calls made by the ROM load.
    int expect_battery_loads;
    int expect_saves;  // the automatic save only needs cartridge RAM
};

class BatteryLoadTest : public ::testing::TestWithParam<BatteryCase> {};

// The callbacks are installed before the ROM, so any load attempt is made by pz_context_load_rom
// itself.
TEST_P(BatteryLoadTest, LoadAttemptedOnlyForBatteryCartridgesWithRam) {
    const BatteryCase& k = GetParam();
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    PZPlatformCallbacks cb = recording_callbacks();
    g_log = {};
    pz_set_platform_callbacks(ctx.get(), &cb);  // no ROM yet: nothing to load
    EXPECT_EQ(g_log.battery_loads, 0);
    ASSERT_TRUE(load_kind(ctx.get(), k.type, k.ram_code));
    EXPECT_EQ(g_log.battery_loads, k.expect_battery_loads);
    // Destroying without a rejected file saves battery RAM exactly when there is some.
    g_log.battery_saves = 0;
    testing::internal::CaptureStdout();
    // Destruction is when the automatic save runs; its stdout is swallowed.
    ctx.reset();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_log.battery_saves, k.expect_saves);
}

// no_battery still saves because it has RAM. battery_without_ram neither loads nor saves. The
// nibble kind loads and saves even with code 0, because it always has its 512 bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, BatteryLoadTest,
    ::testing::Values(BatteryCase{"battery_with_ram", 0x03, 2, 1, 1}, BatteryCase{"no_battery", 0x01, 3, 0, 1},
                      BatteryCase{"battery_without_ram", 0x03, 0, 0, 0}, BatteryCase{"nibble_battery", 0x06, 0, 1, 1},
                      BatteryCase{"clock_battery", 0x10, 3, 1, 1}, BatteryCase{"wide_battery", 0x1B, 2, 1, 1}),
    [](const ::testing::TestParamInfo<BatteryCase>& info) { return std::string(info.param.name); });

// Installing callbacks after a battery ROM is already loaded triggers one load; installing the
// same callbacks again does not load a second time, and installing null changes nothing.
TEST(PlatformCallbacks, SecondInstallationDoesNotLoadAgain) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    pztest::CartridgeSpec spec;
    spec.type = 0x03;
    spec.ram_code = 2;
    // The capture covers the load and both installations, and is closed only after them.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(ctx.get(), pztest::Cartridge(spec)));
    g_log = {};
    PZPlatformCallbacks cb = recording_callbacks();
    pz_set_platform_callbacks(ctx.get(), &cb);
    pz_set_platform_callbacks(ctx.get(), &cb);
    testing::internal::GetCapturedStdout();
    // Exactly one load, from the first installation.
    EXPECT_EQ(g_log.battery_loads, 1);
    EXPECT_EQ(ctx->callbacks.save_battery_ram, save_battery);
    pz_set_platform_callbacks(ctx.get(), nullptr);  // ignored
    EXPECT_EQ(ctx->callbacks.load_battery_ram, load_battery);
}

TEST(PlatformCallbacks, AudioSamplesAreForwarded) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    g_log = {};
    pz_audio_callback(ctx.get(), 5, -5);  // no slot yet: nothing happens
    EXPECT_EQ(g_log.samples, 0);
    PZPlatformCallbacks cb{};
    cb.audio_sample = audio_sample;
    pz_set_platform_callbacks(ctx.get(), &cb);
    // The full i16 range passes through unchanged, including -32768.
    pz_audio_callback(ctx.get(), 1234, -32768);
    EXPECT_EQ(g_log.samples, 1);
    EXPECT_EQ(g_log.last_left, 1234);
    EXPECT_EQ(g_log.last_right, -32768);
}

// With persistence_rejected set, destruction skips the battery save and instead prints a notice on
// stderr.
TEST(ContextDestroy, RejectedPersistenceSuppressesTheSave) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(load_kind(ctx.get(), 0x03, 2));
    PZPlatformCallbacks cb = recording_callbacks();
    pz_set_platform_callbacks(ctx.get(), &cb);
    ctx->persistence_rejected = 1;
    g_log = {};
    testing::internal::CaptureStderr();
    ctx.reset();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_log.battery_saves, 0);
    EXPECT_NE(err.find("[TEVO] Automatic persistence save suppressed because persisted data was rejected during "
                       "load\n"),
              std::string::npos)
        << err;
}

TEST(ContextFramebuffer, ComesFromThePictureUnit) {
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    u32* fb = pz_get_framebuffer(ctx.get());
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb, ctx->ppu->rgb_framebuffer);
    // Writing the last pixel requires the buffer to hold at least PZ_SCREEN_W * PZ_SCREEN_H u32
    // values.
    fb[PZ_SCREEN_W * PZ_SCREEN_H - 1] = 0xFF00FF00u;

    // A context whose picture unit could not be allocated still works.
    std::free(ctx->ppu);
    ctx->ppu = nullptr;
    EXPECT_EQ(pz_get_framebuffer(ctx.get()), nullptr);
    pz_context_reset(ctx.get(), true);
    // The reset completes without a picture unit, and the DMA register still gets the same 0xFF
    // expected in the monochrome reset case.
    EXPECT_EQ(ctx->io[0x46], 0xFF);
}

// The trace settings come from the environment, read once per process; the test
// forces a re-read.
TEST(ContextTrace, EnvironmentSelectsPictureTraceFileAndFrames) {
    const std::string path = std::string(VARNOLT_BINARY_DIR) + "/context_test_ppu_trace.txt";
    struct EnvCase {
        const char* frames;
        u64 start, end;
    };
    // Frame parsing: "a-b" gives a and b, and a single number gives both bounds. An unreadable
    // start ("x-5") counts as 0, and a missing end ("4-") as 0. An empty value or an overflowing
    // number gives 0-0.
    for (const EnvCase& k : {EnvCase{"3-7", 3, 7}, EnvCase{"12", 12, 12}, EnvCase{"x-5", 0, 5}, EnvCase{"", 0, 0},
                             EnvCase{"4-", 4, 0}, EnvCase{"99999999999999999999", 0, 0}}) {
        SCOPED_TRACE(k.frames);
        setenv("TEVO_PPU_TRACE", path.c_str(), 1);
        setenv("TEVO_PPU_TRACE_FRAMES", k.frames, 1);
        // Clearing the loaded flag makes the next create read the environment again.
        tevo_ppu_trace_config_loaded = 0;
        testing::internal::CaptureStderr();
        ContextPtr ctx(pz_context_create(nullptr));
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ctx);
        EXPECT_EQ(tevo_ppu_trace_config_loaded, 1);
        ASSERT_NE(tevo_ppu_trace_filename, nullptr);
        EXPECT_EQ(std::string(tevo_ppu_trace_filename), path);
        EXPECT_EQ(tevo_ppu_trace_start_frame, k.start);
        EXPECT_EQ(tevo_ppu_trace_end_frame, k.end);
        // The trace file is opened at creation, whatever the frame range.
        EXPECT_NE(ctx->ppu_trace_file, nullptr);
        EXPECT_NE(err.find("[TEVO] Tracing PPU state to " + path + " (frames " + std::to_string(k.start) + "-" +
                           std::to_string(k.end) + ")\n"),
                  std::string::npos)
            << err;
    }
    // With the variables unset and a re-read forced, there is no file name and no open file.
    unsetenv("TEVO_PPU_TRACE");
    unsetenv("TEVO_PPU_TRACE_FRAMES");
    tevo_ppu_trace_config_loaded = 0;
    ContextPtr ctx(pz_context_create(nullptr));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(tevo_ppu_trace_filename, nullptr);
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
    std::remove(path.c_str());
}

TEST(ContextTrace, EntryTraceFileOpensWhenNamed) {
    // The global file name is saved so it can be restored for later tests.
    char* saved = tevo_trace_filename;

    // A path that cannot be opened leaves tracing off, silently.
    std::string bad = std::string(VARNOLT_BINARY_DIR) + "/no/such/dir/trace.txt";
    // A writable, null-terminated copy, because tevo_trace_filename is a plain char pointer.
    std::vector<char> bad_name(bad.begin(), bad.end());
    bad_name.push_back('\0');
    tevo_trace_filename = bad_name.data();
    testing::internal::CaptureStderr();
    ContextPtr quiet(pz_context_create(nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->entry_trace_file, nullptr);
    EXPECT_EQ(quiet->entry_trace_enabled, 0);
    EXPECT_EQ(err.find("Tracing entry points"), std::string::npos);

    std::string path = std::string(VARNOLT_BINARY_DIR) + "/context_test_entry_trace.txt";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    tevo_trace_filename = name.data();
    testing::internal::CaptureStderr();
    ContextPtr ctx(pz_context_create(nullptr));
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ctx);
    EXPECT_NE(ctx->entry_trace_file, nullptr);
    EXPECT_EQ(ctx->entry_trace_enabled, 1);
    EXPECT_NE(err.find("[TEVO] Tracing entry points to " + path + "\n"), std::string::npos) << err;

    // A second context beside it leaves the file to the first one.
    ContextPtr second(pz_context_create(nullptr));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->entry_trace_file, nullptr);
    EXPECT_EQ(second->entry_trace_enabled, 0);
    // When the second and first contexts are destroyed, the file is released for a later context
    // to use.
    second.reset();
    ctx.reset();
    // Once the tracing context is gone the next one traces again.
    testing::internal::CaptureStderr();
    ContextPtr third(pz_context_create(nullptr));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(third);
    EXPECT_NE(third->entry_trace_file, nullptr);

    // Restored before the third context is destroyed and before the trace file is removed.
    tevo_trace_filename = saved;
    third.reset();
    std::remove(path.c_str());
}
