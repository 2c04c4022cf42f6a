/*
 * Shares vertex states among callers that ask for the same buffers, offset, mask and elements. The
 * map holds plain pointers, not references, so a state dies when its holders let go, and forget
 * then removes its entry before destroying it. One lock covers lookup, creation and removal.
 */
#include "pipe/auxiliary/vertex_state_cache.h"

#include <algorithm>
#include <mutex>

#include "util/hash/hash.h"

namespace brelind {

// Buffers match by address, elements by value, so spans in different memory can be equal.
bool vertex_state_cache::key::operator==(const key& other) const {
  return indexbuf == other.indexbuf && buffer == other.buffer && buffer_offset == other.buffer_offset &&
         full_velem_mask == other.full_velem_mask && std::ranges::equal(elements, other.elements);
}

size_t vertex_state_cache::key_hash::operator()(const key& key) const {
  const uintptr_t words[] = {uintptr_t(key.indexbuf), uintptr_t(key.buffer), key.buffer_offset, key.full_velem_mask};
  return hash_data64(key.elements.data(), key.elements.size_bytes(), hash_data64(words, sizeof words));
}

// The span points into the state itself, so the map entry must be erased before the state is
// destroyed.
vertex_state_cache::key vertex_state_cache::key_of(const pipe_vertex_state& state) {
  return {state.indexbuf.get(), state.vbuffer.buffer.resource.get(), state.vbuffer.buffer_offset, state.full_velem_mask,
          std::span(state.elements, state.num_elements)};
}

ref<pipe_vertex_state> vertex_state_cache::get(pipe_screen& screen, const pipe_vertex_buffer& buffer,
                                               std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                               uint32_t full_velem_mask) {
  const key wanted = {indexbuf, buffer.buffer.resource.get(), buffer.buffer_offset, full_velem_mask, elements};
  const std::lock_guard guard(lock_);
  if (const auto found = states_.find(wanted); found != states_.end()) {
    // Holders drop their references without the cache's lock, so the entry may be at zero, being destroyed.
    if (found->second->reference.try_acquire()) return ref<pipe_vertex_state>::adopt(found->second);
    // The old state's memory is still valid here: forget needs this lock before it can destroy.
    states_.erase(found);  // being destroyed: its destroyer finds the entry gone
  }
  // Creating under the lock keeps two threads from making the same state twice. A failed creation
  // returns null and is not cached.
  auto state = ref<pipe_vertex_state>::adopt(create(&screen, buffer, elements, indexbuf, full_velem_mask));
  if (state) states_.emplace(key_of(*state), state.get());
  return state;
}

void vertex_state_cache::forget(pipe_screen& screen, pipe_vertex_state* state) {
  {
    const std::lock_guard guard(lock_);
    // The pointer test matters when get has already put a new state under an equal key; that entry
    // must stay.
    if (const auto found = states_.find(key_of(*state)); found != states_.end() && found->second == state)
      states_.erase(found);
  }
  destroy(&screen, state);
}

void vertex_state_init(pipe_screen& screen, const pipe_vertex_buffer& buffer,
                       std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf, uint32_t full_velem_mask,
                       pipe_vertex_state& state) {
  state.reference.reset();
  state.screen = &screen;
  state.indexbuf.reset(indexbuf);
  state.vbuffer = buffer;
  // Caps the count at the size of the state's array; further elements are dropped.
  state.num_elements = unsigned(std::min<size_t>(elements.size(), PIPE_MAX_ATTRIBS));
  std::copy_n(elements.begin(), state.num_elements, state.elements);
  state.full_velem_mask = full_velem_mask;
}

}  // namespace brelind
