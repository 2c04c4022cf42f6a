// One pipe_vertex_state for each distinct vertex input across all contexts of a screen, found by its buffer, offset,
// elements and index buffer, and counted. Thread-safe.
#pragma once

#include <unordered_map>

#include "pipe/interface/screen.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct vertex_state_cache {
  using create_function = pipe_vertex_state* (*)(pipe_screen* screen, const pipe_vertex_buffer& buffer,
                                                 std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                                 uint32_t full_velem_mask);
  using destroy_function = void (*)(pipe_screen* screen, pipe_vertex_state* state);

  vertex_state_cache(create_function create, destroy_function destroy) : create(create), destroy(destroy) {}
  vertex_state_cache(const vertex_state_cache&) = delete;

  // The cached state, or a new one; null when creation fails. Creation runs under the lock. A state whose last
  // reference has gone is not found. The state must record its inputs in its fields, by which it is found again.
  ref<pipe_vertex_state> get(pipe_screen& screen, const pipe_vertex_buffer& buffer,
                             std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                             uint32_t full_velem_mask);

  // Destroys a state whose last reference has gone, as the screen's vertex_state_destroy, which that reference's
  // ref_release reaches. A lookup never revives a state at zero, so only the thread that dropped the last reference
  // comes here, once.
  void forget(pipe_screen& screen, pipe_vertex_state* state);

  const create_function create;
  const destroy_function destroy;

 private:
  struct key {
    pipe_resource* indexbuf;
    pipe_resource* buffer;
    uint32_t buffer_offset;
    uint32_t full_velem_mask;
    std::span<const pipe_vertex_element> elements;

    bool operator==(const key& other) const;
  };
  struct key_hash {
    size_t operator()(const key& key) const;
  };
  static key key_of(const pipe_vertex_state& state);

  simple_mutex lock_;
  std::unordered_map<key, pipe_vertex_state*, key_hash> states_;  // keys point into their states; under the lock
};

// Fills the interface part of a new vertex state: one reference, its buffers, a copy of its elements.
void vertex_state_init(pipe_screen& screen, const pipe_vertex_buffer& buffer,
                       std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf, uint32_t full_velem_mask,
                       pipe_vertex_state& state);

}  // namespace brelind
