// CameraDiscovery and Camera against the scripted SDK: calls, callbacks, the connect loop and the
// authentication defaults.
#include "fake_sdk.h"

#include <flir_sdk/camera.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using flir::Camera;
using flir::CameraDiscovery;
using fake::sdk_error;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks CameraDiscovery and Camera against fake::FakeSdk, which records each SDK call as a string
// and lets a test script failures, null returns and callback invocations. Tests read the recorded
// calls through calls_starting or calls. sdk_error turns a thrown SDK error into its message, so
// the exact text can be compared. The helpers here read file modes, split a recorded call into its
// arguments and check the random common names Camera makes. ScratchHome points HOME at a private
// folder, so the default certificate folder is created inside it.
mode_t permissions(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// True when name is "{base}-" followed by 4 ASCII letters.
bool generated_name(const std::string& name, const std::string& base) {
    // Example: base "ab" needs length 7, the prefix "ab-" and 4 letters after it, as in "ab-QxZk";
    // digits or punctuation in the tail fail.
    if (name.size() != base.size() + 5 || name.compare(0, base.size() + 1, base + "-") != 0) return false;
    for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// The arguments of a recorded call "Name(a, b, c)".
std::vector<std::string> arguments(const std::string& call) {
    std::vector<std::string> out;
    // Takes everything after the first '(' and drops the closing ')': "F(a, b)" gives "a, b", then
    // {"a", "b"}; "F()" gives one empty string.
    std::string rest = call.substr(call.find('(') + 1);
    rest.pop_back();
    for (std::size_t at = 0;;) {
        const std::size_t comma = rest.find(", ", at);
        out.push_back(rest.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    return out;
}

// A scratch folder used as the home folder for the length of a test.
struct ScratchHome {
    ScratchHome() {
        // The pid and the test name keep each test's folder apart.
        path = fs::temp_directory_path() /
               ("flir_camera_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
        const char* home = std::getenv("HOME");
        // The old HOME is kept so the destructor can restore it, or unset HOME when there was
        // none.
        if (home != nullptr) saved = home;
        setenv("HOME", path.c_str(), 1);
    }
    ~ScratchHome() {
        if (saved) {
            setenv("HOME", saved->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        fs::remove_all(path);
    }
    fs::path path;
    std::optional<std::string> saved;
};

// ---- discovery ----

TEST(CameraDiscovery, ScanPassesOnlyTheGivenCallbacksAndTheCallersContext) {
    fake::FakeSdk fake;
    CameraDiscovery discovery;
    int context = 0;
    std::vector<std::string> seen;
    // Only the found callback is given; the recorded call shows the other callback slots as null.
    discovery.scan([&](const ACS_DiscoveredCamera*, void* c) { seen.push_back(c == &context ? "found" : "?"); });
    discovery.scan(
        [&](const ACS_DiscoveredCamera*, void*) {}, [&](unsigned i, ACS_Error e, void*) { seen.push_back("error " + std::to_string(i) + "/" + std::to_string(e.code)); },
        [&](const ACS_Identity*, void*) { seen.push_back("lost"); },
        [&](unsigned i, void* c) { seen.push_back(c == &context ? "finished " + std::to_string(i) : "?"); },
        flir::COMM_INTERFACE_NETWORK | flir::COMM_INTERFACE_USB, &context);
    // The two recorded calls show which callback pointers reached the SDK: one for the first scan,
    // all four for the second.
    EXPECT_THAT(fake.calls_starting("Discovery_scan"),
                ElementsAre("Discovery_scan(2, set, null, null, null)", "Discovery_scan(3, set, set, set, set)"));
    // A scan still running when the next begins is stopped first.
    EXPECT_THAT(fake.calls_starting("Discovery_stop"), ElementsAre("Discovery_stop"));
    // The SDK calls back with its context; the caller's functions get the caller's context.
    fake.finished_callback(2, fake.scan_context);
    // The SDK's own context is passed in, yet each lambda checks that it received &context, so the
    // wrapper maps the SDK context to the caller's.
    fake.scan_error_callback(1, ACS_Error{5, nullptr}, fake.scan_context);
    fake.lost_callback(fake::FakeSdk::discovered_identity(), fake.scan_context);
    EXPECT_THAT(seen, ElementsAre("finished 2", "error 1/5", "lost"));
    // The found callback is required, while the first scan shows that the others may be left
    // empty.
    EXPECT_THROW(discovery.scan(nullptr), std::invalid_argument);
}

TEST(CameraDiscovery, FailuresAndClose) {
    fake::FakeSdk fake;
    // The next allocation returns null, so the constructor throws.
    fake.return_null("Discovery_alloc", 1);
    EXPECT_EQ(sdk_error([] { CameraDiscovery d; }), "Failed to allocate Discovery");
    {
        CameraDiscovery discovery;
        // Scripts one failure of the next scan; the message joins the SDK's message, details and
        // code, and the scan after it succeeds.
        fake.fail("Discovery_scan", 4, "no network", "I/O error", 1);
        EXPECT_EQ(sdk_error([&] { discovery.scan([](const ACS_DiscoveredCamera*, void*) {}); }),
                  "Discovery scan: I/O error (details: no network, code: 4)");
        discovery.scan([](const ACS_DiscoveredCamera*, void*) {});
        fake.clear_calls();
        discovery.close();  // still scanning: stopped before it is freed
        // A second close makes no SDK call; the recorded list holds only the three calls of the
        // first.
        discovery.close();
        EXPECT_THAT(fake.calls(), ElementsAre("Discovery_isScanning", "Discovery_stop", "Discovery_free"));
        EXPECT_FALSE(discovery.is_scanning());
    }
    // Destruction after close frees nothing again: only one Discovery_free was recorded.
    EXPECT_THAT(fake.calls_starting("Discovery_free"), ElementsAre("Discovery_free"));
}

TEST(CameraDiscovery, NamesAddressesAndIdentities) {
    fake::FakeSdk fake;
    const ACS_DiscoveredCamera* camera = fake::FakeSdk::discovered_camera();
    EXPECT_EQ(CameraDiscovery::get_camera_display_name(camera), "FLIR E8");
    fake.display_name = "E8 \xff";
    // An invalid byte in the name is replaced by the UTF-8 replacement character.
    EXPECT_EQ(CameraDiscovery::get_camera_display_name(camera), "E8 \xEF\xBF\xBD");
    fake.display_name.reset();
    // A name the SDK does not provide becomes "Unknown".
    EXPECT_EQ(CameraDiscovery::get_camera_display_name(camera), "Unknown");
    const ACS_Identity* identity = CameraDiscovery::get_camera_identity(camera);
    EXPECT_EQ(CameraDiscovery::get_identity_ip(identity), "192.168.0.10");
    fake.ip_address.reset();
    EXPECT_EQ(CameraDiscovery::get_identity_ip(identity), "");
    ACS_Identity* copy = CameraDiscovery::copy_identity(identity);
    ACS_Identity* made = CameraDiscovery::identity_from_ip("10.0.0.7");
    // copy_identity and identity_from_ip each allocate an identity the caller owns; it counts as
    // alive until free_identity releases it.
    EXPECT_EQ(fake.identities_alive(), 2);
    CameraDiscovery::free_identity(copy);
    CameraDiscovery::free_identity(made);
    EXPECT_EQ(fake.identities_alive(), 0);
    EXPECT_THAT(fake.calls_starting("Identity_fromIpAddress"), ElementsAre("Identity_fromIpAddress(10.0.0.7)"));
}

// ---- camera ----

TEST(Camera, ConnectReturnsOnTheFirstPositiveTest) {
    fake::FakeSdk fake;
    // The fake reports connected from the third isConnected call on, so connect polls three times
    // and returns.
    fake.connected_from_call = 3;
    Camera camera;
    std::vector<int> lost;
    camera.connect(fake::FakeSdk::discovered_identity(), [&](ACS_Error e) { lost.push_back(e.code); });
    EXPECT_THAT(fake.calls_starting("Camera_"),
                ElementsAre("Camera_alloc", "Camera_connect(set, null, set, null)", "Camera_isConnected",
                            "Camera_isConnected", "Camera_isConnected"));
    // The SDK-side disconnect callback reaches the caller's function with the error code.
    fake.disconnected_callback(ACS_Error{4, nullptr}, fake.connect_context);
    EXPECT_THAT(lost, ElementsAre(4));
    // Without a callback the SDK still gets a callable one.
    camera.connect(fake::FakeSdk::discovered_identity());
    EXPECT_THAT(fake.calls_starting("Camera_connect"), ElementsAre("Camera_connect(set, null, set, null)",
                                                                   "Camera_connect(set, null, set, null)"));
    fake.disconnected_callback(ACS_Error{4, nullptr}, fake.connect_context);
    EXPECT_THAT(lost, ElementsAre(4));
    fake.clear_calls();
    camera.close();
    // Closing twice records a single free.
    camera.close();
    EXPECT_THAT(fake.calls(), ElementsAre("Camera_free"));  // no separate disconnect
    EXPECT_FALSE(camera.is_connected());
}

TEST(Camera, ConnectGivesUpAfterTwentyTestsAboutTwoSeconds) {
    fake::FakeSdk fake;
    fake.connected_from_call = 0;
    // Never connected, and each poll fails with code 7 and this message.
    fake.fail("Camera_isConnected", 7, "no route to camera", std::nullopt);
    Camera camera;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sdk_error([&] { camera.connect(fake::FakeSdk::discovered_identity()); }),
              "Camera connect failed: no route to camera (code 7)");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 20.0);
    // Exactly 20 polls over at least 1.9 s before it gives up; the message carries the SDK details
    // and code.
    EXPECT_EQ(fake.calls_starting("Camera_isConnected").size(), 20u);
    // Without a message the detail is "unknown".
    fake.fail("Camera_isConnected", 7, std::nullopt, std::nullopt);
    EXPECT_EQ(sdk_error([&] { camera.connect(fake::FakeSdk::discovered_identity()); }),
              "Camera connect failed: unknown (code 7)");
}

TEST(Camera, AllocationAndStreamFailures) {
    fake::FakeSdk fake;
    fake.return_null("Camera_alloc", 1);
    EXPECT_EQ(sdk_error([] { Camera c; }), "Failed to allocate Camera");
    Camera camera;
    // The default index gives a stream handle.
    EXPECT_NE(camera.get_stream(), nullptr);
    fake.fail("Camera_getStream", 6, "only 2", "Value out of range", 1);
    // The error names the index asked for, then the message, details and code.
    EXPECT_EQ(sdk_error([&] { camera.get_stream(3); }), "getStream(3): Value out of range (details: only 2, code: 6)");
    fake.return_null("Camera_getStream", 1);
    EXPECT_EQ(camera.get_stream(1), nullptr);  // passed on as the SDK gives it
}

TEST(Camera, AuthenticationDefaults) {
    fake::FakeSdk fake;
    ScratchHome home;
    // The fake answers every authenticate with pending, so only the arguments and the folders are
    // under test.
    fake.auth_status = flir::AUTH_STATUS_PENDING;
    Camera camera;
    const ACS_Identity* id = fake::FakeSdk::discovered_identity();
    // With no folder given, the default certs folder under HOME is created along with its missing
    // parent.
    EXPECT_EQ(camera.authenticate(id), flir::AUTH_STATUS_PENDING);
    const fs::path certs = home.path / ".orvane_thermal" / "certs";
    // The folder and its missing parent are made private to the user.
    EXPECT_EQ(permissions(certs), 0700u);
    EXPECT_EQ(permissions(certs.parent_path()), 0700u);
    // Only the base name changes; it also becomes the prefix of the generated common name.
    camera.authenticate(id, std::nullopt, "mybase");
    // Loosening the folder that now exists shows that later calls leave its mode alone.
    fs::permissions(certs, fs::perms(0750));
    const fs::path own = home.path / "own";
    fs::create_directories(own);
    fs::permissions(own, fs::perms(0755));
    // A given folder and a given common name are passed through unchanged.
    camera.authenticate(id, own, "b", std::string("given-name"));
    const auto calls = fake.calls_starting("Camera_authenticate");
    ASSERT_EQ(calls.size(), 3u);
    const auto first = arguments(calls[0]);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], certs.string());
    EXPECT_EQ(first[1], "orvane-thermal-streamer");
    EXPECT_TRUE(generated_name(first[2], "orvane-thermal-streamer")) << first[2];
    // All three calls record -1 as the fourth argument.
    EXPECT_EQ(first[3], "-1");
    const auto second = arguments(calls[1]);
    EXPECT_EQ(second[1], "mybase");
    EXPECT_TRUE(generated_name(second[2], "mybase")) << second[2];
    EXPECT_EQ(calls[2], "Camera_authenticate(" + own.string() + ", b, given-name, -1)");
    // Existing folders are left as they are.
    EXPECT_EQ(permissions(own), 0755u);
    EXPECT_EQ(permissions(certs), 0750u);
    // A folder that cannot be made reaches the caller.
    std::ofstream(home.path / "file") << "x";
    EXPECT_THROW(camera.authenticate(id, home.path / "file" / "certs"), fs::filesystem_error);
}

TEST(Camera, CommonNamesUseAllFiftyTwoLetters) {
    std::set<char> letters;
    // 2000 names give 8000 letters, enough for all 52 to turn up.
    for (int i = 0; i < 2000; ++i) {
        const std::string name = Camera::_make_common_name("x");
        ASSERT_EQ(name.size(), 6u);
        // Skips the "x-" prefix and collects only the 4 generated letters.
        letters.insert(name.begin() + 2, name.end());
    }
    EXPECT_EQ(letters.size(), 52u);
}

}  // namespace
