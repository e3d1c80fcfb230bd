// varnolt-translate's command line: usage errors, a bad image or manifest writes
// nothing, a good run writes one file per manifest and leaves unchanged files alone.
#include <filesystem>
#include <fstream>

#include "translator_fixture.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh directory holding a bank-switched cartridge t.pz, with INC
// A and RET at 0150, plus two manifests for func_0150.
class TranslatorCli : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // One directory per test: ctest runs the tests of a program in parallel.
        dir = fs::path(VARNOLT_BINARY_DIR) / "translator_cli_test" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        pztest::CartridgeSpec spec;
        spec.type = 0x01;
        spec.rom_size = 0x10000;
        pztest::assemble_cartridge("ORG $0150\n    INC A\n    RET\n", spec).write((dir / "t.pz").string());
        write("good.manifest", "file good\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151\n");
        // This manifest differs from good.manifest only in its piece range: 0150-0155 instead of
        // the two bytes that INC A and RET occupy.
        write("bad.manifest", "file bad\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0155\n");
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string p(const std::string& name) const { return (dir / name).string(); }
    // The exit codes the tests below expect are 0 for success or --help, 1 for unreadable or
    // rejected input, and 2 for usage errors.
    int run(std::vector<std::string> args) { return pztr::run_translator(args); }
};

TEST_F(TranslatorCli, UsageErrors) {
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"--rom", p("t.pz"), p("good.manifest")}), 2);  // neither --out nor --check
    EXPECT_EQ(run({"--rom", p("t.pz"), "--out", p("out"), "--frobnicate", p("good.manifest")}), 2);
    EXPECT_EQ(run({"--help"}), 0);
}

TEST_F(TranslatorCli, BadInputsWriteNothing) {
    EXPECT_EQ(run({"--rom", p("missing.pz"), "--out", p("out"), p("good.manifest")}), 1);
    // One rejected manifest fails the whole run, and out stays empty, so even good.manifest's file
    // is not written.
    EXPECT_EQ(run({"--rom", p("t.pz"), "--out", p("out"), p("good.manifest"), p("bad.manifest")}), 1);
    EXPECT_EQ(run({"--rom", p("t.pz"), "--out", p("out"), p("missing.manifest")}), 1);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // --check validates the same inputs and returns 0 without writing anything.
    EXPECT_EQ(run({"--rom", p("t.pz"), "--check", p("good.manifest")}), 0);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(TranslatorCli, WritesOneFilePerManifestAndKeepsUnchangedFiles) {
    // --test-dispatchers takes two arguments, an output path and the name tbl, before the
    // manifests.
    ASSERT_EQ(run({"--rom", p("t.pz"), "--out", p("out"), "--test-dispatchers", p("out/d.cpp"), "tbl", p("good.manifest")}), 0);
    const fs::path cpp = dir / "out" / "good.cpp";
    ASSERT_TRUE(fs::exists(cpp));
    ASSERT_TRUE(fs::exists(dir / "out" / "d.cpp"));
    std::ifstream in(cpp);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("u64 func_0150(PZContext* ctx) {"), std::string::npos);
    // An unchanged translation leaves the file (and so the build) alone.
    const auto stamp = fs::last_write_time(cpp);
    // Setting the stamp an hour back means a rewrite would change it, even where timestamps are
    // coarse.
    fs::last_write_time(cpp, stamp - std::chrono::hours(1));
    const auto old_stamp = fs::last_write_time(cpp);
    ASSERT_EQ(run({"--rom", p("t.pz"), "--out", p("out"), p("good.manifest")}), 0);
    EXPECT_EQ(fs::last_write_time(cpp), old_stamp);
    // The rerun must also leave no good.cpp.tmp behind in out.
    EXPECT_FALSE(fs::exists(dir / "out" / "good.cpp.tmp"));
}

}  // namespace
