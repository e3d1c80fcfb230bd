// The JSON state dump: fixed layout, key order and number formats.
#include <cstdlib>

#include "core/bus.h"
#include "state/json_dump.h"
#include "state_test_util.h"
#include "support/machine.h"
#include "video/ppu.h"

using namespace statetest;

namespace {

std::string read_text(const std::string& path) {
    std::vector<u8> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Joins count values as "[a, b, c]" with ", " between them, or "[]" when count is 0; for example,
// numbers(3, i * 2) gives "[0, 2, 4]".
std::string numbers(size_t count, const std::function<unsigned(size_t)>& value) {
    std::string s = "[";
    for (size_t i = 0; i < count; ++i) s += (i ? ", " : "") + std::to_string(value(i));
    return s + "]";
}

class JsonDumpTest : public ::testing::Test {
protected:
    // Builds a context from a generated cartridge with the given type byte and RAM size code.
    ContextPtr with_cart(u8 type, u8 ram_code) {
        pztest::CartridgeSpec spec;
        spec.type = type;
        spec.ram_code = ram_code;
        PZConfig config = make_config();
        return make_context(pztest::Cartridge(spec).bytes(), config);
    }
    // Every call writes to the same path, so each dump replaces the previous one.
    std::string dump(const PZContext* ctx) {
        const std::string path = dir.file("state.json");
        EXPECT_TRUE(pz_context_write_state_json(ctx, path.c_str()));
        return read_text(path);
    }
    ScratchDir dir{"json"};
};

TEST_F(JsonDumpTest, GoldenDocument) {
    ContextPtr ctx = with_cart(0x03, 2);
    ctx->a = 0x12;
    // The expected F is 144, which is Z (0x80) plus C (0x10), so this 0xFF must not reach the
    // output.
    ctx->f = 0xFF;  // not used: F comes from the flag bytes
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 1;
    ctx->b = 1;
    ctx->c = 2;
    ctx->d = 3;
    ctx->e = 4;
    ctx->h = 5;
    ctx->l = 6;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0150;
    ctx->cycles = 70224;
    // A value above 32 bits checks that total_cycles is printed in full.
    ctx->total_cycles = 5000000000ull;
    ctx->completed_frames = 71;
    ctx->ppu->ly = 144;
    ctx->ppu->mode = 1;
    // The clock is reset first so fields not set here print as 0.
    ctx->rtc = PZRtcState{};
    ctx->rtc.s = 7;
    ctx->rtc.dh = 0x41;
    // 4194303 is 2^22 − 1 and is printed unchanged as cycle_remainder.
    ctx->rtc.last_time = 4194303;
    ctx->rtc.active = 0;
    // The first HRAM list holds 17 values (0xFF80..0xFF90 inclusive), and the second holds all
    // 127.
    for (int i = 0; i < 127; ++i) ctx->hram[i] = static_cast<u8>(i * 2);
    std::memset(ctx->wram, 0, 0x8000);
    ctx->wram[0] = 0xC0;
    ctx->wram[0xFFF] = 0xCF;
    ctx->wram[0x1000] = 0xD0;
    ctx->wram[0x5000] = 0x55;  // bank 5, not shown
    // The D000 list still shows wram offsets 0x1000..0x1FFF, labelled bank 1, even with bank 5
    // selected, so the 0x55 at 0x5000 appears nowhere.
    ctx->wram_bank = 5;
    // 300 bytes are set but only the first 256 are listed.
    for (int i = 0; i < 300; ++i) ctx->eram[i] = static_cast<u8>(255 - i);
    ctx->dispatch_fallbacks = 3;

    const std::string expected =
        "{\n"
        "  \"a\": 18,\n"
        "  \"f\": 144,\n"
        "  \"b\": 1,\n"
        "  \"c\": 2,\n"
        "  \"d\": 3,\n"
        "  \"e\": 4,\n"
        "  \"h\": 5,\n"
        "  \"l\": 6,\n"
        "  \"sp\": 65534,\n"
        "  \"pc\": 336,\n"
        "  \"cycles\": 70224,\n"
        "  \"total_cycles\": 5000000000,\n"
        "  \"completed_frames\": 71,\n"
        "  \"ly\": 144,\n"
        "  \"ppu_mode\": 1,\n"
        "  \"rtc\": {\"seconds\": 7, \"minutes\": 0, \"hours\": 0, \"day_low\": 0, \"day_high\": 65, "
        "\"cycle_remainder\": 4194303, \"active\": false},\n"
        "  \"hram_ff80_ff90\": " + numbers(17, [](size_t i) { return unsigned(i * 2); }) + ",\n"
        "  \"hram_ff80_fffe\": " + numbers(127, [](size_t i) { return unsigned(i * 2); }) + ",\n"
        "  \"wram_bank_0_c000_cfff\": " +
        numbers(4096, [](size_t i) { return i == 0 ? 0xC0u : i == 0xFFF ? 0xCFu : 0u; }) + ",\n"
        "  \"wram_bank_1_d000_dfff\": " + numbers(4096, [](size_t i) { return i == 0 ? 0xD0u : 0u; }) + ",\n"
        "  \"eram_a000_a0ff\": " + numbers(256, [](size_t i) { return unsigned(255 - i); }) + ",\n"
        "  \"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": false, "
        "\"policy_id\": \"\", \"sha256\": \"\"},\n"
        "  \"semantic_transaction\": {\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": []},\n"
        "  \"dispatch_fallbacks\": 3\n"
        "}\n";
    EXPECT_EQ(dump(ctx.get()), expected);
}

TEST_F(JsonDumpTest, CartridgeRamAndPictureUnitVariants) {
    struct Case {
        u8 type, ram_code;
        size_t values;
        bool ram_fails = false;  // the cartridge RAM could not be allocated
    };
    // The four cases cover 256 listed RAM values for two types, none for a cartridge without RAM,
    // and an empty list when the RAM allocation fails.
    for (const Case& c : {Case{0x03, 1, 256}, Case{0x06, 0, 256}, Case{0x00, 0, 0}, Case{0x03, 2, 0, true}}) {
        SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.ram_code) << (c.ram_fails ? " no memory" : ""));
        ContextPtr ctx;
        {
            // The allocation failure is in force only while the context is created, then released
            // at the end of the block.
            std::unique_ptr<pztest::CartridgeRamAllocationFails> no_memory;
            if (c.ram_fails) no_memory = std::make_unique<pztest::CartridgeRamAllocationFails>();
            ctx = with_cart(c.type, c.ram_code);
        }
        if (c.ram_fails) ASSERT_EQ(ctx->eram, nullptr);
        const std::string doc = dump(ctx.get());
        const size_t at = doc.find("\"eram_a000_a0ff\": [");
        ASSERT_NE(at, std::string::npos);
        const std::string line = doc.substr(at, doc.find('\n', at) - at);
        // For example, 256 values give 255 separators plus the trailing comma, 256 in all.
        const size_t commas = std::count(line.begin(), line.end(), ',');
        // n values: n - 1 separating commas and the member's own; "[]," has one.
        EXPECT_EQ(commas, c.values ? c.values : 1u) << line;
        // Every case shows the clock active after a ROM load, whatever the cartridge type.
        EXPECT_NE(doc.find("\"active\": true"), std::string::npos);  // after a ROM load
    }

    ContextPtr no_ppu = with_cart(0x00, 0);
    no_ppu->ppu->ly = 100;
    no_ppu->ppu->mode = 3;
    PZPpuState* ppu = no_ppu->ppu;
    // With no PPU, ly and ppu_mode print as 0, not the 100 and 3 set above.
    no_ppu->ppu = nullptr;
    const std::string doc = dump(no_ppu.get());
    // The pointer is put back before the context is destroyed.
    no_ppu->ppu = ppu;
    EXPECT_NE(doc.find("  \"ly\": 0,\n  \"ppu_mode\": 0,\n"), std::string::npos);
}

