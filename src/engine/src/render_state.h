// The display state of an image (palette, colour scale, colour distribution, fusion) and the
// handles lent out for it. Kept in the image's Display; filled from the file on first use.
#pragma once

#include <optional>
#include <string>

#include "distribution.h"
#include "fusion.h"
#include "palettes.h"

namespace engine {
class Image;

// Where the colour scale's ends come from.
enum class ScaleMode {
    Stored,  // the file's own scale: level and span in raw counts (CameraInfo), converted with
             // the current parameters
    Auto,    // the image's minimum and maximum at every use
    Manual,  // fixed temperatures set by the caller
};

// The embedded photo, decoded when a fusion mode first needs it.
struct PhotoCache {
    bool tried = false;                  // decoding was attempted (result below)
    std::optional<RgbImage> photo;       // the decoded photo
    std::string error;                   // why decoding failed, when it did
    std::optional<PhotoOnThermal> onThermal;  // the photo resampled on the native thermal grid
    std::optional<PhotoOnThermal> onPicture;  // the photo on the grid of a picture of another size
};

struct RenderState {
    bool initialised = false;  // set by ensureRenderState once the fields below hold the file's state
    Palette palette;
    bool paletteChosen = false;  // a preset replaced the file's own palette
    Distribution distribution = Distribution::TemperatureLinear;
    ScaleMode scaleMode = ScaleMode::Auto;
    double storedLowCount = 0;  // ScaleMode::Stored
    double storedHighCount = 0;
    double manualLowKelvin = 0;  // ScaleMode::Manual; low above high inverts the scale
    double manualHighKelvin = 0;
    FusionSettings fusion;
    PhotoCache photo;
};

}  // namespace engine

// The image's colour scale (borrowed from the image).
struct ACS_Scale {
    engine::Image* image = nullptr;
};

// The image's fusion (borrowed from the image; only images with a photo lend one).
struct ACS_Fusion {
    engine::Image* image = nullptr;
};

// A palette: handed to the caller by ACS_ThermalImage_getPalette (a copy of the image's palette
// at the time of the call, caller-owned) or lent out by an isotherm with a palette fill.
struct ACS_Palette {
    engine::Palette palette;
};
