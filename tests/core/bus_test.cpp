// Memory bus: mapper bank selection, cartridge RAM and clock registers, work RAM
// banks and echo, video RAM and OAM blocking, I/O register masks and side effects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/flags.h"
#include "state/data_mod.h"
#include "support/cartridge.h"
#include "video/ppu.h"

namespace {

// Lets std::unique_ptr hand contexts to pz_context_destroy, so a failing ASSERT still releases
// them.
struct ContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PZContext, ContextDeleter>;

// kMono creates a PZ_MODEL_ULM context. kNative and kCompat both create PZ_MODEL_RYX, and kCompat
// also sets ryx_compatibility_mode.
enum Variant { kMono, kNative, kCompat };

// audio 0 creates a context without a sound unit, whose apu is null. Serial is switched on so the
// serial-control tests can start transfers.
ContextPtr make_context(Variant variant, u8 audio = 1) {
    PZConfig config{};
    config.model = variant == kMono ? PZ_MODEL_ULM : PZ_MODEL_RYX;
    config.ryx_compatibility_mode = variant == kCompat ? 1 : 0;
    config.audio_enabled = audio;
    config.serial_enabled = 1;
    config.reserved_u32 = 100;
    return ContextPtr(pz_context_create(&config));
}

// A context with a cartridge loaded and hard-reset, as the program entry leaves it.
ContextPtr make_machine(const pztest::Cartridge& cart, Variant variant = kMono) {
    ContextPtr ctx = make_context(variant);
    if (!ctx) return ctx;
    // Loading prints to stdout, which is captured and thrown away to keep the test output quiet.
    testing::internal::CaptureStdout();
    bool ok = pz_context_load_rom(ctx.get(), cart.bytes().data(), cart.bytes().size());
    testing::internal::GetCapturedStdout();
    // A failed load returns an empty pointer, which callers catch with ASSERT_TRUE.
    if (!ok) return ContextPtr();
    pz_context_reset(ctx.get(), true);
    return ctx;
}

// Builds a cartridge with the given type, ROM size and RAM code. Each bank gets its own number
// stamped at offset 0x200, which visible_bank reads back over the bus.
pztest::Cartridge make_cart(u8 type, u32 rom_size, u8 ram_code = 0) {
    pztest::CartridgeSpec spec;
    spec.type = type;
    spec.rom_size = rom_size;
    spec.ram_code = ram_code;
    pztest::Cartridge cart(spec);
    cart.stamp_banks(0x0200);
    return cart;
}

// The bank number stamped into the bank visible at base (0x0000 or 0x4000).
u16 visible_bank(PZContext* ctx, u16 base) { return pz_read16(ctx, static_cast<u16>(base + 0x0200)); }

// --- Mapper table -----------------------------------------------------------------

struct MapperCase {
    // Used as the parameter name in the test output.
    const char* name;
    u8 type;
    u32 rom_size;
    // When set, the header is copied to the start of every further 256 KiB block, and the context
    // must report multicart.
    bool multicart;
    // Address/value pairs written through the bus in order.
    std::vector<std::pair<u16, u8>> writes;
    // The banks expected at 0000-3FFF and at 4000-7FFF.
    u16 bank_0000;
    u16 bank_4000;
};

class MapperTest : public ::testing::TestWithParam<MapperCase> {};

// Checks each area at both ends through pz_resolve_rom_bank, the stamped bank number read on the
// bus, and rom_bank. It also checks the image offset of 0x4203, which must be bank * 0x4000 +
// 0x203.
TEST_P(MapperTest, WritesSelectTheVisibleBanks) {
    const MapperCase& k = GetParam();
    pztest::Cartridge cart = make_cart(k.type, k.rom_size);
    if (k.multicart) {
        for (u32 block = 0x40000; block < k.rom_size; block += 0x40000) cart.mirror_header(block);
    }
    ContextPtr ctx = make_machine(cart);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->multicart, k.multicart ? 1 : 0);
    for (const auto& [addr, value] : k.writes) pz_write8(ctx.get(), addr, value);
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0x0000), k.bank_0000);
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0x3FFF), k.bank_0000);
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0x4000), k.bank_4000);
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0x7FFF), k.bank_4000);
    EXPECT_EQ(visible_bank(ctx.get(), 0x0000), k.bank_0000);
    EXPECT_EQ(visible_bank(ctx.get(), 0x4000), k.bank_4000);
    // Checked for every mapper kind except ROM-only.
    if (pz_mapper_kind(k.type) != PZ_MAPPER_ROM_ONLY) EXPECT_EQ(ctx->rom_bank, k.bank_4000);
    u64 offset = 0;
    ASSERT_TRUE(pz_resolve_rom_offset(ctx.get(), 0x4203, &offset));
    EXPECT_EQ(offset, static_cast<u64>(k.bank_4000) * 0x4000 + 0x0203);
}

constexpr u32 KiB = 1024;

