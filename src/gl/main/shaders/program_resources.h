// The resources of a linked program as the interface queries see them: names, and the records behind them.
#pragma once

#include <string_view>

#include "khronos/gl.h"

namespace brelind {

struct program_resource;
struct resource_name;

// Null for the interfaces whose resources have no names: atomic counter buffers and transform feedback buffers.
const resource_name* program_resource_name(const program_resource& resource);

}  // namespace brelind
