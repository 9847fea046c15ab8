#pragma once
// Reading the restore arguments back from the page: a RestorePlan as the object planning wrote
// (members in any order, unknown ones ignored, a repeated one refused) or as an array of its
// fifteen values in order; a RestoreConflict as its tag or as a map {"TAG": null}; a
// RestoreMode as its tag.
#include <span>

#include "ipc/commands/value_reader.hpp"
#include "restore/restore_plan.hpp"

namespace kelvoran {

template <>
struct ValueReader<RestoreConflict> {
  static Reading<RestoreConflict> read(const Json& value, const ArgumentDocument& doc);
};

template <>
struct EnumArgumentNames<RestoreMode> {
  static std::span<const EnumName<RestoreMode>> argument_names();
};

template <>
struct ValueReader<RestorePlan> {
  static Reading<RestorePlan> read(const Json& value, const ArgumentDocument& doc);
};

}  // namespace kelvoran