// In mode_select the upper register supplies bits 5-6, so upper 1 with low 1 is 0x21, which 32
// banks (512 KiB) wrap to 0x01. Mode 1 also shows upper << 5 = 0x20 at 0000. A low value of 0x20
// masks to 0 and becomes 1. The multi-game variant keeps 4 low bits and shifts upper by 4: 0x10
// masks to bank 0, and game 2 bank 3 is 0x13. wide_ninth_bit gives 0x80 | 0x100 = 0x180. Banks
// wrap to the image, so 0x13 in 16 banks is 3.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MapperTest,
    ::testing::Values(
        // mode_select (0x01-0x03)
        MapperCase{"mode_select_reset", 0x01, 1024 * KiB, false, {}, 0, 1},
        MapperCase{"mode_select_bank5", 0x01, 1024 * KiB, false, {{0x2000, 5}}, 0, 5},
        MapperCase{"mode_select_zero_is_one", 0x01, 1024 * KiB, false, {{0x2000, 0x00}}, 0, 1},
        MapperCase{"mode_select_0x20_is_one", 0x01, 1024 * KiB, false, {{0x3FFF, 0x20}}, 0, 1},
        MapperCase{"mode_select_0x40_is_one", 0x02, 1024 * KiB, false, {{0x2000, 0x40}}, 0, 1},
        MapperCase{"mode_select_0x60_is_one", 0x03, 1024 * KiB, false, {{0x2000, 0x60}}, 0, 1},
        MapperCase{"mode_select_upper", 0x01, 1024 * KiB, false, {{0x4000, 1}}, 0, 0x21},
        MapperCase{"mode_select_upper_wraps", 0x01, 512 * KiB, false, {{0x4000, 1}}, 0, 0x01},
        MapperCase{"mode_select_mode1_low_area", 0x01, 1024 * KiB, false, {{0x4000, 1}, {0x6000, 1}}, 0x20, 0x21},
        MapperCase{"mode_select_mode1_wraps", 0x01, 512 * KiB, false, {{0x5000, 1}, {0x7000, 1}, {0x2000, 3}}, 0,
                   3},
        MapperCase{"mode_select_mode_back_to_0", 0x01, 2048 * KiB, false, {{0x4000, 2}, {0x6000, 1}, {0x6000, 0}}, 0,
                   0x41},
        MapperCase{"mode_select_bank_beyond_rom", 0x01, 256 * KiB, false, {{0x2000, 0x13}}, 0, 0x03},
        // multi-game variant: 4-bit low part, upper register shifted by 4
        MapperCase{"multicart_low_nibble", 0x01, 1024 * KiB, true, {{0x2000, 0x10}}, 0, 0x00},
        MapperCase{"multicart_zero_is_one", 0x01, 1024 * KiB, true, {{0x2000, 0x00}}, 0, 0x01},
        MapperCase{"multicart_game2", 0x01, 1024 * KiB, true, {{0x4000, 1}, {0x2000, 3}}, 0, 0x13},
        MapperCase{"multicart_mode1", 0x01, 1024 * KiB, true, {{0x4000, 2}, {0x6000, 1}, {0x2000, 0x12}}, 0x20,
                   0x22},
        // nibble_ram (0x05-0x06): bank written where address bit 8 is set
        MapperCase{"nibble_reset", 0x05, 256 * KiB, false, {}, 0, 1},
        MapperCase{"nibble_bank3", 0x05, 256 * KiB, false, {{0x2100, 0x13}}, 0, 3},
        MapperCase{"nibble_bit8_clear_is_ram_enable", 0x05, 256 * KiB, false, {{0x2000, 3}}, 0, 1},
        MapperCase{"nibble_low_area_bank", 0x06, 256 * KiB, false, {{0x0100, 7}}, 0, 7},
        MapperCase{"nibble_zero_is_one", 0x05, 256 * KiB, false, {{0x0100, 7}, {0x0100, 0}}, 0, 1},
        MapperCase{"nibble_upper_area_ignored", 0x05, 256 * KiB, false, {{0x2100, 5}, {0x4100, 9}, {0x6100, 9}}, 0, 5},
        // clock_banked (0x0F-0x13)
        MapperCase{"clock_reset", 0x10, 2048 * KiB, false, {}, 0, 1},
        MapperCase{"clock_bank_0x45", 0x10, 2048 * KiB, false, {{0x2000, 0x45}}, 0, 0x45},
        MapperCase{"clock_7_bits", 0x13, 2048 * KiB, false, {{0x3000, 0xC5}}, 0, 0x45},
        MapperCase{"clock_zero_is_one", 0x11, 2048 * KiB, false, {{0x2000, 0x00}}, 0, 1},
        MapperCase{"clock_wraps", 0x0F, 512 * KiB, false, {{0x2000, 0x7F}}, 0, 0x1F},
        // wide_bank (0x19-0x1E): bank 0 allowed, ninth bit at 3000-3FFF
        MapperCase{"wide_reset", 0x19, 8192 * KiB, false, {}, 0, 1},
        MapperCase{"wide_bank0", 0x19, 8192 * KiB, false, {{0x2000, 0}}, 0, 0},
        MapperCase{"wide_ninth_bit", 0x1B, 8192 * KiB, false, {{0x2000, 0x80}, {0x3000, 0x01}}, 0, 0x180},
        MapperCase{"wide_ninth_bit_masked", 0x1E, 8192 * KiB, false, {{0x2FFF, 0x02}, {0x3FFF, 0xFE}}, 0, 0x02},
        MapperCase{"wide_wraps", 0x1A, 4096 * KiB, false, {{0x2000, 5}, {0x3000, 1}}, 0, 5},
        // rom_only (0x00, 0x08, 0x09): fixed
        MapperCase{"rom_only_32k", 0x00, 32 * KiB, false, {{0x2000, 3}, {0x4000, 1}, {0x6000, 1}}, 0, 1},
        MapperCase{"rom_only_16k", 0x00, 16 * KiB, false, {{0x2000, 3}}, 0, 0},
        MapperCase{"rom_only_large", 0x09, 128 * KiB, false, {{0x2000, 5}}, 0, 1},
        // plain (every other type)
        MapperCase{"plain_reset", 0x20, 512 * KiB, false, {}, 0, 1},
        MapperCase{"plain_bank7", 0x20, 512 * KiB, false, {{0x2000, 0x27}}, 0, 7},
        MapperCase{"plain_zero_is_one", 0xFC, 512 * KiB, false, {{0x2000, 0x00}}, 0, 1},
        MapperCase{"plain_other_areas_ignored", 0x0B, 512 * KiB, false, {{0x2000, 4}, {0x4000, 9}, {0x6000, 1}}, 0,
                   4}),
    [](const ::testing::TestParamInfo<MapperCase>& info) { return std::string(info.param.name); });

// Range edges are probed: 0x04, 0x07, 0x0E, 0x14 and 0x1F sit just outside the mapper ranges and
// fall back to plain, as does 0xFF.
TEST(Mapper, KindByCartridgeType) {
    struct {
        u8 type;
        PZMapperKind kind;
    } cases[] = {
        {0x00, PZ_MAPPER_ROM_ONLY},     {0x01, PZ_MAPPER_MODE_SELECT},   {0x03, PZ_MAPPER_MODE_SELECT},
        {0x04, PZ_MAPPER_PLAIN},        {0x05, PZ_MAPPER_NIBBLE_RAM},    {0x06, PZ_MAPPER_NIBBLE_RAM},
        {0x07, PZ_MAPPER_PLAIN},        {0x08, PZ_MAPPER_ROM_ONLY},      {0x09, PZ_MAPPER_ROM_ONLY},
        {0x0E, PZ_MAPPER_PLAIN},        {0x0F, PZ_MAPPER_CLOCK_BANKED},  {0x13, PZ_MAPPER_CLOCK_BANKED},
        {0x14, PZ_MAPPER_PLAIN},        {0x19, PZ_MAPPER_WIDE_BANK},     {0x1E, PZ_MAPPER_WIDE_BANK},
        {0x1F, PZ_MAPPER_PLAIN},        {0xFF, PZ_MAPPER_PLAIN},
    };
    for (const auto& c : cases) EXPECT_EQ(pz_mapper_kind(c.type), c.kind) << std::hex << int(c.type);
}

// A 0x3000-byte image holds no whole 16 KiB bank, so 4000-7FFF resolves to bank 0 and reads from
// the image's start. 0x4200 reads offset 0x200 and 0x6FFF reads 0x2FFF; 0x7000 lies past the end.
TEST(Mapper, RomWithoutAWholeBankResolvesToBankZero) {
    pztest::CartridgeSpec spec;
    spec.rom_size = 0x3000;
    pztest::Cartridge cart(spec);
    cart.put(0x0200, {0x77});
    cart.put(0x2FFF, {0x66});
    ContextPtr ctx = make_machine(cart);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0x4200), 0);
    EXPECT_EQ(pz_read8(ctx.get(), 0x4200), 0x77);
    EXPECT_EQ(pz_read8(ctx.get(), 0x6FFF), 0x66);
    EXPECT_EQ(pz_read8(ctx.get(), 0x7000), 0xFF) << "past the end of the image";
    u64 offset = 0;
    // Offset 0x3000 lies past the image end and 0x8000 is outside ROM. A null context also fails
    // to resolve, and pz_resolve_rom_bank answers 0 for a null context or a non-ROM address.
    EXPECT_FALSE(pz_resolve_rom_offset(ctx.get(), 0x3000, &offset));
    EXPECT_FALSE(pz_resolve_rom_offset(ctx.get(), 0x8000, &offset));
    EXPECT_FALSE(pz_resolve_rom_offset(nullptr, 0x0000, &offset));
    EXPECT_EQ(pz_resolve_rom_bank(nullptr, 0x4000), 0);
    EXPECT_EQ(pz_resolve_rom_bank(ctx.get(), 0xC000), 0);
}

// --- Cartridge RAM and clock ----------------------------------------------------------

