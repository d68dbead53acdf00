// ThermalImage: the handle on one thermal image held by the SDK, with its reading, display,
// thermal-parameter, reference, saving, fusion and rendering operations.
#pragma once

#include "flir_sdk/enums.h"
#include "flir_sdk/errors.h"
#include "flir_sdk/measurement_data.h"

#include <acs/acs_common.h>

#include <cstddef>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include "flir_sdk/fff_parser.h"
#include "flir_sdk/metadata.h"

namespace flir {

// Temperature statistics of a whole image, in the image's temperature unit at the time they
// were computed. Spots are pixel positions (x = column, y = row).
struct ImageStatistics {
    double min_temp = 0.0;
    double max_temp = 0.0;
    double avg_temp = 0.0;
    double std_dev = 0.0;  // population standard deviation
    std::pair<int, int> hot_spot{0, 0};
    std::pair<int, int> cold_spot{0, 0};
    // Pixels read, and how many of them have no temperature (NaN or infinite in the matrix). The four
    // temperatures and the spots cover the others; with none left they are not a number and (0, 0).
    std::size_t pixel_count = 0;
    std::size_t pixels_without_temperature = 0;

    // "ImageStatistics(min=1.00, max=2.00, avg=1.50, std_dev=0.50, hot_spot=(1, 0), cold_spot=(0, 0))"
    std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const ImageStatistics& statistics);

// A row-major matrix of temperatures: value of column c in row r at values[r * cols + c].
struct TemperatureMatrix {
    int rows = 0;
    int cols = 0;
    std::vector<double> values;

    double at(int row, int col) const { return values[static_cast<std::size_t>(row) * cols + col]; }
    bool empty() const noexcept { return values.empty(); }
};

// A rendered picture exactly as the SDK gave it: stride * height bytes, each row's first
// width * 4 bytes are RGBA pixels, the rest of the row is filler.
struct RenderedBuffer {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// A packed RGBA picture, 8 bits per channel: width * 4 bytes per row, rows top first.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// A height x width x 4 array of bytes (R, G, B, A), row-major and contiguous.
struct RgbaArray {
    static constexpr int channels = 4;
    int height = 0;
    int width = 0;
    std::vector<std::uint8_t> data;

    std::uint8_t at(int row, int col, int channel) const {
        return data[(static_cast<std::size_t>(row) * width + col) * channels + channel];
    }
};

// A colour as (red, green, blue); each component is reduced to its low 8 bits when used.
using ColorRgb = std::array<int, 3>;

// Optional values of ThermalImage::update_isotherm_type; those that don't belong to the kind
// are ignored. Temperatures in Celsius, percentages 0..100.
struct IsothermValues {
    double cutoff = 0.0;        // above, below
    double min_val = 0.0;       // interval
    double max_val = 0.0;       // interval
    double air_humidity = 50.0; // humidity
    double alarm_level = 80.0;  // humidity
    double atm_temp = 20.0;     // humidity
    double indoor_temp = 20.0;  // insulation
    double outdoor_temp = -5.0; // insulation
    double insulation_factor = 70.0;  // insulation
};

// Opens the file, gives each spot, rectangle, ellipse and polyline whose label is empty or
// does not begin with its kind's prefix ("Sp", "Bx", "El", "Pl") the first free label
// prefix + n (n = 1, 2, ...; labels of every kind count as taken), and saves the file over
// itself in its own format: an FFF file as FFF; a radiometric JPEG keeps the camera's picture
// and every other segment byte for byte, only its FLIR block (which holds the tools) being
// replaced. Through a symbolic link the linked file is rewritten and the link kept; the file
// keeps its permissions; the new file is written beside it and renamed over it. True when at
// least one label was set and the file was saved; false when nothing changed, the file cannot
// be opened, is not writable or is neither a radiometric JPEG nor FFF, or anything else fails
// (the file is then left as it was). An empty path, and a sequence of more than one frame (only
// its first frame could be written back), fail with std::invalid_argument naming the file.
bool auto_assign_measurement_labels(const std::filesystem::path& file_path);

// The handle on one SDK image. Owns the image, its colorizer and a cached isotherm list and
// releases them in close() (dependents first); the destructor closes. Move-only: a moved-from
// image is closed. Used by one thread at a time; several images may be used on different
// threads at once. Every operation other than close() needs an open image and fails with
// FLIRSDKError "ThermalImage is closed" otherwise. SDK failures surface as FLIRSDKError.
class ThermalImage {
public:
    // Opens an image file (radiometric JPEG, FFF, ...). An empty path fails with
    // std::invalid_argument "Provide file_path or width/height". SDK failures: "Failed to
    // allocate ThermalImage", "Opening {path}: ..."; nothing is left allocated on failure.
    explicit ThermalImage(const std::filesystem::path& file_path);
    // Creates an empty image of the given size (both > 0, else std::invalid_argument
    // "Provide file_path or width/height"). Failures: "Failed to create ThermalImage",
    // "Creating ThermalImage: ...". The image has no file path.
    ThermalImage(int width, int height);

