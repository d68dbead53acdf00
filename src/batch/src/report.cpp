/*
 * Turns one file's result into a single JSON object on one line, and writes a run's results as
 * JSON Lines. report_line merges the FileResult (input, status, reason, statistics) with
 * FileReportDetails (outputs, camera, capture, GPS, parameters, measurements, sizes, scale). Every
 * top-level key is always written, and a part that is absent becomes null, so all lines share one
 * shape. write_report keeps a line already stored in a result, builds one from empty details
 * otherwise, and writes the whole text in one call.
 */
#include "batch/report.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "batch/file_output.h"

namespace batch {
namespace {

// Keys keep the order written here, so that a line reads input, status and reason first.
using json = nlohmann::ordered_json;

// A pair becomes a two-element array, first then second.
json pair_json(const std::pair<int, int>& p) { return json::array({p.first, p.second}); }

// An absent value is written as null, so the key is still present.
json optional_json(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Values are copied as they are; only the key names carry the units.
json parameters_json(const flir::ThermalParameters& p) {
    return {{"emissivity", p.emissivity},
            {"distance_m", p.distance},
            {"reflected_temp_c", p.reflected_temp},
            {"atmospheric_temp_c", p.atmospheric_temp},
            {"relative_humidity", p.humidity},
            {"atmospheric_transmission", p.atmospheric_transmission},
            {"ext_optics_temp_c", p.ext_optics_temp},
            {"ext_optics_transmission", p.ext_optics_transmission}};
}

json measurement_json(const flir::MeasurementData& m) {
    // kind, label and id are always present, while position, size and points appear only when set.
    json out = {{"kind", m.mtype}, {"label", m.label}, {"id", m.mid}};
    if (m.position) out["position"] = pair_json(*m.position);
    if (m.size) out["size"] = pair_json(*m.size);
    if (m.points) {
        json points = json::array();
        for (const auto& p : *m.points) points.push_back(pair_json(p));
        out["points"] = std::move(points);
    }
    // Spot and reference tools carry one value, and delta carries its delta_value. Any other kind
    // gets min, max and avg, plus marker positions when they are known.
    if (m.mtype == "spot" || m.mtype == "reference") {
        out["value"] = optional_json(m.value);
    } else if (m.mtype == "delta") {
        out["value"] = optional_json(m.delta_value);
    } else {
        out["min"] = optional_json(m.min_temp);
        out["max"] = optional_json(m.max_temp);
        out["avg"] = optional_json(m.avg_temp);
        if (m.min_marker_pos) out["min_position"] = pair_json(*m.min_marker_pos);
        if (m.max_marker_pos) out["max_position"] = pair_json(*m.max_marker_pos);
    }
    return out;
}

// "YYYY:MM:DD HH:MM:SS" as ISO 8601, with the offset from UTC when it is known.
json capture_time_json(const std::optional<flir::CaptureInfo>& capture) {
    // Any other length gives null. Only the colons at index 4 and 7 and the space at index 10 are
    // replaced, so the time keeps its colons.
    if (!capture || capture->date_time_original.size() != 19) return nullptr;
    std::string iso = capture->date_time_original;
    iso[4] = '-';
    iso[7] = '-';
    iso[10] = 'T';
    if (capture->utc_offset_minutes) {
        // For example, -330 minutes gives "-05:30" and 60 gives "+01:00".
        const int offset = *capture->utc_offset_minutes;
        char text[16];
        std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                      std::abs(offset) % 60);
        iso += text;
    }
    return iso;
}

// Success is checked first, so a successful result reads "converted" even if skipped is set.
std::string status_text(const FileResult& r) { return r.success ? "converted" : r.skipped ? "skipped" : "failed"; }

}  // namespace

std::string report_line(const FileResult& result, const FileReportDetails& d) {
    json out = {{"input", result.filepath},
                {"status", status_text(result)},
                {"reason", result.error_message.empty() ? json(nullptr) : json(result.error_message)}};
    json outputs = json::object();
    // Assigning by key means a later entry of the same kind replaces an earlier one.
    for (const auto& [kind, path] : d.outputs) outputs[kind] = path;
    out["outputs"] = std::move(outputs);

    // The camera object appears when either source exists, and each field falls back to null when
    // its own source is missing.
    if (d.camera || d.capture) {
        json camera = json::object();
        camera["make"] = d.capture && !d.capture->make.empty() ? json(d.capture->make) : json(nullptr);
        // The model comes from the camera when it is non-empty, otherwise from the capture. With
        // neither, it is an empty string, not null.
        camera["model"] = d.camera && !d.camera->model.empty() ? d.camera->model : d.capture ? d.capture->model : "";
        camera["serial"] = d.camera ? json(d.camera->serial) : json(nullptr);
        camera["lens"] = d.camera ? json(d.camera->lens) : json(nullptr);
        // A focal length of zero or less counts as unknown.
        camera["focal_length_mm"] = d.camera && d.camera->focal_length > 0 ? json(d.camera->focal_length) : json(nullptr);
        camera["field_of_view_deg"] =
            d.capture && d.capture->field_of_view > 0 ? json(d.capture->field_of_view) : json(nullptr);
        camera["focal_plane_resolution_source"] =
            d.focal_plane_source.empty() ? json(nullptr) : json(d.focal_plane_source);
        out["camera"] = std::move(camera);
    } else {
        out["camera"] = nullptr;
    }
    out["capture_time"] = capture_time_json(d.capture);
    if (d.gps) {
        out["gps"] = {{"latitude", d.gps->latitude},
                      {"longitude", d.gps->longitude},
                      {"altitude_m", d.gps->altitude},
                      {"source", d.gps_source}};
    } else {
        out["gps"] = nullptr;
    }
    out["unit"] = d.unit.empty() ? json(nullptr) : json(d.unit);
    // Stored and used parameters are null independently, so a line can show one without the other.
    if (d.stored_parameters || d.used_parameters) {
        out["thermal_parameters"] = {
            {"stored", d.stored_parameters ? parameters_json(*d.stored_parameters) : json(nullptr)},
            {"used", d.used_parameters ? parameters_json(*d.used_parameters) : json(nullptr)}};
    } else {
        out["thermal_parameters"] = nullptr;
    }
    if (result.stats) {
        const auto& s = *result.stats;
        out["statistics"] = {{"min", s.min_temp},
                             {"max", s.max_temp},
                             {"avg", s.avg_temp},
                             {"std_dev", s.std_dev},
                             {"hot_spot", pair_json(s.hot_spot)},
                             {"cold_spot", pair_json(s.cold_spot)},
                             {"pixels_with_temperature",
                              d.pixels_with_temperature ? json(*d.pixels_with_temperature) : json(nullptr)}};
    } else {
        out["statistics"] = nullptr;
    }
    json tools = json::array();
    for (const auto& m : d.measurements) tools.push_back(measurement_json(m));
    out["measurements"] = std::move(tools);
    out["warnings"] = d.warnings;
    out["image"] = d.image_size ? json{{"width", d.image_size->first}, {"height", d.image_size->second}} : json(nullptr);
    out["thermal"] =
        d.thermal_size ? json{{"width", d.thermal_size->first}, {"height", d.thermal_size->second}} : json(nullptr);
    // The palette name is written only together with a known scale range.
    out["scale"] = d.scale ? json{{"palette", d.palette}, {"low", d.scale->first}, {"high", d.scale->second}}
                           : json(nullptr);
    // Not-a-number values become null; invalid UTF-8 in a text is replaced, never an error.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

void write_report(const std::vector<FileResult>& results, const std::filesystem::path& path) {
    std::string text;
    for (const FileResult& r : results) {
        // A result without a stored line gets one built from default details, so its camera, GPS,
        // parameters and sizes are all null.
        text += r.report_line.empty() ? report_line(r, {}) : r.report_line;
        text += '\n';
    }
    // An empty result list writes an empty file.
    write_file_atomically(path, text);
}

}  // namespace batch
