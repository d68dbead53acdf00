#include "batch/convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <numbers>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/csv.h"
#include "batch/file_output.h"
#include "batch/inputs.h"
#include "batch/report.h"
#include "batch/temperature_tiff.h"
#include "fff/container.h"
#include "flir_sdk/errors.h"
#include "flir_sdk/sequences.h"
#include "i18n/i18n.h"

namespace batch {
namespace {

// A file that cannot be converted for a reason of its own (not an SDK or file-system failure).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Up to `limit` bytes from the start of the file; fewer when it is shorter or cannot be read.
std::vector<std::uint8_t> read_head(const std::string& path, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    bytes.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, bytes.data() + done, limit - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

bool contains(std::span<const std::uint8_t> bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The catalogue key saying what a file that is no thermal image holds. Looks at the file's first
// bytes only: the JPEG marker segments before the picture data, or the magic of the other formats.
std::string_view what_was_found(const std::string& path) {
    const std::vector<std::uint8_t> head = read_head(path, std::size_t{4} << 20);
    const std::span<const std::uint8_t> bytes(head);
    switch (fff::detectContainer(bytes)) {
        case fff::ContainerKind::Jpeg: {
            bool flir = false;
            try {
                flir = !fff::findFlirChunks(bytes).empty();
            } catch (const std::exception&) {
                flir = contains(bytes.first(std::min<std::size_t>(bytes.size(), 1 << 16)), std::string_view("FLIR\0", 5));
            }
            if (flir) return "error.flir_jpeg_without_raw";
            // DJI's thermal JPEGs name their maker in the Exif block and keep the data in APP3 segments.
            if (contains(bytes.first(std::min<std::size_t>(bytes.size(), 1 << 16)), "DJI")) return "error.dji_rjpeg";
            return "error.jpeg_without_flir_data";
        }
        case fff::ContainerKind::Fff: return "error.fff_without_raw";
        case fff::ContainerKind::Unknown: break;
    }
    constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
        return "error.png_without_scale";
    }
    if (bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                              (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42))) {
        return "error.tiff_without_scale";
    }
    return "error.unknown_content";
}

// Sets the colour span to the image's lowest and highest temperature, over the pixels that have
// one. The matrix comes in the display unit; the span goes to the SDK in Celsius.
void fit_span(flir::ThermalImage& image, flir::TemperatureUnit unit) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const double v : image.get_temperature_matrix().values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (low > high) return;  // no pixel has a temperature: nothing to fit, the stored span stays
    image.set_scale_range(celsius_from(low, unit), celsius_from(high, unit));
}

// Sets the saved picture's size: `size` scaled to the thermal image's aspect ratio (after
// rotation). A picture of the image's own size is left unset, so the output is the plain one.
void apply_picture_size(flir::ThermalImage& image, const PictureSize& size, const flir::CaptureInfo* capture,
                        const std::function<void(const std::string&)>& on_no_photo) {
    const int w = image.width();
    const int h = image.height();
    // The default size needs nothing of the file: reading its capture facts costs as much again
    // as the conversion (the whole file read, its FLIR chunks joined and its records parsed).
    if (w <= 0 || h <= 0 || size.kind == PictureSize::Kind::SENSOR) return;
    std::optional<flir::CaptureInfo> read;
    if (capture == nullptr) {
        read = image.file_path() ? flir::read_capture_info(*image.file_path()) : flir::CaptureInfo{};
        capture = &*read;
    }
    // The file's sizes are unrotated: they scale the thermal image's unrotated width.
    const int native_width = capture->sensor_width > 0 ? capture->sensor_width : w;
    const auto scaled = [&](int file_width) {
        return static_cast<int>(std::lround(static_cast<double>(w) * file_width / native_width));
    };
    int width = w;
    switch (size.kind) {
        case PictureSize::Kind::SENSOR: return;  // left above
        case PictureSize::Kind::WIDTH: width = size.width; break;
        case PictureSize::Kind::PHOTO:
            if (capture->photo_width > 0) {
                width = scaled(capture->photo_width);
                break;
            }
            if (on_no_photo) on_no_photo(capture->display_width > 0 ? "display" : "sensor");
            [[fallthrough]];
        case PictureSize::Kind::DISPLAY:
            if (capture->display_width > 0) width = scaled(capture->display_width);
            break;
    }
    width = std::clamp(width, 1, PICTURE_WIDTH_MAX);
    if (width == w) return;
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * width / w)));
    image.set_output_size(width, height);
}

}  // namespace

