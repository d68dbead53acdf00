# Writes OUTPUT, a C++ source holding the bytes of CATALOGUE_DIR/<code>.json for every code of
# LANGUAGES, in that order. Run with cmake -P.
set(body "")
set(entries "")
foreach(code IN LISTS LANGUAGES)
  file(READ "${CATALOGUE_DIR}/${code}.json" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " hex "${hex}")
  string(APPEND body "const unsigned char k_${code}[] = {\n    ${hex}\n};\n")
  string(APPEND entries "    {\"${code}\", k_${code}, sizeof k_${code}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from src/i18n/catalogue/*.json by embed_catalogue.cmake. Do not edit.
#include \"catalogue.h\"

namespace i18n::detail {
namespace {
${body}
const EmbeddedTable kTables[] = {
${entries}};
}  // namespace

std::span<const EmbeddedTable> embedded_tables() noexcept { return kTables; }

}  // namespace i18n::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