TEST_F(JsonDumpTest, ClockHaltedByTheGuestShowsInactive) {
    ContextPtr ctx = with_cart(0x10, 2);
    EXPECT_NE(dump(ctx.get()).find("\"active\": true}"), std::string::npos);
    // Writing 0x0A to 0x0000 enables cartridge RAM and the clock registers.
    pz_write8(ctx.get(), 0x0000, 0x0A);  // enable cartridge RAM and clock
    pz_write8(ctx.get(), 0x4000, 0x0C);  // day high register
    // The written 0x40 shows as day_high 64 with active false and cycle_remainder 0, so active
    // follows this bit.
    pz_write8(ctx.get(), 0xA000, 0x40);  // halt
    EXPECT_NE(dump(ctx.get()).find("\"day_high\": 64, \"cycle_remainder\": 0, \"active\": false}"),
              std::string::npos);
}

TEST_F(JsonDumpTest, StringsAreEscapedAndRangesListed) {
    ContextPtr ctx = with_cart(0x00, 0);
    PZConfig& cfg = ctx->config;
    cfg.host_configuration.present = 1;
    cfg.host_configuration.enabled = 1;
    // The policy id holds a quote, a backslash, a newline, control byte 0x01 and byte 0xE9.
    std::strcpy(cfg.host_configuration.policy_id, "a\"b\\c\nd\x01\xE9");
    // With no NUL, the 65 'f's expected below, the whole field, show that output stops at the
    // field's end.
    std::memset(cfg.host_configuration.sha256, 'f', sizeof(cfg.host_configuration.sha256));  // no NUL
    ctx->semantic_transaction.sequence = 9;
    ctx->semantic_transaction.outcome = 3;
    ctx->semantic_transaction.dirty_range_count = 2;
    ctx->semantic_transaction.dirty_ranges[0] = PZDirtyRange{1, 2, 0xC000, 16};
    ctx->semantic_transaction.dirty_ranges[1] = PZDirtyRange{0, 0, 0x150, 1};
    const std::string doc = dump(ctx.get());
    EXPECT_NE(doc.find("  \"host_configuration\": {\"present\": true, \"applied\": false, \"enabled\": true, "
                       "\"policy_id\": \"a\\\"b\\\\c\\u000ad\\u0001\\u00e9\", \"sha256\": \"" +
                       std::string(65, 'f') + "\"},\n"),
              std::string::npos)
        << doc.substr(doc.find("host_configuration"), 200);
    // Outcome 3 prints as validation_failed, and ranges print space, bank, address and width in
    // that order. 0xC000 is 49152 and 0x150 is 336.
    EXPECT_NE(doc.find("  \"semantic_transaction\": {\"sequence\": 9, \"outcome\": \"validation_failed\", "
                       "\"dirty_ranges\": [{\"space\": 1, \"bank\": 2, \"address\": 49152, \"width\": 16}, "
                       "{\"space\": 0, \"bank\": 0, \"address\": 336, \"width\": 1}]},\n"),
              std::string::npos);

    // A count beyond the table lists the table only.
    ctx->semantic_transaction.dirty_range_count = 200;
    const std::string clamped = dump(ctx.get());
    const size_t at = clamped.find("\"dirty_ranges\"");
    const std::string line = clamped.substr(at, clamped.find('\n', at) - at);
    // Sixteen objects are listed, so the dump stops at a 16-entry table.
    EXPECT_EQ(std::count(line.begin(), line.end(), '{'), 16);
}

