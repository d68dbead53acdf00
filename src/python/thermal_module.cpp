// The Python module `thermal`: the access layer for scripts. Images and sequence frames are
// ThermalImage objects; results come back as numpy arrays and plain dicts, lists and tuples;
// every failure of the layer is one exception class, thermal.Error, with the SDK's code.
//
// Threads: every call into the layer runs with the GIL released and under the lock of the image
// (a sequence and the frames it lends share one lock, since moving the player closes the frame
// it lent). The lock is always taken after the GIL is let go and freed before it is taken back,
// so the two cannot deadlock.
#include "flir_sdk/enums.h"
#include "flir_sdk/errors.h"
#include "flir_sdk/sdk.h"
#include "flir_sdk/sequences.h"
#include "flir_sdk/thermal_image.h"

#include "fff/block.h"
#include "fff/container.h"
#include "fff/error.h"
#include "fff/raw.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

using Lock = std::shared_ptr<std::mutex>;

// A path from a str, bytes or os.PathLike argument, as the file system sees it; anything else is
// Python's own TypeError from os.fsencode.
fs::path to_path(const py::object& value) {
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(value);
    return fs::path(std::string(encoded));
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The member of E named `name` (case-insensitive), or ValueError listing the names.
template <class E>
E member_named(const std::string& name, const char* what) {
    if (auto member = flir::enum_from_name<E>(upper(name))) return *member;
    std::string names;
    for (const auto& [m, n] : flir::enum_members<E>()) names += (names.empty() ? "" : ", ") + std::string(n);
    throw py::value_error("unknown " + std::string(what) + " '" + name + "'; expected one of: " + names);
}

flir::TemperatureUnit unit_named(const std::string& unit) {
    const std::string u = upper(unit);
    if (u == "C" || u == "CELSIUS") return flir::TemperatureUnit::CELSIUS;
    if (u == "F" || u == "FAHRENHEIT") return flir::TemperatureUnit::FAHRENHEIT;
    if (u == "K" || u == "KELVIN") return flir::TemperatureUnit::KELVIN;
    throw py::value_error("unknown temperature unit '" + unit + "'; expected 'C', 'F' or 'K'");
}

// A numpy array over the vector's own buffer, which the array then owns: no copy.
template <class T>
py::array_t<T> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owner = new std::vector<T>(std::move(values));
    py::capsule release(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(shape), owner->data(), release);
}

py::object pair_or_none(const std::optional<flir::PixelPair>& pair) {
    if (!pair) return py::none();
    return py::make_tuple(pair->first, pair->second);
}

// The raw counts of a file (frame 0 of a bare FFF file), or of frame `frame` of a sequence
// file, read with the format library straight from the file: the SDK has no call for them. A
// sequence is read piecewise (frame headers, then the one frame), however long it is.
fff::RawImage read_raw(const fs::path& path, std::optional<std::size_t> frame) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw flir::FLIRSDKError(path.string() + ": cannot be read");
    const fff::ReadAt read_at = [&in, &path](std::uint64_t offset, std::size_t length) {
        std::vector<std::uint8_t> bytes(length);
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
        if (in.bad()) throw flir::FLIRSDKError(path.string() + ": read error");
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    };
    try {
        if (!frame) {
            const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            return fff::decodeRaw(fff::parseBlock(fff::loadFffBlock(file)));
        }
        const std::vector<fff::FrameSpan> frames = fff::indexFrames(fs::file_size(path), read_at);
        if (*frame >= frames.size()) throw fff::FormatError("no frame " + std::to_string(*frame));
        const fff::FrameSpan& span = frames[*frame];
        return fff::decodeRaw(fff::parseBlock(read_at(span.offset, span.length), span.offset, true));
    } catch (const fff::FormatError& e) {
        throw flir::FLIRSDKError(path.string() + ": no raw thermal counts: " + e.what());
    }
}

