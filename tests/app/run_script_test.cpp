// The run command's checks before it builds anything, and the save directory it gives the
// game (its dry run prints the command instead of building and running it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_runner.h"
#include "support/cartridge.h"

namespace fs = std::filesystem;

namespace {

class RunScriptTest : public pztest::ProgramFixture {
protected:
    pztest::RunResult script(const std::vector<std::string>& args) {
        return run_program(std::string(VARNOLT_SOURCE_DIR) + "/scripts/run.sh", args, 60);
    }
};

}  // namespace

TEST_F(RunScriptTest, ImagesThatCannotBeReadStopBeforeAnyBuild) {
    const std::string empty = path("empty.pz");
    std::ofstream(empty).close();
    fs::create_directory(path("folder"));
    struct Case {
        std::string image;
        const char* message;
    } cases[] = {
        {path("missing.pz"), "no cartridge image at"},
        {path("folder"), "is a directory, not a cartridge image"},
        {empty, "is empty"},
    };
    for (const Case& c : cases) {
        pztest::RunResult r = script({c.image, "--headless"});
        EXPECT_EQ(r.status, 1) << c.image << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(script({"--help"}).status, 0);
    EXPECT_NE(script({"--help"}).out.find("usage: scripts/run.sh"), std::string::npos);
}

TEST_F(RunScriptTest, SavesGoToTheUsersDataDirectoryUnlessOneIsGiven) {
    pztest::Cartridge cart;
    const std::string rom = cart.write(path("game.pz"));
    // The runner sets XDG_DATA_HOME and HOME to the test's directory.
    pztest::RunResult r = script({"--dry-run", rom, "--headless"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = (dir_ / "varnolt").string();
    EXPECT_NE(r.out.find("--save-dir " + want + " --headless"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_directory(want)) << "created on first use";

    pztest::RunResult own = script({"--dry-run", rom, "--save-dir", path("mine")});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find("--save-dir " + path("mine")), std::string::npos) << own.out;
    EXPECT_EQ(own.out.find("--save-dir " + want), std::string::npos) << "only the user's: " << own.out;
}