void apply_options(flir::ThermalImage& image, const ProcessingOptions& options,
                   const std::function<void()>& on_fusion_unavailable, const flir::CaptureInfo* capture,
                   const std::function<void(const std::string&)>& on_no_photo) {
    const auto unit = lookup_option(TEMP_UNIT_MAP, options.temperature_unit, flir::TemperatureUnit::CELSIUS);
    image.set_temperature_unit(unit);
    if (options.palette != CAMERA_PALETTE) {
        image.set_palette(lookup_option(PALETTE_NAMES, options.palette, flir::PalettePreset::IRON));
    }
    if (options.color_distribution) {
        image.set_color_distribution_mode(flir::enum_from_int<flir::ColorDistributionMode>(*options.color_distribution));
    }
    const auto fusion = lookup_option(FUSION_MODE_MAP, options.fusion_mode, flir::FusionMode::THERMAL_ONLY);
    if (fusion != flir::FusionMode::THERMAL_ONLY) {
        try {
            image.set_fusion_mode(fusion);
        } catch (const flir::FLIRSDKError&) {
            if (on_fusion_unavailable) on_fusion_unavailable();
        }
    }
    if (const int rotation = lookup_option(ROTATION_OPTIONS, options.rotation, 0); rotation != 0) {
        image.set_rotation(rotation);
    }
    if (options.scale_mode == "manual") image.set_scale_range(options.scale_min, options.scale_max);
    if (options.emissivity) image.set_emissivity(*options.emissivity);
    if (options.distance) image.set_distance(*options.distance);
    if (options.reflected_temp) image.set_reflected_temperature(*options.reflected_temp);
    if (options.humidity) image.set_humidity(*options.humidity);
    if (options.atmospheric_temp) image.set_atmospheric_temperature(*options.atmospheric_temp);
    if (options.ext_optics_temp) image.set_ext_optics_temperature(*options.ext_optics_temp);
    if (options.ext_optics_transmission) image.set_ext_optics_transmission(*options.ext_optics_transmission);
    if (options.reference_temp) image.set_reference_value(*options.reference_temp);
    // After the parameters, which change the temperatures the span has to cover.
    if (options.scale_mode == "fit") fit_span(image, unit);
    // After the rotation, whose aspect ratio the picture keeps.
    apply_picture_size(image, options.picture_size, capture, on_no_photo);
}

namespace {

// True when every output of a conversion to `stem` is there. Outputs appear only complete (written
// under a temporary name, then renamed), so one that exists is whole.
bool outputs_exist(const ProcessingOptions& options, const std::string& stem) {
    const std::filesystem::path folder(options.output_dir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / (stem + ".jpg"), ec)) return false;
    if (options.export_tiff && !std::filesystem::is_regular_file(folder / (stem + "_temperature.tif"), ec)) return false;
    return !options.export_matrix || std::filesystem::is_regular_file(folder / (stem + "_matrix.csv"), ec);
}

