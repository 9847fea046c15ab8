#pragma once
// Row identifiers: a three-letter prefix, "_" and the 32 lower-case hex digits of a fresh random
// version-4 UUID (36 characters in all). Prefixes: prj, fil, snp, evt, art, rel, prs, mnt.
#include <string>
#include <string_view>

namespace kelvoran {

using RecordId = std::string;

RecordId new_record_id(std::string_view prefix);

}  // namespace kelvoran