// Sets the image's unit for one read and puts the previous one back, also after a failure.
template <class F>
auto in_unit(flir::ThermalImage& image, flir::TemperatureUnit unit, F&& read) {
    const int previous = image.get_temperature_unit();
    if (previous == flir::to_int(unit)) return read();
    image.set_temperature_unit(unit);
    struct Restore {
        flir::ThermalImage& image;
        int unit;
        ~Restore() {
            try {
                image.set_temperature_unit(static_cast<flir::TemperatureUnit>(unit));
            } catch (...) {
                // The read's own result or failure matters more than the display unit.
            }
        }
    } restore{image, previous};
    return read();
}

// One image: a file opened by thermal.open, or a frame lent by a sequence.
class Image {
public:
    Image(std::shared_ptr<flir::ThermalImage> image, Lock lock, fs::path source,
          std::optional<std::size_t> frame = std::nullopt, std::shared_ptr<const void> lender = nullptr)
        : _image(std::move(image)),
          _lock(std::move(lock)),
          _source(std::move(source)),
          _frame(frame),
          _lender(std::move(lender)) {}

    static Image open(const py::object& path_argument) {
        fs::path path = to_path(path_argument);
        std::shared_ptr<flir::ThermalImage> image;
        {
            py::gil_scoped_release release;
            image = std::make_shared<flir::ThermalImage>(path);
        }
        return Image(std::move(image), std::make_shared<std::mutex>(), std::move(path));
    }

    // Runs f(image) with the GIL released and the image locked. f must not touch Python objects.
    template <class F>
    auto with(F&& f) const {
        py::gil_scoped_release release;
        std::lock_guard guard(*_lock);
        if (!_image->is_open()) {
            if (_frame) {
                throw flir::FLIRSDKError("frame " + std::to_string(*_frame) + " of " + _source.string() +
                                         " is no longer valid: the sequence moved to another frame or was closed");
            }
            throw flir::FLIRSDKError(_source.string() + ": the image is closed");
        }
        return f(*_image);
    }

    void close() {
        py::gil_scoped_release release;
        std::lock_guard guard(*_lock);
        // A frame belongs to its sequence; closing it only drops this handle's colorizer.
        _image->close();
    }

    int width() const {
        return with([](flir::ThermalImage& i) { return i.width(); });
    }
    int height() const {
        return with([](flir::ThermalImage& i) { return i.height(); });
    }
    py::object path() const { return py::str(_source.string()); }
    py::object frame_index() const { return _frame ? py::object(py::int_(*_frame)) : py::none(); }

    py::array_t<double> temperatures(const std::string& unit) const {
        const flir::TemperatureUnit u = unit_named(unit);
        // The array is made first (uninitialised) and the engine writes each value into it once.
        const auto [rows, cols] = with([](flir::ThermalImage& i) { return std::pair{i.height(), i.width()}; });
        py::array_t<double> out({rows, cols});
        const std::span<double> values(out.mutable_data(), static_cast<std::size_t>(out.size()));
        with([&](flir::ThermalImage& i) { in_unit(i, u, [&] { i.read_temperatures(values); }); });
        return out;
    }

    py::array_t<std::uint16_t> raw() const {
        fff::RawImage counts;
        {
            py::gil_scoped_release release;
            counts = read_raw(_source, _frame);
        }
        return adopt(std::move(counts.pixels), {counts.height, counts.width});
    }

    py::dict statistics(const std::string& unit) const {
        const flir::TemperatureUnit u = unit_named(unit);
        const flir::ImageStatistics s =
            with([u](flir::ThermalImage& i) { return in_unit(i, u, [&] { return i.get_statistics(); }); });
        py::dict out;
        out["min_temp"] = s.min_temp;
        out["max_temp"] = s.max_temp;
        out["avg_temp"] = s.avg_temp;
        out["std_dev"] = s.std_dev;
        out["hot_spot"] = py::make_tuple(s.hot_spot.first, s.hot_spot.second);
        out["cold_spot"] = py::make_tuple(s.cold_spot.first, s.cold_spot.second);
        return out;
    }

