// Review cases for the platform: behaviours found wrong on a second reading.
#include <string>
#include <vector>

#include "platform_test_support.h"

namespace {

namespace fs = std::filesystem;

// A dump prefix whose path is longer than a kilobyte still names the right file:
// the name is built whole, never cut short onto another file or a missing directory.
TEST(ReviewPresent, LongScreenshotPrefixKeepsTheWholeDumpName) {
    pztest::TempDir dir;
    std::string deep = dir.path();
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
    std::error_code error;
    ASSERT_TRUE(fs::create_directories(deep, error)) << error.message();
    const std::string prefix = deep + "/run";
    ASSERT_GT(prefix.size(), 1200u);

    const u8 saved_benchmark = g_benchmark_mode;
    const u32 saved_frames = g_frame_count;
    const u64 saved_presents = g_present_count;
    g_benchmark_mode = 1;
    g_frame_count = 0;
    g_present_count = 0;
    pz_platform_set_screenshot_prefix(prefix.c_str());
    pz_platform_set_dump_frames("1");
    pz_platform_set_dump_present_frames("1");

    const std::vector<u32> frame(kFramePixels, 0xFF081820u);
    testing::internal::CaptureStdout();
    pz_platform_render_frame(frame.data());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(fs::exists(prefix + "_00001.ppm")) << out;
    EXPECT_TRUE(fs::exists(prefix + "_guest_00001_present_000001.ppm")) << out;
    EXPECT_NE(out.find("[AUTO] Saved screenshot: " + prefix + "_00001.ppm\n"), std::string::npos);

    pz_platform_set_dump_frames("");
    pz_platform_set_dump_present_frames("");
    g_screenshot_prefix = "screenshot";
    g_benchmark_mode = saved_benchmark;
    g_frame_count = saved_frames;
    g_present_count = saved_presents;
}

}  // namespace
