// Shared helpers for the platform tests: temporary directories, a reset of the
// platform's state between tests, and a fixture for tests that start the platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform_sdl/platform_internal.h"

namespace pztest {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pz_platform_XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Speed, pacing and input state back to their start values.
inline void reset_platform_runtime_state() {
    g_benchmark_mode = 0;
    g_app_suspended = 0;
    g_speed_percent = 100;
    g_fast_forward_active = 0;
    g_max_speed_mode = 0;
    g_audio_device = 0;
    g_audio_started = 0;
    g_audio_output_enabled = 1;
    g_show_menu = 0;
    g_show_overlay = 0;
    platform_reset_pacing_schedule();
    platform_set_clock(nullptr);
}

// For tests that start the platform: SDL's dummy drivers unless the environment names
// others, no benchmark choice from the environment, and the preferences file in a fresh
// directory; after each test the platform is shut down and its state reset.
class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override {
        reset_platform_runtime_state();
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        unsetenv("TRAVINE_BENCHMARK");
        set_runtime_preferences_path_override(dir.file("runtime_prefs.ini"));
    }
    void TearDown() override {
        pz_platform_shutdown();
        pz_platform_set_persistence_dir(nullptr);
        set_runtime_preferences_path_override("");
        reset_platform_runtime_state();
    }

    TempDir dir;
};

}  // namespace pztest
