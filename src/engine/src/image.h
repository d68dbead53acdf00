// The thermal image behind an ACS_ThermalImage handle, and the handles it lends out.
//
// How the model grows: an image is what a file gave (`Content`: the FFF frame kept whole as
// bytes, raw counts, calibration, parameters as stored, decoded metadata) plus the state the
// caller changes (parameters, unit, measurements, display state) plus caches derived from both
// (temperature table, statistics). A new feature adds its state to `Image` (display state goes
// into `Display`), its lent-out views as members next to the existing ones, and calls
// `invalidate()` whenever it changes something temperatures depend on. Rendering, fusion and
// saving read `content` and never change it; saving writes the current parameters and
// `measurements` back into the kept records.
#pragma once

#include <acs/acs_common.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isotherms.h"
#include "measurements.h"
#include "radiometry.h"
#include "render_state.h"

namespace fff {
struct Block;
struct CameraInfo;
}  // namespace fff

namespace engine {
class Image;
}

// ---- handles lent out by an image; each lives inside its image and dies with it ----

// The image's thermal parameters; a view, the values live in the image.
struct ACS_ThermalParameters {
    engine::Image* image;
};

// Statistics of the image's current temperatures; refreshed by ACS_ThermalImage_getStatistics.
struct ACS_ImageStatistics {
    ACS_Point hotSpot{0, 0};
    ACS_Point coldSpot{0, 0};
};

namespace engine {

namespace r = radiometry;

// Where the pixels came from.
enum class SourceKind { Created, Jpeg, Fff, Sequence, LinearPng, LinearTiff };

// Calibration and object parameters as one set (what the temperature table depends on).
struct Calibration {
    r::Planck planck;
    r::AtmosphereModel atmosphere;
    // Set for T-linear images: counts are apparent temperatures, turned into a signal through
    // `planck` (then radiometry::linearImagePlanck()).
    std::optional<r::LinearScale> linear;
};

// What a file gave; replaced as a whole when a file is opened, never changed afterwards.
struct Content {
    SourceKind kind = SourceKind::Created;
    std::string path;  // empty for images made by size
    int width = 0;     // stored (unrotated) size
    int height = 0;
    std::vector<std::uint16_t> raw;  // width * height counts, row-major
    Calibration calibration;
    r::ObjectParameters storedParameters;  // as the file held them
    // The FFF block (for a sequence: the opened frame) with every record's bytes as read
    // (fff/block.h); null for images made by size and for T-linear images.
    std::shared_ptr<const fff::Block> block;
    // The decoded CameraInfo record (fff/records.h); null when `block` is. The embedded photo
    // stays undecoded in `block` until asked for; the input file itself is not kept (a saver
    // that wants its other JPEG segments reads `path` again).
    std::shared_ptr<const fff::CameraInfo> camera;
    // The isotherms of the file's isotherm record (isotherms.h); empty without one.
    std::vector<ACS_Isotherm> isotherms;
    // FocalLength of the JPEG file's own Exif block in millimetres (exif.h); 0 when it has none
    // and for other sources.
    double exifFocalLength = 0.0;
};

// Display state. Owned by the rendering side; the reading side only honours the rotation.
struct Display {
    int rotation = 0;  // 0, 1, 2, 3: 0, 90, 180, 270 degrees clockwise; call Image::invalidate() after a change
    // The size of the rendered and saved picture in native (unrotated) orientation, so that it
    // turns with the image; 0 x 0 is the sensor's own size (render.h: pictureSize).
    int pictureWidth = 0;
    int pictureHeight = 0;
    // Palette, scale, distribution and fusion; filled from the file on first use (render.h).
    RenderState render;
};

class Image {
public:
    Image();
    ~Image();  // leaves its counts' storage and temperature table to the thread (spareCounts)
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Replaces everything by what a file gave; parameters start at the stored ones, isotherms at
    // the file's, unit, measurements and display state at their defaults.
    void reset(Content content);

    // Takes the next frame of a live stream: the content is replaced while the parameters, unit,
    // measurements, isotherms and display state stay as they are (an empty image is reset
    // instead).
    void nextFrame(Content content);

