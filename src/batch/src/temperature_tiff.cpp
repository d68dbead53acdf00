/*
 * Encodes a temperature matrix as a one-band TIFF compressed with deflate, built in memory and
 * optionally carrying Exif and GPS subdirectories. libtiff writes into a MemoryFile through client
 * callbacks. TiffWriter owns that file and the TIFF handle, and turns failed calls into exceptions
 * that carry libtiff's first error message. encode_temperature_tiff writes the subdirectories
 * first, then the main directory's tags and pixel strips, and finish hands back the bytes. Pixels
 * are either float32 in the matrix's own unit or uint16 centikelvin, where 0 marks missing data.
 */
#include "batch/temperature_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "batch/file_output.h"

namespace batch {
namespace {

// GDAL's own tag for the value that marks pixels without data (ASCII).
constexpr ttag_t kGdalNodata = 42113;

// The TIFF being built, in memory: libtiff reads back what it wrote when it revisits the main
// directory, so this is a small random-access file.
struct MemoryFile {
    // The whole file so far. position may lie past the end after a seek; the next write fills the
    // gap with zero bytes through resize.
    std::string bytes;
    std::uint64_t position = 0;
    std::string error;  // libtiff's first error message
};

// Copies at most size bytes from position. It returns a short count near the end and 0 at or past
// the end.
tmsize_t memory_read(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->position);
    std::memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}

// Grows bytes to cover position + n before copying. Returning 0 on allocation failure makes
// libtiff see a failed write instead of the exception crossing its C code.
tmsize_t memory_write(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto n = static_cast<std::size_t>(size);
    try {
        if (f->position + n > f->bytes.size()) f->bytes.resize(f->position + n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(f->bytes.data() + f->position, buffer, n);
    f->position += n;
    return size;
}

// SEEK_SET keeps base 0. The new position is returned, as libtiff expects.
toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f->position;
    if (whence == SEEK_END) base = f->bytes.size();
    f->position = base + offset;
    return f->position;
}

// Nothing to release here, since TiffWriter owns the MemoryFile.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 refuses mapping, so libtiff reads through memory_read.
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

// Only the first error is kept, because later ones usually follow from it. vsnprintf cuts the text
// at 511 characters.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f->error = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    return 1;
}

// Warnings are dropped and do not fail the write.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Holds the memory file and the handle that writes into it. Every libtiff failure leaves through
// fail as a runtime_error.
class TiffWriter {
public:
    // `expected`: about the size the TIFF will have, reserved so that the file does not grow by copies.
    explicit TiffWriter(std::size_t expected) {
        file_.bytes.reserve(expected);
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        // Passing &file_ as user data routes errors to this writer's own file, not to a
        // process-wide handler.
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &file_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &file_);
        // Mode "w" starts a new classic TIFF with all I/O going through the memory callbacks
        // above.
        tif_.reset(TIFFClientOpenExt("temperature TIFF", "w", &file_, memory_read, memory_write, memory_seek,
                                     memory_close, memory_size, memory_map, memory_unmap, options));
        TIFFOpenOptionsFree(options);
        if (!tif_) fail("cannot start the TIFF");
    }

    TIFF* get() const { return tif_.get(); }

    // Checks a libtiff call's result.
    void check(int ok, const char* what) const {
        // Anything other than 1 counts as failure, which is why callers map the 0-on-success calls
        // to 1.
        if (ok != 1) fail(what);
    }

    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("Writing the temperature TIFF: ") + what +
                                 (file_.error.empty() ? "" : " (" + file_.error + ")"));
    }

    // Resetting the handle calls TIFFClose, which may still write and report errors, so the error
    // check comes after it. The bytes are moved out, so the writer must not be used afterwards.
    std::string finish() {
        TIFFFlush(tif_.get());
        tif_.reset();
        if (!file_.error.empty()) fail("finishing");
        return std::move(file_.bytes);
    }

private:
    MemoryFile file_;  // declared before tif_: outlives the handle that writes to it
    std::unique_ptr<TIFF, TiffCloser> tif_;
};

