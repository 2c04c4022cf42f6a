// The command batches that the application's thread fills and the GL worker replays: a ring of batches inside the
// GL thread's state, each an array of 8-byte slots holding command records one after the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/glthread/command_id.h"
#include "util/threads/record_ring.h"

namespace brelind {

struct gl_context;

// Record sizes and positions are counted in slots.
using glthread_slot = record_slot;
inline constexpr unsigned glthread_slot_size = record_slot_bytes;

inline constexpr unsigned glthread_batch_count = 8;
inline constexpr unsigned glthread_batch_slots = 1024;
// The slot after the last record stays free for the end marker.
inline constexpr unsigned glthread_max_record_slots = glthread_batch_slots - 1;
inline constexpr size_t glthread_max_record_bytes = size_t{glthread_max_record_slots} * glthread_slot_size;
// Two fewer than the ring holds: with one batch executing and the rest waiting, the batch that the application's
// thread moves on to is always free.
inline constexpr unsigned glthread_max_queued_batches = glthread_batch_count - 2;

constexpr uint32_t glthread_slots_for(size_t bytes) {
  return uint32_t((bytes + glthread_slot_size - 1) / glthread_slot_size);
}

// Every record begins with its command's id. A record whose length varies keeps its size in slots in a u16 of its
// own, which only its replay function reads; a fixed record's arguments start right after the id.
struct glthread_cmd_header {
  glthread_command_id id;
};

// A GL enum in a 16-bit field: anything larger is stored as 0xFFFF, which stays invalid when it is widened again.
constexpr uint16_t glthread_enum16(uint32_t value) { return value > 0xFFFF ? 0xFFFF : uint16_t(value); }

// Its slot count is set when the batch is submitted or executed; while the batch is filled the application's thread
// counts in glthread_state::used instead.
struct glthread_batch : record_batch<glthread_batch_slots> {
  gl_context* ctx = nullptr;
};

}  // namespace brelind
