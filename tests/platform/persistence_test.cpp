// Persistence files: the directory and file-name rules, transactional writes with
// failures, exact-size loads and the savestate slots.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform_test_support.h"
#include "state/persistence.h"
#include "support/cartridge.h"

namespace {

namespace fs = std::filesystem;

// Pairs with the calloc in make_context: the fake record is released with std::free, not
// pz_context_destroy, because it was never built by pz_context_create and owns nothing of its own.
struct ContextDeleter {
    void operator()(PZContext* ctx) const { std::free(ctx); }
};
using FakeContext = std::unique_ptr<PZContext, ContextDeleter>;

// A zeroed context record: the persistence code reads only the save id, the ROM and
// writes persistence_rejected.
FakeContext make_context() { return FakeContext(static_cast<PZContext*>(std::calloc(1, sizeof(PZContext)))); }

// Each test gets a fresh temporary directory as the persistence directory; the ASSERT in SetUp
// stops the test at once if that directory is refused. TearDown runs before the dir member is
// destroyed, so the setting is reset while the directory still exists.
class PersistenceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pz_platform_set_persistence_dir(dir.path().c_str())); }
    void TearDown() override { pz_platform_set_persistence_dir(nullptr); }

    // Builds the path into a kPersistPathMax buffer and returns it as a string; a refusal is
    // recorded with EXPECT_TRUE rather than ending the test, so one table row can fail without
    // hiding the others.
    std::string path_of(const char* id, const char* ext) {
        char buffer[kPersistPathMax];
        EXPECT_TRUE(sdl_get_persistent_path(buffer, id, ext));
        return buffer;
    }

    pztest::TempDir dir;
};

// Only the last path component of the id survives, and both '/' and '\\' count as separators:
// "dir/sub/varnolt" and "..\\..\\x" keep "varnolt" and "x". A null or empty extension becomes
// ".sav". An id that is null, empty, "..", "..." or ends in a separator has no usable last
// component and falls back to "game".
TEST_F(PersistenceTest, SaveIdAndTitlesNeverLeaveTheDirectory) {
    struct Case {
        const char* id;
        const char* ext;
        const char* name;
    };
    const Case cases[] = {
        {"varnolt", ".sav", "varnolt.sav"},
        {"varnolt", nullptr, "varnolt.sav"},
        {"varnolt", "", "varnolt.sav"},
        {"varnolt", ".rtc", "varnolt.rtc"},
        {"dir/sub/varnolt", ".sav", "varnolt.sav"},
        {"../x", ".sav", "x.sav"},
        {"..\\..\\x", ".sav", "x.sav"},
        {"/etc/passwd", ".sav", "passwd.sav"},
        {"..", ".sav", "game.sav"},
        {"...", ".sav", "game.sav"},
        {"a/", ".sav", "game.sav"},
        {"", ".sav", "game.sav"},
        {nullptr, ".sav", "game.sav"},
    };
    // The null id is printed as "(null)" because streaming a null char pointer is undefined.
    for (const Case& c : cases) {
        EXPECT_EQ(path_of(c.id, c.ext), dir.file(c.name)) << (c.id ? c.id : "(null)");
    }
}

TEST_F(PersistenceTest, PathsTooLongAreRefusedNotTruncated) {
    char buffer[kPersistPathMax];
    const std::string long_id(600, 'a');
    // An overlong id is refused outright, and the buffer is left as an empty string rather than
    // holding a truncated path.
    EXPECT_FALSE(sdl_get_persistent_path(buffer, long_id.c_str(), ".sav"));
    EXPECT_EQ(buffer[0], '\0');
    // Exactly 511 characters fit; 512 do not.
    const size_t room = 511 - dir.path().size() - 1 - 4;
    EXPECT_TRUE(sdl_get_persistent_path(buffer, std::string(room, 'b').c_str(), ".sav"));
    EXPECT_EQ(std::strlen(buffer), 511u);
    EXPECT_FALSE(sdl_get_persistent_path(buffer, std::string(room + 1, 'b').c_str(), ".sav"));

    u8 data[4] = {};
    // The save and load wrappers refuse the same overlong id. The load does not set
    // persistence_rejected, because this failure is a path failure and not a file-size rejection.
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, long_id.c_str(), data, sizeof(data)));
    auto ctx = make_context();
    EXPECT_FALSE(sdl_load_battery_ram(ctx.get(), long_id.c_str(), data, sizeof(data)));
    EXPECT_EQ(ctx->persistence_rejected, 0);
}

