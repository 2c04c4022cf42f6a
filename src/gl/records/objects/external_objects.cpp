/*
 * Gives imported memory back to its screen, if there is any.
 */
#include "gl/records/objects/external_objects.h"

#include "pipe/interface/screen.h"

namespace brelind {

gl_memory_object::~gl_memory_object() {
  if (memory) screen->memobj_destroy(screen, memory);
}

}  // namespace brelind