    py::list measurements(const std::string& unit) const {
        const flir::TemperatureUnit u = unit_named(unit);
        const std::vector<flir::MeasurementData> tools =
            with([u](flir::ThermalImage& i) { return in_unit(i, u, [&] { return i.get_measurements(); }); });
        py::list out;
        for (const flir::MeasurementData& m : tools) {
            py::dict geometry;
            if (m.position) geometry["position"] = pair_or_none(m.position);
            if (m.size) geometry["size"] = pair_or_none(m.size);
            if (m.points) {
                py::list points;
                for (const auto& p : *m.points) points.append(py::make_tuple(p.first, p.second));
                geometry["points"] = points;
            }
            py::dict values;
            auto put = [&values](const char* key, const std::optional<double>& v) {
                if (v) values[key] = *v;
            };
            put("value", m.value);
            put("min_temp", m.min_temp);
            put("max_temp", m.max_temp);
            put("avg_temp", m.avg_temp);
            put("delta_value", m.delta_value);
            if (m.min_marker_pos) values["min_position"] = pair_or_none(m.min_marker_pos);
            if (m.max_marker_pos) values["max_position"] = pair_or_none(m.max_marker_pos);
            py::dict tool;
            tool["kind"] = m.mtype;
            tool["label"] = m.label;
            tool["id"] = m.mid;
            tool["geometry"] = geometry;
            tool["values"] = values;
            out.append(tool);
        }
        return out;
    }

    flir::ThermalParameters parameters() const {
        return with([](flir::ThermalImage& i) { return i.get_thermal_parameters(); });
    }

    // A thermal-parameter setter: the next read re-derives the temperatures from it.
    void set_parameter(void (flir::ThermalImage::*setter)(double), double value) {
        with([&](flir::ThermalImage& i) { (i.*setter)(value); });
    }

    py::object camera() const {
        const std::optional<flir::CameraInfo> c = with([](flir::ThermalImage& i) { return i.get_camera_info(); });
        if (!c) return py::none();
        py::dict out;
        out["model"] = c->model;
        out["serial"] = c->serial;
        out["lens"] = c->lens;
        out["filter"] = c->filter;
        out["firmware"] = c->firmware;
        out["range_min"] = c->range_min;
        out["range_max"] = c->range_max;
        out["fov"] = c->fov;
        out["focal_length"] = c->focal_length;
        return out;
    }

    py::object gps() const {
        const std::optional<flir::GpsInfo> g = with([](flir::ThermalImage& i) { return i.get_gps_info(); });
        if (!g) return py::none();
        py::dict out;
        out["latitude"] = g->latitude;
        out["latitude_ref"] = g->latitude_ref;
        out["longitude"] = g->longitude;
        out["longitude_ref"] = g->longitude_ref;
        out["altitude"] = g->altitude;
        return out;
    }

    py::list texts() const {
        const auto annotations = with([](flir::ThermalImage& i) { return i.get_text_annotations(); });
        py::list out;
        for (const flir::TextAnnotation& a : annotations) out.append(py::make_tuple(a.label, a.value));
        return out;
    }

    py::list meter_readings() const {
        const auto readings = with([](flir::ThermalImage& i) { return i.get_meterlink_data(); });
        py::list out;
        for (const flir::MeterLinkReading& r : readings) {
            py::dict reading;
            reading["description"] = r.description;
            reading["value"] = r.value;
            reading["unit"] = r.unit;
            reading["device"] = r.device;
            out.append(reading);
        }
        return out;
    }

    py::array_t<std::uint8_t> render(const std::optional<std::string>& palette,
                                     const std::optional<std::pair<double, double>>& span,
                                     const std::optional<std::string>& distribution,
                                     const std::optional<std::string>& fusion) {
        // Names are checked before anything is changed.
        const auto p = palette ? std::optional(member_named<flir::PalettePreset>(*palette, "palette")) : std::nullopt;
        const auto d = distribution
                           ? std::optional(member_named<flir::ColorDistributionMode>(*distribution, "distribution"))
                           : std::nullopt;
        const auto f = fusion ? std::optional(member_named<flir::FusionMode>(*fusion, "fusion mode")) : std::nullopt;
        flir::RgbaArray picture = with([&](flir::ThermalImage& i) {
            if (p) i.set_palette(*p);
            if (d) i.set_color_distribution_mode(*d);
            if (f) i.set_fusion_mode(*f);
            if (span) {
                i.set_scale_range(span->first, span->second);
            } else {
                i.set_auto_scale(true);
            }
            return i.render_to_array();
        });
        return adopt(std::move(picture.data), {picture.height, picture.width, flir::RgbaArray::channels});
    }

