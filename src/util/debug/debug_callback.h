// The route by which a driver's messages reach the application's GL debug output.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace brelind {

enum class debug_message_type : unsigned {
  out_of_memory = 1,
  error,
  shader_info,
  perf_info,
  info,
  fallback,
  conformance,
};

// Owned by the GL frontend and copied by drivers.
struct debug_callback {
  // Whether the function may be called from other threads than the context's.
  bool async = false;
  // `id` is a variable of the call site, zero at first, in which the frontend keeps that message's identifier.
  void (*debug_message)(void* data, uint32_t* id, debug_message_type type, const char* format, va_list args) = nullptr;
  void* data = nullptr;
};

// Does nothing without a callback or a function.
[[gnu::format(printf, 4, 5)]] void debug_callback_message(const debug_callback* callback, uint32_t* id,
                                                          debug_message_type type, const char* format, ...);

}  // namespace brelind
