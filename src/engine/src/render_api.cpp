// C interface: palettes, colour scale, colour distribution, rotation, colorizer and renderer,
// image buffers and fusion.
#include <acs/acs.h>

#include <cmath>
#include <string>

#include "colorizer.h"
#include "errors.h"
#include "image.h"
#include "render.h"
#include "rotation.h"
#include "save.h"

namespace {

using engine::fail;
using engine::Image;
using engine::require;
namespace r = engine::radiometry;

// Resolves the handle to its image and refuses an image without thermal data with ACS_ERR_NO_DATA,
// so the entry points that use it work only on an opened image; the output-size getters call
// require alone and so still answer for an empty image.
Image& requireOpen(ACS_ThermalImage* handle) {
    Image& image = require(handle, "image")->image;
    if (image.empty()) fail(ACS_ERR_NO_DATA, "the image holds no thermal data (nothing was opened)");
    return image;
}

// Returns the preset unchanged once isPreset accepts it, so it can be used inline; any other
// number fails with ACS_ERR_INVALID_ARGUMENT.
int requirePreset(int preset) {
    if (!engine::isPreset(preset)) {
        fail(ACS_ERR_INVALID_ARGUMENT, "palette " + std::to_string(preset) + " is not a preset (0 .. 13)");
    }
    return preset;
}

// The state is filled from the file before the palette is overwritten, so a later first-use fill
// cannot replace the chosen preset; paletteChosen records that the file's own palette was
// replaced.
void choosePreset(Image& image, int preset) {
    engine::RenderState& s = engine::renderState(image);
    s.palette = engine::presetPalette(requirePreset(preset));
    s.paletteChosen = true;
}

// Checks in order: the valid flag (state 0 fails), a known unit, then the converted result, so a
// value that converts to NaN or infinity is rejected even though its unit is known.
double kelvinOf(ACS_ThermalValue v, const char* what) {
    if (v.state == 0) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " is marked invalid");
    if (!r::isUnit(v.unit)) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " has unknown unit " + std::to_string(v.unit));
    const double k = r::toKelvin(v.value, static_cast<r::Unit>(v.unit));
    if (!std::isfinite(k)) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " is not a finite temperature");
    return k;
}

// Marks the value valid (state 1) unless it is NaN, which gets state 0, the same flag kelvinOf
// rejects on input.
ACS_ThermalValue valueOut(double value, r::Unit unit) {
    return ACS_ThermalValue{value, static_cast<int>(unit), std::isnan(value) ? 0 : 1};
}

// The fusion handle borrows the image through a pointer, so it is usable only while that image
// lives.
Image& imageOfFusion(const ACS_Fusion* fusion) { return *require(fusion, "fusion")->image; }

// Both views lead back to the same owning colorizer, so a colorizer and the renderer taken from it
// share one image, colour space and picture.
ACS_ImageColorizer& colorizerOf(ACS_Colorizer* view) { return *require(view, "colorizer")->owner; }
ACS_ImageColorizer& colorizerOf(ACS_Renderer* view) { return *require(view, "renderer")->owner; }

// Returns a reference into the buffer, so it stays valid only as long as the buffer handle does.
const engine::Picture& pictureOf(const ACS_ImageBuffer* buffer) { return require(buffer, "image buffer")->picture; }

}  // namespace