TEST_F(PersistenceTest, PersistenceDirectoryMustBeAnExistingDirectory) {
    // A missing path and a regular file are both refused, and g_persistence_dir keeps the value
    // SetUp gave it.
    EXPECT_FALSE(pz_platform_set_persistence_dir(dir.file("missing").c_str()));
    pztest::write_file(dir.file("plain"), "x");
    EXPECT_FALSE(pz_platform_set_persistence_dir(dir.file("plain").c_str()));
    EXPECT_EQ(g_persistence_dir, dir.path());  // unchanged by the refusals

    fs::create_directory(dir.file("sub"));
    const std::string cwd = fs::current_path().string();
    // The working directory is changed so the relative path resolves inside the temp directory. It
    // is restored afterwards so later tests do not inherit it.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_TRUE(pz_platform_set_persistence_dir("./sub/../sub"));
    // "./sub/../sub" is stored resolved and normalised, as the absolute path of the sub directory.
    EXPECT_EQ(g_persistence_dir, dir.file("sub"));  // absolute and normal
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    // An empty string is accepted and clears the setting.
    EXPECT_TRUE(pz_platform_set_persistence_dir(""));
    EXPECT_TRUE(g_persistence_dir.empty());
}

TEST_F(PersistenceTest, SavesAndLoadsExactSizes) {
    auto ctx = make_context();
    const std::vector<u8> ram = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(sdl_save_battery_ram(ctx.get(), "varnolt", ram.data(), ram.size()));
    EXPECT_EQ(pztest::read_file(dir.file("varnolt.sav")), std::string(ram.begin(), ram.end()));
    // After a successful save, the ".tmp-v1" staging file must be gone.
    EXPECT_FALSE(fs::exists(dir.file("varnolt.sav.tmp-v1")));

    // The buffer is pre-filled with 0xEE, so a match proves the load overwrote all eight bytes.
    std::vector<u8> loaded(8, 0xEE);
    EXPECT_TRUE(sdl_load_battery_ram(ctx.get(), "varnolt", loaded.data(), loaded.size()));
    EXPECT_EQ(loaded, ram);

    // A zero-byte save goes through the same steps.
    EXPECT_TRUE(sdl_save_rtc_data(ctx.get(), "empty", nullptr, 0));
    // A zero-length file is created and then loaded with a null buffer of size 0. This counts as
    // an exact-size match, so nothing is flagged.
    EXPECT_EQ(fs::file_size(dir.file("empty.rtc")), 0u);
    EXPECT_TRUE(sdl_load_rtc_data(ctx.get(), "empty", nullptr, 0));
    EXPECT_EQ(ctx->persistence_rejected, 0);
}

