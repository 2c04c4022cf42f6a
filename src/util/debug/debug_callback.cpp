/*
 * Turns a variadic call into one call through the function pointer, handing over its data pointer,
 * `id` and a va_list.
 */
#include "util/debug/debug_callback.h"

namespace brelind {

void debug_callback_message(const debug_callback* callback, uint32_t* id, debug_message_type type, const char* format,
                            ...) {
  if (!callback || !callback->debug_message) return;
  va_list args;
  va_start(args, format);
  callback->debug_message(callback->data, id, type, format, args);
  va_end(args);
}

}  // namespace brelind
