// A memcpy for reading write-combined memory, where ordinary loads are uncached and very slow.
#pragma once

#include <cstddef>

namespace brelind {

void memcpy_streaming_load(void* destination, const void* source, size_t size);

}  // namespace brelind