// The bus's direct ROM read (no DMA, no data mod) against the straightforward one:
// bank and offset through pz_resolve_rom_offset, then the data-mod reader, for random
// mapper types, image sizes (whole banks or not) and mapper registers.
TEST(Mapper, DirectRomReadMatchesResolvedReadOnRandomStates) {
    // The types cover every mapper kind. The sizes include images that are not whole banks
    // (0x3000, 0x9000, 0x16000).
    const u8 types[] = {0x00, 0x01, 0x03, 0x05, 0x06, 0x0F, 0x11, 0x13, 0x19, 0x1E, 0x08, 0x07, 0x20};
    const u32 sizes[] = {0x3000, 0x4000, 0x8000, 0x9000, 0x10000, 0x16000, 0x40000, 0x80000, 0x200000};
    unsigned seed = 0x0B05;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (u8 type : types)
        for (u32 size : sizes) {
            pztest::CartridgeSpec spec;
            spec.type = type;
            spec.rom_size = size;
            pztest::Cartridge cart(spec);
            // Random bytes go every 0x3FF bytes from 0x150 on, above the header, so a wrong bank
            // or offset reads a different value.
            for (u32 offset = 0x150; offset < size; offset += 0x3FF) cart.put(offset, {static_cast<u8>(next())});
            ContextPtr ctx = make_machine(cart);
            ASSERT_TRUE(ctx) << int(type) << " " << size;
            for (int trial = 0; trial < 40; ++trial) {
                // The mapper fields are written directly, including values no register write
                // produces, such as mbc_mode 2 and rom_bank up to 0x2FF.
                ctx->mbc_mode = static_cast<u8>(next() % 3);
                ctx->rom_bank_low = static_cast<u8>(next());
                ctx->rom_bank_upper = static_cast<u8>(next());
                ctx->multicart = static_cast<u8>(next() % 2);
                ctx->rom_bank = static_cast<u16>(next() % 0x300);
                for (int i = 0; i < 64; ++i) {
                    const u16 addr = static_cast<u16>(next() % 0x8000);
                    u64 offset = 0;
                    // The reference read: an address that resolves goes through the data-mod
                    // reader, and one that does not reads 0xFF.
                    const u8 expected =
                        pz_resolve_rom_offset(ctx.get(), addr, &offset) ? tevo_data_mod_read_rom(ctx.get(), offset, false) : 0xFF;
                    ASSERT_EQ(pz_read8(ctx.get(), addr), expected)
                        << "type " << int(type) << " size " << size << " address " << addr << " mode " << int(ctx->mbc_mode);
                }
            }
        }
}

TEST(CartridgeRam, EnableAndBanks) {
    ContextPtr ctx = make_machine(make_cart(0x03, 512 * KiB, 3));  // 32 KiB, four banks
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // The byte is planted directly, so the disabled read and the dropped write can both be checked
    // against it.
    c->eram[0] = 0x11;
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF) << "disabled after reset";
    pz_write8(c, 0xA000, 0x22);
    EXPECT_EQ(c->eram[0], 0x11) << "writes ignored while disabled";
    pz_write8(c, 0x0000, 0x1A);  // low nibble A enables
    EXPECT_EQ(pz_read8(c, 0xA000), 0x11);
    // Banking mode 1 maps the upper register onto the RAM bank.
    pz_write8(c, 0x6000, 1);
    pz_write8(c, 0x4000, 2);
    EXPECT_EQ(c->ram_bank, 2);
    pz_write8(c, 0xA001, 0x5C);
    EXPECT_EQ(c->eram[2 * 0x2000 + 1], 0x5C);
    EXPECT_EQ(pz_read8(c, 0xA001), 0x5C);
    // Back in mode 0 the RAM bank reads 0, so A001 shows bank 0's untouched byte.
    pz_write8(c, 0x6000, 0);
    EXPECT_EQ(c->ram_bank, 0);
    EXPECT_EQ(pz_read8(c, 0xA001), 0x00);
    // A low nibble other than A disables the RAM again.
    pz_write8(c, 0x0000, 0x00);
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF);
}

TEST(CartridgeRam, BankBeyondTheRamReadsOpenBus) {
    ContextPtr ctx = make_machine(make_cart(0x1B, 512 * KiB, 2));  // 8 KiB, one bank
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    pz_write8(c, 0x0000, 0x0A);
    // Bank 0x0F lies beyond the single 8 KiB bank, so the write is dropped and the read gives
    // 0xFF. Bank 0 then works normally.
    pz_write8(c, 0x4000, 0x0F);
    EXPECT_EQ(c->ram_bank, 0x0F);
    pz_write8(c, 0xBFFF, 0x12);  // would land far beyond the 8 KiB
    EXPECT_EQ(pz_read8(c, 0xBFFF), 0xFF);
    pz_write8(c, 0x4000, 0x00);
    pz_write8(c, 0xBFFF, 0x34);
    EXPECT_EQ(pz_read8(c, 0xBFFF), 0x34);

    // Even a bank value no register can hold stays inside the buffer.
    c->ram_bank = 0xFF;
    pz_write8(c, 0xA000, 0x99);
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF);
}

// RAM code 0 gives no cartridge RAM. The enable flag still sets, but reads give 0xFF.
TEST(CartridgeRam, AbsentRamReadsOpenBus) {
    ContextPtr ctx = make_machine(make_cart(0x01, 64 * KiB, 0));
    ASSERT_TRUE(ctx);
    pz_write8(ctx.get(), 0x0000, 0x0A);
    EXPECT_EQ(ctx->ram_enabled, 1);
    pz_write8(ctx.get(), 0xA123, 0x42);
    EXPECT_EQ(pz_read8(ctx.get(), 0xA123), 0xFF);
}

// Type 0x09 (ROM-only) and 0x22 (plain) get 8 KiB of RAM from code 2. Writing 0x0A to 0000 does
// not enable it, so writes are dropped and reads give 0xFF.
TEST(CartridgeRam, RomOnlyAndPlainHaveNoEnableRegister) {
    for (u8 type : {u8{0x09}, u8{0x22}}) {
        ContextPtr ctx = make_machine(make_cart(type, 64 * KiB, 2));
        ASSERT_TRUE(ctx);
        ASSERT_EQ(ctx->eram_size, 8u * KiB);
        pz_write8(ctx.get(), 0x0000, 0x0A);
        EXPECT_EQ(ctx->ram_enabled, 0) << std::hex << int(type);
        pz_write8(ctx.get(), 0xA000, 0x42);
        EXPECT_EQ(ctx->eram[0], 0);
        EXPECT_EQ(pz_read8(ctx.get(), 0xA000), 0xFF);
    }
}

// The nibble mapper has 512 cells. Writes keep the low 4 bits (0x5A stores 0x0A), and reads return
// them with the upper nibble set (0xFA). Addresses are taken modulo 0x200, so A200 and BE00 reach
// cell 0 and BFFF reaches cell 0x1FF.
TEST(NibbleRam, FourBitCellsMirroredEvery512Bytes) {
    ContextPtr ctx = make_machine(make_cart(0x06, 256 * KiB, 0));
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    ASSERT_EQ(c->eram_size, 512u);
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF) << "disabled";
    pz_write8(c, 0x0000, 0x0A);  // address bit 8 clear: RAM enable
    ASSERT_EQ(c->ram_enabled, 1);
    pz_write8(c, 0xA000, 0x5A);
    EXPECT_EQ(c->eram[0], 0x0A);
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFA);
    EXPECT_EQ(pz_read8(c, 0xA200), 0xFA);
    EXPECT_EQ(pz_read8(c, 0xBE00), 0xFA);
    pz_write8(c, 0xBFFF, 0x03);
    EXPECT_EQ(c->eram[0x1FF], 0x03);
    EXPECT_EQ(pz_read8(c, 0xA1FF), 0xF3);
    pz_write8(c, 0x0100, 0x0A);  // bit 8 set: a bank write, not an enable change
    EXPECT_EQ(c->ram_enabled, 1);
    pz_write8(c, 0x0000, 0x00);
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF);
}

