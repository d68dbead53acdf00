// C interface: opening files and telling thermal files apart.
#include <acs/acs.h>

#include "errors.h"
#include "image.h"
#include "loader.h"

extern "C" {

void ACS_ThermalImage_openFromFile(ACS_ThermalImage* image, const char* path) {
    engine::guarded<void>([&] {
        engine::Image& target = engine::require(image, "image")->image;
        // Loaded whole before anything changes: a failed open leaves the image as it was.
        engine::Content content = engine::loadFile(engine::require(path, "path"));
        content.path = path;  // named in later messages; saving reads its Exif segment again
        target.reset(std::move(content));
    });
}

bool ACS_ThermalImage_isThermalImageFromFile(const char* path) {
    // Never fails: every answer is a successful call, which leaves the last error cleared.
    engine::clearLastError();
    if (path == nullptr) return false;
    try {
        return engine::looksThermal(path);
    } catch (...) {
        return false;
    }
}

}  // extern "C"
