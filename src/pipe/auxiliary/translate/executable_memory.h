// Pages for code written at run time, from one process-wide arena. A block is writable from its allocation until it is
// sealed, and executable only after that: no page is ever writable and executable at once. Blocks never share a page,
// so sealing one leaves every other block as it was.
#pragma once

#include <cstddef>

namespace brelind {

// The arena's size; an allocation beyond what is left fails.
inline constexpr size_t exec_mem_arena_size = size_t{10} << 20;

// A writable block of at least `size` bytes, rounded up to whole pages; null when the arena is full or cannot be
// mapped (a failed mapping is not tried again).
void* exec_mem_alloc(size_t size);

// Makes the block that starts at `address` readable and executable, and no longer writable. False when it is not the
// start of a block or the protection cannot be changed.
bool exec_mem_seal(void* address);

// Returns the block that starts at `address`; any other address is ignored.
void exec_mem_free(void* address);

}  // namespace brelind
