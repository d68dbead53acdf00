/*
 * A bounds-checked reader over a byte span. Every typed read first calls require, which throws
 * FormatError naming the reader when the range falls outside the span. load assembles each value
 * with memcpy and reverses its bytes when the requested order differs from the host's. base only
 * shifts positions in messages, and sub passes it on to child readers, so nested readers report
 * offsets in the enclosing file.
 */
#include "fff/byte_reader.h"

#include <bit>
#include <cstring>
#include <string>

namespace fff {

ByteReader::ByteReader(std::span<const std::uint8_t> data, std::string name, ByteOrder order,
                       std::uint64_t base)
    : data_(data), name_(std::move(name)), order_(order), base_(base) {}

// Checking offset first and then comparing length against size minus offset means a huge offset
// plus length can never wrap and pass. With size 10, offset 8 and length 3, the check fails
// because 3 is greater than 2.
bool ByteReader::has(std::uint64_t offset, std::uint64_t length) const noexcept {
    return offset <= data_.size() && length <= data_.size() - offset;
}

// Returns silently when the range fits. Otherwise it throws through fail, with start and end
// shifted by base_.
void ByteReader::require(std::uint64_t offset, std::uint64_t length) const {
    if (has(offset, length)) return;
    // Offsets in messages are positions in the enclosing file; saturate rather than wrap.
    const std::uint64_t start = base_ + offset;
    const std::uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
    fail("needs bytes " + std::to_string(start) + ".." + std::to_string(end) + ", but it ends at byte " +
         std::to_string(base_ + data_.size()));
}

// Every failure becomes a FormatError prefixed with the reader's name, such as "FFF block: no FFF
// magic at the start".
void ByteReader::fail(std::string_view message) const {
    throw FormatError(name_ + ": " + std::string(message));
}

std::uint8_t ByteReader::u8(std::uint64_t offset) const {
    require(offset, 1);
    return data_[offset];
}

namespace {
// Copies sizeof(T) bytes without needing alignment, then reverses them when the requested order
// differs from the host's. The caller must already have checked the range with require.
template <class T>
T load(const std::uint8_t* p, ByteOrder order) {
    T v{};
    std::memcpy(&v, p, sizeof v);
    const bool hostLittle = std::endian::native == std::endian::little;
    if ((order == ByteOrder::Little) != hostLittle) {
        std::uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        for (std::size_t i = 0; i < sizeof v / 2; ++i) std::swap(b[i], b[sizeof v - 1 - i]);
        std::memcpy(&v, b, sizeof v);
    }
    return v;
}
}  // namespace

std::uint16_t ByteReader::u16(std::uint64_t offset, ByteOrder order) const {
    require(offset, 2);
    return load<std::uint16_t>(data_.data() + offset, order);
}
std::uint32_t ByteReader::u32(std::uint64_t offset, ByteOrder order) const {
    require(offset, 4);
    return load<std::uint32_t>(data_.data() + offset, order);
}
std::uint64_t ByteReader::u64(std::uint64_t offset, ByteOrder order) const {
    require(offset, 8);
    return load<std::uint64_t>(data_.data() + offset, order);
}
// The signed and floating-point reads reinterpret the unsigned bits, so they share the same bounds
// check and byte-order handling.
std::int16_t ByteReader::i16(std::uint64_t offset, ByteOrder order) const {
    return static_cast<std::int16_t>(u16(offset, order));
}
std::int32_t ByteReader::i32(std::uint64_t offset, ByteOrder order) const {
    return static_cast<std::int32_t>(u32(offset, order));
}
float ByteReader::f32(std::uint64_t offset, ByteOrder order) const {
    return std::bit_cast<float>(u32(offset, order));
}
double ByteReader::f64(std::uint64_t offset, ByteOrder order) const {
    return std::bit_cast<double>(u64(offset, order));
}

std::span<const std::uint8_t> ByteReader::bytes(std::uint64_t offset, std::uint64_t length) const {
    require(offset, length);
    return data_.subspan(offset, length);
}

// The child reader covers only the given slice, keeps this reader's order and adds offset to
// base_, so its errors still give file positions.
ByteReader ByteReader::sub(std::uint64_t offset, std::uint64_t length, std::string name) const {
    return ByteReader(bytes(offset, length), std::move(name), order_, base_ + offset);
}

// Stops at the first NUL. With no NUL the whole field is returned, and a field outside the data
// throws.
std::string ByteReader::fixedString(std::uint64_t offset, std::uint64_t length) const {
    const auto field = bytes(offset, length);
    std::size_t n = 0;
    while (n < field.size() && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field.data()), n);
}

// Returns an empty string instead of throwing when the field lies outside the data.
std::string ByteReader::fixedStringOr(std::uint64_t offset, std::uint64_t length) const {
    return has(offset, length) ? fixedString(offset, length) : std::string();
}

}  // namespace fff
