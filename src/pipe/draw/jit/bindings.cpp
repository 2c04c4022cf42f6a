/*
 * Records the bound resources of a stage in two forms: values that generated code reads at run
 * time, and static keys that describe samplers, textures and images. The setters for keys replace
 * the whole set and report whether it differs from the last one.
 */
#include <algorithm>

#include "pipe/draw/jit/state.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// With no elements the record points to zeros instead of the given address, which may be null.
brelvm_jit_buffer buffer_record(std::span<const std::byte> bytes, uint32_t elements) {
  alignas(16) static constexpr std::byte zeros[16] = {};
  return {elements ? bytes.data() : zeros, elements};
}

template <typename Key, typename Objects>
bool update_keys(std::vector<Key>& keys, Objects objects, auto fill) {
  bool changed = false;
  keys.resize(std::max(keys.size(), objects.size()));
  // Slots beyond the new objects become zero keys, which counts as a change if they held
  // something. Going from A, B to just A reports a change and leaves one key, as zero keys at the
  // end are dropped.
  for (size_t i = 0; i < keys.size(); ++i) {
    Key key = {};
    if (i < objects.size()) fill(key, objects[i]);
    changed |= std::exchange(keys[i], key) != key;
  }
  while (!keys.empty() && keys.back() == Key{}) keys.pop_back();
  return changed;
}

}  // namespace

draw_jit_bindings::draw_jit_bindings() {
  std::ranges::fill(resources.constants, buffer_record({}, 0));
  std::ranges::fill(resources.ssbos, buffer_record({}, 0));
}

// A partial element at the end counts as a whole one: 20 bytes are 2 elements at a stride of 16.
// Fewer than 4 bytes count as none.
void draw_jit_bindings::set_constants(unsigned slot, std::span<const std::byte> bytes, unsigned stride) {
  resources.constants[slot] =
      buffer_record(bytes, bytes.size() < sizeof(float) ? 0 : div_round_up(bytes.size(), stride));
}

void draw_jit_bindings::set_storage(unsigned slot, std::span<const std::byte> bytes) {
  resources.ssbos[slot] = buffer_record(bytes, bytes.size());
}

// The LOD values and border colour are written whatever the result says, and a null state leaves
// those of its slot as they were.
bool draw_jit_bindings::set_samplers(std::span<const pipe_sampler_state* const> states) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (!states[i]) continue;
    resources.samplers[i] = {states[i]->min_lod, states[i]->max_lod, states[i]->lod_bias};
    std::ranges::copy(states[i]->border_color.f, resources.samplers[i].border_color);
  }
  return update_keys(samplers, states, fill_static_sampler_key);
}

bool draw_jit_bindings::set_views(std::span<pipe_sampler_view* const> views) {
  return update_keys(textures, views, fill_static_texture_key);
}

bool draw_jit_bindings::set_images(std::span<const pipe_image_view> views) {
  return update_keys(images, views,
                     [](static_texture_key& key, const pipe_image_view& view) { fill_static_image_key(key, &view); });
}

}  // namespace brelind
