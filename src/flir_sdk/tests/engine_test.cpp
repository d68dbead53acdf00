// The access layer against the real engine (loaded from the build tree as the program loads
// it) and the real camera files. An operation the engine does not support yet skips its test.
#include <flir_sdk/sdk.h>
#include <flir_sdk/sequences.h>
#include <flir_sdk/thermal_image.h>

#include <gtest/gtest.h>

#include "thermal_testing/samples.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;


namespace {

// Fixed when the build is configured. Only the EngineRealFile skip reads it. Tests find their
// files through thermal_testing::sample_file instead.
const fs::path kSamples = THERMAL_SAMPLES_DIR;

// True when the failure is the engine's "not supported" answer: reported in the message, or
// left on this thread by a call that gave null (allocation and creation).
bool not_supported(const flir::FLIRSDKError& e) {
    // The pattern includes the closing parenthesis, so a message ending in "code: 20)" or "code:
    // 21)" does not count as "not supported". The second check covers wrappers that threw after
    // the engine returned null; the engine then leaves its code in the thread's last error rather
    // than in the message.
    return std::string(e.what()).find("code: 2)") != std::string::npos ||
           flir::sdk().ACS_getLastErrorCode() == ACS_ERR_NOT_SUPPORTED;
}

// Runs fn; true when it finished, false when the engine answered "not supported" (code 2).
bool supported(const std::function<void()>& fn) {
    // Only FLIRSDKError is inspected. Any other exception type, and any SDK error with a different
    // code, propagates, so a real failure still fails the test instead of being skipped.
    try {
        fn();
        return true;
    } catch (const flir::FLIRSDKError& e) {
        if (not_supported(e)) return false;
        throw;
    }
}

// The lambda captures by reference, so an assignment inside the statement, such as s =
// image->get_statistics(), lands in the test's own variable. GTEST_SKIP() returns from the
// enclosing function, so the macro only ends the test when used directly in a test body. The
// statement is stringized so the skip message names the operation that was refused.
#define REQUIRE_SUPPORTED(statement)                                                     \
    if (!supported([&] { statement; })) GTEST_SKIP() << "engine lacks: " #statement;

// Loads the engine once for the whole suite. Each test can ask for scratch directories, and
// TearDown deletes all of them after the test, whether it passed, failed or skipped.
class Engine : public ::testing::Test {
protected:
    // The build tree's engine, or the implementation that ATLAS_C_SDK_DIR names.
    static void SetUpTestSuite() { flir::load_sdk(); }
    static fs::path sample(const char* name) { return thermal_testing::sample_file(name); }
    // The name joins the run's random seed and the test name, for example
    // <temp>/flir_sdk_engine_123_MissingFileFailsWithItsPath. A second call in the same test
    // returns the same directory: create_directories leaves an existing one alone.
    fs::path temp_dir() {
        const fs::path dir = fs::temp_directory_path() /
                             ("flir_sdk_engine_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The same path may be pushed twice. The second remove_all then finds nothing and deletes
        // nothing.
        dirs_.push_back(dir);
        return dir;
    }
    void TearDown() override {
        for (const fs::path& d : dirs_) fs::remove_all(d);
    }

private:
    // Scratch directories handed out during the current test, removed in TearDown.
    std::vector<fs::path> dirs_;
};

// Tests on real camera files, skipped when the samples folder is absent. The skip sits in SetUp:
// a GTEST_SKIP() in a helper would only leave the helper and the test would go on.
class EngineRealFile : public Engine {
protected:
    // The check runs before every test body, so a missing samples folder turns each real-file test
    // into a skip rather than an error about a missing file.
    void SetUp() override {
        if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no samples folder " << kSamples;
    }
};

TEST_F(Engine, LoadedLibraryIsReported) {
    EXPECT_TRUE(flir::is_sdk_loaded());
    // get_sdk_version answers with the path of the loaded library, so only its file name is
    // compared with the expected library name.
    EXPECT_EQ(fs::path(flir::get_sdk_version()).filename(), flir::_SDK_LIBRARY_NAME);
}

TEST_F(Engine, CreatedImageIsZeroCelsius) {
    std::optional<flir::ThermalImage> image;
    // The image is held in an optional so that it can be built inside the REQUIRE_SUPPORTED lambda
    // and still outlive it.
    REQUIRE_SUPPORTED(image.emplace(8, 6));
    EXPECT_EQ(image->width(), 8);
    EXPECT_EQ(image->height(), 6);
    EXPECT_FALSE(image->file_path().has_value());
    flir::ImageStatistics s;
    REQUIRE_SUPPORTED(s = image->get_statistics());
    EXPECT_DOUBLE_EQ(s.min_temp, 0.0);
    EXPECT_DOUBLE_EQ(s.max_temp, 0.0);
    EXPECT_DOUBLE_EQ(s.std_dev, 0.0);
    REQUIRE_SUPPORTED(image->set_temperature_unit(flir::TemperatureUnit::KELVIN));
    EXPECT_EQ(image->get_temperature_unit(), 2);
    // Unit 2 is what the engine reports for Kelvin. A blank image holds 0 °C everywhere, so any
    // pixel, here (3, 2), must read 273.15 K.
    EXPECT_NEAR(image->get_temperature_at(3, 2), 273.15, 1e-6);
}

TEST_F(Engine, MissingFileFailsWithItsPath) {
    const fs::path missing = temp_dir() / "absent.jpg";
    try {
        flir::ThermalImage image(missing);
        FAIL() << "opened a missing file";
    } catch (const flir::FLIRSDKError& e) {
        if (not_supported(e)) GTEST_SKIP() << e.what();
        // rfind with position 0 only matches at the start, which makes this a starts-with test.
        // The message must begin with "Opening <path>: " followed by the engine's reason.
        EXPECT_EQ(std::string(e.what()).rfind("Opening " + missing.string() + ": ", 0), 0U) << e.what();
    }
    // Probing is expected to answer false instead of throwing, both for a missing file and, below,
    // for a text file that only has a .jpg extension.
    EXPECT_FALSE(flir::ThermalImage::is_thermal_image(missing));
    const fs::path text = temp_dir() / "note.jpg";
    std::ofstream(text) << "not an image";
    EXPECT_FALSE(flir::ThermalImage::is_thermal_image(text));
}

TEST_F(Engine, RealFileMatrixStatisticsAndSingleValuesAgree) {
    // The fixture is Engine, not EngineRealFile. A missing samples folder still ends in this skip,
    // because probing an absent file answers false.
    if (!flir::ThermalImage::is_thermal_image(sample("t640.jpg"))) GTEST_SKIP() << "engine does not recognise JPEG yet";
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(sample("t640.jpg")));
    ASSERT_GT(image->width(), 0);
    flir::TemperatureMatrix m;
    REQUIRE_SUPPORTED(m = image->get_temperature_matrix());
    ASSERT_EQ(m.cols, image->width());
    ASSERT_EQ(m.rows, image->height());
    const flir::ImageStatistics s = image->get_statistics();
    EXPECT_LE(s.min_temp, s.avg_temp);
    EXPECT_LE(s.avg_temp, s.max_temp);
    EXPECT_GT(s.max_temp, -60.0);
    EXPECT_LT(s.max_temp, 2000.0);
    // Checks two opposite corners and one inside point. For a 640x480 matrix these are (0,0),
    // (639,479) and (320,160). The matrix is indexed at(row, column), so x and y swap against
    // get_temperature_at(x, y).
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{m.cols - 1, m.rows - 1}, std::pair{m.cols / 2, m.rows / 3}}) {
        EXPECT_NEAR(image->get_temperature_at(x, y), m.at(y, x), 1e-6);
    }
    // Hot and cold spots are (x, y) pairs, so .second is the row of the matrix.
    EXPECT_NEAR(m.at(s.hot_spot.second, s.hot_spot.first), s.max_temp, 1e-6);
    EXPECT_NEAR(m.at(s.cold_spot.second, s.cold_spot.first), s.min_temp, 1e-6);
}

