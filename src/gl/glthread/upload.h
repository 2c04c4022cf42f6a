// The upload buffer: client memory that a recorded command reads later is copied into it on the application's thread.
// A 1 MiB buffer is shared by the small uploads and stays mapped; larger data gets a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/memory/ref.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;

inline constexpr uint32_t glthread_upload_buffer_size = 1024 * 1024;
inline constexpr uint64_t glthread_max_upload_size = 0x7FFFFFFF;

struct glthread_upload_result {
  ref<gl_buffer_object> buffer;  // null on failure
  uint32_t offset = 0;           // of the data in it
  uint8_t* pointer = nullptr;    // where the data lies, for a caller that writes it itself
};

// Copies `size` bytes of `data` (null: reserves them only) to an offset whose distance from the last multiple of the
// alignment is `start_offset`.
glthread_upload_result glthread_upload(gl_context& ctx, const void* data, uint64_t size, uint32_t start_offset = 0);

// Gives back the references added in advance and the state's own one.
void glthread_release_upload_buffer(gl_context& ctx);

}  // namespace brelind