// Fixture: type 0x10 with RAM code 3. RAM and clock access are enabled by writing 0x0A to 0000
// before each test.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_machine(make_cart(0x10, 64 * KiB, 3));
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
        pz_write8(c, 0x0000, 0x0A);
    }
    // Selects a clock register or RAM bank through 4000-5FFF, then reads it at A000.
    u8 read_reg(u8 reg) {
        pz_write8(c, 0x4000, reg);
        return pz_read8(c, 0xA000);
    }
    void write_reg(u8 reg, u8 value) {
        pz_write8(c, 0x4000, reg);
        pz_write8(c, 0xA000, value);
    }
    // Writing 0 then 1 to 6000-7FFF copies the live clock into the latched registers.
    void latch() {
        pz_write8(c, 0x6000, 0);
        pz_write8(c, 0x6000, 1);
    }
    ContextPtr ctx_;
    PZContext* c = nullptr;
};

// Only a 1 written right after a 0 latches. Three zeros then 1 latches; 0, 2, 1 does not, because
// the 2 comes in between.
TEST_F(ClockTest, LatchSequences) {
    struct {
        const char* name;
        std::vector<u8> writes;
        bool latched;
    } cases[] = {
        {"zero_then_one", {0, 1}, true},
        {"one_alone", {1}, false},
        {"zero_zero_one", {0, 0, 1}, false},
        {"zero_alone", {0}, false},
        {"zero_two_one", {0, 2, 1}, false},
        {"three_zeros_then_one", {0, 0, 0, 1}, true},
        {"zero_one_twice", {0, 1, 0, 1}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Clearing rtc first zeroes the latched copies, so an unlatched case reads 0 in every
        // register.
        c->rtc = {};
        c->rtc.active = 1;
        c->rtc.s = 42;
        c->rtc.m = 17;
        c->rtc.h = 5;
        c->rtc.dl = 0x80;
        c->rtc.dh = 0x41;
        for (u8 v : k.writes) pz_write8(c, 0x6000, v);
        const u8 expect_s = k.latched ? 42 : 0;
        EXPECT_EQ(c->rtc.latched_s, expect_s);
        EXPECT_EQ(read_reg(0x08), expect_s);
        EXPECT_EQ(read_reg(0x09), k.latched ? 17 : 0);
        EXPECT_EQ(read_reg(0x0A), k.latched ? 5 : 0);
        EXPECT_EQ(read_reg(0x0B), k.latched ? 0x80 : 0);
        EXPECT_EQ(read_reg(0x0C), k.latched ? 0x41 : 0);
    }
}

// Writes are stored reduced: seconds and minutes modulo 60 (75 gives 15, 61 gives 1, 255 gives
// 15), hours modulo 24 (30 gives 6). The day-low and day-high bytes keep every bit.
TEST_F(ClockTest, RegisterWritesAreMasked) {
    struct {
        u8 reg;
        u8 value;
        u8 stored;
    } cases[] = {
        {0x08, 75, 15}, {0x08, 59, 59}, {0x09, 61, 1}, {0x09, 255, 15},
        {0x0A, 30, 6},  {0x0A, 23, 23}, {0x0B, 0xFF, 0xFF}, {0x0C, 0xC1, 0xC1},
    };
    for (const auto& k : cases) {
        // Each value is latched before the read, since reads return the latched copy.
        write_reg(k.reg, k.value);
        latch();
        EXPECT_EQ(read_reg(k.reg), k.stored) << "reg " << std::hex << int(k.reg) << " value " << int(k.value);
    }
}

TEST_F(ClockTest, HaltBitStopsTheClockAndSelectsAreChecked) {
    // Day-high bit 6 (0x40) halts the clock by clearing rtc.active. Writing 0x01 starts it again
    // and stores the byte.
    write_reg(0x0C, 0x40);
    EXPECT_EQ(c->rtc.active, 0);
    write_reg(0x0C, 0x01);
    EXPECT_EQ(c->rtc.active, 1);
    EXPECT_EQ(c->rtc.dh, 0x01);

    // 04-07 and 0D+ select nothing: the clock register stays shown.
    pz_write8(c, 0x4000, 0x09);
    // Selects 04-07 and 0D and above are ignored, so clock mode stays on with register 09.
    pz_write8(c, 0x4000, 0x05);
    pz_write8(c, 0x4000, 0x0D);
    EXPECT_EQ(c->rtc_mode, 1);
    EXPECT_EQ(c->rtc_reg, 0x09);
    // A RAM bank select leaves clock mode.
    pz_write8(c, 0x4000, 0x02);
    // A select of 00-03 leaves clock mode and becomes the RAM bank, so the A000 write lands in
    // eram bank 2.
    EXPECT_EQ(c->rtc_mode, 0);
    EXPECT_EQ(c->ram_bank, 2);
    pz_write8(c, 0xA000, 0x33);
    EXPECT_EQ(c->eram[2 * 0x2000], 0x33);

    // Clock mode with a register value no select can give reads open bus.
    c->rtc_mode = 1;
    // In clock mode a register value outside 08-0C reads 0xFF, and the write to it must not fail.
    c->rtc_reg = 0x0D;
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF);
    pz_write8(c, 0xA000, 0x01);

    // With access disabled, even a valid clock register reads 0xFF.
    pz_write8(c, 0x0000, 0x00);
    c->rtc_reg = 0x08;
    EXPECT_EQ(pz_read8(c, 0xA000), 0xFF) << "disabled";
}

// --- Work RAM, echo, HRAM, IE ------------------------------------------------------

TEST(WorkRam, BanksEchoAndHighRam) {
    // On the native colour context, work RAM spans C000-DFFF with the upper half banked, and
    // E000-FDFF echoes it.
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    pz_write8(c, 0xC123, 0x11);
    EXPECT_EQ(pz_read8(c, 0xE123), 0x11);
    pz_write8(c, 0xE124, 0x22);
    EXPECT_EQ(c->wram[0x124], 0x22);

    // Bank 3 maps D000-DFFF to wram offset 3 * 0x1000. The echo addresses F010 and FDFF reach the
    // same bank, at wram 0x3010 and 0x3DFF.
    pz_write8(c, 0xFF70, 3);
    EXPECT_EQ(c->wram_bank, 3);
    pz_write8(c, 0xD010, 0x33);
    EXPECT_EQ(c->wram[3 * 0x1000 + 0x10], 0x33);
    EXPECT_EQ(pz_read8(c, 0xF010), 0x33) << "echo of the banked half";
    pz_write8(c, 0xFDFF, 0x44);
    EXPECT_EQ(c->wram[3 * 0x1000 + 0xDFF], 0x44);
    // Writing 0 selects bank 1, and the register reads back with its unused upper bits set, 0xF9.
    pz_write8(c, 0xFF70, 0);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(pz_read8(c, 0xFF70), 0xF9);
    // Bank 1 was never written, so D010 reads 0.
    EXPECT_EQ(pz_read8(c, 0xD010), 0x00);

    // High RAM FF80-FFFE is 127 bytes, hram[0] to hram[126]; IE at FFFF is stored in io[0x80].
    pz_write8(c, 0xFF80, 0x55);
    pz_write8(c, 0xFFFE, 0x66);
    EXPECT_EQ(c->hram[0], 0x55);
    EXPECT_EQ(c->hram[126], 0x66);
    pz_write8(c, 0xFFFF, 0x1F);
    EXPECT_EQ(c->io[0x80], 0x1F);
    EXPECT_EQ(pz_read8(c, 0xFFFF), 0x1F);
}