extern "C" {

// ---- palettes ----

ACS_Palette* ACS_ThermalImage_getPalette(ACS_ThermalImage* image) {
    // The palette is copied into a new caller-owned object, so later preset changes on the image
    // do not alter it; it is released with ACS_Palette_free.
    return engine::guarded<ACS_Palette*>([&] { return new ACS_Palette{engine::renderState(requireOpen(image)).palette}; });
}

void ACS_ThermalImage_setPalettePreset(ACS_ThermalImage* image, int preset) {
    engine::guarded<void>([&] { choosePreset(requireOpen(image), preset); });
}

// The name points into the palette object's own string and lives only as long as that palette.
const char* ACS_Palette_getName(const ACS_Palette* palette) {
    return engine::guarded<const char*>([&] { return require(palette, "palette")->palette.name.c_str(); });
}

void ACS_Palette_free(ACS_Palette* palette) { delete palette; }

// ---- colour scale ----

ACS_Scale* ACS_ThermalImage_getScale(ACS_ThermalImage* image) {
    // Fills the display state before lending the scale view, so the getters and setScale see the
    // file's scale rather than defaults.
    return engine::guarded<ACS_Scale*>([&] {
        Image& img = requireOpen(image);
        engine::renderState(img);
        return img.scaleView();
    });
}

// Reported in the image's current unit; for an inverted scale the minimum is above the maximum.
ACS_ThermalValue ACS_Scale_getScaleMin(const ACS_Scale* scale) {
    return engine::guarded<ACS_ThermalValue>([&] {
        Image& img = *require(scale, "scale")->image;
        return valueOut(engine::scaleRange(img).first, img.unit());
    });
}

ACS_ThermalValue ACS_Scale_getScaleMax(const ACS_Scale* scale) {
    return engine::guarded<ACS_ThermalValue>([&] {
        Image& img = *require(scale, "scale")->image;
        return valueOut(engine::scaleRange(img).second, img.unit());
    });
}

// Both ends are validated before the state is touched, so a rejected call leaves the scale as it
// was. The ends are kept in kelvin and converted to the current unit when read, and low above high
// inverts the scale.
void ACS_Scale_setScale(ACS_Scale* scale, ACS_ThermalValue low, ACS_ThermalValue high) {
    engine::guarded<void>([&] {
        Image& img = *require(scale, "scale")->image;
        const double lowK = kelvinOf(low, "scale minimum");
        const double highK = kelvinOf(high, "scale maximum");
        engine::RenderState& s = engine::renderState(img);
        s.manualLowKelvin = lowK;
        s.manualHighKelvin = highK;
        s.scaleMode = engine::ScaleMode::Manual;
    });
}

// ---- colour distribution and rotation ----

int ACS_ThermalImage_getColorDistributionMode(const ACS_ThermalImage* image) {
    return engine::guarded<int>([&] {
        // Reading the state needs the mutable image only to fill it on first use.
        return static_cast<int>(engine::renderState(requireOpen(const_cast<ACS_ThermalImage*>(image))).distribution);
    });
}

// The mode is checked before the state is written, so an invalid mode changes nothing.
void ACS_ThermalImage_setColorDistributionMode(ACS_ThermalImage* image, int mode) {
    engine::guarded<void>([&] {
        Image& img = requireOpen(image);
        if (!engine::isDistribution(mode)) {
            fail(ACS_ERR_INVALID_ARGUMENT, "colour distribution " + std::to_string(mode) + " is not a mode (0 .. 8)");
        }
        engine::renderState(img).distribution = static_cast<engine::Distribution>(mode);
    });
}

// Rotation is kept in the image's display state, not in RenderState; the picture size turns with
// the image, so getOutputWidth and getOutputHeight follow the new angle.
void ACS_ThermalImage_setRotationAngle(ACS_ThermalImage* image, int angle) {
    engine::guarded<void>([&] {
        Image& img = requireOpen(image);
        if (!engine::isRotation(angle)) {
            fail(ACS_ERR_INVALID_ARGUMENT,
                 "rotation " + std::to_string(angle) + " is not 0 (0), 1 (90), 2 (180) or 3 (270 degrees)");
        }
        img.display.rotation = angle;
        img.invalidate();
    });
}

// ---- picture size ----

void ACS_ThermalImage_setOutputSize(ACS_ThermalImage* image, int width, int height) {
    // 0 x 0 returns the picture to the image's own size; the other limits are enforced by
    // setPictureSize.
    engine::guarded<void>([&] { engine::setPictureSize(requireOpen(image), width, height); });
}

// Uses require rather than requireOpen, so an empty image is not rejected here.
int ACS_ThermalImage_getOutputWidth(const ACS_ThermalImage* image) {
    return engine::guarded<int>([&] { return engine::pictureSize(require(image, "image")->image).width; });
}

int ACS_ThermalImage_getOutputHeight(const ACS_ThermalImage* image) {
    return engine::guarded<int>([&] { return engine::pictureSize(require(image, "image")->image).height; });
}

// ---- saving ----

void ACS_ThermalImage_saveAs(ACS_ThermalImage* image, const char* path, int format) {
    // No overlay is passed; path must be non-null.
    engine::guarded<void>([&] { engine::save(requireOpen(image), require(path, "path"), format, nullptr); });
}

// The overlay buffer's picture is lent to save by reference, and the buffer remains caller-owned.
void ACS_ThermalImage_saveAsWithOverlay(ACS_ThermalImage* image, const char* path, const ACS_ImageBuffer* overlay,
                                        int format) {
    engine::guarded<void>([&] {
        engine::save(requireOpen(image), require(path, "path"), format, &pictureOf(overlay));
    });
}

// ---- colorizer and renderer ----

ACS_ImageColorizer* ACS_ImageColorizer_alloc(ACS_ThermalImage* image) {
    // The colorizer keeps the image's address, so it must be freed before the image; the state is
    // filled first so later renders start from the file's palette and scale.
    return engine::guarded<ACS_ImageColorizer*>([&] {
        Image& img = requireOpen(image);
        engine::renderState(img);
        return new ACS_ImageColorizer(&img);
    });
}

void ACS_ImageColorizer_free(ACS_ImageColorizer* colorizer) { delete colorizer; }

// The returned view is a member of the colorizer, not a new allocation: it lives and dies with the
// colorizer and must not be freed separately.
ACS_Colorizer* ACS_ImageColorizer_asColorizer(ACS_ImageColorizer* colorizer) {
    return engine::guarded<ACS_Colorizer*>([&] { return &require(colorizer, "image colorizer")->colorizerView; });
}

ACS_Renderer* ACS_Colorizer_asRenderer(ACS_Colorizer* colorizer) {
    return engine::guarded<ACS_Renderer*>([&] { return &colorizerOf(colorizer).rendererView; });
}

void ACS_Colorizer_setAutoScale(ACS_Colorizer* colorizer, bool autoScale) {
    engine::guarded<void>([&] {
        ACS_ImageColorizer& c = colorizerOf(colorizer);
        const auto lock = c.lockImage();
        Image& img = *c.image;
        engine::RenderState& s = engine::renderState(img);
        if (autoScale) {
            s.scaleMode = engine::ScaleMode::Auto;
        } else if (s.scaleMode == engine::ScaleMode::Auto) {
            // Freezes the current automatic range until a scale is set.
            const auto [low, high] = engine::scaleRange(img);
            s.manualLowKelvin = r::toKelvin(low, img.unit());
            s.manualHighKelvin = r::toKelvin(high, img.unit());
            s.scaleMode = engine::ScaleMode::Manual;
        }
    });
}

// Holds the image lock like setAutoScale while the preset replaces the palette.
void ACS_Colorizer_setPalettePreset(ACS_Colorizer* colorizer, int preset) {
    engine::guarded<void>([&] {
        ACS_ImageColorizer& c = colorizerOf(colorizer);
        const auto lock = c.lockImage();
        choosePreset(*c.image, preset);
    });
}

// Only the choice is stored; the next ACS_Renderer_update renders in it.
void ACS_Renderer_setOutputColorSpace(ACS_Renderer* renderer, int colorSpace) {
    engine::guarded<void>([&] {
        ACS_ImageColorizer& c = colorizerOf(renderer);
        if (!engine::isRenderableColorSpace(colorSpace)) {
            fail(ACS_ERR_INVALID_ARGUMENT, "colour space " + std::to_string(colorSpace) +
                                               " cannot be rendered (RGB 3, RGBA 4, BGR 5, BGRA 6 or GRAY 8)");
        }
        c.colorSpace = colorSpace;
    });
}

// The new picture replaces the previous one, so data pointers taken from the old buffer no longer
// apply. rendered is set only after rendering returns, so a failed render leaves the flag as it
// was.
void ACS_Renderer_update(ACS_Renderer* renderer) {
    engine::guarded<void>([&] {
        ACS_ImageColorizer& c = colorizerOf(renderer);
        c.picture.picture = c.live != nullptr ? c.live->render(c.colorSpace) : engine::render(*c.image, c.colorSpace);
        c.rendered = true;
    });
}

// Refuses before the first update; the buffer returned belongs to the colorizer and must not be
// freed by the caller.
const ACS_ImageBuffer* ACS_Renderer_getImage(ACS_Renderer* renderer) {
    return engine::guarded<const ACS_ImageBuffer*>([&]() -> const ACS_ImageBuffer* {
        ACS_ImageColorizer& c = colorizerOf(renderer);
        if (!c.rendered) fail(ACS_ERR_NO_DATA, "nothing rendered yet: call ACS_Renderer_update first");
        return &c.picture;
    });
}

// ---- image buffers ----

ACS_ImageBuffer* ACS_ImageBuffer_alloc(void) {
    // The new buffer holds an empty 0 x 0 picture until something fills it.
    return engine::guarded<ACS_ImageBuffer*>([] { return new ACS_ImageBuffer; });
}

void ACS_ImageBuffer_free(ACS_ImageBuffer* buffer) { delete buffer; }

int ACS_ImageBuffer_getWidth(const ACS_ImageBuffer* buffer) {
    return engine::guarded<int>([&] { return pictureOf(buffer).width; });
}

int ACS_ImageBuffer_getHeight(const ACS_ImageBuffer* buffer) {
    return engine::guarded<int>([&] { return pictureOf(buffer).height; });
}

int ACS_ImageBuffer_getStride(const ACS_ImageBuffer* buffer) {
    return engine::guarded<int>([&] { return pictureOf(buffer).stride; });
}

// An empty picture yields nullptr rather than a pointer into an empty vector.
const unsigned char* ACS_ImageBuffer_getData(const ACS_ImageBuffer* buffer) {
    return engine::guarded<const unsigned char*>([&]() -> const unsigned char* {
        const engine::Picture& p = pictureOf(buffer);
        return p.bytes.empty() ? nullptr : p.bytes.data();
    });
}

// ---- fusion ----

ACS_Fusion* ACS_ThermalImage_getFusion(ACS_ThermalImage* image) {
    // Images without a photo return nullptr without raising an error; otherwise the state is
    // filled before the view is lent.
    return engine::guarded<ACS_Fusion*>([&]() -> ACS_Fusion* {
        Image& img = requireOpen(image);
        if (!engine::hasPhoto(img)) return nullptr;  // no photo, no fusion; not an error
        engine::renderState(img);
        return img.fusionView();
    });
}

// Returns the enum's number as stored in the fusion settings.
int ACS_Fusion_getCurrentFusionMode(const ACS_Fusion* fusion) {
    return engine::guarded<int>([&] { return static_cast<int>(engine::renderState(imageOfFusion(fusion)).fusion.mode); });
}

void ACS_Fusion_setFusionMode(ACS_Fusion* fusion, int mode) {
    engine::guarded<void>([&] {
        Image& img = imageOfFusion(fusion);
        if (!engine::isFusionMode(mode)) {
            // Decoding is forced after validation, so a mode whose photo fails to decode throws
            // and the previous mode stays.
            fail(ACS_ERR_INVALID_ARGUMENT, "fusion mode " + std::to_string(mode) + " is not a mode (0 .. 6)");
        }
        // Every mode but thermal only shows the photo: it must decode before the mode is taken.
        if (mode != static_cast<int>(engine::FusionMode::ThermalOnly)) engine::photoOnThermal(img);
        engine::renderState(img).fusion.mode = static_cast<engine::FusionMode>(mode);
    });
}

ACS_Fusion_MsxSettings ACS_Fusion_getMsx(const ACS_Fusion* fusion) {
    return engine::guarded<ACS_Fusion_MsxSettings>([&] {
        return ACS_Fusion_MsxSettings{engine::renderState(imageOfFusion(fusion)).fusion.msxAlpha};
    });
}

void ACS_Fusion_setMsx(ACS_Fusion* fusion, ACS_Fusion_MsxSettings settings) {
    engine::guarded<void>([&] {
        // Any finite alpha is accepted; no range is enforced here.
        if (!std::isfinite(settings.alpha)) fail(ACS_ERR_INVALID_ARGUMENT, "MSX level is not a finite number");
        engine::renderState(imageOfFusion(fusion)).fusion.msxAlpha = settings.alpha;
    });
}

ACS_Fusion_PipSettings ACS_Fusion_getPictureInPicture(const ACS_Fusion* fusion) {
    return engine::guarded<ACS_Fusion_PipSettings>([&] {
        const engine::FusionSettings& f = engine::renderState(imageOfFusion(fusion)).fusion;
        return ACS_Fusion_PipSettings{{f.pipArea.x, f.pipArea.y, f.pipArea.width, f.pipArea.height}, f.pipColorMode};
    });
}

void ACS_Fusion_setPictureInPicture(ACS_Fusion* fusion, ACS_Fusion_PipSettings settings) {
    engine::guarded<void>([&] {
        engine::FusionSettings& f = engine::renderState(imageOfFusion(fusion)).fusion;
        // The area is stored as given, without any bounds check against the image.
        f.pipArea = {settings.area.x, settings.area.y, settings.area.width, settings.area.height};
        f.pipColorMode = settings.colorMode;
    });
}

void ACS_Fusion_setVisualOnly(ACS_Fusion* fusion, ACS_Fusion_VisualOnlySettings settings) {
    engine::guarded<void>([&] { engine::renderState(imageOfFusion(fusion)).fusion.visualColorMode = settings.colorMode; });
}

void ACS_Fusion_setBlending(ACS_Fusion* fusion, ACS_Fusion_BlendingSettings settings) {
    engine::guarded<void>([&] {
        if (!std::isfinite(settings.level)) fail(ACS_ERR_INVALID_ARGUMENT, "blending level is not a finite number");
        engine::FusionSettings& f = engine::renderState(imageOfFusion(fusion)).fusion;
        f.blendingLevel = settings.level;
        f.blendingColorMode = settings.colorMode;
    });
}

// Converts the decoded RGB photo to opaque RGBA with unpadded rows, unlike render's 16-byte
// padding: a 640 x 480 photo gives stride 2560 and 1228800 bytes. The picture is built locally and
// moved in last, so a decode failure leaves the caller's buffer untouched.
void ACS_Fusion_getVisualData(const ACS_Fusion* fusion, ACS_ImageBuffer* buffer) {
    engine::guarded<void>([&] {
        engine::Picture& out = require(buffer, "image buffer")->picture;
        const engine::RgbImage& p = engine::photo(imageOfFusion(fusion));
        engine::Picture picture;
        picture.width = p.width;
        picture.height = p.height;
        picture.stride = p.width * 4;
        picture.bytes.resize(static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(p.height));
        for (std::size_t i = 0, n = static_cast<std::size_t>(p.width) * p.height; i < n; ++i) {
            picture.bytes[i * 4] = p.pixels[i * 3];
            picture.bytes[i * 4 + 1] = p.pixels[i * 3 + 1];
            picture.bytes[i * 4 + 2] = p.pixels[i * 3 + 2];
            picture.bytes[i * 4 + 3] = 255;
        }
        out = std::move(picture);
    });
}

// ---- colours ----

ACS_Ycbcr ACS_Ycbcr_fromRgb(ACS_Rgb rgb) {
    // Runs outside guarded and cannot fail, so it clears the last error itself to avoid leaving an
    // earlier call's error visible.
    const auto ycc = engine::ycbcrFromRgb({rgb.red, rgb.green, rgb.blue});
    engine::clearLastError();
    return ACS_Ycbcr{ycc[0], ycc[1], ycc[2]};
}

}  // extern "C"
