// Where tests find real camera files: four are bundled with the repository (samples/, present on
// every clone), the others live in a shared folder beside the repository that a user's clone lacks.
#pragma once

#include <filesystem>
#include <string_view>

namespace thermal_testing {

inline const std::filesystem::path kBundledSamples = THERMAL_BUNDLED_SAMPLES_DIR;
inline const std::filesystem::path kSharedSamples = THERMAL_SAMPLES_DIR;

// The bundled copy of a camera file when there is one, else the shared folder's.
inline std::filesystem::path sample_file(std::string_view name) {
    const std::filesystem::path bundled = kBundledSamples / name;
    return std::filesystem::exists(bundled) ? bundled : kSharedSamples / name;
}

}  // namespace thermal_testing
