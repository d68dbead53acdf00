// Checked random access to untrusted bytes. Every read of the library goes through ByteReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fff/error.h"

namespace fff {

enum class ByteOrder { Little, Big };

// A view of bytes with a name and a position in the enclosing file, read at offsets relative to
// the view's start. Any access outside the view throws FormatError naming the view, the wanted
// range and the view's end, in positions of the enclosing file. Does not own the bytes: the
// span passed in must outlive the reader and every span or sub-reader taken from it.
class ByteReader {
public:
    // `name` is what error messages call this data ("RawData record", "FFF block"); `base` is
    // the position of data[0] in the enclosing file, used only for messages.
    ByteReader(std::span<const std::uint8_t> data, std::string name, ByteOrder order = ByteOrder::Little,
               std::uint64_t base = 0);

    std::size_t size() const noexcept { return data_.size(); }
    std::span<const std::uint8_t> data() const noexcept { return data_; }
    const std::string& name() const noexcept { return name_; }
    ByteOrder order() const noexcept { return order_; }
    std::uint64_t base() const noexcept { return base_; }
    void setOrder(ByteOrder order) noexcept { order_ = order; }

    // True when [offset, offset + length) lies inside the view (no overflow for any values).
    bool has(std::uint64_t offset, std::uint64_t length) const noexcept;
    // Throws unless [offset, offset + length) lies inside the view.
    void require(std::uint64_t offset, std::uint64_t length) const;

    std::uint8_t u8(std::uint64_t offset) const;
    // Integers and floats in the reader's byte order.
    std::uint16_t u16(std::uint64_t offset) const { return u16(offset, order_); }
    std::uint32_t u32(std::uint64_t offset) const { return u32(offset, order_); }
    std::int16_t i16(std::uint64_t offset) const { return i16(offset, order_); }
    std::int32_t i32(std::uint64_t offset) const { return i32(offset, order_); }
    float f32(std::uint64_t offset) const { return f32(offset, order_); }
    double f64(std::uint64_t offset) const { return f64(offset, order_); }
    // The same in an explicit byte order.
    std::uint16_t u16(std::uint64_t offset, ByteOrder order) const;
    std::uint32_t u32(std::uint64_t offset, ByteOrder order) const;
    std::uint64_t u64(std::uint64_t offset, ByteOrder order) const;
    std::int16_t i16(std::uint64_t offset, ByteOrder order) const;
    std::int32_t i32(std::uint64_t offset, ByteOrder order) const;
    float f32(std::uint64_t offset, ByteOrder order) const;
    double f64(std::uint64_t offset, ByteOrder order) const;
    std::uint16_t u16le(std::uint64_t offset) const { return u16(offset, ByteOrder::Little); }
    std::uint16_t u16be(std::uint64_t offset) const { return u16(offset, ByteOrder::Big); }
    std::uint32_t u32le(std::uint64_t offset) const { return u32(offset, ByteOrder::Little); }
    std::uint32_t u32be(std::uint64_t offset) const { return u32(offset, ByteOrder::Big); }

    // The bytes [offset, offset + length), checked.
    std::span<const std::uint8_t> bytes(std::uint64_t offset, std::uint64_t length) const;
    // A reader over [offset, offset + length) with its own name, the same byte order and the
    // matching file position.
    ByteReader sub(std::uint64_t offset, std::uint64_t length, std::string name) const;
    // A fixed-size character field: the bytes up to the first NUL (or the whole field), as is.
    std::string fixedString(std::uint64_t offset, std::uint64_t length) const;
    // Like fixedString, but a field that does not fit gives "" instead of throwing. For optional
    // trailing fields of records that some cameras write shorter.
    std::string fixedStringOr(std::uint64_t offset, std::uint64_t length) const;

    // Throws FormatError "<name>: <message>" (the helper every parser uses for its own checks).
    [[noreturn]] void fail(std::string_view message) const;

private:
    std::span<const std::uint8_t> data_;
    std::string name_;
    ByteOrder order_;
    std::uint64_t base_;
};

// Swaps the two bytes of a 16-bit value.
constexpr std::uint16_t byteSwap16(std::uint16_t v) noexcept {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

}  // namespace fff