    ThermalImage(const ThermalImage&) = delete;
    ThermalImage& operator=(const ThermalImage&) = delete;
    ThermalImage(ThermalImage&& other) noexcept;
    ThermalImage& operator=(ThermalImage&& other) noexcept;
    // Closes the image (this class's close; a subclass's destructor runs its own).
    virtual ~ThermalImage();

    // Releases the isotherm list, the colorizer and the image, in this order. Reports no SDK
    // failure; a second call does nothing.
    virtual void close() noexcept;

    // True until close().
    bool is_open() const noexcept { return _ptr != nullptr; }
    // The SDK image handle (borrowed; null after close). For the layer's other operations.
    ACS_ThermalImage* handle() const noexcept { return _ptr; }
    // The path given to the opening constructor; missing for an image created by size.
    const std::optional<std::filesystem::path>& file_path() const noexcept { return _file_path; }

    // Width and height in pixels (after rotation). Report no SDK failure.
    int width() const;
    int height() const;

    // True when the SDK recognises the file as a thermal image; never fails.
    static bool is_thermal_image(const std::filesystem::path& path);

    // The temperature at column x, row y, in the image's current unit ("getValueAt({x}, {y})").
    double get_temperature_at(int x, int y);
    // The temperatures of the region (x, y, width, height); a width or height of 0 means the
    // image's width or height (x and y are not subtracted). Negative sizes fail with
    // std::invalid_argument. One SDK call into one buffer ("getValues").
    TemperatureMatrix get_temperature_matrix(int x = 0, int y = 0, int width = 0, int height = 0);
    // The whole image's temperatures, row-major, straight into out, which must hold exactly
    // width() * height() values (else std::invalid_argument): one SDK call, no buffer of its own,
    // for callers that own the memory the values go to (an array of a scripting language).
    void read_temperatures(std::span<double> out);
    // Statistics of the whole image: temperatures computed from the matrix; spots from the
    // SDK's statistics object, or from the matrix (first largest / first smallest) when there
    // is none. Pixels without a temperature (NaN or infinite) are left out and counted. The
    // matrix is read into a buffer the calling thread keeps, or into `matrix` (its storage
    // reused) for a caller that needs the temperatures too.
    ImageStatistics get_statistics();
    ImageStatistics get_statistics(TemperatureMatrix& matrix);

    // Display settings ("setTemperatureUnit", "setPalettePreset", "setColorDistributionMode",
    // "setRotationAngle"). After set_temperature_unit every temperature read is in that unit.
    void set_temperature_unit(TemperatureUnit unit);
    // The SDK's unit number as it stands (a TemperatureUnit value); no error check.
    int get_temperature_unit() const;
    void set_palette(PalettePreset palette);
    // The current palette's name; "unknown" when the SDK gives none ("getPalette").
    std::string get_palette_name();
    void set_color_distribution_mode(ColorDistributionMode mode);
    // Fails with InvalidValueError for a number that is no member.
    ColorDistributionMode get_color_distribution_mode();
    // Angle code: 0 = 0, 1 = 90, 2 = 180, 3 = 270 degrees.
    void set_rotation(int angle_code);
    // The size of the rendered and saved picture after rotation (it turns with a later rotation);
    // 0 x 0 is the image's own size. A larger picture interpolates temperatures before colouring;
    // the saved raw data, the temperatures and the statistics stay at the image's own size
    // ("setOutputSize"; a size outside 1..16384 per side fails).
    void set_output_size(int width, int height);
    // The size of the rendered and saved picture (width(), height() unless one was set). Reports
    // no SDK failure.
    std::pair<int, int> output_size() const;