TEST_F(EngineRealFile, ConverterStepsThenSaveAndReopen) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(sample("e40_spot_window.jpg")));
    REQUIRE_SUPPORTED(image->set_temperature_unit(flir::TemperatureUnit::CELSIUS));
    REQUIRE_SUPPORTED(image->set_palette(flir::PalettePreset::RAINBOW));
    REQUIRE_SUPPORTED(image->set_emissivity(0.9));
    REQUIRE_SUPPORTED(image->set_reflected_temperature(22.0));
    // Statistics are taken after the emissivity and reflected temperature changes. The reopened
    // file can only match them if those parameters were saved with it.
    const flir::ImageStatistics before = image->get_statistics();
    const fs::path out = temp_dir() / "out.jpg";
    REQUIRE_SUPPORTED(image->save(out));
    // Not guarded: once saving is supported, reading the written file back must work too.
    flir::ThermalImage reopened(out);
    const flir::ImageStatistics after = reopened.get_statistics();
    EXPECT_NEAR(after.max_temp, before.max_temp, 0.05);
    EXPECT_NEAR(after.avg_temp, before.avg_temp, 0.05);
}

TEST_F(Engine, RenderedPictureHasTheImageSize) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(16, 9));
    flir::RgbaArray array;
    REQUIRE_SUPPORTED(array = image->render_to_array());
    EXPECT_EQ(array.width, 16);
    EXPECT_EQ(array.height, 9);
    // Four bytes (RGBA) per pixel: 16 × 9 × 4 = 576 bytes.
    EXPECT_EQ(array.data.size(), 16U * 9U * 4U);
    const flir::RgbaImage picture = image->render_to_image();
    EXPECT_EQ(picture.pixels, array.data);

    // A picture size of its own: the rendering follows it, the temperatures do not.
    image->set_output_size(64, 36);
    EXPECT_EQ(image->output_size(), std::pair(64, 36));
    EXPECT_EQ(image->render_to_image().width, 64);
    EXPECT_EQ(image->get_temperature_matrix().cols, 16);
    // ADD_FAILURE rather than FAIL, so the test goes on to check below that the rejected size left
    // the earlier output size in place.
    try {
        image->set_output_size(100000, 10);
        ADD_FAILURE() << "an absurd size was taken";
    } catch (const flir::FLIRSDKError& e) {
        EXPECT_NE(std::string(e.what()).find("setOutputSize: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("100000x10"), std::string::npos) << e.what();
    }
    EXPECT_EQ(image->output_size(), std::pair(64, 36));
}

TEST_F(Engine, DisplaySettingsReadBack) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(8, 6));
    REQUIRE_SUPPORTED(image->set_color_distribution_mode(flir::ColorDistributionMode::HISTOGRAM_EQUALIZATION));
    EXPECT_EQ(image->get_color_distribution_mode(), flir::ColorDistributionMode::HISTOGRAM_EQUALIZATION);
    REQUIRE_SUPPORTED(image->set_palette(flir::PalettePreset::RAINBOW));
    std::string palette;
    REQUIRE_SUPPORTED(palette = image->get_palette_name());
    EXPECT_NE(palette, "unknown");
    REQUIRE_SUPPORTED(image->set_scale_range(10.0, 30.0));
    const auto [low, high] = image->get_scale_range();
    EXPECT_NEAR(low, 10.0, 1e-6);
    EXPECT_NEAR(high, 30.0, 1e-6);
    REQUIRE_SUPPORTED(image->set_rotation(1));
    // A rotation argument of 1 swaps the reported sides: the 8x6 image becomes 6 wide and 8 high.
    EXPECT_EQ(image->width(), 6);
    EXPECT_EQ(image->height(), 8);
}

