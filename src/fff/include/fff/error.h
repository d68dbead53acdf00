// The one error type of the FFF format library.
#pragma once

#include <stdexcept>
#include <string>

namespace fff {

// Thrown for every malformed, truncated or unsupported input. The message names the structure
// and the byte position involved, e.g. "RawData record ends at byte 700000, block has 614496".
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace fff
