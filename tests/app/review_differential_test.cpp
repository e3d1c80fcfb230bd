// The differential tester in process: how a frame-bounded run ends, and the reads of
// its before-the-step probe and code-byte dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/differential.h"
#include "app_test_support.h"
#include "core/bus.h"
#include "core/context.h"
#include "state/data_mod.h"
#include "support/cartridge.h"
#include "support/machine.h"

namespace {

using pztest::ContextPtr;
using pztest::count_of;

ContextPtr make_context(const pztest::Cartridge& cart) {
    PZConfig config = pztest::mono_config();
    config.audio_enabled = 0;
    ContextPtr ctx(pz_context_create(&config));
    if (!ctx) return ctx;
    pz_context_load_rom(ctx.get(), cart.bytes().data(), cart.bytes().size());
    pz_context_reset(ctx.get(), true);
    return ctx;
}

// A data-mod file for rom with one entry replacing `length` bytes at offset by their complement.
std::vector<u8> complement_mod(const std::vector<u8>& rom, u32 offset, u32 length) {
    std::vector<u8> complement;
    for (u32 i = 0; i < length; ++i) complement.push_back(static_cast<u8>(~rom[offset + i]));
    return pztest::one_entry_data_mod(rom, offset, complement);
}

}  // namespace

// A run bounded by frames ends at the frame end: that step prints the match line and
// no progress line of its own.
TEST(ReviewDifferential, FrameBoundEndsBeforeTheProgressLine) {
    pztest::Cartridge cart;
    cart.put(0x150, {0x18, 0xFE});  // JR -2 with the display on
    ContextPtr g = make_context(cart), i = make_context(cart);
    ASSERT_TRUE(g && i);
    PZDiffOptions options{};
    options.max_frames = 1;
    options.progress_interval = 1;
    PZDiffResult result{};
    testing::internal::CaptureStderr();
    const bool matched = pz_run_differential(g.get(), i.get(), &options, &result);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(matched) << err.substr(0, 2000);
    EXPECT_EQ(result.frames, 1u);
    ASSERT_GT(result.steps, 1u);
    EXPECT_EQ(count_of(err, "[DIFF] Matched generated and interpreter execution for "), 1u);
    // Steps 1 .. steps - 1 print progress; the last step ends the test first.
    EXPECT_EQ(count_of(err, "[DIFF] Matched "), result.steps);
    const std::string last_progress = "[DIFF] Matched " + std::to_string(result.steps) + " steps at";
    EXPECT_EQ(err.find(last_progress), std::string::npos);
}

// The probe and the code-byte dumps read what the bus would give, only without side
// effects: ROM through the active data mod, cartridge RAM as its mapper shows it.
TEST(ReviewDifferential, PeekReadsWhatTheBusShows) {
    struct Case {
        const char* name;
        u8 type;
        u8 ram_code;
        std::vector<std::pair<u16, u8>> writes;  // bus writes before the comparison
    } cases[] = {
        {"RAM disabled", 0x03, 0x02, {}},
        {"RAM enabled", 0x03, 0x02, {{0x0000, 0x0A}}},
        {"nibble RAM", 0x06, 0x00, {{0x0000, 0x0A}}},
        {"clock register", 0x10, 0x02, {{0x0000, 0x0A}, {0x4000, 0x08}}},
    };
    char dir_pattern[] = "/tmp/varnolt-peek-XXXXXX";
    ASSERT_NE(mkdtemp(dir_pattern), nullptr);
    const std::string mod_path = std::string(dir_pattern) + "/mod.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pztest::CartridgeSpec spec;
        spec.type = c.type;
        spec.ram_code = c.ram_code;
        pztest::Cartridge cart(spec);
        cart.put(0x150, {0x3E, 0x12, 0x18, 0xFE});
        ContextPtr ctx = make_context(cart);
        ASSERT_TRUE(ctx);
        // The data mod complements the code bytes at 0150-0153.
        const std::vector<u8> mod = complement_mod(cart.bytes(), 0x150, 4);
        FILE* f = std::fopen(mod_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(mod.data(), 1, mod.size(), f), mod.size());
        std::fclose(f);
        ASSERT_EQ(tevo_data_mod_load_file(ctx.get(), mod_path.c_str()), 0u);
        for (const auto& w : c.writes) pz_write8(ctx.get(), w.first, w.second);
        if (ctx->eram && ctx->eram_size) ctx->eram[0] = 0x5A;
        ctx->rtc.latched_s = 0x21;
        for (u16 addr : {0x0150, 0x0151, 0x0153, 0x0154, 0xA000}) {
            EXPECT_EQ(pz_diff_peek8(ctx.get(), addr), pz_read8(ctx.get(), addr)) << std::hex << addr;
        }
    }
    std::remove(mod_path.c_str());
    rmdir(dir_pattern);
}