TEST_F(PersistenceTest, MissingFilesAreSilentAndWrongSizesAreRejected) {
    auto ctx = make_context();
    std::vector<u8> data(8, 0xEE);
    testing::internal::CaptureStderr();
    // An absent file is not an error: the load returns false, prints nothing and leaves the flag
    // clear, unlike a file that is present but has the wrong size.
    EXPECT_FALSE(sdl_load_battery_ram(ctx.get(), "absent", data.data(), data.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx->persistence_rejected, 0);

    struct Case {
        const char* ext;
        size_t file_size;
        const char* what;
    };
    // The cases cover one byte short, one byte long and empty for the 8-byte battery RAM, and 39
    // and 41 bytes for the 40-byte RTC block. The expected size is picked from the extension on
    // the next lines.
    const Case cases[] = {{".sav", 7, "battery RAM"}, {".sav", 9, "battery RAM"}, {".sav", 0, "battery RAM"},
                          {".rtc", 39, "RTC data"},   {".rtc", 41, "RTC data"}};
    for (const Case& c : cases) {
        // A fresh context per case ensures a persistence_rejected of 1 comes from this case alone.
        auto fresh = make_context();
        const size_t size = std::strcmp(c.ext, ".rtc") == 0 ? 40 : 8;
        std::vector<u8> buffer(size, 0xEE);
        pztest::write_file(dir.file(std::string("bad") + c.ext), std::string(c.file_size, 'x'));
        testing::internal::CaptureStderr();
        const bool ok = std::strcmp(c.ext, ".rtc") == 0
                            ? sdl_load_rtc_data(fresh.get(), "bad", buffer.data(), size)
                            : sdl_load_battery_ram(fresh.get(), "bad", buffer.data(), size);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_EQ(fresh->persistence_rejected, 1);
        // A rejected load must not write anything into the caller's buffer.
        EXPECT_EQ(buffer, std::vector<u8>(size, 0xEE)) << "data untouched";
        EXPECT_EQ(err, std::string("[TEVO] Rejected ") + c.what + " '" + dir.file(std::string("bad") + c.ext) +
                           "': expected exactly " + std::to_string(size) +
                           " bytes; automatic persistence overwrite suppressed\n");
    }
    // Without a context the rejection still reports and refuses.
    std::vector<u8> buffer(8);
    testing::internal::CaptureStderr();
    // With no context there is no flag to set, but the load still refuses and still reports.
    EXPECT_FALSE(sdl_load_battery_ram(nullptr, "bad", buffer.data(), buffer.size()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Rejected battery RAM"), std::string::npos);
}

// This covers the three failure points of write_persistence_transaction: opening the stage, the
// staged write, and the final replace. Each must return false, name the failing step on stderr and
// leave the target untouched.
TEST_F(PersistenceTest, FailedTransactionsKeepTheOldFileAndLeaveNoStage) {
    const std::string target = dir.file("varnolt.sav");
    const std::string stage = target + ".tmp-v1";
    const std::string old_content = "old data";
    const u8 fresh[4] = {9, 9, 9, 9};

    // 1. The stage cannot be opened: a directory stands in its place.
    pztest::write_file(target, old_content);
    // A directory at the stage path makes opening the stage for writing fail.
    fs::create_directory(stage);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction(target.c_str(), fresh, 4, PZ_PERSIST_BATTERY_RAM));
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a prefix test. The tail of the message carries system error text,
    // which varies, so only the prefix and suffix are checked.
    EXPECT_EQ(err.rfind("[TEVO] battery RAM transaction v1 could not stage '" + stage + "': ", 0), 0u) << err;
    EXPECT_NE(err.find("; previous file retained\n"), std::string::npos);
    EXPECT_EQ(pztest::read_file(target), old_content);
    fs::remove(stage);

    // 2. The staged write fails on a full device (the stage is a link to /dev/full).
    if (fs::exists("/dev/full")) {
        // Writes to /dev/full fail for lack of space. The message reports 4 bytes written out of
        // 4, so the rejection comes from a step after the byte count. This step is skipped where
        // /dev/full does not exist.
        fs::create_symlink("/dev/full", stage);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_persistence_transaction(target.c_str(), fresh, 4, PZ_PERSIST_RTC_DATA));
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[TEVO] RTC data transaction v1 rejected staged write '" + stage +
                           "' (expected 4 bytes, wrote 4); previous file retained\n");
        EXPECT_EQ(pztest::read_file(target), old_content);
        // symlink_status checks the link itself; a plain exists would follow it to /dev/full,
        // which is always there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(stage))) << "stage removed";
    }

    // 3. The replace fails: the target is a non-empty directory.
    const std::string blocked = dir.file("blocked.sav");
    // A non-empty directory cannot be replaced by the staged file. The surviving "keep" entry
    // shows nothing was deleted, and the stage must still be cleaned up.
    fs::create_directories(blocked + "/keep");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction(blocked.c_str(), fresh, 4, PZ_PERSIST_BATTERY_RAM));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[TEVO] battery RAM transaction v1 could not atomically replace '" + blocked + "': ", 0), 0u)
        << err;
    EXPECT_TRUE(fs::is_directory(blocked + "/keep"));
    EXPECT_FALSE(fs::exists(blocked + ".tmp-v1"));

    // And a working transaction replaces the old file silently.
    testing::internal::CaptureStderr();
    // A successful transaction writes nothing to stderr and leaves exactly the four new bytes.
    EXPECT_TRUE(write_persistence_transaction(target.c_str(), fresh, 4, PZ_PERSIST_BATTERY_RAM));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pztest::read_file(target), std::string(4, '\x09'));
}

