// ByteWriter: builds a little- or big-endian byte buffer, by appending or at fixed offsets.
// The writing counterpart of the checked reader; used by the FFF writer and the record encoders.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fff/byte_reader.h"

namespace fff {

class ByteWriter {
public:
    explicit ByteWriter(ByteOrder order = ByteOrder::Little) : order_(order) {}

    ByteOrder order() const noexcept { return order_; }
    std::size_t size() const noexcept { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    // Hands the buffer over; the writer is empty afterwards.
    std::vector<std::uint8_t> take() noexcept { return std::move(bytes_); }

    // Appends an integer or float of the writer's byte order.
    template <class T>
    void append(T value) {
        putAt(bytes_.size(), value);
    }
    void u8(std::uint8_t v) { append(v); }
    void u16(std::uint16_t v) { append(v); }
    void u32(std::uint32_t v) { append(v); }
    void f32(float v) { append(v); }
    void f64(double v) { append(v); }

    void appendBytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void zeros(std::size_t n) { bytes_.resize(bytes_.size() + n, 0); }
    // Grows the buffer with zeros to at least n bytes.
    void padTo(std::size_t n) {
        if (bytes_.size() < n) bytes_.resize(n, 0);
    }

    // Writes value at offset, growing the buffer with zeros when it is too short.
    template <class T>
    void putAt(std::size_t offset, T value) {
        static_assert(std::is_arithmetic_v<T>, "only integers and floats");
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        const bool swap = (order_ == ByteOrder::Big) == (std::endian::native == std::endian::little);
        padTo(offset + sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes_[offset + i] = raw[swap ? sizeof(T) - 1 - i : i];
        }
    }

    // Writes text into a fixed field of fieldSize bytes at offset, NUL-padded. With nulTerminated
    // the text is cut to fieldSize - 1 bytes so that a NUL always ends it; without, a text of
    // exactly fieldSize bytes fills the field.
    void putTextAt(std::size_t offset, std::string_view text, std::size_t fieldSize, bool nulTerminated = true) {
        if (fieldSize == 0) return;
        padTo(offset + fieldSize);
        const std::size_t room = nulTerminated ? fieldSize - 1 : fieldSize;
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(bytes_.data() + offset, text.data(), n);
        std::memset(bytes_.data() + offset + n, 0, fieldSize - n);
    }

private:
    ByteOrder order_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace fff
