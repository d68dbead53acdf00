// A scriptable stand-in for the SDK's C interface: it records every call (with its arguments),
// answers with programmed values, and fails or returns null on demand. While a FakeSdk lives,
// the access layer calls it instead of the loaded SDK. One FakeSdk at a time.
#pragma once

#include <flir_sdk/sdk.h>
#include <flir_sdk/testing.h>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake {

class FakeSdk {
public:
    FakeSdk();
    ~FakeSdk();
    FakeSdk(const FakeSdk&) = delete;
    FakeSdk& operator=(const FakeSdk&) = delete;

    // The calls made so far, as "Name(arg, ...)" without the "ACS_" prefix (error queries are
    // not recorded), and a helper that forgets them.
    std::vector<std::string> calls() const;
    void clear_calls();
    // Only the calls whose name starts with prefix.
    std::vector<std::string> calls_starting(const std::string& prefix) const;

    // The next `times` calls of `name` (without "ACS_", -1 = every call) leave this error.
    // A missing detail makes ACS_getLastErrorMessage give null; a missing text makes
    // ACS_getErrorMessage give no string object.
    void fail(const std::string& name, int code, std::optional<std::string> detail,
              std::optional<std::string> text, int times = -1);
    // The next `times` calls of `name` return null (or 0).
    void return_null(const std::string& name, int times = -1);

    // ---- the programmed image (guarded by mutex; set before use) ----
    int width = 4;
    int height = 3;
    std::vector<double> values;  // width * height, row-major; default 0..11
    ACS_Point hot_spot{7, 8};
    ACS_Point cold_spot{1, 2};
    int temperature_unit = 0;
    int color_distribution = 0;
    std::pair<int, int> output_size{0, 0};  // set by setOutputSize; 0 x 0: the image's size
    int fusion_mode = 0;
    ACS_Fusion_PipSettings pip{};
    double msx_alpha = 1.0;
    std::optional<std::string> palette_name = std::string("iron");
    double scale_min = 10.0;
    double scale_max = 40.0;
    int reference_count = 0;       // references already in the image
    int next_reference_id = 100;   // id given to the next added reference
    int visual_width = 640;        // photo size written by getVisualData
    int visual_height = 480;
    // The rendered picture.
    int render_width = 2;
    int render_height = 2;
    int render_stride = 8;
    std::vector<unsigned char> render_data;  // stride * height; default bytes 0, 1, 2, ...
    bool render_data_null = false;
    // Thermal parameters given by the getters.
    double param_distance = 1.5;
    double param_emissivity = 0.95;
    double param_reflected = 20.0;
    double param_humidity = 0.5;
    double param_atmosphere = 21.0;
    double param_transmission = 0.99;
    double param_optics_temp = 22.0;
    double param_optics_transmission = 0.98;
    // Camera information; a missing text makes its getter give null.
    std::optional<std::string> model = std::string("E8");
    std::optional<std::string> serial = std::string("123");
    std::optional<std::string> lens = std::string("FOL18");
    std::optional<std::string> filter = std::string("");
    std::optional<std::string> program_version = std::string("1.2.3");
    double range_min = -20.0;
    double range_max = 250.0;
    std::uint16_t fov = 45;
    float focal_length = 18.0f;
    // GPS record and voice annotation (format number and bytes; empty bytes give size 0).
    ACS_GpsInformation gps{};
    int voice_format = 2;
    std::vector<unsigned char> voice_data;

    // ---- measurement tools: a tool's address is its handle and every view of it ----
    struct Tool {
        std::string kind{};                // "spot", "rectangle", "ellipse", "polyline", "line", "delta", "reference"
        int id = 0;
        std::optional<std::string> label{};  // missing: getLabel gives no string object
        ACS_Point position{0, 0};          // spot, rectangle top-left, ellipse centre
        int w = 0;                         // rectangle width or ellipse radius x
        int h = 0;                         // rectangle height or ellipse radius y
        std::vector<ACS_Point> points{};   // polyline vertices
        double value = 0.0;                // spot, delta or reference value; line minimum
        int unit = 0;                      // unit tag of a reference's value (a TemperatureUnit number)
        bool no_view = false;              // area view (rectangle), vertex list (polyline) or marker (line) is null
        double max = 0.0;                  // line maximum and average
        double avg = 0.0;
        bool has_min = false;
        bool has_max = false;
        ACS_Point min_pos{0, 0};
        ACS_Point max_pos{0, 0};
    };
    // Tools of the image; listed by kind in this order. References are listed from here only
    // while reference_count is 0.
    std::list<Tool> tools;
    int next_tool_id = 1;  // id of the next added tool
    // Adds a tool with the next id (unless it has one) and returns that id.
    int add_tool(Tool tool);
    // The tool with this kind and id, or null.
    Tool* find_tool(const std::string& kind, int id);

    // ---- isotherms: each added record kept as given ----
    struct Isotherm {
        std::size_t id = 0;
        ACS_Isotherm_Type type{};
        ACS_Isotherm_FillMode fill{};
    };
    std::list<Isotherm> isotherms;
    std::size_t next_isotherm_id = 1;

    // ---- sequences: a player lends the same frame handle for every frame ----
    std::size_t sequence_frames = 3;  // frameCount
    bool sequence_next = true;        // what next() and previous() answer
    bool sequence_previous = true;
    // ---- cameras and streams ----
    bool scanning = false;  // Discovery_isScanning; Discovery_stop clears it
    std::optional<std::string> display_name = std::string("FLIR E8");  // missing: getDisplayName gives null
    std::optional<std::string> ip_address = std::string("192.168.0.10");  // missing: getIpAddress gives null
    int connected_from_call = 1;  // Camera_isConnected is true from this call on (1 = the first); 0: never
    int auth_status = 1;          // Camera_authenticate's answer
    bool streaming = false;       // Stream_isStreaming; Stream_start sets it, Stream_stop clears it
    // What the SDK was handed last, so that tests can call the callbacks as the SDK would.
    ACS_OnCameraFound found_callback = nullptr;
    ACS_OnDiscoveryError scan_error_callback = nullptr;
    ACS_OnCameraLost lost_callback = nullptr;
    ACS_OnDiscoveryFinished finished_callback = nullptr;
    void* scan_context = nullptr;
    ACS_OnDisconnected disconnected_callback = nullptr;
    void* connect_context = nullptr;
    ACS_OnFrameReceived frame_callback = nullptr;
    ACS_OnStreamError stream_error_callback = nullptr;
    ACS_CallbackContext stream_context{nullptr, nullptr};
    // The handles the fake gives out for a discovered camera and its identity.
    static const ACS_DiscoveredCamera* discovered_camera();
    static const ACS_Identity* discovered_identity();

    // saveAs writes a small file at the given path (for operations that rename what they saved).
    bool write_saved_files = false;

    // Objects still allocated (freed count subtracted).
    int images_alive() const;
    int colorizers_alive() const;
    int strings_alive() const;
    int camera_infos_alive() const;
    int voices_alive() const;
    int lists_alive() const;        // measurement and isotherm lists
    int point_lists_alive() const;  // point lists
    int players_alive() const;      // sequence players
    int recorders_alive() const;    // sequence recorders
    int streamers_alive() const;    // thermal and visual streamers
    int identities_alive() const;   // owned identities (copies and from addresses)

    mutable std::mutex mutex;

private:
    flir::AcsApi api_;
    flir::testing::ScopedApi scope_;
};

// The fake currently installed.
FakeSdk& current();

// The message of the FLIRSDKError that fn throws; "" when it throws none.
std::string sdk_error(const std::function<void()>& fn);

}  // namespace fake
