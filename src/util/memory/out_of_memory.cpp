/*
 * Throws std::bad_alloc on behalf of `allocated_or_throw` when an allocator returned null.
 */
#include "util/memory/out_of_memory.h"

#include <new>

namespace brelind {

void throw_out_of_memory() { throw std::bad_alloc(); }

}  // namespace brelind