TEST_F(PersistenceTest, SavestateSlotPathsAndClamping) {
    auto ctx = make_context();
    char buffer[kPersistPathMax];
    struct Case {
        int slot;
        const char* ext;
    };
    // Slots are 0-based and names are 1-based. Values below 0 clamp to slot 0 and values above 9
    // clamp to slot 9: -4 gives ".state1" and 15 gives ".state10".
    const Case slots[] = {{0, ".state1"}, {2, ".state3"}, {9, ".state10"}, {-4, ".state1"}, {15, ".state10"}};

    // No save id, no ROM: "game".
    for (const Case& c : slots) {
        // A zeroed context has an empty save id and a null ROM, so the name falls back to "game",
        // just as it does with no context at all.
        ASSERT_TRUE(sdl_get_savestate_path(buffer, ctx.get(), c.slot));
        EXPECT_EQ(std::string(buffer), dir.file(std::string("game") + c.ext)) << c.slot;
    }
    ASSERT_TRUE(sdl_get_savestate_path(buffer, nullptr, 0));
    EXPECT_EQ(std::string(buffer), dir.file("game.state1"));

    // The ROM title ends at the first byte outside 0x20-0x7E.
    std::vector<u8> rom(0x8000, 0);
    // The title starts at 0x134, and the 0x01 in the third byte ends it, giving "AB".
    const u8 title[] = {'A', 'B', 0x01, 'C', 'D'};
    std::memcpy(&rom[0x134], title, sizeof(title));
    ctx->rom = rom.data();
    ctx->rom_size = rom.size();
    ASSERT_TRUE(sdl_get_savestate_path(buffer, ctx.get(), 0));
    EXPECT_EQ(std::string(buffer), dir.file("AB.state1"));

    // A title that tries to climb out stays inside.
    const char escape[] = "../../x";
    // The first 16 title bytes are cleared so nothing from the previous title trails after the new
    // one.
    std::memset(&rom[0x134], 0, 16);
    std::memcpy(&rom[0x134], escape, sizeof(escape) - 1);
    ASSERT_TRUE(sdl_get_savestate_path(buffer, ctx.get(), 0));
    EXPECT_EQ(std::string(buffer), dir.file("x.state1"));
    // Three bytes are copied, including the terminator, so the title reads as just "..". That has
    // no usable last component and gives "game".
    std::memcpy(&rom[0x134], "..", 3);
    ASSERT_TRUE(sdl_get_savestate_path(buffer, ctx.get(), 0));
    EXPECT_EQ(std::string(buffer), dir.file("game.state1"));

    // The save id wins over the title, with the same last-component rule.
    std::strcpy(ctx->save_id, "saves/varnolt");
    // "saves/varnolt" is cut to "varnolt", and slot 4 is named ".state5".
    ASSERT_TRUE(sdl_get_savestate_path(buffer, ctx.get(), 4));
    EXPECT_EQ(std::string(buffer), dir.file("varnolt.state5"));

    // A ROM too short for a title falls back to "game".
    ctx->save_id[0] = '\0';
    // A rom_size of 0x143 is treated as too short to hold a title, so the name falls back to
    // "game" once the save id is cleared.
    ctx->rom_size = 0x143;
    ASSERT_TRUE(sdl_get_savestate_path(buffer, ctx.get(), 0));
    EXPECT_EQ(std::string(buffer), dir.file("game.state1"));
}

TEST_F(PersistenceTest, SlotStatusTexts) {
    // The status text is the operation name, the 1-based slot, "succeeded" or "failed", then ":
    // detail". A null operation name reads "Savestate", and an empty detail drops the colon.
    set_savestate_status("Save", 2, true, "/p/x.state3");
    EXPECT_EQ(g_savestate_status, "Save slot 3 succeeded: /p/x.state3");
    set_savestate_status(nullptr, 0, false, "");
    EXPECT_EQ(g_savestate_status, "Savestate slot 1 failed");
    save_savestate_slot(nullptr, 1);
    EXPECT_EQ(g_savestate_status, "Save slot 2 failed: No active game context");
    load_savestate_slot(nullptr, 0);
    EXPECT_EQ(g_savestate_status, "Load slot 1 failed: No active game context");

    auto ctx = make_context();
    std::strcpy(ctx->save_id, "varnolt");
    testing::internal::CaptureStderr();
    // Loading a slot that was never saved fails with the slot path as the detail. Its stderr
    // output is captured and discarded.
    load_savestate_slot(ctx.get(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_savestate_status, "Load slot 1 failed: " + dir.file("varnolt.state1"));

    // Deleting a missing slot file fails with its own message. Once the file exists, the delete
    // succeeds and removes it.
    delete_savestate_slot(ctx.get(), 2);
    EXPECT_EQ(g_savestate_status, "Delete slot 3 failed: Slot file does not exist");
    pztest::write_file(dir.file("varnolt.state3"), "x");
    delete_savestate_slot(ctx.get(), 2);
    EXPECT_EQ(g_savestate_status, "Delete slot 3 succeeded: " + dir.file("varnolt.state3"));
    EXPECT_FALSE(fs::exists(dir.file("varnolt.state3")));
    delete_savestate_slot(nullptr, 0);
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: No active game context");
}

}  // namespace

