// The desktop file chooser: a chooser that ran and chose nothing ends the choice; the
// next chooser is tried only when the first cannot be started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/varnolt.h"

namespace fs = std::filesystem;

namespace {

// Points PATH at a temporary directory so that only the fake choosers written there can be found.
// It sets a made-up DISPLAY and removes WAYLAND_DISPLAY. The original values are saved first and
// put back in TearDown.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnolt-chooser-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        save("PATH", &path_);
        save("DISPLAY", &display_);
        save("WAYLAND_DISPLAY", &wayland_);
        setenv("PATH", dir_.c_str(), 1);
        setenv("DISPLAY", ":77", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        restore("PATH", path_);
        restore("DISPLAY", display_);
        restore("WAYLAND_DISPLAY", wayland_);
        fs::remove_all(dir_);
    }

    // A stand-in chooser: notes that it ran, prints `output` and exits with `status`.
    void chooser(const std::string& name, const std::string& output, int status) {
        const fs::path p = dir_ / name;
        std::ofstream f(p);
        // The script creates name.ran when it runs, so ran() can tell afterwards whether that
        // chooser was started.
        f << "#!/bin/sh\n: > '" << (dir_ / (name + ".ran")).string() << "'\n";
        if (!output.empty()) f << "echo '" << output << "'\n";
        f << "exit " << status << "\n";
        f.close();
        // Without execute permission the script could not be started and would count as a chooser
        // that is not there.
        chmod(p.c_str(), 0755);
    }
    bool ran(const std::string& name) const { return fs::exists(dir_ / (name + ".ran")); }

    // Records whether the variable was set at all, so restore can unset it rather than leave it
    // set to an empty value.
    static void save(const char* name, std::pair<bool, std::string>* out) {
        const char* v = std::getenv(name);
        *out = {v != nullptr, v ? v : ""};
    }
    static void restore(const char* name, const std::pair<bool, std::string>& v) {
        if (v.first) setenv(name, v.second.c_str(), 1);
        else unsetenv(name);
    }

    fs::path dir_;
    std::pair<bool, std::string> path_, display_, wayland_;
};

}  // namespace

TEST_F(ChooserTest, CancelledChooserEndsTheChoice) {
    // zenity runs but prints nothing and exits with 1, which counts as a cancel. kdialog, which
    // would give a path, must not be tried.
    chooser("zenity", "", 1);
    chooser("kdialog", "/tmp/other.pz", 0);
    char out[260] = {};
    EXPECT_FALSE(varnolt_choose_rom_file(out, sizeof out));
    EXPECT_TRUE(ran("zenity"));
    EXPECT_FALSE(ran("kdialog"));
}

TEST_F(ChooserTest, FirstChooserThatStartsGivesThePath) {
    chooser("kdialog", "/tmp/game.pz", 0);
    char out[260] = {};
    ASSERT_TRUE(varnolt_choose_rom_file(out, sizeof out));
    EXPECT_STREQ(out, "/tmp/game.pz");

    // With both present zenity is used first. kdialog's marker is removed so that ran() shows
    // kdialog was not started on this second call.
    chooser("zenity", "/tmp/first.pz", 0);
    fs::remove(dir_ / "kdialog.ran");
    ASSERT_TRUE(varnolt_choose_rom_file(out, sizeof out));
    EXPECT_STREQ(out, "/tmp/first.pz");
    EXPECT_FALSE(ran("kdialog"));
}
