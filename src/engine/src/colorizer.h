// The colorizer and renderer handles, shared by still images (render_api.cpp) and live streams
// (streams_api.cpp), and the picture buffer they render into.
#pragma once

#include <acs/acs_common.h>

#include <mutex>

#include "image.h"
#include "render.h"

// A picture: rendered by a renderer (owned by it) or filled by ACS_Fusion_getVisualData (owned by
// the caller). Empty until filled.
struct ACS_ImageBuffer {
    engine::Picture picture;
};

struct ACS_ImageColorizer;

// The colorizer and renderer views of an image colorizer; members of it, never freed on their own.
struct ACS_Colorizer {
    ACS_ImageColorizer* owner;
};
struct ACS_Renderer {
    ACS_ImageColorizer* owner;
};

namespace engine {

// The live side of a streamer's colorizer. Frames arrive on an engine thread while the caller
// renders and changes settings on its own, so every use of the colorizer's image holds lock().
class LiveSource {
public:
    // Locks the live image and brings the latest frame into it; unlocked when the lock goes.
    virtual std::unique_lock<std::mutex> lock() = 0;
    // Renders the latest frame (fails with ACS_ERR_NO_DATA before the first one).
    virtual Picture render(int colorSpace) = 0;

protected:
    ~LiveSource() = default;
};

}  // namespace engine

// A colorizer of one image. It borrows the image, so it must be freed before the image. Its
// palette and scale settings are the image's own (they are saved with it). A streamer's
// colorizer has a live source; its image is the streamer's live image (null for a visual
// streamer, whose renderer view is the only one lent out).
struct ACS_ImageColorizer {
    explicit ACS_ImageColorizer(engine::Image* i, engine::LiveSource* source = nullptr) : image(i), live(source) {}
    ACS_ImageColorizer(const ACS_ImageColorizer&) = delete;
    ACS_ImageColorizer& operator=(const ACS_ImageColorizer&) = delete;

    // Holds the live source's lock for a use of `image`; holds nothing for a still image.
    std::unique_lock<std::mutex> lockImage() { return live != nullptr ? live->lock() : std::unique_lock<std::mutex>(); }

    engine::Image* image;
    engine::LiveSource* live;  // the owning streamer, or null; lives as long as this colorizer
    int colorSpace = engine::kColorSpaceRgba;
    bool rendered = false;    // `picture` holds the result of an update
    ACS_ImageBuffer picture;  // the last rendered picture; lent out by ACS_Renderer_getImage
    ACS_Colorizer colorizerView{this};
    ACS_Renderer rendererView{this};
};
