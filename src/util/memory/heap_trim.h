// Giving freed heap memory back to the system. The C library keeps the pages of freed blocks resident, so after a
// phase that frees a great deal, such as the compile of a long shader, the process would keep its high-water mark.
#pragma once

namespace brelind {

// Walks the free lists of every arena, so it is for the end of a large phase, not for every free.
void heap_return_free_pages();

}  // namespace brelind
