// The host routines that generated code calls. They are bound by name when an object is loaded, so such code can go
// to the disk cache.
#pragma once

#include <string_view>

#include "pipe/brelvm/core/value.h"

namespace brelind {

enum class host_routine {
  coro_malloc,         // void* (uint64_t size)
  coro_free,           // void (void*)
  get_time_hook,       // int64_t (): the monotonic clock in nanoseconds
  fetch_texels_float,  // see format/host_fetch.h
  fetch_texels_rgba8,
  decode_texels,  // see format/decoder.h
  decode_texels_at,
  decode_rgba8_at,
};

jit_value brelvm_call_host(jit_module_state& state, host_routine routine, brelvm_vec_type result,
                           jit_list<jit_value> arguments);

// Null for any other name.
const void* brelvm_host_routine_address(std::string_view name);

}  // namespace brelind
