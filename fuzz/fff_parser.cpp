// The access layer's own FFF reader on untrusted bytes. The input is a whole file's bytes
// (segment walk, reassembly, directory, record decoders); the same bytes are also fed to the two
// record decoders as one record and to the escape decoder as text.
#include <flir_sdk/fff_parser.h>

#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)flir::_parse_flir_bytes(bytes);
    (void)flir::_parse_text_info(bytes, 0, size);
    (void)flir::_parse_meterlink(bytes, 0, size);
    (void)flir::_decode_text_escapes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