TEST(WorkRam, BankFieldsNeverIndexOutsideTheBuffers) {
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // Bank values no register can produce must still read back what was written. This covers the
    // banked work RAM, its echo, and video RAM with STAT showing mode 0.
    for (u8 bank : {u8{0}, u8{7}, u8{8}, u8{0x80}, u8{0xFF}}) {
        c->wram_bank = bank;
        c->vram_bank = bank;
        pz_write8(c, 0xDDFF, bank);
        EXPECT_EQ(pz_read8(c, 0xDDFF), bank);
        EXPECT_EQ(pz_read8(c, 0xFDFF), bank);
        // Mode 0 in the picture unit and in STAT lets the VRAM access through.
        c->ppu->mode = 0;
        c->ppu->visible_mode = 0;
        c->io[0x41] = 0x80;
        pz_write8(c, 0x9FFF, bank);
        EXPECT_EQ(pz_read8(c, 0x9FFF), bank);
    }
}

TEST(Bus, SixteenBitAccessIsLittleEndianAndWraps) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // Little-endian: the low byte 0xEF lands at C000 and the high byte 0xBE at C001.
    pz_write16(c, 0xC000, 0xBEEF);
    EXPECT_EQ(c->wram[0], 0xEF);
    EXPECT_EQ(c->wram[1], 0xBE);
    EXPECT_EQ(pz_read16(c, 0xC000), 0xBEEF);
    // FFFF + 1 wraps to 0000: the high byte goes to the mapper, a read comes from ROM.
    pz_write16(c, 0xFFFF, 0x0A1F);
    // The low byte went to IE; the 16-bit read takes FFFF and then wraps to 0000.
    EXPECT_EQ(c->io[0x80], 0x1F);
    EXPECT_EQ(pz_read16(c, 0xFFFF), 0xFF1F) << "no ROM: 0000 reads open bus";
}

// --- Video RAM and OAM -------------------------------------------------------------

TEST(VideoRam, ModeThreeBlocksAccessAndBankSelects) {
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    PZPpuState* ppu = c->ppu;
    ppu->mode = 0;
    ppu->visible_mode = 0;
    c->io[0x41] = 0x80;
    pz_write8(c, 0x8000, 0x12);
    EXPECT_EQ(c->vram[0], 0x12);
    // FF4F bit 0 selects the VRAM bank, and bank 1 starts at vram offset 0x2000. The register
    // reads its other bits as 1: 0xFF for bank 1, 0xFE for bank 0.
    pz_write8(c, 0xFF4F, 1);
    EXPECT_EQ(c->vram_bank, 1);
    EXPECT_EQ(pz_read8(c, 0xFF4F), 0xFF);
    pz_write8(c, 0x8000, 0x34);
    EXPECT_EQ(c->vram[0x2000], 0x34);
    EXPECT_EQ(pz_read8(c, 0x8000), 0x34);
    // 0xFE has bit 0 clear, so bank 0 returns and 8000 shows the first write again.
    pz_write8(c, 0xFF4F, 0xFE);
    EXPECT_EQ(pz_read8(c, 0xFF4F), 0xFE);
    EXPECT_EQ(pz_read8(c, 0x8000), 0x12);

    // Reads give 0xFF when either mode or visible_mode is 3; visible_mode 2 alone does not block
    // them.
    ppu->mode = 3;
    EXPECT_EQ(pz_read8(c, 0x8000), 0xFF);
    ppu->mode = 0;
    ppu->visible_mode = 3;
    EXPECT_EQ(pz_read8(c, 0x8000), 0xFF);
    ppu->visible_mode = 2;
    EXPECT_EQ(pz_read8(c, 0x8000), 0x12);
    // Writes follow the STAT byte of the register file.
    c->io[0x41] = 0x83;
    // STAT 0x83 (mode 3) drops the write; 0x82 (mode 2) lets 0x56 through.
    pz_write8(c, 0x8000, 0x56);
    EXPECT_EQ(c->vram[0], 0x12);
    c->io[0x41] = 0x82;
    pz_write8(c, 0x8000, 0x56);
    EXPECT_EQ(c->vram[0], 0x56);
}

// OAM FE00-FE9F holds 160 bytes. FEA0-FEFF ignores writes and reads 0xFF.
TEST(Oam, ModeBlockingAndUnusableArea) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    PZPpuState* ppu = c->ppu;
    ppu->mode = 0;
    ppu->visible_mode = 0;
    pz_write8(c, 0xFE00, 0x11);
    pz_write8(c, 0xFE9F, 0x22);
    EXPECT_EQ(c->oam[0], 0x11);
    EXPECT_EQ(c->oam[159], 0x22);
    EXPECT_EQ(pz_read8(c, 0xFE9F), 0x22);
    pz_write8(c, 0xFEA0, 0x33);
    pz_write8(c, 0xFEFF, 0x33);
    EXPECT_EQ(pz_read8(c, 0xFEA0), 0xFF);
    EXPECT_EQ(pz_read8(c, 0xFEFF), 0xFF);

    // Reads are blocked when mode or visible_mode is 2 or 3. Writes are blocked only when both are
    // 2 or either is 3, so mode 2 with visible 0, and the reverse, block reads but not writes.
    struct {
        u32 mode;
        u8 shown;
        bool read_blocked;
        bool write_blocked;
    } cases[] = {
        {0, 0, false, false}, {1, 1, false, false}, {2, 2, true, true},
        {2, 0, true, false},  {0, 2, true, false},  {3, 3, true, true}, {0, 3, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " shown " << int(k.shown));
        ppu->mode = k.mode;
        ppu->visible_mode = k.shown;
        c->oam[5] = 0x44;
        EXPECT_EQ(pz_read8(c, 0xFE05), k.read_blocked ? 0xFF : 0x44);
        EXPECT_EQ(pz_ppu_blocks_cpu_oam_write(c), k.write_blocked);
        pz_write8(c, 0xFE05, 0x55);
        EXPECT_EQ(c->oam[5], k.write_blocked ? 0x44 : 0x55);
    }
    // A null context never blocks.
    EXPECT_FALSE(pz_ppu_blocks_cpu_oam_write(nullptr));
}

TEST(Bus, WithoutPictureUnitStatByteDecides) {
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // With the picture unit freed and its pointer cleared, the bus has only the STAT mode bits in
    // io[0x41] to go by.
    std::free(c->ppu);
    c->ppu = nullptr;
    c->io[0x41] = 0x80;  // mode 0
    pz_write8(c, 0x8001, 0x12);
    pz_write8(c, 0xFE01, 0x34);
    EXPECT_EQ(pz_read8(c, 0x8001), 0x12);
    EXPECT_EQ(pz_read8(c, 0xFE01), 0x34);
    // STAT mode 2 blocks OAM reads and writes but not VRAM; mode 3 blocks VRAM reads and writes.
    c->io[0x41] = 0x82;  // mode 2
    EXPECT_EQ(pz_read8(c, 0xFE01), 0xFF);
    EXPECT_TRUE(pz_ppu_blocks_cpu_oam_write(c));
    EXPECT_EQ(pz_read8(c, 0x8001), 0x12);
    c->io[0x41] = 0x83;  // mode 3
    EXPECT_EQ(pz_read8(c, 0x8001), 0xFF);
    pz_write8(c, 0x8001, 0x99);
    EXPECT_EQ(c->vram[1], 0x12);
    // The picture-unit registers neither fail nor touch anything else.
    for (u16 r : {u16{0xFF40}, u16{0xFF44}, u16{0xFF46}, u16{0xFF4B}, u16{0xFF68}, u16{0xFF6B}, u16{0xFF6C}}) {
        // Each write and read must return without a picture unit present.
        pz_write8(c, r, 0x00);
        (void)pz_read8(c, r);
    }
    // Without a picture unit there is no framebuffer.
    EXPECT_EQ(pz_get_framebuffer(c), nullptr);
}