TEST_F(Engine, ReferenceTemperature) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(8, 6));
    int id = 0;
    REQUIRE_SUPPORTED(id = image->add_reference(25.0, "ref"));
    REQUIRE_SUPPORTED(image->set_reference_value(30.0));
    // Not guarded: once the first reference was accepted, a second one must be too. It must get an
    // id different from the first.
    const int second = image->add_reference(20.0);
    EXPECT_NE(second, id);
}

// The isotherm operations against the real engine, on an image whose every pixel is 0 degrees:
// the default humidity (threshold 12.6) and insulation (limit 12.5) isotherms both cover it.
TEST_F(Engine, IsothermsColourSaveAndReopen) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(16, 12));
    int above = 0;
    REQUIRE_SUPPORTED(above = image->add_isotherm_above(-1.0));
    const int humidity = image->add_isotherm_humidity();
    const int insulation = image->add_isotherm_insulation();
    EXPECT_EQ(image->get_isotherm_ids(), (std::vector<int>{above, humidity, insulation}));
    EXPECT_EQ(image->get_isotherms_count(), 3);
    // Renders the whole picture again on each call and reads the first three channels of one fixed
    // pixel. Every pixel holds the same temperature, so any pixel would show the same colour.
    auto pixel = [&] {
        const flir::RgbaArray picture = image->render_to_array();
        return std::array<int, 3>{picture.at(5, 7, 0), picture.at(5, 7, 1), picture.at(5, 7, 2)};
    };
    // Each channel may differ by up to 2 from the expected value, to allow for rounding in the
    // engine's colouring.
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int k = 0; k < 3; ++k) {
            if (std::abs(got[k] - want[k]) > 2) return false;
        }
        return true;
    };
    EXPECT_TRUE(near(pixel(), {191, 191, 0}));  // the last added is drawn
    image->update_isotherm_color(insulation, {0, 0, 0}, flir::BLENDING_TRANSPARENT);
    EXPECT_TRUE(near(pixel(), {0, 191, 191}));  // see-through: the humidity one shows
    flir::IsothermValues values;
    values.cutoff = 5.0;
    image->update_isotherm_type(humidity, flir::ISOTHERM_ABOVE, values);
    EXPECT_TRUE(near(pixel(), {191, 0, 0}));  // 0 degrees is not above 5: the first one shows
    // A type value the wrapper refuses must surface as FLIRSDKError instead of being passed on
    // silently.
    EXPECT_THROW(image->update_isotherm_type(humidity, 9), flir::FLIRSDKError);

    image->remove_isotherm(above);
    image->remove_isotherm(above);  // gone already: not reported
    EXPECT_EQ(image->get_isotherm_ids(), (std::vector<int>{humidity, insulation}));
    try {
        image->update_isotherm_color(above, {1, 2, 3});
        ADD_FAILURE() << "a removed isotherm was found";
    } catch (const flir::FLIRSDKError& e) {
        // The wrapper reports a missing id with this exact text, so it looks the isotherm up
        // before changing anything.
        EXPECT_EQ(std::string(e.what()), "Isotherm " + std::to_string(above) + " not found");
    }

    const fs::path out = temp_dir() / "isotherms.jpg";
    image->save(out);
    flir::ThermalImage reopened(out);
    // Ids and their order survive a save and reopen.
    EXPECT_EQ(reopened.get_isotherm_ids(), (std::vector<int>{humidity, insulation}));
    reopened.clear_isotherms();
    EXPECT_EQ(reopened.get_isotherms_count(), 0);
    EXPECT_TRUE(reopened.get_isotherm_ids().empty());
}

