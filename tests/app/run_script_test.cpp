// The run command's checks before it builds anything, and the save directory it gives the
// game (its dry run prints the command instead of building and running it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_runner.h"
#include "support/cartridge.h"

namespace fs = std::filesystem;

namespace {

const std::string kRunScript = std::string(VARNOLT_SOURCE_DIR) + "/scripts/run.sh";

class RunScriptTest : public pztest::ProgramFixture {
protected:
    pztest::RunResult script(const std::vector<std::string>& args) { return run_program(kRunScript, args, 60); }
};

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// The run command in a tree of its own, with a cmake on PATH that records its calls and
// "builds" stand-ins: a generator that refuses the image while GEN_REFUSES is set (naming
// it as the real one does: "size" for the size refusal, anything else for a mismatch), a
// translated build that fails to compile while COMPILE_FAILS is set, and a game that
// prints its arguments and its working directory.
class RunScriptBuildTest : public RunScriptTest {
protected:
    void SetUp() override {
        RunScriptTest::SetUp();
        tree_ = dir_ / "tree";
        fs::create_directories(tree_ / "scripts");
        fs::copy_file(kRunScript, tree_ / "scripts/run.sh");
        write_file(tree_ / "scripts/install-deps.sh", "#!/bin/sh\nexit 0\n", true);
        write_file(tree_ / "manifest/file_a.manifest", "entry 0150\n");
        write_file(tree_ / "manifest/file_a.check", "0150 00\n");
        write_file(tree_ / "manifest/file_a.expect", "0150\n");
        // Called as: --rom <image> --check <manifests...>
        write_file(dir_ / "gen",
                   "#!/bin/sh\n"
                   "case \"$GEN_REFUSES\" in\n"
                   "  '') exit 0 ;;\n"
                   "  size) echo \"cartridge image $2 is empty or larger than 8 MiB\" ;;\n"
                   "  *) echo \"cartridge image ${2##*/} does not match: bytes at 000:0150 are 00, expected 01\"\n"
                   "     echo detail ;;\n"
                   "esac\n"
                   "exit 1\n",
                   true);
        write_file(dir_ / "bin/cmake",
                   "#!/bin/sh\n"
                   "echo \"cmake $*\" >>\"$CALLS\"\n"
                   "case \"$*\" in\n"
                   "  *'build/game --target varnolt-dispatchgen'*)\n"
                   "    mkdir -p build/game/tools/dispatchgen\n"
                   "    cp \"$GEN\" build/game/tools/dispatchgen/varnolt-dispatchgen ;;\n"
                   "  *'build/game --target varnolt'*) [ -z \"$COMPILE_FAILS\" ] || exit 1\n"
                   "    mkdir -p build/game/app; printf '#!/bin/sh\\necho \"translated $*\"\\n' >build/game/app/varnolt\n"
                   "    chmod +x build/game/app/varnolt ;;\n"
                   "  *'build/interpreter --target varnolt'*)\n"
                   "    mkdir -p build/interpreter/app; printf '#!/bin/sh\\necho \"interpreted $*\"; echo \"in $PWD\"\\n' "
                   ">build/interpreter/app/varnolt\n"
                   "    chmod +x build/interpreter/app/varnolt ;;\n"
                   "esac\n",
                   true);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
        setenv("CALLS", (dir_ / "calls.txt").c_str(), 1);
        setenv("GEN", (dir_ / "gen").c_str(), 1);
        pztest::Cartridge cart;
        rom_ = cart.write(path("game.pz"));
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("CALLS");
        unsetenv("GEN");
        unsetenv("GEN_REFUSES");
        unsetenv("COMPILE_FAILS");
        RunScriptTest::TearDown();
    }
    // One run (on the test's image unless another is given); the cmake calls it made
    // come back in calls.
    pztest::RunResult play(std::string* calls, const std::string& image = "") {
        fs::remove(dir_ / "calls.txt");
        pztest::RunResult r =
            run_program((tree_ / "scripts/run.sh").string(), {image.empty() ? rom_ : image, "--headless"}, 60);
        *calls = slurp(path("calls.txt"));
        return r;
    }

