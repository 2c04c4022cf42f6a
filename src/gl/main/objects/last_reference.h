// Objects whose destruction needs a context, to free what the driver holds for them, cannot destroy themselves on
// their last release as ref_counted objects do. Their release hands the last reference to a unique_ptr instead,
// which destroys the object once the context has freed its part.
#pragma once

#include <memory>

#include "util/memory/ref.h"

namespace brelind {

// The object, when `held` was its last reference; null otherwise.
template <typename T>
[[nodiscard]] std::unique_ptr<T> take_last_reference(ref<T> held) {
  T* const object = held.detach();
  if (!object || !object->reference.release()) return nullptr;
  return std::unique_ptr<T>(object);
}

}  // namespace brelind
