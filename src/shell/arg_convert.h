#pragma once
// Converts one JSON argument to its kind, with the JSON reader's texts for
// values that do not fit.
#include <expected>

#include "shell/command.h"

namespace spindrel {

std::expected<ArgValue, std::string> convert_arg(ArgKind kind, const Json* value);

}  // namespace spindrel
