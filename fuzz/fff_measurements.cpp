// MeasurementInfo decoder and writer. Input: bit 0 of byte 0 picks the record's byte order, the
// rest is the record. Whatever decodes must survive a rewrite: writing the tools and decoding
// them again gives the same tools (the size and parameter-count fields of their headers aside).
#include <cstdint>
#include <cstdlib>

#include "fff/records.h"
#include "fff/writer.h"

namespace {

bool sameTool(const fff::MeasurementTool& a, const fff::MeasurementTool& b) {
    if (a.type != b.type || a.coordinates != b.coordinates || a.label != b.label ||
        a.header.size() != b.header.size()) {
        return false;
    }
    if (a.type == static_cast<std::uint16_t>(fff::ToolType::Reference) &&
        !(a.kelvin == b.kelvin || (a.kelvin != a.kelvin && b.kelvin != b.kelvin))) {
        return false;
    }
    for (std::size_t i = 0; i < a.header.size(); ++i) {
        if (i < 2 || i == 4 || i == 5) continue;  // size and parameter bytes are written anew
        if (a.header[i] != b.header[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fff::Record record;
    record.type = fff::REC_MEASUREMENT_INFO;
    record.bytes.assign(data + 1, data + size);
    record.byteOrder = fff::recordByteOrder(record.type, record.bytes,
                                            (data[0] & 1) ? fff::ByteOrder::Big : fff::ByteOrder::Little);
    fff::MeasurementInfo info;
    try {
        info = fff::decodeMeasurementInfo(record);
    } catch (const fff::FormatError&) {
        return 0;
    }
    fff::Record rewritten;
    rewritten.type = fff::REC_MEASUREMENT_INFO;
    rewritten.byteOrder = record.byteOrder;
    try {
        rewritten.bytes = fff::encodeMeasurementInfo(info, record.byteOrder, true);
    } catch (const std::length_error&) {
        return 0;  // labels of invalid UTF-16 can grow past a tool's 16-bit size
    }
    const fff::MeasurementInfo again = fff::decodeMeasurementInfo(rewritten);
    if (again.tools.size() != info.tools.size()) std::abort();
    for (std::size_t i = 0; i < info.tools.size(); ++i) {
        if (!sameTool(info.tools[i], again.tools[i])) std::abort();
    }
    return 0;
}