    // The colour span (min, max) in the image's unit; (0, 0) when the image has no scale.
    std::pair<double, double> get_scale_range();
    // Fixes the colour span (temperatures in Celsius): turns auto-scale off, then sets the
    // scale ("getScale returned NULL", "setScale").
    void set_scale_range(double min, double max);
    // Turns automatic scaling on or off; reports no SDK failure.
    void set_auto_scale(bool enabled = true);

    // Thermal parameters; temperatures in Celsius, humidity and transmission as fractions
    // 0..1, distance in metres, passed unchecked. Fails with FLIRSDKError "Cannot access
    // thermal parameters for this image" when the image has no parameters object.
    void set_emissivity(double value);
    void set_distance(double value);
    void set_reflected_temperature(double value);
    void set_humidity(double value);
    void set_atmospheric_temperature(double value);
    void set_ext_optics_temperature(double value);
    void set_ext_optics_transmission(double value);

    // Adds a reference temperature (Celsius) with an optional label; gives its measurement id
    // ("addReference", "setLabel (reference)").
    int add_reference(double value, const std::string& label = {});
    // Sets the first reference's value (Celsius), or adds one without label when there is none.
    void set_reference_value(double value);

    // Writes the image with every setting made since opening ("saveAs {path}").
    void save(const std::filesystem::path& path, FileFormat format = FileFormat::JPEG);
    // As save, with the rendered picture as the visible picture ("getImage (overlay)",
    // "saveAsWithOverlay {path}").
    void save_with_overlay(const std::filesystem::path& path, FileFormat format = FileFormat::JPEG);

    // ---- fusion of the thermal picture with the embedded photo ----
    // Each fails with FLIRSDKError "No fusion data available for this image" when the image
    // has no fusion object. Setters write exactly the given values and don't change the mode.
    // The current mode; InvalidValueError for a number outside 0..6. No error check.
    FusionMode get_fusion_mode();
    // Sets the mode ("setFusionMode({NAME})"); for PICTURE_IN_PICTURE an unusable stored area
    // is first replaced by the centred half-size window in colour.
    void set_fusion_mode(FusionMode mode);
    void set_msx_alpha(double alpha);  // "setMsx"
    double get_msx_alpha();            // no error check
    void set_pip_area(int x, int y, int width, int height, int color_mode = 0);  // "setPictureInPicture"
    void set_visual_only_color_mode(int color_mode = 0);                         // "setVisualOnly"
    void set_blending_level(double level, int color_mode = 0);                   // "setBlending"
    // True when the image carries a photo of at least one pixel; never fails.
    bool has_visual_image() noexcept;

    // ---- rendering of the current state (palette, scale, fusion) ----
    // The SDK's picture copied once: all stride * height bytes with the geometry
    // ("Renderer_update", "Renderer produced no image"; a picture without pixels or with a
    // stride shorter than a row fails with "Renderer produced an empty image").
    RenderedBuffer render_to_buffer();
    // The picture as packed RGBA (no second copy when the rows are already packed).
    RgbaImage render_to_image();
    // The picture as a packed height x width x 4 array.
    RgbaArray render_to_array();

    // ---- metadata (none of these changes the image) ----
    // The camera information; missing when the image has none. The firmware is the embedded
    // photo's EXIF Software text, else the SDK's program version. Fails with FLIRSDKError
    // "getCameraInformation: ..." (the SDK object is released first).
    std::optional<CameraInfo> get_camera_info();
    // The parameters of the temperature calculation ("getThermalParameters: ..."); an image
    // without a parameters object fails with "Cannot access thermal parameters for this image".
    ThermalParameters get_thermal_parameters();
    // The GPS position; missing when the SDK reports an error or the position is not valid.
    std::optional<GpsInfo> get_gps_info();
    // The voice annotation's format name and size; missing when there is none or it is empty.
    std::optional<VoiceAnnotationInfo> get_voice_annotation_info();
    // A copy of the voice annotation's audio bytes and its format name ("MP3", "WAV" or
    // "unknown"); missing when there is none, it is empty or the SDK gives no data.
    std::optional<std::pair<std::vector<std::uint8_t>, std::string>> get_voice_annotation_data();
    // The text annotations and meter readings read from the file itself on each call; empty for
    // an image without a file path and on any failure (nothing is reported).
    std::vector<TextAnnotation> get_text_annotations();
    std::vector<MeterLinkReading> get_meterlink_data();
    // The Software text of the EXIF block of the photo embedded in the file (see
    // _find_exif_software); missing without a file path or on any failure.
    std::optional<std::string> _extract_firmware_from_exif() const;