// --- I/O registers -------------------------------------------------------------------

struct RegisterCase {
    const char* name;
    Variant variant;
    u16 addr;
    u8 value;
    // The byte the read must return after the write.
    u8 expect_read;
    int expect_stored;  // -1: not checked
};

class RegisterTest : public ::testing::TestWithParam<RegisterCase> {};

// Writes the value, then checks the read. Unless expect_stored is -1, it also checks the raw byte
// in io[addr & 0xFF].
TEST_P(RegisterTest, WriteThenRead) {
    const RegisterCase& k = GetParam();
    ContextPtr ctx = make_context(k.variant);
    ASSERT_TRUE(ctx);
    pz_write8(ctx.get(), k.addr, k.value);
    EXPECT_EQ(pz_read8(ctx.get(), k.addr), k.expect_read);
    if (k.expect_stored >= 0) EXPECT_EQ(ctx->io[k.addr & 0xFF], k.expect_stored);
}

// IF keeps bits 0-4 and reads 5-7 as 1, so 0x00 reads 0xE0. SC reads its unused bits as 1: 0x7F on
// mono, 0x7D on colour, where bit 1 stores too. HDMA2 and HDMA4 drop the low nibble (0x37 gives
// 0x30); HDMA3 drops the top three bits (0xFF gives 0x1F). Native KEY1 stores only bit 0.
// Colour-only registers read 0xFF on mono and several on compat. SVBK 0x00 reads 0xF9.
INSTANTIATE_TEST_SUITE_P(
    Masks, RegisterTest,
    ::testing::Values(
        RegisterCase{"if_all", kMono, 0xFF0F, 0xFF, 0xFF, 0x1F},
        RegisterCase{"if_none", kMono, 0xFF0F, 0x00, 0xE0, 0x00},
        RegisterCase{"ie_whole_byte", kMono, 0xFFFF, 0xE5, 0xE5, -1},
        RegisterCase{"sb_stored", kMono, 0xFF01, 0x5A, 0x5A, 0x5A},
        RegisterCase{"unused_register_stored", kMono, 0xFF03, 0x12, 0x12, 0x12},
        RegisterCase{"sc_mono", kMono, 0xFF02, 0x01, 0x7F, 0x7F},
        RegisterCase{"sc_colour", kNative, 0xFF02, 0x01, 0x7D, 0x7D},
        RegisterCase{"sc_colour_fast", kCompat, 0xFF02, 0x02, 0x7E, 0x7E},
        RegisterCase{"key1_native", kNative, 0xFF4D, 0xFF, 0x7F, 0x01},
        RegisterCase{"key1_compat", kCompat, 0xFF4D, 0x01, 0xFF, 0x7E},
        RegisterCase{"key1_mono", kMono, 0xFF4D, 0x01, 0xFF, 0x00},
        RegisterCase{"vbk_native", kNative, 0xFF4F, 0x03, 0xFF, 0xFF},
        RegisterCase{"vbk_compat", kCompat, 0xFF4F, 0x01, 0xFF, 0xFE},
        RegisterCase{"vbk_mono", kMono, 0xFF4F, 0x01, 0xFF, 0x00},
        RegisterCase{"hdma1_native", kNative, 0xFF51, 0x12, 0x12, 0x12},
        RegisterCase{"hdma2_native", kNative, 0xFF52, 0x37, 0x30, 0x30},
        RegisterCase{"hdma3_native", kNative, 0xFF53, 0xFF, 0x1F, 0x1F},
        RegisterCase{"hdma4_native", kNative, 0xFF54, 0x3F, 0x30, 0x30},
        RegisterCase{"hdma1_compat", kCompat, 0xFF51, 0x12, 0xFF, 0xFF},
        RegisterCase{"hdma1_mono", kMono, 0xFF51, 0x12, 0xFF, 0x00},
        RegisterCase{"hdma4_mono", kMono, 0xFF54, 0x12, 0xFF, 0x00},
        RegisterCase{"rp_native", kNative, 0xFF56, 0x00, 0x3E, 0x3E},
        RegisterCase{"rp_native_bits", kNative, 0xFF56, 0xC1, 0x3E, 0xFF},
        RegisterCase{"rp_compat", kCompat, 0xFF56, 0x01, 0xFF, 0x3E},
        RegisterCase{"rp_mono", kMono, 0xFF56, 0x01, 0xFF, 0x00},
        RegisterCase{"opri_native", kNative, 0xFF6C, 0x00, 0xFE, 0xFE},
        RegisterCase{"opri_native_set", kNative, 0xFF6C, 0x03, 0xFF, 0xFF},
        RegisterCase{"opri_compat", kCompat, 0xFF6C, 0x00, 0xFF, -1},
        RegisterCase{"opri_mono", kMono, 0xFF6C, 0x00, 0xFF, -1},
        RegisterCase{"svbk_zero_is_one", kNative, 0xFF70, 0x00, 0xF9, 0xF9},
        RegisterCase{"svbk_bank5", kNative, 0xFF70, 0xFD, 0xFD, 0xFD},
        RegisterCase{"svbk_compat", kCompat, 0xFF70, 0x05, 0xFF, 0xF8},
        RegisterCase{"svbk_mono", kMono, 0xFF70, 0x05, 0xFF, 0x00},
        RegisterCase{"ff72_colour", kCompat, 0xFF72, 0x55, 0x55, 0x55},
        RegisterCase{"ff73_colour", kNative, 0xFF73, 0xAA, 0xAA, 0xAA},
        RegisterCase{"ff72_mono", kMono, 0xFF72, 0x55, 0xFF, 0x00},
        RegisterCase{"ff74_native", kNative, 0xFF74, 0x55, 0x55, 0x55},
        RegisterCase{"ff74_compat", kCompat, 0xFF74, 0x55, 0xFF, 0x00},
        RegisterCase{"ff75_colour", kNative, 0xFF75, 0xFF, 0xFF, 0x70},
        RegisterCase{"ff75_colour_clear", kCompat, 0xFF75, 0x00, 0x8F, 0x00},
        RegisterCase{"ff75_mono", kMono, 0xFF75, 0xFF, 0xFF, 0x00},
        RegisterCase{"pcm12_mono", kMono, 0xFF76, 0x12, 0xFF, 0x00},
        RegisterCase{"pcm34_mono", kMono, 0xFF77, 0x12, 0xFF, 0x00},
        RegisterCase{"div_write_clears", kMono, 0xFF04, 0x55, 0x00, -1}),
    [](const ::testing::TestParamInfo<RegisterCase>& info) { return std::string(info.param.name); });

