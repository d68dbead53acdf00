// RawData decoding (uncompressed, PNG with both decoders, JPEG-LS). Input: bit 0 of byte 0
// picks the record's byte order, the rest is the record.
#include <cstdint>

#include "fff/raw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fff::Record record;
    record.type = fff::REC_RAW_DATA;
    record.byteOrder = (data[0] & 1) ? fff::ByteOrder::Big : fff::ByteOrder::Little;
    record.bytes.assign(data + 1, data + size);
    try {
        (void)fff::decodeRaw(record);
    } catch (const fff::FormatError&) {
    }
    try {
        const auto header = fff::readRawHeader(record);
        if (header.encoding == fff::RawEncoding::Png)
            (void)fff::detail::decodePng16(header.payload, header.width, header.height, fff::detail::PngBackend::Libpng);
    } catch (const fff::FormatError&) {
    }
    return 0;
}