// Sets an array tag of fixed count whose values libtiff takes as floats or as doubles, depending
// on how this libtiff version declares it.
void set_reals(const TiffWriter& w, ttag_t tag, const std::vector<double>& values, const char* what) {
    // TIFFFieldWithTag gives null when libtiff does not know the tag for the current directory.
    const TIFFField* field = TIFFFieldWithTag(w.get(), tag);
    if (field == nullptr) w.fail(what);
    // An element size of 4 means libtiff reads the array as floats; passing doubles there would be
    // misread.
    if (TIFFFieldSetGetSize(field) == 4) {
        std::vector<float> narrow(values.begin(), values.end());
        w.check(TIFFSetField(w.get(), tag, narrow.data()), what);
    } else {
        w.check(TIFFSetField(w.get(), tag, values.data()), what);
    }
}

// Degrees, minutes and seconds of an angle's magnitude.
std::vector<double> dms(double degrees) {
    const double a = std::fabs(degrees);
    const double d = std::floor(a);
    // 12.5 gives {12, 30, 0}, and -33.75 gives {33, 45, 0}; the sign goes into the separate
    // reference tag.
    const double m = std::floor((a - d) * 60.0);
    return {d, m, ((a - d) * 60.0 - m) * 60.0};
}

double to_kelvin(double value, flir::TemperatureUnit unit) {
    switch (unit) {
        case flir::TemperatureUnit::KELVIN: return value;
        case flir::TemperatureUnit::FAHRENHEIT: return (value - 32.0) * 5.0 / 9.0 + 273.15;
        case flir::TemperatureUnit::CELSIUS: break;
    }
    return value + 273.15;
}

void write_pixels(const TiffWriter& w, const flir::TemperatureMatrix& matrix, TiffEncoding encoding,
                  flir::TemperatureUnit unit, std::uint32_t rows_per_strip) {
    const auto width = static_cast<std::size_t>(matrix.cols);
    const bool floats = encoding == TiffEncoding::FLOAT32;
    const std::size_t sample = floats ? 4 : 2;
    // Sized for a full strip and reused for each one; the last strip may use only part of it.
    std::vector<unsigned char> strip(width * rows_per_strip * sample);
    for (std::uint32_t first = 0, index = 0; first < static_cast<std::uint32_t>(matrix.rows);
         first += rows_per_strip, ++index) {
        // A 640x480 float image with 25 rows per strip gives 20 strips, the last of them holding 5
        // rows.
        const std::uint32_t rows = std::min<std::uint32_t>(rows_per_strip, static_cast<std::uint32_t>(matrix.rows) - first);
        // The matrix is row-major, so the strip starts at row first times width.
        const double* in = matrix.values.data() + static_cast<std::size_t>(first) * width;
        const std::size_t count = rows * width;
        if (floats) {
            auto* out = reinterpret_cast<float*>(strip.data());
            // Floats are stored in the matrix's unit unchanged, and NaN stays NaN to match the
            // "nan" no-data tag.
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
        } else {
            auto* out = reinterpret_cast<std::uint16_t*>(strip.data());
            for (std::size_t i = 0; i < count; ++i) {
                const double k = to_kelvin(in[i], unit) * 100.0;
                // 20 °C gives 29315. NaN gives 0, the no-data value. Everything else is clamped to
                // 1..65535, so a valid pixel never reads as no data: below 0 K it becomes 1, and
                // above 655.35 K or at infinity it becomes 65535. The inner clamp keeps lround
                // within long.
                out[i] = std::isnan(k) ? 0 : static_cast<std::uint16_t>(std::clamp(std::lround(std::clamp(k, 0.0, 1e6)), 1L, 65535L));
            }
        }
        // The byte count covers only the rows present, so the last strip is written short.
        if (TIFFWriteEncodedStrip(w.get(), index, strip.data(), static_cast<tmsize_t>(count * sample)) < 0) {
            w.fail("writing the pixels");
        }
    }
}

