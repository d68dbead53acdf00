/*
 * Builds one self-contained HTML page that reports a batch run, and writes it to disk.
 * html_report_run turns the run's start stamp and options into display rows. html_report parses
 * each result's detail JSON, then appends in order: the header and settings, the counts, a table
 * of problem files, a histogram of maxima, a sortable table of every file, and one block per
 * successful image made by image_block and overlay. Every piece of text taken from JSON, results
 * or translations passes through esc, which first repairs invalid UTF-8. write_html_report saves
 * the page atomically, and the picture links are made relative to the page's own folder.
 */
#include "batch/html_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "batch/csv.h"
#include "batch/file_output.h"
#include "batch/palette_preview.h"
#include "i18n/i18n.h"

namespace batch {
namespace {

using nlohmann::json;

// Valid UTF-8 as it is; every byte of an invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The sequence length comes from the lead byte: 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives
        // 4. Continuation bytes (0x80–0xBF) and 0xF8–0xFF get 0 and so are invalid as lead bytes.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence cut short by the end of the text is rejected before any of its continuation
        // bytes are read.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values above U+10FFFF are invalid too.
            const unsigned cp = len == 2   ? ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
                                : len == 3 ? ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)
                                           : ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                                                 ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            // These are the smallest code points each length may encode. For example, C0 80
            // decodes to 0, which is below 0x80, so that overlong form is rejected.
            const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Only one byte is consumed, so the following bytes are checked again from scratch. E2
            // 82 41 becomes two U+FFFD (E2 fails at 41, then 82 alone fails) and then 'A'.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Text for HTML content and quoted attribute values.
std::string esc(std::string_view text) {
    std::string out;
    // All bytes of multibyte characters are 0x80 or higher, so none of them match a case here.
    // Escaping both quote kinds makes the result fit attributes quoted either way.
    for (const char c : valid_utf8(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Translations are escaped like data, so markup characters in a translated string appear
// literally.
std::string tr(std::string_view key) { return esc(i18n::t(key)); }

// A relative URL for a path: each byte outside the unreserved set and '/' percent-encoded.
std::string url_of(const std::filesystem::path& relative) {
    // Example: "a b.png" becomes "a%20b.png", and each byte of a non-ASCII name is encoded on its
    // own, such as %C3.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // generic_string gives '/' separators, which are kept unencoded so that the URL keeps its
    // folder structure.
    for (const unsigned char c : relative.generic_string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string file_name(const FileResult& r) { return std::filesystem::path(r.filepath).filename().string(); }

std::optional<double> number(const json& j, std::string_view key) {
    // A missing section arrives here as a null json from value(), which is not an object, so the
    // result is nullopt.
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(key);
    // Integer and floating JSON numbers are both accepted, and strings such as "21.5" are not.
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::string text_of(const json& j, std::string_view key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    // A missing key and a non-string value both give an empty string, which the callers treat as
    // "show nothing".
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// A temperature as the summary CSV writes it: one decimal; "n/a" when missing.
std::string temp(std::optional<double> value) {
    // NaN and infinities also give "n/a". For example, 21.34 gives "21.3".
    return value && std::isfinite(*value) ? format_fixed(*value, 1) : std::string("n/a");
}

std::string status_key(const FileResult& r) {
    // success is tested before skipped, so a result flagged as both counts as completed.
    return r.success ? "batch.completed" : r.skipped ? "batch.skipped" : "batch.failed";
}
std::string status_class(const FileResult& r) { return r.success ? "ok" : r.skipped ? "skipped" : "failed"; }

// Each image section is a three-column grid: picture, colour scale, facts. The print rules keep a
// section or a table row from splitting across pages.
constexpr std::string_view kStyle = R"(
body{font-family:system-ui,sans-serif;margin:1.5em;color:#1e1e2e;background:#fff}
h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.2em;margin:1.4em 0 .5em;border-bottom:1px solid #ccc}
h3{font-size:1em;margin:0 0 .5em;word-break:break-all}
table{border-collapse:collapse;margin:.3em 0}td,th{border:1px solid #ccd;padding:.2em .5em;text-align:left;vertical-align:top}
th{background:#eef}td.n{text-align:right;font-variant-numeric:tabular-nums}
.failed{color:#b00020}.skipped{color:#8a6100}.ok{color:#1b5e20}
.diff{font-weight:bold;background:#fff3c4}
section.image{display:grid;grid-template-columns:minmax(200px,400px) 4.5em 1fr;gap:1em;border:1px solid #ccd;
 padding:.8em;margin:1em 0;break-inside:avoid;page-break-inside:avoid}
section.image>h3{grid-column:1/-1}
.pic{position:relative;line-height:0}.pic img{width:100%;height:auto;background:#ddd}
.pic svg{position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible}
.scale{display:flex;flex-direction:column;align-items:center;font-size:.85em}
.scale .bar{flex:1;width:1.4em;min-height:120px;border:1px solid #888;margin:.2em 0}
.facts p{margin:.3em 0}
table.sortable th{cursor:pointer}table.sortable th:after{content:" \2195";color:#999}
@media print{body{margin:0}a{color:inherit;text-decoration:none}table.sortable th:after{content:""}
 section.image{break-inside:avoid;page-break-inside:avoid}tr{break-inside:avoid;page-break-inside:avoid}}
)";

// Sorts a table by the clicked column: numbers (data-v) numerically, other cells as text.
constexpr std::string_view kScript = R"(
document.querySelectorAll('table.sortable').forEach(function(t){
 t.querySelectorAll('th').forEach(function(th,col){var up=true;th.addEventListener('click',function(){
  var body=t.tBodies[0],rows=Array.prototype.slice.call(body.rows);
  rows.sort(function(a,b){var x=a.cells[col],y=b.cells[col],
   p=parseFloat(x.getAttribute('data-v')),q=parseFloat(y.getAttribute('data-v'));
   var r=(!isNaN(p)&&!isNaN(q))?p-q:x.textContent.localeCompare(y.textContent);return up?r:-r;});
  up=!up;rows.forEach(function(r){body.appendChild(r);});});});});
)";

std::string css_gradient(std::string_view palette) {
    const auto* stops = palette_preview_stops(palette);
    // An unknown palette, or one with fewer than two stops, gives a flat grey bar instead of a
    // gradient.
    if (stops == nullptr || stops->size() < 2) return "background:#888";
    // The gradient runs "to top", so the first stop sits at the bottom of the bar, next to the low
    // temperature.
    std::string out = "background:linear-gradient(to top";
    for (const auto& s : *stops) {
        char buf[32];
        std::snprintf(buf, sizeof buf, ",rgb(%d,%d,%d)", s.r, s.g, s.b);
        out += buf;
    }
    return out + ")";
}

std::string pair_text(const json& p) {
    // get<int> truncates floating values, so [12.7, 3] shows as "(12, 3)". A malformed pair gives
    // an empty cell.
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return {};
    return "(" + std::to_string(p[0].get<int>()) + ", " + std::to_string(p[1].get<int>()) + ")";
}

// SVG marks for the hot and cold spot and every measurement tool, in picture pixels; k scales the
// marks and labels so that they look alike on an 80x60 and a 640x480 picture.
std::string overlay(const json& d, double k) {
    std::string svg;
    // Labels sit 3k to the right of and 3k above their anchor. Empty labels write no element at
    // all.
    const auto label_at = [&](double x, double y, const std::string& label) {
        if (label.empty()) return;
        char buf[64];
        std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\">", x + 3 * k, y - 3 * k);
        svg += buf + esc(label) + "</text>";
    };
    for (const auto& m : d.value("measurements", json::array())) {
        const std::string kind = text_of(m, "kind");
        const std::string label = text_of(m, "label");
        const json pos = m.value("position", json());
        const json size = m.value("size", json());
        const bool has_pos = pos.is_array() && pos.size() == 2 && pos[0].is_number() && pos[1].is_number();
        const bool has_size = size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number();
        char buf[160];
        if (kind == "spot" && has_pos) {
            // The +0.5 centres the cross on the pixel. Pixel (10, 20) with k = 2 gives a cross
            // centred at 10.5, 20.5, with arms 8 units long in each direction.
            const double x = pos[0].get<double>() + 0.5, y = pos[1].get<double>() + 0.5;
            std::snprintf(buf, sizeof buf, "<path d=\"M%.2f %.2fh%.2fM%.2f %.2fv%.2f\"/>", x - 4 * k, y, 8 * k, x,
                          y - 4 * k, 8 * k);
            svg += buf;
            label_at(x, y, label);
        } else if (kind == "rectangle" && has_pos && has_size) {
            // Rectangle coordinates are truncated to whole thermal pixels, with the position as
            // the top-left corner.
            std::snprintf(buf, sizeof buf, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>", pos[0].get<int>(),
                          pos[1].get<int>(), size[0].get<int>(), size[1].get<int>());
            svg += buf;
            // The label goes 12k below the top edge, which puts it inside the box under its
            // corner.
            label_at(pos[0].get<double>(), pos[1].get<double>() + 12 * k, label);
        } else if (kind == "ellipse" && has_pos && has_size) {
            // The position is used as the centre and the size as the two radii.
            std::snprintf(buf, sizeof buf, "<ellipse cx=\"%d\" cy=\"%d\" rx=\"%d\" ry=\"%d\"/>", pos[0].get<int>(),
                          pos[1].get<int>(), size[0].get<int>(), size[1].get<int>());
            svg += buf;
            label_at(pos[0].get<double>(), pos[1].get<double>(), label);
        } else if ((kind == "line" || kind == "polyline") && m.contains("points")) {
            std::string points;
            double lx = 0, ly = 0;
            for (const auto& p : m["points"]) {
                // Malformed points are skipped. The label then goes at the last valid point, or at
                // 0,0 if none is valid.
                if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) continue;
                lx = p[0].get<double>();
                ly = p[1].get<double>();
                std::snprintf(buf, sizeof buf, "%s%g,%g", points.empty() ? "" : " ", lx, ly);
                points += buf;
            }
            if (!points.empty()) svg += "<polyline points=\"" + points + "\"/>";
            label_at(lx, ly, label);
        }
    }
    const json stats = d.value("statistics", json());
    // Each spot is drawn only when statistics holds a two-number pair for it, and the class picks
    // the fill colour from the style inside the svg.
    for (const auto& [key, cls] : {std::pair{"hot_spot", "hot"}, std::pair{"cold_spot", "cold"}}) {
        const json p = stats.is_object() ? stats.value(key, json()) : json();
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) continue;
        char buf[160];
        const double x = p[0].get<double>() + 0.5, y = p[1].get<double>() + 0.5;
        // A triangle pointing down with its tip on the pixel centre. With k = 2 and tip 10.5,
        // 20.5, the base runs from 2.5, 6.5 to 18.5, 6.5.
        std::snprintf(buf, sizeof buf, "<path class=\"%s\" d=\"M%.2f %.2fl%.2f %.2fh%.2fz\"/>", cls, x, y, -4 * k,
                      -7 * k, 8 * k);
        svg += buf;
    }
    return svg;
}

void image_block(std::string& html, std::size_t index, const FileResult& r, const json& d,
                 const std::filesystem::path& report_dir, const std::string& unit) {
    // The id "f" plus the result's index is the target of the file links in the all-files table.
    html += "<section class=\"image\" id=\"f" + std::to_string(index) + "\"><h3>" + esc(file_name(r)) + "</h3>";

    // The saved picture, with the tools and spots drawn over it when its size is known.
    html += "<div class=\"pic\">";
    // The link is relative to the report folder, so the page and the pictures can be moved
    // together.
    const std::string url = url_of(std::filesystem::path(r.output_path).lexically_relative(report_dir));
    html += "<a href=\"" + url + "\"><img src=\"" + url + "\" loading=\"lazy\" alt=\"" + esc(file_name(r)) + "\"";
    const json image = d.value("image", json());
    const auto pw = number(image, "width"), ph = number(image, "height");
    // The tools are drawn in thermal pixels, which a picture of another size stretches over.
    const json thermal = d.contains("thermal") && d["thermal"].is_object() ? d["thermal"] : image;
    const auto w = number(thermal, "width"), h = number(thermal, "height");
    // The overlay needs both sizes. Without them the img gets no width or height, and no marks are
    // drawn.
    if (pw && ph && *pw > 0 && *ph > 0 && w && h && *w > 0 && *h > 0) {
        // This string fills the width attribute's value, closes its quote and opens height, so the
        // two sizes are written together.
        const std::string size =
            std::to_string(static_cast<int>(*pw)) + "\" height=\"" + std::to_string(static_cast<int>(*ph));
        html += " width=\"" + size + "\"></a>";
        // Marks scale with the thermal size: 640x480 gives k = 2 (stroke 3, font 22), and 80x60
        // gives k = 0.25.
        const double k = std::max(*w, *h) / 320.0;
        char scaled[96];
        std::snprintf(scaled, sizeof scaled, "stroke-width=\"%.2f\" font-size=\"%.1f\"", 1.5 * k, 11 * k);
        // preserveAspectRatio="none" stretches the thermal viewBox over the whole picture, even if
        // the two have different aspect ratios.
        html += "<svg viewBox=\"0 0 " + std::to_string(static_cast<int>(*w)) + " " + std::to_string(static_cast<int>(*h)) +
                "\" preserveAspectRatio=\"none\" fill=\"none\" stroke=\"#fff\" " + scaled +
                " aria-hidden=\"true\"><style>text{fill:#fff;stroke:#000;stroke-width:.4;"
                "paint-order:stroke}.hot{fill:#e00;stroke:#fff}.cold{fill:#06f;stroke:#fff}</style>" +
                overlay(d, k) + "</svg>";
    } else {
        html += "></a>";
    }
    html += "</div>";

    // The colour scale with the span's end temperatures.
    const json scale = d.value("scale", json());
    // The high end is printed above the bar and the low end below, matching the gradient's upward
    // direction.
    html += "<div class=\"scale\"><span>" + temp(number(scale, "high")) + " " + esc(unit) +
            "</span><div class=\"bar\" style=\"" + css_gradient(text_of(scale, "palette")) + "\"></div><span>" +
            temp(number(scale, "low")) + " " + esc(unit) + "</span></div>";

    html += "<div class=\"facts\">";
    // Temperatures are shown with one decimal, as in the summary CSV, and spot coordinates as raw
    // integers.
    if (r.stats) {
        const auto& s = *r.stats;
        html += "<table><tr><th>" + tr("batch.col_min") + "</th><th>" + tr("batch.col_max") + "</th><th>" +
                tr("batch.col_avg") + "</th><th>" + tr("report.std_dev") + "</th><th>" + tr("report.hot_spot") +
                "</th><th>" + tr("report.cold_spot") + "</th></tr><tr><td class=\"n\">" + temp(s.min_temp) +
                "</td><td class=\"n\">" + temp(s.max_temp) + "</td><td class=\"n\">" + temp(s.avg_temp) +
                "</td><td class=\"n\">" + temp(s.std_dev) + "</td><td>" + std::to_string(s.hot_spot.first) + ", " +
                std::to_string(s.hot_spot.second) + "</td><td>" + std::to_string(s.cold_spot.first) + ", " +
                std::to_string(s.cold_spot.second) + "</td></tr></table>";
    }

    const json tools = d.value("measurements", json::array());
    if (tools.is_array() && !tools.empty()) {
        html += "<table><tr><th>" + tr("report.tool") + "</th><th>" + tr("report.kind") + "</th><th>" +
                tr("report.position") + "</th><th>" + tr("batch.col_min") + "</th><th>" + tr("batch.col_max") +
                "</th><th>" + tr("batch.col_avg") + "</th><th>" + tr("report.value") + "</th></tr>";
        for (const auto& m : tools) {
            html += "<tr><td>" + esc(text_of(m, "label")) + "</td><td>" + esc(text_of(m, "kind")) + "</td><td>" +
                    esc(pair_text(m.value("position", json()))) + "</td>";
            // A key that is absent gives an empty cell, while a key present with a non-number
            // value shows "n/a".
            for (const char* key : {"min", "max", "avg", "value"}) {
                html += "<td class=\"n\">" + (m.contains(key) ? temp(number(m, key)) : std::string()) + "</td>";
            }
            html += "</tr>";
        }
        html += "</table>";
    }

    // The thermal parameters used, marked where they differ from the file's own.
    const json params = d.value("thermal_parameters", json());
    if (params.is_object() && params.value("used", json()).is_object()) {
        const json& used = params["used"];
        const json stored = params.value("stored", json());
        // These rows fix the display order and the translation key of each parameter. Parameters
        // outside this list are not shown.
        static constexpr std::array<std::pair<const char*, const char*>, 7> kRows = {{
            {"emissivity", "label.emissivity"},
            {"distance_m", "label.distance"},
            {"reflected_temp_c", "label.reflected_temp"},
            {"atmospheric_temp_c", "label.atm_temp"},
            {"relative_humidity", "label.humidity"},
            {"ext_optics_temp_c", "label.ext_optics_temp"},
            {"ext_optics_transmission", "label.ext_optics_trans"},
        }};
        html += "<table><tr><th>" + tr("report.parameters") + "</th><th>" + tr("report.used") + "</th><th>" +
                tr("report.stored") + "</th></tr>";
        for (const auto& [key, label] : kRows) {
            const auto u = number(used, key), s = number(stored, key);
            // The 1e-9 tolerance ignores rounding noise. A row missing either value is never
            // marked as different.
            const bool differs = u && s && std::fabs(*u - *s) > 1e-9;
            const auto shown = [](std::optional<double> v) { return v ? format_fixed(*v, 2) : std::string("n/a"); };
            html += std::string("<tr") + (differs ? " class=\"diff\"" : "") + "><td>" + tr(label) +
                    "</td><td class=\"n\">" + shown(u) + "</td><td class=\"n\">" + shown(s) + "</td></tr>";
        }
        html += "</table>";
    }

    const json camera = d.value("camera", json());
    const std::string model = text_of(camera, "model");
    const std::string when = text_of(d, "capture_time");
    if (!model.empty()) html += "<p>" + tr("report.camera") + ": " + esc(model) + "</p>";
    if (!when.empty()) html += "<p>" + tr("report.capture_time") + ": " + esc(when) + "</p>";
    const json gps = d.value("gps", json());
    const auto lat = number(gps, "latitude"), lon = number(gps, "longitude");
    if (lat && lon) {
        char buf[200];
        // The buffer holds six numbers at six decimals. "&amp;" is needed because the URL sits
        // inside an HTML attribute.
        std::snprintf(buf, sizeof buf,
                      "<a href=\"https://www.openstreetmap.org/?mlat=%.6f&amp;mlon=%.6f#map=17/%.6f/%.6f\">%.6f, %.6f</a>",
                      *lat, *lon, *lat, *lon, *lat, *lon);
        html += "<p>" + tr("report.gps") + ": " + buf + "</p>";
    }
    for (const auto& warning : d.value("warnings", json::array())) {
        // Warnings that are not strings are ignored, and the rest use the amber "skipped" colour.
        if (warning.is_string()) html += "<p class=\"skipped\">" + esc(warning.get<std::string>()) + "</p>";
    }
    html += "</div></section>";
}

// Bars of the images' maximum temperatures in twenty equal bins, as inline SVG.
std::string histogram(const std::vector<double>& maxima, const std::string& unit) {
    // With no values there is nothing to scale the bars against, so no SVG is produced.
    if (maxima.empty()) return {};
    const auto [lo_it, hi_it] = std::minmax_element(maxima.begin(), maxima.end());
    const double lo = *lo_it, hi = *hi_it;
    constexpr int kBins = 20;
    std::array<int, kBins> counts{};
    for (const double v : maxima) {
        // Example: with lo = 20 and hi = 40, the value 30 falls in bin 10, and 40 computes to 20,
        // which is clamped to 19. When all maxima are equal, every value falls in bin 0.
        const int bin = hi > lo ? std::min(kBins - 1, static_cast<int>((v - lo) / (hi - lo) * kBins)) : 0;
        ++counts[static_cast<std::size_t>(bin)];
    }
    // top is at least 1 because maxima is not empty, so the height division below never divides by
    // zero.
    const int top = *std::max_element(counts.begin(), counts.end());
    std::string svg = "<svg viewBox=\"0 0 420 150\" width=\"420\" height=\"150\" role=\"img\" font-size=\"10\">";
    for (int i = 0; i < kBins; ++i) {
        // The tallest bar is 110 units high, standing on the axis at y = 120. Bars are 20 apart
        // starting at x = 10, so the 20 bars span 10–410, like the axis line.
        const double height = 110.0 * counts[static_cast<std::size_t>(i)] / top;
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%.1f\" width=\"18\" height=\"%.1f\" fill=\"#c0392b\"><title>%d</title></rect>",
                      10 + i * 20, 120 - height, height, counts[static_cast<std::size_t>(i)]);
        svg += buf;
    }
    svg += "<line x1=\"10\" y1=\"120\" x2=\"410\" y2=\"120\" stroke=\"#333\"/>";
    svg += "<text x=\"10\" y=\"135\">" + temp(lo) + " " + esc(unit) + "</text>";
    svg += "<text x=\"410\" y=\"135\" text-anchor=\"end\">" + temp(hi) + " " + esc(unit) + "</text>";
    svg += "<text x=\"10\" y=\"10\">" + std::to_string(top) + "</text></svg>";
    return svg;
}

}  // namespace

HtmlReportRun html_report_run(const ProcessingOptions& options, const std::string& timestamp) {
    HtmlReportRun run;
    run.started = timestamp;
    // A stamp of eight digits, an underscore and six digits is rearranged into "YYYY-MM-DD
    // HH:MM:SS". Any other string is shown as given.
    if (timestamp.size() == 15 && timestamp[8] == '_') {
        run.started = timestamp.substr(0, 4) + "-" + timestamp.substr(4, 2) + "-" + timestamp.substr(6, 2) + " " +
                      timestamp.substr(9, 2) + ":" + timestamp.substr(11, 2) + ":" + timestamp.substr(13, 2);
    }
    run.inputs = options.input_paths;
    run.unit = options.temperature_unit;
    auto& s = run.settings;
    s.emplace_back(i18n::t("label.palette"), options.palette);
    s.emplace_back(i18n::t("batch.temp_unit"), unit_label(options.temperature_unit));
    s.emplace_back(i18n::t("batch.fusion_mode"), options.fusion_mode);
    s.emplace_back(i18n::t("batch.rotation"), options.rotation);
    // The temperature span is listed only in manual mode, since in other modes the two scale
    // values are not in effect.
    if (options.scale_mode == "manual") {
        s.emplace_back(i18n::t("batch.temp_span"), format_fixed(options.scale_min, 1) + " .. " +
                                                       format_fixed(options.scale_max, 1));
    }
    const std::pair<const char*, const std::optional<double>*> parameters[] = {
        {"label.emissivity", &options.emissivity},           {"label.distance", &options.distance},
        {"label.reflected_temp", &options.reflected_temp},   {"label.humidity", &options.humidity},
        {"label.atm_temp", &options.atmospheric_temp},       {"label.ext_optics_temp", &options.ext_optics_temp},
        {"label.ext_optics_trans", &options.ext_optics_transmission}, {"label.ref_temp", &options.reference_temp},
    };
    // Only parameters the options actually set are listed, each with two decimals.
    for (const auto& [label, value] : parameters) {
        if (*value) s.emplace_back(i18n::t(label), format_fixed(**value, 2));
    }
    return run;
}

std::string html_report(const std::vector<FileResult>& results, std::span<const std::string> details,
                        const HtmlReportRun& run, const std::filesystem::path& report_dir) {
    // objects stays the same length as results, so index i refers to the same file everywhere
    // below.
    std::vector<json> objects(results.size(), json::object());
    for (std::size_t i = 0; i < results.size() && i < details.size(); ++i) {
        // Passing false for allow_exceptions makes bad JSON return a discarded value instead of
        // throwing. That value is not an object, so it is replaced with an empty one.
        objects[i] = json::parse(details[i], nullptr, false);
        if (!objects[i].is_object()) objects[i] = json::object();
    }
    const std::string unit = unit_label(run.unit);
    // The counts drive the summary line, whether the problems table appears, and whether the
    // images heading appears.
    const BatchCounts counts = count_results(results);

    std::string html = "<!DOCTYPE html>\n<html lang=\"" + esc(i18n::get_language()) +
                       "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\"><title>" +
                       tr("report.title") + " " + esc(run.started) + "</title><style>" + std::string(kStyle) +
                       "</style></head><body>\n";
    html += "<h1>" + tr("report.title") + "</h1><p>" + tr("report.run_time") + ": " + esc(run.started) + "</p>";

    html += "<table><tr><th>" + tr("report.inputs") + "</th><td>";
    for (std::size_t i = 0; i < run.inputs.size(); ++i) html += (i ? "<br>" : "") + esc(run.inputs[i]);
    html += "</td></tr>";
    for (const auto& [label, value] : run.settings) html += "<tr><th>" + esc(label) + "</th><td>" + esc(value) + "</td></tr>";
    html += "</table><p><span class=\"ok\">" + tr("batch.completed") + ": " + std::to_string(counts.completed) +
            "</span> | <span class=\"failed\">" + tr("batch.failed") + ": " + std::to_string(counts.failed) +
            "</span> | <span class=\"skipped\">" + tr("batch.skipped") + ": " + std::to_string(counts.skipped) +
            "</span> | " + tr("batch.total") + ": " + std::to_string(results.size()) + "</p>\n";

    // Failed files first, then skipped ones, each with its reason.
    if (counts.failed + counts.skipped > 0) {
        html += "<h2>" + tr("report.problems") + "</h2><table><thead><tr><th>" + tr("batch.col_file") + "</th><th>" +
                tr("batch.col_status") + "</th><th>" + tr("batch.col_reason") + "</th></tr></thead><tbody>";
        // This makes two passes so that failed files are listed before skipped ones. A non-success
        // entry whose skipped flag differs from want_failed belongs to the current pass.
        for (const bool want_failed : {true, false}) {
            for (const FileResult& r : results) {
                if (r.success || r.skipped == want_failed) continue;
                html += "<tr class=\"" + status_class(r) + "\"><td>" + esc(r.filepath) + "</td><td>" +
                        tr(status_key(r)) + "</td><td>" + esc(r.error_message) + "</td></tr>";
            }
        }
        html += "</tbody></table>\n";
    }

    std::vector<double> maxima;
    for (const FileResult& r : results) {
        // Non-finite maxima are left out, because they would break the histogram's range.
        if (r.stats && std::isfinite(r.stats->max_temp)) maxima.push_back(r.stats->max_temp);
    }
    if (!maxima.empty()) html += "<h2>" + tr("report.histogram") + "</h2>" + histogram(maxima, unit) + "\n";

    html += "<h2>" + tr("report.all_files") + "</h2><table class=\"sortable\"><thead><tr><th>" + tr("batch.col_file") +
            "</th><th>" + tr("batch.col_status") + "</th><th>" + tr("batch.col_min") + " (" + esc(unit) + ")</th><th>" +
            tr("batch.col_max") + " (" + esc(unit) + ")</th><th>" + tr("batch.col_avg") + " (" + esc(unit) +
            ")</th><th>" + tr("report.std_dev") + "</th><th>" + tr("report.camera") + "</th><th>" +
            tr("report.capture_time") + "</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FileResult& r = results[i];
        // data-v carries three decimals, so the script sorts on more precision than the one
        // decimal shown. "n/a" cells have no data-v, so comparisons involving them fall back to
        // text.
        const auto cell = [](double v) {
            return std::isfinite(v) ? "<td class=\"n\" data-v=\"" + format_fixed(v, 3) + "\">" + temp(v) + "</td>"
                                    : std::string("<td class=\"n\">n/a</td>");
        };
        // Only successful files get a link, because image blocks with matching ids are written
        // only for them.
        html += "<tr><td>" + (r.success ? "<a href=\"#f" + std::to_string(i) + "\">" + esc(file_name(r)) + "</a>"
                                        : esc(file_name(r))) +
                "</td><td class=\"" + status_class(r) + "\">" + tr(status_key(r)) + "</td>";
        if (r.stats) {
            html += cell(r.stats->min_temp) + cell(r.stats->max_temp) + cell(r.stats->avg_temp) + cell(r.stats->std_dev);
        } else {
            html += "<td></td><td></td><td></td><td></td>";
        }
        // Camera and capture time come from the parsed details, and are empty cells when a file
        // has none.
        html += "<td>" + esc(text_of(objects[i].value("camera", json()), "model")) + "</td><td>" +
                esc(text_of(objects[i], "capture_time")) + "</td></tr>";
    }
    html += "</tbody></table>\n";

    if (counts.completed > 0) html += "<h2>" + tr("report.images") + "</h2>";
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].success) image_block(html, i, results[i], objects[i], report_dir, unit);
    }
    // The script comes after all tables, so querySelectorAll finds them when it runs. Each header
    // keeps its own direction flag, which flips on every click.
    html += "\n<script>" + std::string(kScript) + "</script></body></html>\n";
    return html;
}

void write_html_report(const std::vector<FileResult>& results, std::span<const std::string> details,
                       const HtmlReportRun& run, const std::filesystem::path& path) {
    // The report's own folder is the base for the picture URLs, so the links work from where the
    // HTML file is saved.
    write_file_atomically(path, html_report(results, details, run, path.parent_path()));
}

}  // namespace batch
