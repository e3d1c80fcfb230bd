// Savestates and JSON dumps written to paths that are not plain files: a symbolic link
// is written through to the file it names, and a device the user names is written to
// in place and never replaced or removed, and a directory named as a file to read is
// one that cannot be opened.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "state/data_mod.h"
#include "state/json_dump.h"
#include "state/savestate.h"
#include "state_test_util.h"

using namespace statetest;

namespace {

class SpecialPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::CartridgeSpec spec;
        spec.type = 0x03;
        spec.ram_code = 2;
        PZConfig config = make_config(true);
        testing::internal::CaptureStdout();
        ctx = make_context(pztest::Cartridge(spec).bytes(), config);
        testing::internal::GetCapturedStdout();
    }

    bool save(const std::string& path) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = pz_context_save_state_file(ctx.get(), path.c_str());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return ok;
    }

    // A character device in the scratch directory (1,3 discards, 1,7 is always full);
    // false where device nodes cannot be made.
    bool make_device(const std::string& path, unsigned minor) {
        return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }

    static bool is_char_device(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }

    ContextPtr ctx;
    ScratchDir dir{"review-state"};
    std::string out_, err_;
};

TEST_F(SpecialPathTest, SavestateThroughSymbolicLinkReplacesTheFileItNames) {
    std::filesystem::create_directory(dir.file("slots"));
    const std::string real = dir.file("slots/real.state");
    const std::string link = dir.file("link.state");
    write_file(real, {1, 2, 3});
    std::filesystem::create_symlink(real, link);

    ASSERT_TRUE(save(link)) << err_;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link itself was replaced";
    EXPECT_EQ(read_file(real).size(), 212592u + 0x2000);
    EXPECT_EQ(out_, "[TEVO] Saved state to " + link + "\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.file("slots"))) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST_F(SpecialPathTest, SavestateToDeviceWritesInPlace) {
    const std::string null_device = dir.file("null");
    const std::string full_device = dir.file("full");
    if (!make_device(null_device, 3) || !make_device(full_device, 7)) GTEST_SKIP() << "no device nodes here";

    EXPECT_TRUE(save(null_device)) << err_;
    EXPECT_TRUE(is_char_device(null_device)) << "the device was replaced";

    EXPECT_FALSE(save(full_device));
    EXPECT_EQ(err_, "[TEVO] Failed to write savestate: " + full_device + "\n");
    EXPECT_TRUE(is_char_device(full_device)) << "the device was replaced or removed";
}

TEST_F(SpecialPathTest, FailedJsonDumpToDeviceLeavesTheDevice) {
    const std::string null_device = dir.file("null");
    const std::string full_device = dir.file("full");
    if (!make_device(null_device, 3) || !make_device(full_device, 7)) GTEST_SKIP() << "no device nodes here";

    EXPECT_TRUE(pz_context_write_state_json(ctx.get(), null_device.c_str()));
    EXPECT_FALSE(pz_context_write_state_json(ctx.get(), full_device.c_str()));
    EXPECT_TRUE(is_char_device(full_device)) << "the device was removed";
}

// A directory named as a file to read cannot be opened as one: the same outcome as a
// missing file, not a damaged one.
TEST_F(SpecialPathTest, DirectoryNamedAsFileToReadIsOneThatCannotBeOpened) {
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pz_context_load_state_file(ctx.get(), folder.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TEVO] Failed to open savestate for reading: " + folder + "\n");

    EXPECT_EQ(tevo_data_mod_load_file(ctx.get(), folder.c_str()), PZ_DATA_MOD_IO_ERROR);
    EXPECT_EQ(ctx->data_mod, nullptr);
}

}  // namespace