    fs::path tree_;
    std::string saved_path_;
    std::string rom_;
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
    pztest::RunResult help = script({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: scripts/run.sh"), std::string::npos);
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

    // A relative XDG_DATA_HOME is not valid and falls back to HOME (the test's directory).
    pztest::RunResult relative = run_program("/usr/bin/env", {"XDG_DATA_HOME=data", kRunScript, "--dry-run", rom}, 60);
    ASSERT_EQ(relative.status, 0) << relative.err;
    EXPECT_NE(relative.out.find("--save-dir " + (dir_ / ".local/share/varnolt").string()), std::string::npos)
        << relative.out;
}

TEST_F(RunScriptTest, ImagePathsWithSpacesOrALeadingDashStayOnePath) {
    pztest::Cartridge cart;
    fs::create_directory(path("my games"));
    const std::string spaced = cart.write(path("my games/it's.pz"));
    cart.write(path("-game.pz"));
    pztest::RunResult r = script({"--dry-run", spaced, "--save-dir", path("my games")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--rom '" + path("my games/it") + "'\\''s.pz' --save-dir '" + path("my games") + "'"),
              std::string::npos)
        << r.out;

    // A name that ends in a newline stays that name, not the file without it.
    const std::string newline = cart.write(path("nl.pz\n"));
    pztest::RunResult nl = script({"--dry-run", newline});
    ASSERT_EQ(nl.status, 0) << nl.err;
    EXPECT_NE(nl.out.find("--rom '" + newline + "' --save-dir"), std::string::npos) << nl.out;

    // Relative to the working directory (the test's), named like an option.
    pztest::RunResult dash = script({"--dry-run", "-game.pz"});
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_NE(dash.out.find("--rom " + path("-game.pz")), std::string::npos) << dash.out;

    // A "--save-dir" without a value is ignored by the game, so the default still applies.
    pztest::RunResult last = script({"--dry-run", "-game.pz", "--save-dir"});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_NE(last.out.find("--save-dir " + (dir_ / "varnolt").string()), std::string::npos) << last.out;
}

TEST_F(RunScriptBuildTest, ARefusalIsRememberedForTheImageAndTheManifests) {
    setenv("GEN_REFUSES", "1", 1);
    std::string calls;
    pztest::RunResult first = play(&calls);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(calls.find("build/game --target varnolt-dispatchgen"), std::string::npos) << calls;
    const std::string reason = "does not match: bytes at 000:0150 are 00, expected 01";
    EXPECT_NE(first.err.find("cartridge image game.pz " + reason + " (and 1 more lines in the log)"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("runs in the interpreter"), std::string::npos) << first.err;
    EXPECT_NE(first.out.find("interpreted --rom " + rom_), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("in " + dir_.string() + "\n"), std::string::npos)
        << "the game runs where the command was typed: " << first.out;

    pztest::RunResult again = play(&calls);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(calls.find("build/game"), std::string::npos) << "no second attempt: " << calls;
    EXPECT_NE(again.err.find("cartridge image game.pz " + reason + "\n"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("refused by an earlier run"), std::string::npos) << again.err;
    EXPECT_NE(again.out.find("interpreted --rom " + rom_), std::string::npos) << again.out;

    // New manifests may take the image: the translated build is tried again.
    write_file(tree_ / "manifest/file_a.check", "0150 01\n");
    play(&calls);
    EXPECT_NE(calls.find("build/game --target varnolt-dispatchgen"), std::string::npos) << calls;
}

// The refusal is remembered by the image's bytes; a copy under another name is refused
// too, and the remembered reason names the copy, not the file of the run that refused.
TEST_F(RunScriptBuildTest, ARememberedRefusalNamesTheImageGivenNow) {
    fs::create_directories(path("other"));
    const std::string copy = path("other/copy.pz");
    fs::copy_file(rom_, copy);
    const std::string mismatch = " does not match: bytes at 000:0150 are 00, expected 01";
    const std::string size = " is empty or larger than 8 MiB";
    struct Case {
        const char* refusal;
        std::string first, now;  // the reason as the refusing run and the next run print it
    } cases[] = {
        {"mismatch", "cartridge image game.pz" + mismatch, "cartridge image copy.pz" + mismatch},
        {"size", "cartridge image " + rom_ + size, "cartridge image " + copy + size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        fs::remove_all(tree_ / "build/refused");
        setenv("GEN_REFUSES", c.refusal, 1);
        std::string calls;
        pztest::RunResult first = play(&calls);
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_NE(first.err.find(c.first), std::string::npos) << first.err;

        pztest::RunResult again = play(&calls, copy);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(calls.find("build/game"), std::string::npos) << "remembered: " << calls;
        EXPECT_NE(again.err.find(c.now + "\n"), std::string::npos) << again.err;
        EXPECT_EQ(again.err.find(c.first), std::string::npos) << again.err;
        EXPECT_NE(again.err.find("refused by an earlier run"), std::string::npos) << again.err;
        EXPECT_NE(again.out.find("interpreted --rom " + copy), std::string::npos) << again.out;
    }
}

TEST_F(RunScriptBuildTest, ABuildThatFailedIsNoRefusalAndIsTriedAgain) {
    setenv("COMPILE_FAILS", "1", 1);
    std::string calls;
    pztest::RunResult first = play(&calls);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("the translated build failed to compile"), std::string::npos) << first.err;
    EXPECT_NE(first.out.find("interpreted --rom"), std::string::npos) << first.out;

    // The compiler mended: the next run builds and starts the translated game.
    unsetenv("COMPILE_FAILS");
    pztest::RunResult mended = play(&calls);
    ASSERT_EQ(mended.status, 0) << mended.err;
    EXPECT_NE(calls.find("build/game --target varnolt\n"), std::string::npos) << calls;
    EXPECT_NE(mended.out.find("translated --rom " + rom_), std::string::npos) << mended.out;
}
