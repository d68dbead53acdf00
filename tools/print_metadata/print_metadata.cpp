// print_metadata <files...>: opens each image through the access layer (loading the SDK as the
// program does) and prints its camera information, thermal parameters, GPS position, voice
// annotation, text annotations and meter readings. An item the image lacks prints as "none";
// an item the SDK fails to give prints its error. Exit status 1 when a file could not be opened.
#include <flir_sdk/fff_parser.h>
#include <flir_sdk/metadata.h>
#include <flir_sdk/sdk.h>
#include <flir_sdk/thermal_image.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace {

// Runs one item's printer; an exception prints as the item's error instead.
void item(const char* name, const std::function<void()>& print) {
    try {
        print();
    } catch (const std::exception& e) {
        std::printf("  %s: error: %s\n", name, e.what());
    }
}

void report(flir::ThermalImage& image) {
    item("camera", [&] {
        const auto info = image.get_camera_info();
        if (!info) {
            std::printf("  camera: none\n");
            return;
        }
        std::printf("  camera: %s\n", info->to_string().c_str());
        std::printf("    model '%s', serial '%s', lens '%s', filter '%s', firmware '%s'\n",
                    info->model.c_str(), info->serial.c_str(), info->lens.c_str(), info->filter.c_str(),
                    info->firmware.c_str());
        std::printf("    range %.2f to %.2f, horizontal field of view %d, focal length %.2f\n",
                    info->range_min, info->range_max, info->fov, info->focal_length);
    });
    item("thermal parameters", [&] {
        const flir::ThermalParameters p = image.get_thermal_parameters();
        std::printf("  thermal parameters: %s\n", p.to_string().c_str());
        std::printf(
            "    reflected %.2f, humidity %.3f, atmosphere %.2f, transmission %.4f, external optics %.2f / "
            "%.4f\n",
            p.reflected_temp, p.humidity, p.atmospheric_temp, p.atmospheric_transmission, p.ext_optics_temp,
            p.ext_optics_transmission);
    });
    item("gps", [&] {
        const auto gps = image.get_gps_info();
        if (!gps) {
            std::printf("  gps: none\n");
            return;
        }
        std::printf("  gps: %s\n", gps->to_string().c_str());
    });
    item("voice", [&] {
        const auto voice = image.get_voice_annotation_info();
        if (!voice) {
            std::printf("  voice: none\n");
            return;
        }
        std::printf("  voice: %s, %zu bytes\n", voice->format.c_str(), voice->size);
    });
    item("text", [&] {
        const auto texts = image.get_text_annotations();
        if (texts.empty()) std::printf("  text: none\n");
        for (const flir::TextAnnotation& t : texts)
            std::printf("  text: '%s' = '%s'\n", t.label.c_str(), t.value.c_str());
    });
    item("meterlink", [&] {
        const auto readings = image.get_meterlink_data();
        if (readings.empty()) std::printf("  meterlink: none\n");
        for (const flir::MeterLinkReading& r : readings) {
            std::printf("  meterlink: %s %.3f %s (%s)\n", r.description.c_str(), r.value, r.unit.c_str(),
                        r.device.c_str());
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: print_metadata <image files...>\n");
        return 2;
    }
    int status = 0;
    try {
        flir::load_sdk();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "print_metadata: %s\n", e.what());
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        std::printf("%s\n", argv[i]);
        try {
            flir::ThermalImage image{std::filesystem::path(argv[i])};
            report(image);
        } catch (const std::exception& e) {
            std::printf("  error: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}