    const Content& content() const noexcept { return content_; }
    bool empty() const noexcept { return content_.raw.empty(); }

    // Size as seen by callers, after rotation.
    int width() const noexcept;
    int height() const noexcept;

    r::Unit unit() const noexcept { return unit_; }
    void setUnit(r::Unit unit);

    const r::ObjectParameters& parameters() const noexcept { return parameters_; }
    // Changes the parameters; the temperature table follows on next use.
    void setParameters(const r::ObjectParameters& p);
    double atmosphericTransmission() const noexcept;

    // The count at (x, y) in caller (rotated) coordinates; both must be inside.
    std::uint16_t countAt(int x, int y) const noexcept;
    // Temperature at (x, y) in the current unit; x and y must be inside.
    double valueAt(int x, int y);
    // Temperatures of a region (caller coordinates, inside the image) into out, row-major.
    void values(int x, int y, int w, int h, double* out);

    // The temperature (current unit and parameters) of the counts the image holds: entries
    // rawMin() .. rawMax() are filled. Valid until the parameters or the unit change.
    const r::TemperatureTable& temperatureTable() { return table(); }
    std::uint16_t rawMin() const noexcept { return rawMin_; }
    std::uint16_t rawMax() const noexcept { return rawMax_; }

    // The statistics view, refreshed for the current temperatures.
    ACS_ImageStatistics* statistics();

    // Something temperatures depend on changed: drop the table and statistics.
    void invalidate() noexcept;

    // Lent-out views; valid as long as the image.
    ACS_ThermalParameters* parametersView() noexcept { return &parametersView_; }
    ACS_Measurements* measurementsView() noexcept { return &measurementsView_; }
    ACS_Scale* scaleView() noexcept { return &scaleView_; }
    ACS_Fusion* fusionView() noexcept { return &fusionView_; }
    ACS_Isotherms* isothermsView() noexcept { return &isothermsView_; }

    Measurements measurements;
    Display display;
    Isotherms isotherms;

private:
    // The first largest and smallest temperature of a row-major pass, by index.
    struct Extremes {
        double hot = -std::numeric_limits<double>::infinity();
        double cold = std::numeric_limits<double>::infinity();
        std::size_t hotIndex = 0;
        std::size_t coldIndex = 0;
        void add(double v, std::size_t i) noexcept {
            if (v > hot) hot = v, hotIndex = i;
            if (v < cold) cold = v, coldIndex = i;
        }
    };

    const r::TemperatureTable& table();
    void storeStatistics(const Extremes& e);

    Content content_;
    r::ObjectParameters parameters_;
    r::Unit unit_ = r::Unit::Celsius;

    // Derived caches. The table covers [rawMin_, rawMax_], the counts the image holds.
    std::unique_ptr<r::TemperatureTable> table_;
    bool tableValid_ = false;
    std::uint16_t rawMin_ = 0;
    std::uint16_t rawMax_ = 0;
    ACS_ImageStatistics statistics_;
    bool statisticsValid_ = false;  // statistics_ matches the current table and rotation

    ACS_ThermalParameters parametersView_{this};
    ACS_Measurements measurementsView_{this};
    ACS_Scale scaleView_{this};
    ACS_Fusion fusionView_{this};
    ACS_Isotherms isothermsView_{this};
};

// Storage for an image's counts: what an image closed or replaced on this thread left (size and
// contents unspecified), or an empty vector. Resizing it to the size it had costs nothing.
std::vector<std::uint16_t> spareCounts();

// An empty FFF block to read a file's block into: the one an image closed on this thread left
// (its records' storage reused by fff::parseBlockInto), or a new one. When its last reference
// goes, the block is left to that thread in turn.
std::shared_ptr<fff::Block> spareBlock();

// Largest image the engine accepts, in pixels per side and in total (checked before allocating).
inline constexpr int kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;

// An image of the given size with every pixel at exactly 0 degrees Celsius (a T-linear image at
// 0.01 K per count from 273.15 K, so its parameters behave like a camera file's).
Content createdContent(int width, int height);

}  // namespace engine

// The image handle.
struct ACS_ThermalImage {
    engine::Image image;
};