    std::pair<int, int> picture_size() const {
        return with([](flir::ThermalImage& i) { return i.output_size(); });
    }

    void set_picture_size(const std::optional<std::pair<int, int>>& size) {
        with([&](flir::ThermalImage& i) { i.set_output_size(size ? size->first : 0, size ? size->second : 0); });
    }

    void save(const py::object& path_argument, const std::string& format) {
        const fs::path path = to_path(path_argument);
        const flir::FileFormat f = member_named<flir::FileFormat>(upper(format) == "JPG" ? "JPEG" : format, "format");
        with([&](flir::ThermalImage& i) { i.save(path, f); });
    }

    std::string repr() const {
        std::string text = "<thermal.Image '" + _source.string() + "'";
        if (_frame) text += " frame " + std::to_string(*_frame);
        std::lock_guard guard(*_lock);
        if (_image->is_open()) {
            text += " " + std::to_string(_image->width()) + "x" + std::to_string(_image->height()) + ">";
        } else {
            text += " closed>";
        }
        return text;
    }

private:
    std::shared_ptr<flir::ThermalImage> _image;
    Lock _lock;
    fs::path _source;
    std::optional<std::size_t> _frame;
    // A frame's sequence player, kept alive by every frame handed out: the player is destroyed
    // (unlocked) only when no Python object can reach it, never under a thread using a frame.
    std::shared_ptr<const void> _lender;
};

// An opened sequence file. Frames are images valid until another frame is taken or the sequence
// is closed; a frame used after that raises thermal.Error.
class Sequence {
public:
    explicit Sequence(const py::object& path_argument) : _path(to_path(path_argument)) {
        py::gil_scoped_release release;
        _player = std::make_shared<flir::SequencePlayer>(_path);
        _count = _player->frame_count();
    }

    std::size_t size() const { return _count; }

    Image frame(py::ssize_t index) {
        const auto count = static_cast<py::ssize_t>(_count);
        if (index < 0) index += count;
        if (index < 0 || index >= count) throw py::index_error("frame index out of range");
        const auto i = static_cast<std::size_t>(index);
        std::shared_ptr<flir::ThermalImage> lent;
        {
            py::gil_scoped_release release;
            std::lock_guard guard(*_lock);
            if (!_player->is_open()) throw flir::FLIRSDKError(_path.string() + ": the sequence is closed");
            lent = _player->get_frame(i);
        }
        return Image(std::move(lent), _lock, _path, i, _player);
    }

    double frame_rate() const {
        py::gil_scoped_release release;
        std::lock_guard guard(*_lock);
        if (!_player->is_open()) throw flir::FLIRSDKError(_path.string() + ": the sequence is closed");
        return _player->playback_rate();
    }

    // Seconds from the first frame at the file's frame rate (the SDK keeps no time per frame).
    std::vector<double> frame_times() const {
        const double rate = frame_rate();
        std::vector<double> times(_count);
        for (std::size_t i = 0; i < _count; ++i) times[i] = static_cast<double>(i) / rate;
        return times;
    }

    void close() {
        py::gil_scoped_release release;
        std::lock_guard guard(*_lock);
        _player->close();
    }

    std::string repr() const {
        return "<thermal.Sequence '" + _path.string() + "' " + std::to_string(_count) + " frames>";
    }

    const fs::path& path() const { return _path; }

private:
    fs::path _path;
    Lock _lock = std::make_shared<std::mutex>();
    std::shared_ptr<flir::SequencePlayer> _player;
    std::size_t _count = 0;
};