TEST_F(Engine, SaveWithOverlayWritesAFile) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(16, 12));
    const fs::path out = temp_dir() / "overlay.jpg";
    REQUIRE_SUPPORTED(image->save_with_overlay(out));
    EXPECT_GT(fs::file_size(out), 0U);
    // The file written with the rendered overlay must still be recognised as a thermal image, not
    // just as a picture.
    EXPECT_TRUE(flir::ThermalImage::is_thermal_image(out));
}

TEST_F(Engine, FusionSettingsOnARealPhoto) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(sample("t640.jpg")));
    if (!image->has_visual_image()) GTEST_SKIP() << "engine gives no photo yet";
    REQUIRE_SUPPORTED(image->set_msx_alpha(42.0));
    EXPECT_DOUBLE_EQ(image->get_msx_alpha(), 42.0);
    REQUIRE_SUPPORTED(image->set_fusion_mode(flir::FusionMode::MSX));
    EXPECT_EQ(image->get_fusion_mode(), flir::FusionMode::MSX);
    flir::RgbaArray msx;
    REQUIRE_SUPPORTED(msx = image->render_to_array());
    // The MSX rendering keeps the thermal image's size even though a visual photo is blended in.
    EXPECT_EQ(msx.width, image->width());
    EXPECT_EQ(msx.height, image->height());
}

TEST_F(Engine, PictureInPictureOnARealPhoto) {
    std::optional<flir::ThermalImage> image;
    REQUIRE_SUPPORTED(image.emplace(sample("t640.jpg")));
    if (!image->has_visual_image()) GTEST_SKIP() << "engine gives no photo yet";
    REQUIRE_SUPPORTED(image->set_fusion_mode(flir::FusionMode::PICTURE_IN_PICTURE));
    EXPECT_EQ(image->get_fusion_mode(), flir::FusionMode::PICTURE_IN_PICTURE);
}

TEST_F(EngineRealFile, SeveralWorkersEachWithItsOwnImage) {
    const char* files[] = {"t640.jpg", "e40_spot_window.jpg", "ax8.jpg", "t420_frame_le.fff"};
    {
        std::optional<flir::ThermalImage> probe;
        // Both statements run inside the same lambda; the semicolon does not split the macro
        // argument. The block destroys the probe image before the reference values are taken.
        REQUIRE_SUPPORTED(probe.emplace(sample(files[1])); probe->get_statistics());
    }
    std::vector<flir::ImageStatistics> alone;
    // Reference statistics, computed one file at a time on this thread, for the workers to compare
    // against exactly.
    for (const char* f : files) alone.push_back(flir::ThermalImage(sample(f)).get_statistics());

    std::vector<std::thread> workers;
    std::vector<std::string> problems(std::size(files));
    for (std::size_t t = 0; t < std::size(files); ++t) {
        // t is captured by value because the loop variable keeps changing. Everything else is
        // captured by reference, which holds because every thread is joined before these locals go
        // out of scope.
        workers.emplace_back([&, t] {
            try {
                for (int round = 0; round < 3; ++round) {
                    flir::ThermalImage image(sample(files[t]));
                    const flir::ImageStatistics s = image.get_statistics();
                    // Exact comparison on purpose: the same file opened concurrently must give
                    // bit-identical results.
                    if (s.max_temp != alone[t].max_temp || s.avg_temp != alone[t].avg_temp) {
                        problems[t] = "different statistics on a worker";
                    }
                }
            } catch (const std::exception& e) {
                problems[t] = e.what();
            }
        });
    }
    // The slots of problems are read only after every join, so the main thread sees what each
    // worker wrote.
    for (std::thread& w : workers) w.join();
    for (std::size_t t = 0; t < std::size(files); ++t) EXPECT_EQ(problems[t], "") << files[t];
}

