#pragma once
// The stored JSON form of a ContainerReport: one object with the 22 keys in declaration order,
// unset nullable fields as null, written compactly.
#include <string>

#include "archaeology/container/container_report.hpp"
#include "core/json.hpp"

namespace kelvoran {

Json container_report_json(const ContainerReport& report);
std::string write_container_report(const ContainerReport& report);

}  // namespace kelvoran
