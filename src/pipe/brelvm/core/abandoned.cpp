/*
 * Hides given-up objects from the leak checker in AddressSanitizer builds, skipping null; other
 * builds do nothing.
 */
#include "pipe/brelvm/core/abandoned.h"

#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif

namespace brelind {

void brelvm_abandon([[maybe_unused]] const void* object) {
#if __has_feature(address_sanitizer)
  if (object) __lsan_ignore_object(object);
#endif
}

}  // namespace brelind
