// Record decoders. Input: byte 0 picks the record type, bit 0 of byte 1 the byte order, the
// rest is the record.
#include <cstdint>
#include <iterator>

#include "fff/records.h"

// The seeded types are CameraInfo, PaletteInfo, MeasurementInfo, GPS, PIP, EmbeddedImage,
// TextInfo, ParameterInfo, MeterLink and EmbeddedAudio.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Byte 0 is reduced modulo the ten entries, so every value picks a type; for example 13 % 10 =
    // 3 gives REC_GPS_INFO. REC_TEXT_INFO and REC_PARAMETER_INFO have no case of their own and
    // reach decodeTextRecord through default.
    static constexpr std::uint16_t kTypes[] = {
        fff::REC_CAMERA_INFO, fff::REC_PALETTE_INFO, fff::REC_MEASUREMENT_INFO, fff::REC_GPS_INFO,
        fff::REC_PIP,         fff::REC_EMBEDDED_IMAGE, fff::REC_TEXT_INFO,      fff::REC_PARAMETER_INFO,
        fff::REC_METERLINK,   fff::REC_EMBEDDED_AUDIO,
    };
    // Two header bytes must precede the record body; shorter inputs are skipped.
    if (size < 2) return 0;
    fff::Record record;
    record.type = kTypes[data[0] % std::size(kTypes)];
    record.bytes.assign(data + 2, data + size);
    // The order chosen by byte 1 is only handed to recordByteOrder with the type and bytes; its
    // result, not the bit, becomes the record's order.
    record.byteOrder = fff::recordByteOrder(record.type, record.bytes,
                                            (data[1] & 1) ? fff::ByteOrder::Big : fff::ByteOrder::Little);
    try {
        switch (record.type) {
            case fff::REC_CAMERA_INFO: (void)fff::decodeCameraInfo(record); break;
            case fff::REC_PALETTE_INFO: (void)fff::decodePaletteInfo(record); break;
            case fff::REC_MEASUREMENT_INFO: (void)fff::decodeMeasurementInfo(record); break;
            case fff::REC_GPS_INFO: (void)fff::decodeGpsInfo(record); break;
            case fff::REC_PIP: (void)fff::decodePip(record); break;
            case fff::REC_EMBEDDED_IMAGE: (void)fff::decodeEmbeddedImage(record); break;
            case fff::REC_METERLINK: (void)fff::decodeMeterLink(record); break;
            case fff::REC_EMBEDDED_AUDIO: (void)fff::decodeEmbeddedAudio(record); break;
            default: (void)fff::decodeTextRecord(record); break;
        }
    } catch (const fff::FormatError&) {
    }
    return 0;
}