// The SDK folder an installed module uses: THERMAL_PY_SDK_RELATIVE from the module's own folder
// (the build tree keeps the same layout), unless ATLAS_C_SDK_DIR says otherwise.
fs::path sdk_dir_beside_module() {
    static const char anchor = 0;  // any object of this module, for the loader to place
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return (fs::path(info.dli_fname).parent_path() / THERMAL_PY_SDK_RELATIVE).lexically_normal();
}

}  // namespace

PYBIND11_MODULE(thermal, m) {
    m.doc() = "Radiometric thermal images (FLIR JPEG, FFF, SEQ, CSQ): temperatures, metadata, measurements, "
              "pictures and sequences, computed by the thermal engine.";
    m.attr("__version__") = THERMAL_VERSION;

    // The SDK is loaded once per process; a failure is kept and raised by the first call that
    // needs it, so importing never fails on a missing SDK.
    try {
        flir::load_sdk(sdk_dir_beside_module());
    } catch (const std::exception&) {
    }

    // Never destroyed: a static's destructor would drop its reference after the interpreter is gone.
    static auto& error = *new py::exception<flir::FLIRSDKError>(m, "Error", PyExc_RuntimeError);
    error.doc() = "A failed operation on a thermal file: str(e) says which file and why; e.code is the "
                  "engine's error code, 0 when the failure has none.";
    // Every failure of the layer becomes thermal.Error with its message and code.
    py::register_exception_translator([](std::exception_ptr failure) {
        auto raise = [](const std::string& message, int code) {
            py::object e = py::reinterpret_borrow<py::object>(error)(message);
            e.attr("code") = code;
            PyErr_SetObject(error.ptr(), e.ptr());
        };
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const flir::FLIRSDKError& e) {
            raise(e.what(), e.code());
        } catch (const flir::FileNotFoundError& e) {
            raise(e.what(), 0);
        } catch (const flir::SdkLoadError& e) {
            raise(e.what(), 0);
        } catch (const fs::filesystem_error& e) {
            raise(e.what(), 0);
        }
    });
    error.attr("code") = 0;

    py::class_<Image> image(m, "Image", "One thermal image: a file from thermal.open or a frame of a sequence.");
    image.def_property_readonly("width", &Image::width)
        .def_property_readonly("height", &Image::height)
        .def_property_readonly("path", &Image::path, "The file the image comes from.")
        .def_property_readonly("frame_index", &Image::frame_index, "The frame's index in its sequence, else None.")
        .def("temperatures", &Image::temperatures, py::arg("unit") = "C",
             "Temperatures as a height x width float64 array in unit 'C', 'F' or 'K'; NaN where a pixel has "
             "no temperature.")
        .def("raw", &Image::raw, "The camera's raw counts as a height x width uint16 array, as stored.")
        .def("statistics", &Image::statistics, py::arg("unit") = "C",
             "min_temp, max_temp, avg_temp, std_dev (population), hot_spot and cold_spot (x, y).")
        .def("measurements", &Image::measurements, py::arg("unit") = "C",
             "The measurement tools: dicts of kind, label, id, geometry and values.")
        .def_property_readonly("camera", &Image::camera)
        .def_property_readonly("gps", &Image::gps)
        .def_property_readonly("texts", &Image::texts, "Text annotations as (label, value) pairs.")
        .def_property_readonly("meter_readings", &Image::meter_readings)
        .def("render", &Image::render, py::arg("palette") = py::none(), py::arg("span") = py::none(),
             py::arg("distribution") = py::none(), py::arg("fusion") = py::none(),
             "The picture as a height x width x 4 uint8 RGBA array. palette, distribution and fusion are "
             "names (see thermal.PALETTES, ...; None keeps the image's); span is (low, high) in Celsius or "
             "None for a span that follows the image. The settings stay with the image and go into save().")
        .def_property("picture_size", &Image::picture_size, &Image::set_picture_size,
                      "(width, height) of the rendered and saved picture; None or (0, 0) for the image's own "
                      "size. A larger picture interpolates temperatures before colouring; temperatures, "
                      "statistics and the saved raw data keep the image's own size.")
        .def("save", &Image::save, py::arg("path"), py::arg("format") = "jpeg",
             "Writes the image with every change made to it, as a radiometric 'jpeg' or 'fff'.")
        .def("close", &Image::close)
        .def("__enter__", [](Image& self) -> Image& { return self; })
        .def("__exit__", [](Image& self, const py::args&) { self.close(); })
        .def("__repr__", &Image::repr);

    // Thermal parameters: temperatures in Celsius, humidity and transmissions as fractions 0..1,
    // distance in metres. Setting one re-derives every temperature read afterwards.
    using Setter = void (flir::ThermalImage::*)(double);
    auto parameter = [&image](const char* name, double flir::ThermalParameters::*field, Setter set) {
        image.def_property(
            name, [field](const Image& self) { return self.parameters().*field; },
            [set](Image& self, double value) { self.set_parameter(set, value); });
    };
    parameter("emissivity", &flir::ThermalParameters::emissivity, &flir::ThermalImage::set_emissivity);
    parameter("distance", &flir::ThermalParameters::distance, &flir::ThermalImage::set_distance);
    parameter("reflected_temperature", &flir::ThermalParameters::reflected_temp,
              &flir::ThermalImage::set_reflected_temperature);
    parameter("atmospheric_temperature", &flir::ThermalParameters::atmospheric_temp,
              &flir::ThermalImage::set_atmospheric_temperature);
    parameter("humidity", &flir::ThermalParameters::humidity, &flir::ThermalImage::set_humidity);
    parameter("optics_temperature", &flir::ThermalParameters::ext_optics_temp,
              &flir::ThermalImage::set_ext_optics_temperature);
    parameter("optics_transmission", &flir::ThermalParameters::ext_optics_transmission,
              &flir::ThermalImage::set_ext_optics_transmission);
    image.def_property_readonly("atmospheric_transmission",
                                [](const Image& self) { return self.parameters().atmospheric_transmission; });

    py::class_<Sequence>(m, "Sequence", "An opened sequence file (.seq, .csq): len(), indexing and iteration.")
        .def("__len__", &Sequence::size)
        .def("__getitem__", &Sequence::frame, py::arg("index"),
             "Frame index as an Image, valid until another frame is taken or the sequence is closed.")
        .def_property_readonly("frame_rate", &Sequence::frame_rate, "Frames per second.")
        .def_property_readonly("frame_times", &Sequence::frame_times,
                               "Each frame's time in seconds from the first, at the frame rate.")
        .def_property_readonly("path", [](const Sequence& self) { return self.path().string(); })
        .def("close", &Sequence::close)
        .def("__enter__", [](Sequence& self) -> Sequence& { return self; })
        .def("__exit__", [](Sequence& self, const py::args&) { self.close(); })
        .def("__repr__", &Sequence::repr);

    m.def("open", &Image::open, py::arg("path"), "Opens a thermal image file (radiometric JPEG, FFF, ...).");
    m.def("open_sequence", [](const py::object& path) { return Sequence(path); }, py::arg("path"),
          "Opens a sequence file; its frames are read one at a time.");
    m.def(
        "is_thermal_image",
        [](const py::object& path) {
            const fs::path p = to_path(path);
            py::gil_scoped_release release;
            return flir::ThermalImage::is_thermal_image(p);
        },
        py::arg("path"), "True when the file is a thermal image the engine can open.");

    auto names = [](const auto& members) {
        py::list out;
        for (const auto& [member, name] : members) out.append(std::string(name));
        return py::tuple(out);
    };
    m.attr("PALETTES") = names(flir::enum_members<flir::PalettePreset>());
    m.attr("DISTRIBUTIONS") = names(flir::enum_members<flir::ColorDistributionMode>());
    m.attr("FUSION_MODES") = names(flir::enum_members<flir::FusionMode>());
}