TEST(IoRegisters, Key1ShowsTheCurrentSpeed) {
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    // KEY1 bit 7 shows ryx_double_speed, with bits 1-6 read as 1. Writing 1 sets bit 0, taking
    // 0xFE to 0xFF.
    ctx->ryx_double_speed = 1;
    EXPECT_EQ(pz_read8(ctx.get(), 0xFF4D), 0xFE);
    pz_write8(ctx.get(), 0xFF4D, 1);
    EXPECT_EQ(pz_read8(ctx.get(), 0xFF4D), 0xFF);
}

TEST(IoRegisters, HdmaAddressesFollowTheRegisters) {
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // Source is HDMA1 << 8 | (HDMA2 & 0xF0), so 0xC1, 0x2F gives 0xC120. Destination is 0x8000 |
    // (HDMA3 & 0x1F) << 8 | (HDMA4 & 0xF0), so 0xF5, 0x4C gives 0x9540.
    pz_write8(c, 0xFF51, 0xC1);
    pz_write8(c, 0xFF52, 0x2F);
    EXPECT_EQ(c->hdma.source, 0xC120);
    pz_write8(c, 0xFF53, 0xF5);
    pz_write8(c, 0xFF54, 0x4C);
    EXPECT_EQ(c->hdma.dest, 0x9540);
    // Rewriting one half recomputes the address with the other half kept: 0x40 with 0x20 gives
    // 0x4020, and HDMA3 0x00 with 0x40 gives 0x8040.
    pz_write8(c, 0xFF51, 0x40);
    EXPECT_EQ(c->hdma.source, 0x4020);
    pz_write8(c, 0xFF53, 0x00);
    EXPECT_EQ(c->hdma.dest, 0x8040);

    // On mono the writes leave both addresses at 0.
    ContextPtr mono = make_context(kMono);
    ASSERT_TRUE(mono);
    pz_write8(mono.get(), 0xFF51, 0xC1);
    pz_write8(mono.get(), 0xFF53, 0x05);
    EXPECT_EQ(mono->hdma.source, 0);
    EXPECT_EQ(mono->hdma.dest, 0);
}

TEST(IoRegisters, SerialControlStartsTransfers) {
    struct {
        const char* name;
        Variant variant;
        u8 serial_enabled;
        u8 value;
        u8 active, fast;
        u32 cycles;
    } cases[] = {
        {"native_slow", kNative, 1, 0x81, 1, 0, 4096},
        {"native_fast", kNative, 1, 0x83, 1, 1, 128},
        {"compat_fast_ignored", kCompat, 1, 0x83, 1, 0, 4096},
        {"mono_fast_ignored", kMono, 1, 0x83, 1, 0, 4096},
        {"external_clock", kNative, 1, 0x80, 0, 0, 0},
        {"no_start_bit", kMono, 1, 0x01, 0, 0, 0},
        {"serial_disabled", kNative, 0, 0x81, 0, 0, 0},
        {"serial_disabled_fast", kNative, 0, 0x83, 0, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr ctx = make_context(k.variant);
        ASSERT_TRUE(ctx);
        // Each case starts from an active fast transfer with 77 cycles left, so the results show
        // what the write itself sets or clears.
        ctx->config.serial_enabled = k.serial_enabled;
        ctx->serial.active = 1;
        ctx->serial.fast = 1;
        ctx->serial.cycles_remaining = 77;
        // Bit 7 with the internal clock (bit 0) starts a 4096-cycle transfer, or 128 cycles when
        // bit 1 asks for the fast clock on native; compat and mono ignore bit 1. An external
        // clock, a clear bit 7 or disabled serial leave it stopped with 0 cycles.
        pz_write8(ctx.get(), 0xFF02, k.value);
        EXPECT_EQ(ctx->serial.active, k.active);
        EXPECT_EQ(ctx->serial.fast, k.fast);
        EXPECT_EQ(ctx->serial.cycles_remaining, k.cycles);
        // The stored byte gets the unused bits forced on: 0x7E on mono, 0x7C on colour, where bit
        // 1 stays writable.
        EXPECT_EQ(ctx->io[0x02], k.value | (k.variant == kMono ? 0x7E : 0x7C));
    }
}

TEST(IoRegisters, TimaWritesAroundAReload) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // In the cycles right after a reload a TIMA write is dropped and TMA lands in TIMA too.
    c->io[0x05] = 0x10;
    // In this just-reloaded state a TIMA write is dropped, a TMA write lands in TIMA as well, and
    // the state value stays unchanged.
    c->tima_reload_state = 0x84;
    pz_write8(c, 0xFF05, 0x99);
    EXPECT_EQ(c->io[0x05], 0x10);
    EXPECT_EQ(c->tima_reload_state, 0x84);
    pz_write8(c, 0xFF06, 0x77);
    EXPECT_EQ(c->io[0x06], 0x77);
    EXPECT_EQ(c->io[0x05], 0x77);
    // While a reload is pending a TIMA write cancels it.
    c->tima_reload_state = 3;
    // In pending state 3 the TIMA write takes effect and clears the state to 0. After that, TMA
    // writes no longer reach TIMA.
    pz_write8(c, 0xFF05, 0x42);
    EXPECT_EQ(c->io[0x05], 0x42);
    EXPECT_EQ(c->tima_reload_state, 0);
    pz_write8(c, 0xFF06, 0x55);
    EXPECT_EQ(c->io[0x05], 0x42);
    EXPECT_EQ(pz_read8(c, 0xFF05), 0x42);
    EXPECT_EQ(pz_read8(c, 0xFF06), 0x55);
}

TEST(IoRegisters, DividerReadsTheCounterHighByte) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    ctx->div_counter = 0x12FF;
    // DIV reads div_counter >> 8, so 0x12FF gives 0x12.
    EXPECT_EQ(pz_read8(ctx.get(), 0xFF04), 0x12);
    ctx->io[0x04] = 0x99;  // the stored byte is not what DIV shows
    EXPECT_EQ(pz_read8(ctx.get(), 0xFF04), 0x12);
}

TEST(IoRegisters, JoypadSelectsLineGroups) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    u8 lines[2] = {0xFE, 0xF7};  // Right pressed; Start pressed
    // joypad_source supplies two active-low line bytes: the d-pad first, the buttons second.
    c->joypad_source = lines;
    struct {
        u8 select;
        u8 expect;
    } cases[] = {
        {0x30, 0xFF},  // nothing selected
        {0x20, 0xEE},  // d-pad
        {0x10, 0xD7},  // buttons
        {0x00, 0xC6},  // both
    };
    // The read is 0xC0 | select bits | the ANDed low nibbles of the selected groups. D-pad 0xFE
    // gives 0xEE and buttons 0xF7 give 0xD7. Both give 0x0E & 0x07 = 0x06, so 0xC6; none gives
    // 0xFF.
    for (const auto& k : cases) {
        pz_write8(c, 0xFF00, k.select);
        EXPECT_EQ(pz_read8(c, 0xFF00), k.expect) << std::hex << int(k.select);
    }
    // With no source the bus reads g_joypad_dpad and g_joypad_buttons. They are global, so they
    // are saved and restored.
    c->joypad_source = nullptr;
    const u8 saved_dpad = g_joypad_dpad;
    const u8 saved_buttons = g_joypad_buttons;
    g_joypad_dpad = 0xFB;  // Up
    g_joypad_buttons = 0xFF;
    pz_write8(c, 0xFF00, 0x20);
    EXPECT_EQ(pz_read8(c, 0xFF00), 0xEB);
    g_joypad_dpad = saved_dpad;
    g_joypad_buttons = saved_buttons;
}