    // ---- measurement tools ----
    // Every tool of the image, kinds in the order spots, rectangles, ellipses, polylines,
    // lines, deltas, references, each kind in the SDK's order. Spot values and the statistics
    // of rectangles, ellipses and polylines are computed from the temperature matrix (read
    // once); lines, deltas and references take the SDK's results; a reference above 200 is
    // taken as kelvin and converted to Celsius. Never fails: what cannot be read is left out
    // (the rest of a kind whose list fails) or missing (a field).
    std::vector<MeasurementData> get_measurements();
    // The marker results that could be read from a marker view (null gives none); reading
    // stops at the first SDK failure.
    static MarkerFields _read_marker(const ACS_MeasurementMarker* marker);
    // Statistics of the rectangle (x, y, w, h) clipped to a width x height image; missing
    // without a matrix, for w or h <= 0, or when nothing of it lies in the image. Positions
    // are the first minimum / maximum in row-major order.
    static std::optional<MarkerFields> _rect_stats(const TemperatureMatrix* matrix, int width, int height, int x,
                                                   int y, int w, int h);
    // Statistics of the pixels (x, y) of the box [cx-rx, cx+rx) x [cy-ry, cy+ry), clipped,
    // with ((x-cx)/rx)^2 + ((y-cy)/ry)^2 <= 1.
    static std::optional<MarkerFields> _ellipse_stats(const TemperatureMatrix* matrix, int width, int height, int cx,
                                                      int cy, int rx, int ry);
    // Statistics of a polyline: 3+ vertices use the pixels inside the closed polygon
    // (even-odd rule at integer pixel coordinates); 2 vertices sample the segment at
    // max(|dx|, |dy|, 1) + 1 points, clamped into the image; fewer have none.
    static std::optional<MarkerFields> _polyline_stats(const TemperatureMatrix* matrix, int width, int height,
                                                       const std::vector<PixelPair>& points);

    // Adding tools; each gives the new tool's id and sets the label when it is not empty.
    // Failures: the SDK's error ("addSpot", ...) or "Failed to add spot" (..rectangle, ...).
    int add_spot(int x, int y, const std::string& label = {});
    int add_rectangle(int x, int y, int w, int h, bool marker_min = true, bool marker_max = true,
                      const std::string& label = {});
    int add_ellipse(int cx, int cy, int rx, int ry, bool marker_min = true, bool marker_max = true,
                    const std::string& label = {});
    // Fewer than 2 points fail with std::invalid_argument "Polyline requires at least 2 points".
    int add_polyline(const std::vector<PixelPair>& points, bool marker_min = true, bool marker_max = true,
                     const std::string& label = {});
    // Moving tools by id ("moveSpot", "moveRectangle", "moveEllipse", "movePolyline").
    void move_spot(int mid, int x, int y);
    void move_rectangle(int mid, int x, int y, int w, int h);
    void move_ellipse(int mid, int cx, int cy, int rx, int ry);
    void move_polyline(int mid, const std::vector<PixelPair>& points);
    // Shifts every vertex of a polyline ("Polyline id={mid} not found", "offsetPolyline").
    void offset_polyline(int mid, int dx, int dy);
    // Removing one tool by id: true when the SDK removed it; an unknown id gives false.
    bool remove_spot(int mid);
    bool remove_rectangle(int mid);
    bool remove_ellipse(int mid);
    bool remove_polyline(int mid);
    // As the others, with an error check ("removeReference").
    bool remove_reference(int mid);
    // Sets the label of a "spot", "rectangle", "ellipse" or "polyline" (the empty label
    // included). Other kinds fail with std::invalid_argument "Cannot set label for measurement
    // type: {mtype}"; an unknown id with "Measurement {mtype} id={mid} not found"; "setLabel".
    void set_measurement_label(const std::string& mtype, int mid, const std::string& label);
    // Removes deltas, spots, rectangles, ellipses, polylines and references (lines stay);
    // SDK results after getting the collection are ignored.
    void remove_all_measurements();

