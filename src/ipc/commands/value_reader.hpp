#pragma once
// Command arguments are read with the project's one strict reader.
#include "core/value_reader.hpp"
#include "ipc/commands/argument_document.hpp"
