// Objects whose destruction needs a context, to free what the driver holds for them, cannot destroy themselves on
// their last release as ref_counted objects do. Their release hands the last reference to a unique_ptr instead,
// which destroys the object once the context has freed its part.
#pragma once

#include <memory>

#include "util/memory/ref.h"

namespace brelind {

// The object, when the reference given up on it through `count` was its last; null otherwise.
template <typename T>
[[nodiscard]] std::unique_ptr<T> take_last_reference(T* object, const reference_count& count) {
  return count.release() ? std::unique_ptr<T>(object) : nullptr;
}

// The object, when `held` was its last reference; null otherwise.
template <typename T>
[[nodiscard]] std::unique_ptr<T> take_last_reference(ref<T> held) {
  T* const object = held.detach();
  return object ? take_last_reference(object, object->reference) : nullptr;
}

// Gives up `held`'s reference, counted by the object's `count`. When that was the last, `free_parts` runs while `held`
// still names the object, for what finds the object through the record that holds it; then the object is destroyed.
template <typename T, class FreeParts>
void give_up_reference(ref<T>& held, const reference_count& count, FreeParts free_parts) {
  if (!held) return;
  const std::unique_ptr<T> last = take_last_reference(held.get(), count);
  if (last) free_parts();
  (void)held.detach();  // its reference is the one given up above
}

}  // namespace brelind