TEST_F(JsonDumpTest, OutcomeNames) {
    ContextPtr ctx = with_cart(0x00, 0);
    // Codes 0 to 4 have names, and 5, past the table, prints as "none".
    const char* names[] = {"none", "committed", "aborted", "validation_failed", "commit_failed", "none"};
    for (u32 i = 0; i < 6; ++i) {
        ctx->semantic_transaction.outcome = i;
        EXPECT_NE(dump(ctx.get()).find(std::string("\"outcome\": \"") + names[i] + "\""), std::string::npos) << i;
    }
}

TEST_F(JsonDumpTest, FailuresLeaveNoFile) {
    ContextPtr ctx = with_cart(0x00, 0);
    // A path whose directory does not exist fails and leaves nothing behind.
    EXPECT_FALSE(pz_context_write_state_json(ctx.get(), dir.file("missing/state.json").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing/state.json")));
    EXPECT_FALSE(pz_context_write_state_json(ctx.get(), ""));
    EXPECT_FALSE(pz_context_write_state_json(ctx.get(), nullptr));
    EXPECT_FALSE(pz_context_write_state_json(nullptr, dir.file("x.json").c_str()));

    // A write that runs out of space removes the partial dump.
    const std::string path = dir.file("full.json");
    {
        // A golden-style dump lists thousands of numbers, far beyond 1000 bytes, so the write
        // fails partway.
        FileSizeLimit limit(1000);
        EXPECT_FALSE(pz_context_write_state_json(ctx.get(), path.c_str()));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