// ---- sequences ----

TEST_F(EngineRealFile, SequencePlayerLendsFramesOfARealCsq) {
    const fs::path csq = sample("t1030sc_SampleCSQ.csq");
    flir::SequencePlayer player(csq);
    EXPECT_EQ(player.frame_count(), 8U);
    EXPECT_EQ(player.to_string(), "SequencePlayer('" + csq.string() + "', frames=8)");
    EXPECT_DOUBLE_EQ(player.playback_rate(), 30.0);
    // The player lends the frame. The returned handle reports itself closed once the player lends
    // another frame, as checked a few lines below.
    auto first = player.get_frame(0);
    EXPECT_EQ(first->to_string(), "BorrowedThermalImage(1024x768)");
    // Sampled at the centre (512, 384) of the 1024x768 frame.
    EXPECT_NEAR(first->get_temperature_at(512, 384), 31.2496, 5e-4);
    EXPECT_EQ(first->render_to_image().width, 1024);  // a colorizer of the frame's own
    EXPECT_FALSE(player.previous()) << "at the first frame";
    auto second = player.get_frame(1);
    EXPECT_EQ(first->to_string(), "BorrowedThermalImage(closed)");
    EXPECT_NEAR(second->get_temperature_at(512, 384), 31.5636, 5e-4);
    second->close();  // closed by the caller; the player's next move releases nothing more
    player.last();
    EXPECT_FALSE(player.next()) << "at the last frame";
    EXPECT_EQ(player.selected_index(), 7U);
    EXPECT_NEAR(player.get_current_frame()->get_temperature_at(512, 384), 31.9105, 5e-4);
    try {
        // The sequence has 8 frames, so valid indices run 0 to 7 and 8 is the first index past the
        // end.
        player.set_selected_index(8);
        FAIL() << "selected a frame past the end";
    } catch (const flir::FLIRSDKError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("setSelectedIndex(8): ", 0), 0U) << e.what();
    }
    player.close();
    EXPECT_EQ(player.to_string(), "SequencePlayer(closed)");
}

TEST_F(Engine, MissingSequenceFailsWithItsPath) {
    const fs::path missing = temp_dir() / "absent.seq";
    try {
        flir::SequencePlayer player(missing);
        FAIL() << "opened a missing file";
    } catch (const flir::FLIRSDKError& e) {
        // Sequences use their own message prefix, "Opening sequence ", ahead of the path.
        EXPECT_EQ(std::string(e.what()).rfind("Opening sequence " + missing.string() + ": ", 0), 0U) << e.what();
    }
}

// Frames of a real sequence recorded again, compressed, play back with the same temperatures.
TEST_F(EngineRealFile, RecordedSequencePlaysBackTheSameTemperatures) {
    const fs::path out = temp_dir() / "again.csq";
    flir::SequencePlayer source(sample("sc660_SampleSEQ.seq"));
    std::vector<flir::TemperatureMatrix> recorded;
    {
        flir::SequenceRecorder recorder;
        recorder.set_compression(true);
        recorder.start(out);
        EXPECT_EQ(recorder.state(), flir::RECORDER_STATE_RECORDING);
        for (std::size_t i = 0; i < source.frame_count(); ++i) {
            auto frame = source.get_frame(i);
            // Each get_frame call closes the previously lent frame, so the temperatures are copied
            // out before the next frame is requested.
            recorded.push_back(frame->get_temperature_matrix());
            recorder.add_image(*frame);
        }
        // The source sequence holds two frames, and each one was added once.
        EXPECT_EQ(recorder.frame_count(), 2U);
        recorder.stop();
        EXPECT_EQ(recorder.state(), flir::RECORDER_STATE_STOPPED);
    }
    flir::SequencePlayer played(out);
    ASSERT_EQ(played.frame_count(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // Exact equality: compression must keep every temperature value unchanged.
        EXPECT_EQ(played.get_frame(i)->get_temperature_matrix().values, recorded[i].values) << "frame " << i;
    }
}

}  // namespace
