// The driconf options that every driver has; a driver's own rows follow these and may override them.
#pragma once

#include <span>

#include "util/config/option_description.h"

namespace brelind {

std::span<const driconf_option_description> driconf_common_options();

}  // namespace brelind
