// The reader of the engine's own isotherm record (isotherms.h). Any bytes either give isotherms
// that pass the checks added ones pass, or a FormatError; what was read writes and reads back to
// the same isotherms.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fff/error.h"
#include "isotherms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<ACS_Isotherm> read;
    try {
        read = engine::decodeIsothermRecord(std::span<const std::uint8_t>(data, size));
    } catch (const fff::FormatError&) {
        return 0;
    }
    for (const ACS_Isotherm& iso : read) {
        if (!engine::conditionProblem(iso.condition).empty()) std::abort();
    }
    const std::vector<ACS_Isotherm> again =
        engine::decodeIsothermRecord(engine::encodeIsothermRecord(engine::isothermsFromFile(read)));
    if (again.size() != read.size()) std::abort();
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (again[i].id != read[i].id || again[i].condition.kind != read[i].condition.kind) std::abort();
    }
    return 0;
}
