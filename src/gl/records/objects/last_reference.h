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

}  // namespace brelind
