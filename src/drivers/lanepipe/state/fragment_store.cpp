/*
 * Keeps the fragment stage's state inside the open scene, as records in its arena that binned
 * primitives can refer to. parts_ is the working copy. state_in_open_scene() refreshes the tables
 * and values that changed, then stores a new snapshot of it, or returns the last one if nothing
 * relevant changed. A new scene invalidates everything, as the earlier records lie in another
 * scene's arena. Small constants are copied into the arena, and check_copied_buffers() notices
 * when the contents of their buffers have changed since.
 */
#include "drivers/lanepipe/state/fragment_store.h"

#include <cstring>

#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/context.h"

namespace brelind {
namespace {

// Larger ones are not worth comparing at every draw.
constexpr size_t largest_copied_buffer = 2048;

bool is_copied(const lp_constant_buffer& binding) { return !binding.buffer || binding.size <= largest_copied_buffer; }

// The test for empty comes first because empty spans may hold null pointers, which memcmp() must
// not be given.
bool have_same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

auto store_records(lp_arena& arena, const auto& bindings, auto to_record) {
  using record = decltype(to_record(*bindings.begin()));
  const std::span<record> records = arena.allocate_array<record>(bindings.size());
  std::ranges::transform(bindings, records.begin(), to_record);
  return records;
}

}  // namespace

bool lp_fragment_store::is_in_open_scene() const {
  // The generation tells this scene from a later one, which may also be open but holds none of the
  // stored records.
  return context_.scenes.is_open() && generation_ == context_.scenes.generation();
}

void lp_fragment_store::check_copied_buffers() {
  lp_stage& stage = context_.stages[VORL_SHADER_FRAGMENT];
  for (unsigned slot = 0; slot < stage.constants.size(); ++slot) {
    const lp_constant_buffer& binding = stage.constants[slot];
    if (!binding.buffer || !is_copied(binding)) continue;
    // Contents can change without a new binding, so the buffer is synchronised for reading before
    // its bytes are compared. If the store has nothing in the open scene no comparison is needed,
    // as all tables will be stored anyway.
    context_.scenes.synchronise(lanepipe_resource_of(binding.buffer.get()), lp_access::read);
    if (is_in_open_scene() && !have_same_bytes(binding.bytes(), constant_copies_[slot]))
      stage.changed |= lp_table::constants;
  }
}

const lp_fragment_state& lp_fragment_store::state_in_open_scene() {
  using enum lp_dirty;
  lp_stage& stage = context_.stages[VORL_SHADER_FRAGMENT];
  lp_scene& scene = context_.scenes.open();
  if (!is_in_open_scene()) {
    generation_ = context_.scenes.generation();
    dirty_ = all;
    stage.changed = lp_table::all;
    constant_copies_ = {};
  }
  // Scissors and vertex outputs are not part of the stored state, so a change in them alone keeps
  // the snapshot.
  if (!stage.changed && !(dirty_ & ~(scissors | vertex_outputs))) return *stored_;

  store_tables(scene, stage, stage.changed);
  if (has_any(dirty_, viewports | rasterizer)) store_depth_ranges(scene.arena());
  if (has_any(dirty_, queries)) store_tallies(scene);
  scene.use(*context_.derived.fs_variant);
  parts_.variant = context_.derived.fs_variant.get();
  parts_.multisample = context_.derived.setup.rasterizer.multisample;

  lp_jit_context& parameters = parts_.context;
  parameters.alpha_ref_value = context_.depth_stencil->alpha_ref_value;
  parameters.stencil_ref_front = context_.stencil_ref.ref_value[0];
  parameters.stencil_ref_back = context_.stencil_ref.ref_value[1];
  parameters.sample_mask = context_.sample_mask;
  std::ranges::copy(context_.blend_color.color, parameters.blend_color);

  // Each snapshot is a separate copy, so changing parts_ later does not disturb primitives that
  // were binned with an earlier one.
  stored_ = scene.arena().store(parts_);
  stage.changed = lp_table::none;
  dirty_ = none;
  return *stored_;
}

bool lp_fragment_store::bind_constants_in_scene(unsigned slot, std::span<const uint8_t> bytes) {
  // On failure nothing has been bound. Since the store's scene must already be open, open() below
  // allocates from the same arena that the other records are in.
  if (!is_in_open_scene() || bytes.empty() || bytes.size() > largest_copied_buffer) return false;
  const std::span<uint8_t> room = context_.scenes.open().arena().allocate_array<uint8_t>(bytes.size());
  std::ranges::copy(bytes, room.begin());
  context_.stages[VORL_SHADER_FRAGMENT].set_constants_in_scene(slot, room);
  return true;
}

void lp_fragment_store::store_tables(lp_scene& scene, const lp_stage& stage, lp_table tables) {
  lp_arena& arena = scene.arena();
  if (has_any(tables, lp_table::constants)) store_constants(scene, stage);
  if (has_any(tables, lp_table::ssbos)) parts_.ssbos = store_records(arena, stage.ssbos, lp_jit_buffer_from_pipe);
  if (has_any(tables, lp_table::views)) parts_.textures = store_records(arena, stage.views, lp_jit_texture_from_view);
  if (has_any(tables, lp_table::samplers))
    parts_.samplers = store_records(arena, stage.samplers, lp_jit_sampler_or_zero);
  if (has_any(tables, lp_table::images)) parts_.images = store_records(arena, stage.images, lp_jit_image_from_pipe);
  // Constants are left out, because store_constants() registers just those buffers that are read
  // in place.
  stage.for_each_resource(tables & ~lp_table::constants,
                          [&](lanepipe_resource& resource, lp_access access) { scene.use(resource, access); });
}

void lp_fragment_store::store_constants(lp_scene& scene, const lp_stage& stage) {
  parts_.constants = store_records(scene.arena(), stage.constants, [&](const lp_constant_buffer& binding) {
    std::span<const uint8_t> bytes = binding.bytes();
    // A large buffer is read in place and not copied, so the scene has to record its use.
    if (!is_copied(binding)) return scene.use(*binding.buffer, lp_access::read), lp_jit_constants(bytes);

    // Constants given by pointer have no size limit of their own, so the copy is cut to what one
    // arena block can hold.
    bytes = bytes.first(std::min(bytes.size(), lp_arena::block_size));
    // The slot comes from the element's address, so the bindings must be visited by reference and
    // never as copies.
    std::span<const uint8_t>& copy = constant_copies_[&binding - stage.constants.begin()];
    // Constants bound in this scene are there already.
    if (binding.in_scene.data()) {
      copy = binding.in_scene;
    } else if (!have_same_bytes(bytes, copy)) {
      // Changed bytes get new room and do not overwrite the old copy, which earlier primitives in
      // this scene may still read.
      const std::span<uint8_t> room = scene.arena().allocate_array<uint8_t>(bytes.size());
      std::ranges::copy(bytes, room.begin());
      copy = room;
    }
    return lp_jit_constants(copy);
  });
}

void lp_fragment_store::store_depth_ranges(lp_arena& arena) {
  const bool from_zero = context_.derived.setup.rasterizer.clip_halfz;
  parts_.context.viewports = store_records(arena, context_.viewports, [&](const pipe_viewport_state& viewport) {
                               // Translate 0.5 and scale 0.5 give 0 to 1 when clip space starts at
                               // -1, as do translate 0 and scale 1 when it starts at zero. A
                               // negative scale reverses the two, so they are sorted below.
                               const float near = viewport.translate[2] - (from_zero ? 0 : viewport.scale[2]);
                               const float far = viewport.translate[2] + viewport.scale[2];
                               return lp_jit_viewport{std::min(near, far), std::max(near, far)};
                             }).data();
}

void lp_fragment_store::store_tallies(lp_scene& scene) {
  // Cleared first, so that paused or absent queries leave no tallies from an earlier snapshot.
  parts_.tallies = {};
  if (context_.queries.is_paused || context_.queries.running_tallies.empty()) return;
  parts_.tallies = store_records(scene.arena(), context_.queries.running_tallies, [&](lp_tally* tally) {
    scene.use(*tally);
    return tally;
  });
}

}  // namespace brelind