TEST(IoRegisters, DmaRegisterArmsATransfer) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // The write stores the source page and arms a pending transfer: progress 0, start_delay 8 and
    // cycles_remaining 640.
    pz_write8(c, 0xFF46, 0xC1);
    EXPECT_EQ(c->io[0x46], 0xC1);
    EXPECT_EQ(c->ppu->dma, 0xC1);
    EXPECT_EQ(pz_read8(c, 0xFF46), 0xC1);
    EXPECT_EQ(c->dma.source_high, 0xC1);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    EXPECT_EQ(c->dma.progress, 0);
    EXPECT_EQ(c->dma.cycles_remaining, 640);
    EXPECT_EQ(c->dma.start_delay, 8);
    EXPECT_EQ(c->dma.pending, 1);

    // A transfer already running keeps its source and progress.
    c->dma.active = 1;
    // During an active transfer a write updates only source_high and pending. The running copy
    // keeps active_source_high, progress and cycles_remaining.
    c->dma.pending = 0;
    c->dma.progress = 40;
    c->dma.cycles_remaining = 480;
    pz_write8(c, 0xFF46, 0xD0);
    EXPECT_EQ(c->dma.source_high, 0xD0);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    EXPECT_EQ(c->dma.progress, 40);
    EXPECT_EQ(c->dma.cycles_remaining, 480);
    EXPECT_EQ(c->dma.pending, 1);
}

TEST(IoRegisters, SoundRegistersWithoutASoundUnit) {
    ContextPtr ctx = make_context(kNative, 0);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->apu, nullptr);
    // With no sound unit every sound and wave register reads 0xFF after a write.
    for (u16 r : {u16{0xFF10}, u16{0xFF26}, u16{0xFF30}, u16{0xFF3F}}) {
        pz_write8(ctx.get(), r, 0x00);
        EXPECT_EQ(pz_read8(ctx.get(), r), 0xFF) << std::hex << r;
    }
    // PCM12 and PCM34 read 0x00 on the native context without a sound unit.
    EXPECT_EQ(pz_read8(ctx.get(), 0xFF76), 0x00);
    EXPECT_EQ(pz_read8(ctx.get(), 0xFF77), 0x00);
}

// --- OAM DMA conflicts --------------------------------------------------------------

TEST(DmaConflict, MonochromeReadSeesTheByteLastCopied) {
    ContextPtr ctx = make_context(kMono);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    // On mono, work RAM reads during an active transfer return the byte last copied. With progress
    // 3 that is source offset 2, wram[0x0002] = 0xAB.
    c->wram[0x0002] = 0xAB;
    c->wram[0x0123] = 0x11;
    c->dma.active = 1;
    c->dma.active_source_high = 0xC0;
    c->dma.source_high = 0xC0;
    c->dma.progress = 3;
    c->dma.cycles_remaining = 628;
    EXPECT_EQ(pz_read8(c, 0xC123), 0xAB);
    EXPECT_EQ(pz_read8(c, 0xE123), 0xAB) << "the echo is tested as C123";
    // Writes to the conflicted area are dropped, OAM reads 0xFF, and high RAM stays reachable.
    pz_write8(c, 0xE123, 0x22);
    pz_write8(c, 0xC123, 0x22);
    EXPECT_EQ(c->wram[0x0123], 0x11) << "blocked writes are dropped";
    EXPECT_EQ(pz_read8(c, 0xFE00), 0xFF);
    EXPECT_EQ(pz_read8(c, 0xFF80 + 0), c->hram[0]) << "high RAM stays reachable";
    // A source in the echo range reads the work RAM below.
    c->dma.active_source_high = 0xE0;
    EXPECT_EQ(pz_read8(c, 0xC123), 0xAB);
    // Source page E0 reads from work RAM at C000. With progress 0 nothing has been copied yet, so
    // the read gives 0xFF.
    c->dma.progress = 0;
    EXPECT_EQ(pz_read8(c, 0xC123), 0xFF);

    // Only the start delay running: open bus.
    c->dma.active = 0;
    c->dma.pending = 1;
    c->dma.start_delay = 2;
    c->dma.progress = 3;
    EXPECT_EQ(pz_read8(c, 0xC123), 0xFF);
}

// On the colour context the same conflicted read gives 0xFF instead of the copied byte.
TEST(DmaConflict, ColourReadsOpenBus) {
    ContextPtr ctx = make_context(kNative);
    ASSERT_TRUE(ctx);
    PZContext* c = ctx.get();
    c->wram[0x0002] = 0xAB;
    c->dma.active = 1;
    c->dma.active_source_high = 0xC0;
    c->dma.progress = 3;
    c->dma.cycles_remaining = 628;
    EXPECT_EQ(pz_read8(c, 0xC123), 0xFF);
}

}  // namespace

// --- Whole address space --------------------------------------------------------------

namespace {

// Every address read and written with bank fields holding values no register can
// produce; the sanitizers catch any access outside a buffer.
void sweep(PZContext* c, u32 seed) {
    u32 state = seed * 2654435761u + 1;
    // Each call advances a linear congruential state and returns its top byte.
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<u8>(state >> 24);
    };
    for (u32 addr = 0; addr <= 0xFFFF; ++addr) {
        // Every 1 KiB of addresses, the bank and mode fields get fresh random values, so each
        // region is visited under many out-of-range settings.
        if ((addr & 0x3FF) == 0) {
            c->wram_bank = next();
            c->vram_bank = next();
            c->ram_bank = next();
            c->rom_bank = static_cast<u16>(next() << 8 | next());
            c->rom_bank_low = next();
            c->rom_bank_upper = next();
            c->mbc_mode = next() & 1;
            c->rtc_mode = next() & 1;
            c->rtc_reg = next();
            // RAM enable is forced on so reads and writes reach the cartridge RAM and clock code
            // rather than stopping at the enable check.
            c->ram_enabled = 1;
        }
        (void)pz_read8(c, static_cast<u16>(addr));
        // Leave the DMA, HDMA and speed registers alone: they start machinery.
        if (addr == 0xFF46 || addr == 0xFF55 || addr == 0xFF4D) continue;
        // Random bytes go to every other address, mapper registers included, and those reshuffle
        // the banks until the next refresh.
        pz_write8(c, static_cast<u16>(addr), next());
    }
}

}  // namespace

// One cartridge per mapper kind across all three variants, with 48 KiB and 20 KiB images among the
// sizes.
TEST(BusSweep, NoAccessLeavesTheBuffers) {
    struct {
        const char* name;
        u8 type;
        u32 rom_size;
        u8 ram_code;
        Variant variant;
    } cases[] = {
        {"mode_select", 0x03, 64 * KiB, 2, kMono},   {"nibble", 0x06, 32 * KiB, 0, kNative},
        {"clock", 0x10, 64 * KiB, 1, kCompat},       {"wide", 0x1B, 48 * KiB, 3, kNative},
        {"rom_only", 0x08, 32 * KiB, 2, kMono},      {"plain_no_ram", 0x22, 20 * KiB, 0, kNative},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr ctx = make_machine(make_cart(k.type, k.rom_size, k.ram_code), k.variant);
        ASSERT_TRUE(ctx);
        sweep(ctx.get(), k.type);
    }
    // No picture unit, no sound unit, no cartridge RAM and no ROM.
    ContextPtr bare = make_context(kNative, 0);
    ASSERT_TRUE(bare);
    // Freed and cleared as in WithoutPictureUnitStatByteDecides, so the bus runs without a picture
    // unit.
    std::free(bare->ppu);
    bare->ppu = nullptr;
    sweep(bare.get(), 7);
}
