/*
 * Copies labels under one process-wide mutex, so that no reader sees a half-changed text.
 */
#include "gl/records/objects/labels.h"

namespace brelind {

std::mutex& label_text_mutex() {
  static constinit std::mutex mutex;
  return mutex;
}

std::string copy_of_label(const std::string& label) {
  const std::lock_guard lock(label_text_mutex());
  return label;
}

}  // namespace brelind
