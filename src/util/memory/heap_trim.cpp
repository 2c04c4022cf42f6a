/*
 * Asks glibc to return free heap pages to the system; under other C libraries the call does
 * nothing.
 */
#include "util/memory/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brelind {

void heap_return_free_pages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace brelind