    // ---- isotherms (temperatures always in Celsius, whatever unit the image shows) ----
    // The image's isotherm collection (borrowed): "getIsotherms", "getIsotherms returned NULL".
    ACS_Isotherms* _get_isotherms_ptr();
    int get_isotherms_count();
    // The ids in the SDK's list order.
    std::vector<int> get_isotherm_ids();
    // A zero-filled blended-colour fill of the colour converted to YCbCr by the SDK.
    static ACS_Isotherm_FillMode _make_isotherm_fill(ColorRgb color_rgb, int blending = BLENDING_SOLID);
    // Adding; each gives the new id ("Isotherms_add {kind}", "Isotherms_add returned NULL").
    int add_isotherm_above(double cutoff, ColorRgb color_rgb = {191, 0, 0}, int blending = BLENDING_SOLID);
    int add_isotherm_below(double cutoff, ColorRgb color_rgb = {0, 0, 191}, int blending = BLENDING_SOLID);
    int add_isotherm_interval(double min_val, double max_val, ColorRgb color_rgb = {0, 191, 0},
                              int blending = BLENDING_SOLID);
    // Dew point and threshold are left for the SDK to compute (zero, state 0).
    int add_isotherm_humidity(double air_humidity = 50.0, double alarm_level = 80.0, double atm_temp = 20.0,
                              ColorRgb color_rgb = {0, 191, 191}, int blending = BLENDING_SOLID);
    // The insulation temperature is left for the SDK to compute (zero, state 0).
    int add_isotherm_insulation(double indoor_temp = 20.0, double outdoor_temp = -5.0,
                                double insulation_factor = 70.0, ColorRgb color_rgb = {191, 191, 0},
                                int blending = BLENDING_SOLID);
    // The isotherm with this id, found by walking the list of all isotherms, which stays cached
    // in _iso_list_cache (the previous list is freed). The handle is valid until the next
    // look-up or close(). "Isotherm {id} not found (empty)", "Isotherm {id} not found".
    ACS_Isotherm* _find_isotherm_ptr(int iso_id);
    // Replaces kind and values ("Isotherm_setType"); any other kind number goes with all-zero values.
    void update_isotherm_type(int iso_id, int iso_type, const IsothermValues& values = {});
    // Replaces the fill ("Isotherm_setFillMode").
    void update_isotherm_color(int iso_id, ColorRgb color_rgb, int blending = BLENDING_SOLID);
    // Neither reports a failure; an unknown id is not reported.
    void remove_isotherm(int iso_id);
    void clear_isotherms();

protected:
    // Tag of the constructor that wraps an image another object owns (for a subclass whose
    // close() releases only what this object made).
    struct BorrowTag {};
    ThermalImage(BorrowTag, ACS_ThermalImage* image) noexcept;

    // Creates the colorizer and its renderer view once (RGBA output, auto-scale on); on failure
    // leaves neither, so the next call starts again.
    void _ensure_colorizer();
    // Releases the colorizer, if held, and clears both colorizer fields.
    void _release_colorizer() noexcept;
    // The image's measurements (borrowed); "Cannot access measurements for this image".
    ACS_Measurements* _get_measurements_ptr();
    // The image's fusion object (borrowed); "No fusion data available for this image".
    ACS_Fusion* _get_fusion_ptr();
    // The image handle, or FLIRSDKError "ThermalImage is closed".
    ACS_ThermalImage* _image() const;

    // Owned SDK image; null after close().
    ACS_ThermalImage* _ptr = nullptr;
    // Owned colorizer; null until _ensure_colorizer, freed (before the image) by close().
    ACS_ImageColorizer* _colorizer_ptr = nullptr;
    // Renderer view of _colorizer_ptr: borrowed, set and cleared together with it.
    ACS_Renderer* _renderer_ptr = nullptr;
    // The opened file; missing for an image created by size.
    std::optional<std::filesystem::path> _file_path;
    // Owned isotherm list whose items are in use; freed when replaced and by close().
    ACS_ListIsotherm* _iso_list_cache = nullptr;

private:
    void _set_thermal_parameter(void (*setter)(ACS_ThermalParameters*, double), double value,
                                const char* context);
    void _set_thermal_temperature(void (*setter)(ACS_ThermalParameters*, ACS_ThermalValue), double value,
                                  const char* context);
    ACS_ThermalParameters* _get_thermal_parameters_ptr();
};

}  // namespace flir
