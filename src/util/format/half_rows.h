// Runs of half floats to and from floats, with the processor's instructions where it has them.
// `count` counts values, and neither pointer needs any alignment.
#pragma once

#include <cstddef>

namespace brelind {

void halves_to_floats(void* dst, const void* src, size_t count);
void floats_to_halves(void* dst, const void* src, size_t count);
void floats_to_halves_rtz(void* dst, const void* src, size_t count);

}  // namespace brelind
