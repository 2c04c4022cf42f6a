// The text forms of option values and version ranges. They do not depend on the locale.
#pragma once

#include <optional>
#include <string_view>

#include "util/config/driconf.h"

namespace brelind {

// Booleans are "true" or "false". Integers are decimal, or by their prefix hexadecimal or octal, and wrap at 32 bits.
std::optional<driconf_option_value> driconf_parse_value(driconf_option_type type, std::string_view text);

// Two integers as "min:max", the first less than the second.
std::optional<driconf_range> driconf_parse_range(std::string_view text);

}  // namespace brelind