// The temperature TIFF's tags from what the SDK and the file say. The focal-plane resolution comes
// from the file's Exif (scaled to the sensor's pixels) when it has it, else from the field of view
// and the focal length; `source` says which ("exif", "field_of_view" or "" for none).
TiffTags tiff_tags(const std::optional<flir::CameraInfo>& camera, const flir::CaptureInfo& capture,
                   const std::optional<flir::GpsInfo>& gps, std::string& source) {
    TiffTags tags;
    tags.make = capture.make;
    tags.model = !capture.model.empty() ? capture.model : camera ? camera->model : "";
    tags.date_time_original = capture.date_time_original;
    const double focal = camera ? camera->focal_length : 0.0;
    if (focal > 0.0) tags.focal_length = focal;
    source.clear();
    if (capture.focal_plane_resolution) {
        tags.focal_plane_resolution = capture.focal_plane_resolution;
        tags.focal_plane_unit = capture.focal_plane_unit;
        source = "exif";
    } else if (focal > 0.0 && capture.field_of_view > 0.0 && capture.field_of_view < 180.0 && capture.sensor_width > 0) {
        // The sensor is as wide as the focal length sees: 2 f tan(fov / 2) millimetres.
        const double sensor_mm = 2.0 * focal * std::tan(capture.field_of_view * std::numbers::pi / 360.0);
        const double per_cm = capture.sensor_width / sensor_mm * 10.0;
        tags.focal_plane_resolution = std::pair{per_cm, per_cm};
        tags.focal_plane_unit = 3;
        source = "field_of_view";
    }
    tags.gps = gps;
    tags.xmp = capture.xmp;
    return tags;
}

