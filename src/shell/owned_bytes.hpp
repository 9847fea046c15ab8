#pragma once
// Handing a body to GLib without copying it: the string moves onto the heap and the GBytes
// frees it when its last reference goes, so a response of 256 MiB is held once, not twice.
#include <glib.h>

#include <string>

namespace kelvoran::shell {

// A GBytes over the very buffer of `body` (which is left empty). The caller owns the reference.
GBytes* bytes_taking(std::string&& body);

}  // namespace kelvoran::shell