// Only these fields lead to an Exif directory; GPS data is written on its own.
bool has_exif(const TiffTags& tags) {
    return !tags.date_time_original.empty() || tags.focal_length || tags.focal_plane_resolution;
}

}  // namespace

std::string encode_temperature_tiff(const flir::TemperatureMatrix& matrix, TiffEncoding encoding,
                                    flir::TemperatureUnit unit, const TiffTags& tags) {
    if (matrix.rows <= 0 || matrix.cols <= 0 ||
        matrix.values.size() != static_cast<std::size_t>(matrix.rows) * static_cast<std::size_t>(matrix.cols)) {
        throw std::invalid_argument("Writing the temperature TIFF: the matrix is empty or inconsistent");
    }
    // Deflate rarely makes temperatures bigger; the tags and directories take a few KB.
    TiffWriter w(matrix.values.size() * (encoding == TiffEncoding::FLOAT32 ? 4 : 2) + 16384 + tags.xmp.size());
    TIFF* tif = w.get();

    // The Exif and GPS directories are written first, so that the main directory, written last,
    // can point to them and is written only once.
    std::uint64_t exif_offset = 0;
    // An offset of 0 means that directory was not written.
    std::uint64_t gps_offset = 0;
    if (has_exif(tags)) {
        // The Create calls give 0 on success, unlike the rest of libtiff.
        w.check(TIFFCreateEXIFDirectory(tif) == 0 ? 1 : 0, "starting the Exif directory");
        // ExifVersion is four ASCII characters, not a number.
        w.check(TIFFSetField(tif, EXIFTAG_EXIFVERSION, "0230"), "ExifVersion");
        if (!tags.date_time_original.empty()) {
            w.check(TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, tags.date_time_original.c_str()), "DateTimeOriginal");
        }
        if (tags.focal_length) w.check(TIFFSetField(tif, EXIFTAG_FOCALLENGTH, *tags.focal_length), "FocalLength");
        if (tags.focal_plane_resolution) {
            w.check(TIFFSetField(tif, EXIFTAG_FOCALPLANEXRESOLUTION, tags.focal_plane_resolution->first),
                    "FocalPlaneXResolution");
            w.check(TIFFSetField(tif, EXIFTAG_FOCALPLANEYRESOLUTION, tags.focal_plane_resolution->second),
                    "FocalPlaneYResolution");
            w.check(TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, tags.focal_plane_unit),
                    "FocalPlaneResolutionUnit");
        }
        // libtiff stores the directory's file offset in exif_offset for the pointer tag set later.
        w.check(TIFFWriteCustomDirectory(tif, &exif_offset), "the Exif directory");
        // Writing leaves the directory's values in place; nothing else frees them.
        TIFFFreeDirectory(tif);
    }
    if (tags.gps) {
        const flir::GpsInfo& gps = *tags.gps;
        // GPS version 2.3.0.0.
        static const std::uint8_t kVersion[4] = {2, 3, 0, 0};
        w.check(TIFFCreateGPSDirectory(tif) == 0 ? 1 : 0, "starting the GPS directory");
        w.check(TIFFSetField(tif, GPSTAG_VERSIONID, kVersion), "GPSVersionID");
        // dms takes the magnitude, so the hemisphere is carried only by this reference letter.
        w.check(TIFFSetField(tif, GPSTAG_LATITUDEREF, gps.latitude < 0 ? "S" : "N"), "GPSLatitudeRef");
        set_reals(w, GPSTAG_LATITUDE, dms(gps.latitude), "GPSLatitude");
        w.check(TIFFSetField(tif, GPSTAG_LONGITUDEREF, gps.longitude < 0 ? "W" : "E"), "GPSLongitudeRef");
        set_reals(w, GPSTAG_LONGITUDE, dms(gps.longitude), "GPSLongitude");
        // A reference of 1 means below sea level, and the altitude itself is stored as a
        // magnitude.
        w.check(TIFFSetField(tif, GPSTAG_ALTITUDEREF, gps.altitude < 0 ? 1 : 0), "GPSAltitudeRef");
        w.check(TIFFSetField(tif, GPSTAG_ALTITUDE, std::fabs(gps.altitude)), "GPSAltitude");
        w.check(TIFFWriteCustomDirectory(tif, &gps_offset), "the GPS directory");
        TIFFFreeDirectory(tif);
    }
    // After a custom directory the handle has to be switched back to a fresh image directory.
    // Without either, the directory opened by TIFFClientOpenExt is still in use.
    if (exif_offset != 0 || gps_offset != 0) w.check(TIFFCreateDirectory(tif) == 0 ? 1 : 0, "starting the image");

    // Registers tag 42113 as a custom ASCII field of any length, so TIFFSetField accepts it below.
    static const TIFFFieldInfo kNodataField[] = {
        {kGdalNodata, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
    w.check(TIFFMergeFieldInfo(tif, kNodataField, 1) == 0 ? 1 : 0, "registering GDAL_NODATA");
    const bool floats = encoding == TiffEncoding::FLOAT32;
    const auto width = static_cast<std::uint32_t>(matrix.cols);
    // Strips of about 64 KiB: large enough for deflate to work well, small enough for readers
    // that fetch a window.
    const std::uint32_t rows_per_strip = std::max<std::uint32_t>(1, 65536 / (width * (floats ? 4 : 2)));
    w.check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width), "image width");
    w.check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(matrix.rows)), "image height");
    // These tags fix the strip layout and must all be set before write_pixels writes the first
    // strip.
    w.check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1), "samples per pixel");
    w.check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, floats ? 32 : 16), "bits per sample");
    w.check(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT), "sample format");
    w.check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), "photometric");
    w.check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar configuration");
    w.check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE), "compression");
    // Each value less its left neighbour (for floats byte plane by byte plane) compresses far
    // better, and deflate's fastest level loses almost nothing against its default on such data
    // while taking half the time: 706 against 689 KB for a 640x480 float scene.
    w.check(TIFFSetField(tif, TIFFTAG_PREDICTOR, floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL), "predictor");
    w.check(TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1), "compression level");
    w.check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip), "rows per strip");
    // Matches write_pixels: NaN marks missing floats and 0 marks missing centikelvin values.
    w.check(TIFFSetField(tif, kGdalNodata, floats ? "nan" : "0"), "GDAL_NODATA");
    if (!tags.make.empty()) w.check(TIFFSetField(tif, TIFFTAG_MAKE, tags.make.c_str()), "Make");
    if (!tags.model.empty()) w.check(TIFFSetField(tif, TIFFTAG_MODEL, tags.model.c_str()), "Model");
    if (!tags.description.empty()) {
        w.check(TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, tags.description.c_str()), "ImageDescription");
    }
    if (!tags.xmp.empty()) {
        // XMLPACKET takes a byte count, then the data; it is not a C string.
        w.check(TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(tags.xmp.size()), tags.xmp.data()),
                "XMP");
    }
    // The pointer tags are set only for directories that were actually written.
    if (exif_offset != 0) w.check(TIFFSetField(tif, TIFFTAG_EXIFIFD, exif_offset), "Exif pointer");
    if (gps_offset != 0) w.check(TIFFSetField(tif, TIFFTAG_GPSIFD, gps_offset), "GPS pointer");
    write_pixels(w, matrix, encoding, unit, rows_per_strip);
    // Writes the main directory last, holding the tags above and the strip offsets.
    w.check(TIFFWriteDirectory(tif), "the main directory");
    return w.finish();
}

// Encoding finishes fully in memory, so the file is written only when encoding has succeeded.
void write_temperature_tiff(const flir::TemperatureMatrix& matrix, TiffEncoding encoding, flir::TemperatureUnit unit,
                            const TiffTags& tags, const std::filesystem::path& path) {
    write_file_atomically(path, encode_temperature_tiff(matrix, encoding, unit, tags));
}

}  // namespace batch