// The converted part of process_single_file; SDK and file-system failures leave it as exceptions.
// Applies the options to an open image (a file or a sequence's frame), reads its statistics and
// writes "{stem}.jpg" and, on request, "{stem}_matrix.csv" and "{stem}_temperature.tif"; the result
// is reported under `name`. `capture_path` is the file whose own bytes describe the capture (none
// for a sequence's frame); `report` collects what the run's report says (also when a step fails).
FileResult convert_image(flir::ThermalImage& image, const std::string& name, const std::string& basename,
                         const std::string& stem, const ProcessingOptions& options, Logger& logger,
                         const std::optional<std::string>& capture_path, FileReportDetails& report) {
    const auto warn = [&](const std::string& message) {
        logger.warning(message);
        report.warnings.push_back(message);
    };

    // What the file itself says, read once when an output needs it.
    std::optional<flir::CaptureInfo> capture;
    std::optional<flir::CameraInfo> camera;
    std::optional<flir::GpsInfo> gps;
    TiffTags tags;
    const bool describe = options.export_tiff || options.wants_file_details();
    const bool sized_by_file = options.picture_size.kind == PictureSize::Kind::DISPLAY ||
                               options.picture_size.kind == PictureSize::Kind::PHOTO;
    if (describe || sized_by_file) {
        capture = capture_path ? flir::read_capture_info(*capture_path) : flir::CaptureInfo{};
    }
    if (describe) {
        camera = image.get_camera_info();
        gps = image.get_gps_info();
        report.gps_source = "camera";
        if (!gps && capture->exif_gps) {
            gps = capture->exif_gps;
            report.gps_source = "exif";
        }
        std::vector<std::string> absent;
        if (!gps) absent.emplace_back("GPS");
        if (capture->photo_width == 0) absent.emplace_back("photo");
        if (capture->xmp.empty()) absent.emplace_back("XMP");
        if (!absent.empty()) {
            std::string list;
            for (const auto& part : absent) list += (list.empty() ? "" : ", ") + part;
            logger.info("No " + list + " in " + basename);
        }
        tags = tiff_tags(camera, *capture, gps, report.focal_plane_source);
        report.camera = camera;
        report.capture = capture;
        report.gps = gps;
        if (options.wants_file_details()) report.stored_parameters = image.get_thermal_parameters();
    }

    const auto unit = lookup_option(TEMP_UNIT_MAP, options.temperature_unit, flir::TemperatureUnit::CELSIUS);
    report.unit = options.temperature_unit;
    apply_options(
        image, options,
        [&] { warn("Fusion mode " + options.fusion_mode + " not available for " + basename + ", using Thermal Only"); },
        capture ? &*capture : nullptr,
        [&](const std::string& size) { logger.info("No photo in " + basename + ": the picture has the " + size + " size"); });
    if (options.wants_file_details()) {
        report.used_parameters = image.get_thermal_parameters();
        report.image_size = image.output_size();
        report.thermal_size = std::pair{image.width(), image.height()};
        report.palette = image.get_palette_name();
        report.scale = image.get_scale_range();
    }

    // One read of the temperatures serves the statistics and every output that needs them; the
    // thread keeps the buffer from file to file.
    thread_local flir::TemperatureMatrix matrix;
    const flir::ImageStatistics stats = image.get_statistics(matrix);
    // Statistics cover the pixels that have a temperature; the matrix keeps the others as "nan".
    if (stats.pixels_without_temperature == stats.pixel_count) {
        throw ConversionError("No pixel has a temperature (all " + std::to_string(stats.pixel_count) +
                              " pixels are outside the camera's calibration with these parameters)");
    }
    if (stats.pixels_without_temperature > 0) {
        logger.warning(std::to_string(stats.pixels_without_temperature) + " of " + std::to_string(stats.pixel_count) +
                       " pixels of " + basename +
                       " have no temperature (dead pixels or outside the calibration); the statistics leave them out");
    }

    // The SDK writes the JPEG under a temporary name and renames it into place itself.
    const std::filesystem::path folder(options.output_dir);
    const std::string output_path = (folder / (stem + ".jpg")).string();
    image.save(output_path, flir::FileFormat::JPEG);
    logger.info("Saved radiometric JPEG: " + output_path);
    report.outputs.emplace_back("jpeg", output_path);

    if (options.export_matrix) {
        const std::string matrix_path = (folder / (stem + "_matrix.csv")).string();
        _write_matrix_csv(matrix, matrix_path);
        logger.info("Matrix CSV: " + matrix_path);
        report.outputs.emplace_back("matrix_csv", matrix_path);
    }
    if (options.export_tiff) {
        const std::string tiff_path = (folder / (stem + "_temperature.tif")).string();
        tags.description = *options.export_tiff == TiffEncoding::CENTIKELVIN
                               ? "Temperature, kelvin x 100"
                               : "Temperature, " + unit_label(options.temperature_unit);
        write_temperature_tiff(matrix, *options.export_tiff, unit, tags, tiff_path);
        logger.info("Temperature TIFF: " + tiff_path);
        report.outputs.emplace_back("temperature_tiff", tiff_path);
    }
    if (options.wants_file_details()) {
        report.pixels_with_temperature = stats.pixel_count - stats.pixels_without_temperature;
        report.measurements = image.get_measurements();
    }
    return FileResult::converted(name, stats, output_path);
}

// The converted part of process_single_file; SDK and file-system failures leave it as exceptions.
FileResult convert(const std::string& filepath, const std::string& basename, const std::string& stem,
                   const ProcessingOptions& options, Logger& logger, FileReportDetails& report) {
    flir::ThermalImage image(filepath);  // closed when this scope ends, whichever way
    return convert_image(image, filepath, basename, stem, options, logger, filepath, report);
}

// Runs one conversion step and turns its SDK and file-system failures into a failed result for
// `name`, logged under `shown`.
template <class Step>
FileResult guarded(const std::string& name, const std::string& shown, Logger& logger, Step&& step) {
    std::string message;
    try {
        return step();
    } catch (const flir::FLIRSDKError& e) {
        message = e.what();
    } catch (const FileSystemError& e) {
        message = e.what();
    } catch (const ConversionError& e) {
        message = e.what();
    } catch (const std::filesystem::filesystem_error& e) {
        message = errno_text(e.code().value(), e.path1());
    }
    logger.error("Failed: " + shown + " -- " + message);
    return FileResult::failed(name, message);
}