namespace {

// These contexts come from pz_context_create, so they are released through pz_context_destroy.
struct RealContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};

// The machine's own lifecycle through the platform callbacks: battery RAM saved at
// destruction lands in the persistence directory as a transaction and comes back at
// the next ROM load; a savestate slot saves and loads.
TEST_F(PersistenceTest, RealContextUsesTheCallbacksAndSlots) {
    pztest::CartridgeSpec spec;
    spec.type = 0x03;      // banked with RAM and battery
    spec.ram_code = 0x02;  // 8 KiB
    spec.title = "PLATFORM";
    const pztest::Cartridge cart(spec);
    PZConfig config{};
    config.serial_enabled = 1;

    {
        std::unique_ptr<PZContext, RealContextDeleter> ctx(pz_context_create(&config));
        ASSERT_TRUE(ctx);
        pz_context_set_save_id(ctx.get(), "varnolt");
        // Registering the context installs the platform callbacks on it; two of the function
        // pointers are compared to confirm this.
        pz_platform_register_context(ctx.get());
        EXPECT_EQ(ctx->callbacks.audio_sample, &on_audio_sample);
        EXPECT_EQ(ctx->callbacks.save_rtc_data, &sdl_save_rtc_data);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(pz_context_load_rom(ctx.get(), cart.bytes().data(), cart.bytes().size()));
        ASSERT_NE(ctx->eram, nullptr);
        ASSERT_EQ(ctx->eram_size, 0x2000u);
        // These are the first and last bytes of the 8 KiB RAM, since 0x1FFF is the last index of
        // 0x2000.
        ctx->eram[0] = 0x5A;
        ctx->eram[0x1FFF] = 0xA5;

        save_savestate_slot(ctx.get(), 3);
        EXPECT_EQ(g_savestate_status, "Save slot 4 succeeded: " + dir.file("varnolt.state4"));
        // RAM byte 0, the framebuffer flag and the frame count are changed after the save, so the
        // load's effects show: the byte is restored, the flag is cleared and g_present_count is
        // set to completed_frames.
        ctx->eram[0] = 0x00;
        g_last_guest_framebuffer_valid = 1;
        ctx->completed_frames = 0;
        load_savestate_slot(ctx.get(), 3);
        EXPECT_EQ(g_savestate_status, "Load slot 4 succeeded: " + dir.file("varnolt.state4"));
        EXPECT_EQ(g_last_guest_framebuffer_valid, 0);
        EXPECT_EQ(g_present_count, ctx->completed_frames);
        EXPECT_EQ(ctx->eram[0], 0x5A);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // The platform global is cleared while the context still exists, before the closing brace
        // destroys it.
        g_registered_ctx = nullptr;
        // Destruction at the brace writes battery RAM and may print. These captures collect that
        // output and are read just after the block.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The battery file holds exactly the 8 KiB RAM, with both marker bytes, and no stage file is
    // left over.
    const std::string saved = pztest::read_file(dir.file("varnolt.sav"));
    ASSERT_EQ(saved.size(), 0x2000u);
    EXPECT_EQ(static_cast<u8>(saved[0]), 0x5A);
    EXPECT_EQ(static_cast<u8>(saved[0x1FFF]), 0xA5);
    EXPECT_FALSE(fs::exists(dir.file("varnolt.sav.tmp-v1")));

    std::unique_ptr<PZContext, RealContextDeleter> again(pz_context_create(&config));
    pz_context_set_save_id(again.get(), "varnolt");
    pz_platform_register_context(again.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pz_context_load_rom(again.get(), cart.bytes().data(), cart.bytes().size()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The second context reads the saved RAM back during the ROM load. The size matched, so
    // nothing was rejected.
    EXPECT_EQ(again->eram[0], 0x5A);
    EXPECT_EQ(again->persistence_rejected, 0);
    g_registered_ctx = nullptr;
}

}  // namespace
