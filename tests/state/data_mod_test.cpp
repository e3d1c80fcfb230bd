// Data mods: the file checks and their status codes, the patched ROM read through the
// bus and OAM DMA, and SHA-256.
#include <functional>
#include <random>

#include "core/bus.h"
#include "core/dma.h"
#include "state/data_mod.h"
#include "state/savestate.h"
#include "state/sha256.h"
#include "state_test_util.h"

using namespace statetest;

namespace {

// Writes each byte as two lower-case hex digits, high nibble first, so n bytes give 2n characters;
// for example, byte 0xA7 becomes "a7".
std::string hex(const u8* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Hashes the whole vector in one call and returns the 64-character hex form of the 32-byte digest.
std::string sha_hex(const std::vector<u8>& data) {
    u8 digest[32];
    tevo_sha256(data.data(), data.size(), digest);
    return hex(digest, 32);
}

// The lengths are chosen around SHA-256 padding, which appends one 0x80 byte and an 8-byte length.
// 55 bytes still fit one 64-byte block (55 + 1 + 8 = 64), 56 push the length into a second block,
// and 64 fill a block exactly.
TEST(Sha256, VectorsAtPaddingBoundaries) {
    struct Case {
        std::vector<u8> message;
        const char* digest;
    };
    auto a = [](size_t n) { return std::vector<u8>(n, 'a'); };
    // 56 characters, so like a(56) its padding needs a second block.
    const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::vector<Case> cases = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {{'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {a(55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {a(56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {a(64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::vector<u8>(two_block.begin(), two_block.end()),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {a(1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the message length, because several cases share one digest
        // check.
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(sha_hex(c.message), c.digest);
        // Fed in uneven pieces, the streaming form gives the same digest.
        PZSha256 s;
        pz_sha256_init(&s);
        // Chunk sizes grow as 1, 4, 13, 40, 121, and so on, so pieces end at uneven points inside
        // blocks. For 64 bytes the pieces are 1, 4, 13 and 40 (58 in all), then min(121, 6) = 6.
        // For the empty message the loop never runs, and final is called right after init.
        size_t at = 0, step = 1;
        while (at < c.message.size()) {
            size_t n = std::min(step, c.message.size() - at);
            pz_sha256_update(&s, c.message.data() + at, n);
            at += n;
            step = step * 3 + 1;
        }
        u8 digest[32];
        pz_sha256_final(&s, digest);
        EXPECT_EQ(hex(digest, 32), c.digest);
    }
}

TEST(Sha256, NullArguments) {
    u8 digest[32];
    std::memset(digest, 0xAB, sizeof(digest));
    // A null buffer with a nonzero length must leave the output untouched, which the 0xAB fill
    // makes visible.
    tevo_sha256(nullptr, 5, digest);  // nothing happens
    EXPECT_EQ(digest[0], 0xAB);
    // A null buffer with length 0 hashes as the empty message, so the digest matches the first
    // vector case.
    tevo_sha256(nullptr, 0, digest);  // the empty message
    EXPECT_EQ(hex(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    tevo_sha256(digest, 32, nullptr);  // no crash
}

// One entry of a mod file.
struct Entry {
    // Byte offset into the ROM image, not a CPU address.
    u32 offset;
    // Bytes the loader compares against the ROM at offset; a mismatch gives status 6.
    std::vector<u8> source;
    std::vector<u8> replacement;
    // A nonzero value is written instead of source.size(), so a case can declare a length that
    // disagrees with the bytes that follow. A 0 is written only when source is empty.
    u32 length_field = 0;  // 0: the source length
};

// Builds mod files for a ROM; the fields are public so cases can spoil them.
struct ModFile {
    // A 92-byte header. It holds the 8-byte magic at 0, a u32 at 0x08 (set to 2 in the ABI case),
    // the header size at 0x0C, the ROM size as u64 at 0x10, and the ROM digest at 0x18..0x37. Then
    // come 32 filler bytes at 0x38 and the u32 entry count at 0x58, which ends at 92.
    std::vector<u8> header = std::vector<u8>(92, 0);
    std::vector<Entry> entries;
    // Bytes appended after the last entry, used for the trailing-byte case.
    std::vector<u8> trailer;

    explicit ModFile(const std::vector<u8>& rom) {
        // The magic is 8 bytes including its final NUL.
        std::memcpy(header.data(), "PZDMOD1\0", 8);
        put_u32(header, 0x08, 1);
        put_u32(header, 0x0C, 92);
        put_u64(header, 0x10, rom.size());
        u8 digest[32];
        tevo_sha256(rom.data(), rom.size(), digest);
        std::memcpy(header.data() + 0x18, digest, 32);
        // Filler 0xC0..0xDF. The AdjacentEntries test reads these back as the mod's opaque bytes,
        // checking first and last.
        for (int i = 0; i < 32; ++i) header[0x38 + i] = static_cast<u8>(0xC0 + i);
    }
    // An entry that replaces the ROM bytes at offset with their complement.
    ModFile& patch(const std::vector<u8>& rom, u32 offset, u32 length) {
        // length_field stays 0, so bytes() writes the source length.
        Entry e{offset, {}, {}};
        // Source is copied from the ROM so the source check passes. The replacement is the
        // complement, which always differs from the original byte, so every patched offset is
        // observably changed.
        for (u32 i = 0; i < length; ++i) {
            e.source.push_back(rom[offset + i]);
            e.replacement.push_back(static_cast<u8>(~rom[offset + i]));
        }
        entries.push_back(e);
        // Returns itself so patches can be chained, as the out-of-order and overlapping cases do.
        return *this;
    }
    // Each entry is written as an 8-byte head (u32 offset, u32 length), then the source, then the
    // replacement, so it occupies 8 + 2L bytes. For example, patch(rom, 0x200, 4) gives a 92 + 8 +
    // 4 + 4 = 108-byte file. With fix_count false, the header's count at 0x58 is left as it
    // stands.
    std::vector<u8> bytes(bool fix_count = true) const {
        std::vector<u8> out = header;
        if (fix_count) put_u32(out, 0x58, static_cast<u32>(entries.size()));
        for (const Entry& e : entries) {
            std::vector<u8> head(8, 0);
            put_u32(head, 0, e.offset);
            put_u32(head, 4, e.length_field ? e.length_field : static_cast<u32>(e.source.size()));
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), e.source.begin(), e.source.end());
            out.insert(out.end(), e.replacement.begin(), e.replacement.end());
        }
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
};

class DataModTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::CartridgeSpec spec;
        // Type and size give a 64 KiB ROM that the bank test can switch by writing to 0x2000.
        spec.type = 0x01;  // bank-switched ROM
        spec.rom_size = 0x10000;
        pztest::Cartridge cartridge(spec);
        std::mt19937 rng(7);
        // Bytes from 0x150 onward are filled from a seed-7 generator, so the contents vary yet
        // repeat on every run. The header below 0x150 is left as the cartridge builder made it.
        for (size_t i = 0x150; i < cartridge.bytes().size(); ++i) cartridge.bytes()[i] = static_cast<u8>(rng());
        rom = cartridge.bytes();
        PZConfig config = make_config();
        // The context is built from the randomised bytes, so digests in generated mod files match
        // it.
        ctx = make_context(rom, config);
    }

    // Writes the file to the scratch directory and returns the raw status code from the loader.
    u32 load(const std::vector<u8>& file_bytes) {
        write_file(dir.file("mod.bin"), file_bytes);
        return tevo_data_mod_load_file(ctx.get(), dir.file("mod.bin").c_str());
    }

    // A good mod to have active before a failing load.
    void activate_good_mod() {
        // ASSERT inside a void helper ends only this helper on failure, not the calling test.
        ASSERT_EQ(load(ModFile(rom).patch(rom, 0x150, 2).bytes()), PZ_DATA_MOD_OK);
        ASSERT_EQ(tevo_data_mod_entry_count(ctx.get()), 1u);
    }

    std::vector<u8> rom;
    ContextPtr ctx;
    ScratchDir dir{"datamod"};
};

// Status numbers follow the string table checked in StatusStrings: 3 is invalid artifact, 4 ABI
// mismatch, 5 ROM mismatch and 6 source byte mismatch.
TEST_F(DataModTest, StatusTableLeavesNoModActive) {
    struct Case {
        const char* name;
        std::function<std::vector<u8>()> file;
        u32 status;
    };
    // One 4-byte entry at 0x200 makes a 108-byte file that loads cleanly, which each case then
    // spoils in one way.
    auto good = [this] { return ModFile(rom).patch(rom, 0x200, 4); };
    const std::vector<Case> cases = {
        {"short header", [&] { auto b = good().bytes(); b.resize(91); return b; }, 3},
        {"wrong magic", [&] { auto m = good(); m.header[6] = '2'; return m.bytes(); }, 3},
        {"ABI 2 (before the ROM is hashed)",
         [&] { auto m = good(); put_u32(m.header, 8, 2); m.header[0x18] ^= 1; return m.bytes(); }, 4},
        {"header size 93", [&] { auto m = good(); put_u32(m.header, 0x0C, 93); return m.bytes(); }, 3},
        {"ROM of another size", [&] { auto m = good(); put_u64(m.header, 0x10, rom.size() * 2); return m.bytes(); }, 5},
        {"ROM digest differs", [&] { auto m = good(); m.header[0x37] ^= 0x80; return m.bytes(); }, 5},
        {"entry count 0", [&] { auto m = good(); m.entries.clear(); return m.bytes(); }, 3},
        {"entry count 4097", [&] { auto m = good(); auto b = m.bytes(); put_u32(b, 0x58, 4097); return b; }, 3},
        {"count larger than the entries", [&] { auto m = good(); auto b = m.bytes(); put_u32(b, 0x58, 2); return b; }, 3},
        {"short entry head", [&] { auto m = good(); auto b = m.bytes(); b.resize(92 + 6); return b; }, 3},
        {"zero length", [&] { auto m = good(); m.entries[0].length_field = 0; m.entries[0].source.clear();
                                // With source and replacement empty, the length written is 0.
                                m.entries[0].replacement.clear(); auto b = m.bytes(); return b; }, 3},
        {"short replacement", [&] { auto b = good().bytes(); b.pop_back(); return b; }, 3},
        {"entry starts at the ROM end", [&] { auto m = good(); m.entries[0].offset = static_cast<u32>(rom.size());
                                                // The entry starts exactly at rom.size(), one past
                                                // the last valid offset.
                                                return m.bytes(); }, 3},
        {"entry runs past the ROM end", [&] { auto m = ModFile(rom).patch(rom, static_cast<u32>(rom.size()) - 2, 2);
                                                // The entry starts two bytes before the end but
                                                // declares length 3, so it reaches one byte past the
                                                // ROM.
                                                m.entries[0].length_field = 3; return m.bytes(); }, 3},
        {"out of order", [&] { return ModFile(rom).patch(rom, 0x200, 4).patch(rom, 0x100, 4).bytes(); }, 3},
        {"overlapping", [&] { return ModFile(rom).patch(rom, 0x100, 4).patch(rom, 0x103, 4).bytes(); }, 3},
        {"source bytes differ", [&] { auto m = good(); m.entries[0].source[1] ^= 1; return m.bytes(); }, 6},
        {"one byte after the last entry", [&] { auto m = good(); m.trailer = {0}; return m.bytes(); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good mod is activated before every case, so the null checks below show that a failed
        // load also drops the mod that was active.
        activate_good_mod();
        EXPECT_EQ(load(c.file()), c.status);
        EXPECT_EQ(ctx->data_mod, nullptr);
        EXPECT_EQ(tevo_data_mod_entry_count(ctx.get()), 0u);
        // Offset 0x150 was patched by the good mod, so reading the original byte here proves the
        // patch is gone.
        EXPECT_EQ(tevo_data_mod_read_rom(ctx.get(), 0x150, false), rom[0x150]);
    }
}

TEST_F(DataModTest, ArgumentsAndMissingFile) {
    activate_good_mod();
    // A missing file gives the I/O status and still drops the active mod.
    EXPECT_EQ(tevo_data_mod_load_file(ctx.get(), dir.file("absent.bin").c_str()), PZ_DATA_MOD_IO_ERROR);
    EXPECT_EQ(ctx->data_mod, nullptr);
    activate_good_mod();
    EXPECT_EQ(tevo_data_mod_load_file(ctx.get(), ""), PZ_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(ctx->data_mod, nullptr);
    activate_good_mod();
    EXPECT_EQ(tevo_data_mod_load_file(ctx.get(), nullptr), PZ_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(ctx->data_mod, nullptr);
    EXPECT_EQ(tevo_data_mod_load_file(nullptr, "x"), PZ_DATA_MOD_INVALID_ARGUMENT);

    PZConfig config = make_config();
    // A context made with no ROM refuses the load as an invalid argument, and its ROM reads return
    // 0xFF.
    ContextPtr empty = make_context({}, config);
    EXPECT_EQ(tevo_data_mod_load_file(empty.get(), dir.file("mod.bin").c_str()), PZ_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(tevo_data_mod_read_rom(empty.get(), 0, false), 0xFF);
    EXPECT_EQ(tevo_data_mod_read_rom(nullptr, 0, false), 0xFF);
    EXPECT_EQ(tevo_data_mod_entry_count(nullptr), 0u);
    // Unload and destroy accept null without crashing; nothing is checked beyond that.
    tevo_data_mod_unload(nullptr);
    destroy_state(nullptr);
}

TEST_F(DataModTest, StatusStrings) {
    const char* expected[] = {"ok", "invalid argument", "I/O error", "invalid artifact", "ABI mismatch",
                              "ROM mismatch", "source byte mismatch", "out of memory", "unknown"};
    // Codes 0 to 7 have names, and 8, like any larger code, maps to "unknown".
    for (u32 i = 0; i < 9; ++i) EXPECT_STREQ(tevo_data_mod_status_string(i), expected[i]);
    EXPECT_STREQ(tevo_data_mod_status_string(0xFFFFFFFFu), "unknown");
}

TEST_F(DataModTest, AdjacentEntriesAndOpaqueBytes) {
    // The second entry starts where the first ends (0x104), which is accepted, unlike the
    // overlapping case.
    ASSERT_EQ(load(ModFile(rom).patch(rom, 0x100, 4).patch(rom, 0x104, 4).bytes()), PZ_DATA_MOD_OK);
    EXPECT_EQ(tevo_data_mod_entry_count(ctx.get()), 2u);
    // The 32 filler bytes from header offset 0x38 are kept on the loaded mod.
    EXPECT_EQ(ctx->data_mod->opaque[0], 0xC0);
    EXPECT_EQ(ctx->data_mod->opaque[31], 0xC0 + 31);
    // Covers two unpatched bytes on each side of the patched range 0x100..0x107.
    for (u64 off = 0xFE; off < 0x10A; ++off) {
        const bool patched = off >= 0x100 && off < 0x108;
        EXPECT_EQ(tevo_data_mod_read_rom(ctx.get(), off, false), patched ? u8(~rom[off]) : rom[off]) << off;
        // With the last argument true, every offset, patched or not, returns the unpatched ROM
        // byte.
        EXPECT_EQ(tevo_data_mod_read_rom(ctx.get(), off, true), rom[off]);
    }
    // An offset equal to the ROM size is out of range and reads 0xFF.
    EXPECT_EQ(tevo_data_mod_read_rom(ctx.get(), rom.size(), false), 0xFF);
}

TEST_F(DataModTest, LookupAgreesWithReferenceOverManyEntries) {
    // Scattered entries of varied lengths, some adjacent; every ROM offset is compared
    // with a plain reference map.
    ModFile mod(rom);
    // -1 marks offsets no entry covers; other values hold the expected replacement byte.
    std::vector<int> expected(rom.size(), -1);
    std::mt19937 rng(11);
    u32 at = 0;
    while (mod.entries.size() < 300) {
        // One gap in three is 0, giving adjacent entries. Otherwise the gap is 1 to 150 bytes. The
        // first entry may start at offset 0.
        at += rng() % 3 == 0 ? 0 : 1 + rng() % 150;
        const u32 length = 1 + rng() % 40;
        // Generation stops early rather than building an entry past the ROM end, so the count can
        // fall short of 300.
        if (at + length > rom.size()) break;
        mod.patch(rom, at, length);
        for (u32 i = 0; i < length; ++i) expected[at + i] = u8(~rom[at + i]);
        at += length;
    }
    ASSERT_EQ(load(mod.bytes()), PZ_DATA_MOD_OK);
    EXPECT_EQ(tevo_data_mod_entry_count(ctx.get()), mod.entries.size());
    for (u64 off = 0; off < rom.size(); ++off) {
        const u8 want = expected[off] >= 0 ? static_cast<u8>(expected[off]) : rom[off];
        // ASSERT stops at the first mismatching offset instead of reporting thousands.
        ASSERT_EQ(tevo_data_mod_read_rom(ctx.get(), off, false), want) << off;
    }
}

TEST_F(DataModTest, TotalReplacedBytesCappedAtOneMebibyte) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;
    // A 2 MiB ROM leaves room for 1 MiB of replaced bytes without overlap.
    spec.rom_size = 0x200000;
    std::vector<u8> big = pztest::Cartridge(spec).bytes();
    PZConfig config = make_config();
    ctx = make_context(big, config);
    ModFile exact(big);
    // Two entries of 0x80000 bytes total exactly 0x100000, which is accepted. They span
    // 0x1000..0x80FFF and 0x100000..0x17FFFF.
    exact.patch(big, 0x1000, 0x80000).patch(big, 0x100000, 0x80000);
    ASSERT_EQ(load(exact.bytes()), PZ_DATA_MOD_OK);
    ModFile over(big);
    // One more byte, 0x100001 in all, is rejected as an invalid artifact. The earlier successful
    // mod is dropped too.
    over.patch(big, 0x1000, 0x80000).patch(big, 0x100000, 0x80001);
    EXPECT_EQ(load(over.bytes()), PZ_DATA_MOD_INVALID_ARTIFACT);
    EXPECT_EQ(ctx->data_mod, nullptr);
}

TEST_F(DataModTest, BusReadsSeePatchWhileRomCopyAndHashDoNot) {
    // The hash is taken before the load to show the mod leaves both the ROM buffer and its hash as
    // they were.
    const u64 hash_before = tevo_savestate_rom_hash(ctx->rom, ctx->rom_size);
    ASSERT_EQ(load(ModFile(rom).patch(rom, 0x150, 2).bytes()), PZ_DATA_MOD_OK);
    EXPECT_EQ(pz_read8(ctx.get(), 0x150), u8(~rom[0x150]));
    EXPECT_EQ(pz_read8(ctx.get(), 0x151), u8(~rom[0x151]));
    // 0x152 lies just past the two patched bytes.
    EXPECT_EQ(pz_read8(ctx.get(), 0x152), rom[0x152]);
    EXPECT_EQ(ctx->rom[0x150], rom[0x150]);
    EXPECT_EQ(tevo_savestate_rom_hash(ctx->rom, ctx->rom_size), hash_before);
}

TEST_F(DataModTest, BankedEntryOnlyWhileItsBankIsMapped) {
    // ROM offset 0xC010 is bank 3 at CPU address 0x4010.
    const u32 offset = 0x4000 * 3 + 0x10;
    ASSERT_EQ(load(ModFile(rom).patch(rom, offset, 1).bytes()), PZ_DATA_MOD_OK);
    // Writing 3 to 0x2000 maps bank 3, so the read at 0x4010 reaches the patched offset.
    pz_write8(ctx.get(), 0x2000, 3);
    EXPECT_EQ(pz_read8(ctx.get(), 0x4010), u8(~rom[offset]));
    pz_write8(ctx.get(), 0x2000, 2);
    // With bank 2 mapped, the same CPU address reads ROM offset 0x8010, which is unpatched. This
    // shows entries are keyed by ROM offset, not by CPU address.
    EXPECT_EQ(pz_read8(ctx.get(), 0x4010), rom[0x4000 * 2 + 0x10]);
}

TEST_F(DataModTest, OamDmaCopiesReplacementBytes) {
    // 160 bytes from 0x1200 cover one full OAM copy.
    ASSERT_EQ(load(ModFile(rom).patch(rom, 0x1200, 160).bytes()), PZ_DATA_MOD_OK);
    EXPECT_EQ(pz_direct_read_dma_source(ctx.get(), 0x1205), u8(~rom[0x1205]));
    // Writing 0x12 to 0xFF46 starts a DMA from source 0x1200.
    pz_write8(ctx.get(), 0xFF46, 0x12);
    // 800 cycles is 200 byte-times of four cycles, more than the 160 bytes copied need.
    pz_dma_tick(ctx.get(), 4 * 200);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(ctx->oam[i], u8(~rom[0x1200 + i])) << i;
}

TEST_F(DataModTest, RomLoadDropsTheMod) {
    activate_good_mod();
    // Reloading even the same ROM drops the mod.
    ASSERT_TRUE(pz_context_load_rom(ctx.get(), rom.data(), rom.size()));
    EXPECT_EQ(ctx->data_mod, nullptr);
}

}  // namespace