// Converts the chosen frames of a sequence through one player, one frame in memory at a time. Each
// frame gives its own result ("{path}#frame{N}", N counted from 1) and outputs "{stem}_f{NNNNN}";
// a damaged frame fails alone. A sequence that cannot be opened is one failed result.
FileResult convert_sequence(const std::string& filepath, const std::string& basename, const std::string& stem,
                            const ProcessingOptions& options, Logger& logger) {
    std::optional<flir::SequencePlayer> player;
    FileResult opened = guarded(filepath, basename, logger, [&] {
        player.emplace(filepath);
        return FileResult::skip(filepath, "");
    });
    if (!player) return opened;
    FileResult whole = FileResult::skip(filepath, "");
    const std::size_t count = player->frame_count();
    const FrameChoice& choice = *options.frames;
    for (std::size_t n = choice.first; n <= std::min(count, choice.last); n += choice.step) {
        const std::string name = filepath + "#frame" + std::to_string(n);
        const std::string shown = basename + "#frame" + std::to_string(n);
        char number[16];
        std::snprintf(number, sizeof number, "_f%05zu", n);
        const std::string frame_stem = stem + number;
        if (options.skip_existing && outputs_exist(options, frame_stem)) {
            whole.frame_results.push_back(FileResult::skip(name, "output exists"));
            continue;
        }
        whole.frame_results.push_back(guarded(name, shown, logger, [&] {
            const auto frame = player->get_frame(n - 1);
            FileReportDetails frame_report;
            FileResult result = convert_image(*frame, name, shown, frame_stem, options, logger, std::nullopt, frame_report);
            if (options.wants_file_details()) result.report_line = report_line(result, frame_report);
            return result;
        }));
    }
    if (whole.frame_results.empty()) {
        return FileResult::skip(filepath, "no frame chosen (the sequence has " + std::to_string(count) + ")");
    }
    return whole;
}
}  // namespace

void _write_matrix_csv(const flir::TemperatureMatrix& matrix, const std::filesystem::path& path) {
    write_matrix_csv(matrix.values, static_cast<std::size_t>(matrix.cols), path);
}

FileResult process_single_file(const std::string& filepath, const ProcessingOptions& options, Logger& logger,
                               const std::optional<std::string>& output_stem) {
    const std::string basename = path_basename(filepath);
    logger.info("Processing: " + basename);
    FileReportDetails report;
    const auto with_report = [&](FileResult result) {
        if (options.wants_file_details()) result.report_line = report_line(result, report);
        return result;
    };

    if (is_sequence_extension(basename)) {
        if (!options.frames) {
            logger.info("Skipped (unsupported extension): " + basename);
            return FileResult::skip(filepath, "Unsupported file extension (a sequence: convert its frames with --frames)");
        }
        return convert_sequence(filepath, basename, output_stem.value_or(file_stem(basename)), options, logger);
    }
    if (!has_supported_extension(basename)) {
        logger.info("Skipped (unsupported extension): " + basename);
        return with_report(FileResult::skip(filepath, "Unsupported file extension"));
    }
    const std::string stem = output_stem.value_or(file_stem(basename));
    if (options.skip_existing && outputs_exist(options, stem)) {
        logger.info("Skipped (output exists): " + basename);
        return with_report(FileResult::skip(filepath, "output exists"));
    }
    // A file that cannot be read is no file to skip: the system says why (permissions, gone).
    if (const int fd = ::open(filepath.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
    } else {
        const std::string message = errno_text(errno, filepath);
        logger.error("Failed: " + basename + " -- " + message);
        return with_report(FileResult::failed(filepath, message));
    }
    if (!flir::ThermalImage::is_thermal_image(filepath)) {
        logger.info("Skipped (not thermal): " + basename);
        return with_report(FileResult::skip(filepath, i18n::t("error.not_thermal") + ": " + i18n::t(what_was_found(filepath))));
    }
    return with_report(
        guarded(filepath, basename, logger, [&] { return convert(filepath, basename, stem, options, logger, report); }));
}

}  // namespace batch
