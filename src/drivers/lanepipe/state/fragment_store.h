// Keeps a copy of the context's fragment state in the open scene, where primitives refer to it. Only the parts that
// have changed are stored again, so a new value of a uniform costs little more than its own bytes.
#pragma once

#include "drivers/lanepipe/state/derived.h"
#include "drivers/lanepipe/state/stage.h"

namespace brelind {

class lp_fragment_store {
 public:
  explicit lp_fragment_store(lanepipe_context_state& context) : context_(context) {}

  void invalidate(lp_dirty dirty) { dirty_ |= dirty; }
  // Comes before each draw. Small uniform buffers are copied into the scene, so that writing to them waits for
  // nothing; this notices such writes.
  void check_copied_buffers();

  // Opens a scene if there is none. The derived state is up to date, and has a variant.
  const lp_fragment_state& state_in_open_scene();

  // Binds constants given by value to the fragment stage, copying them once, into the open scene, where the next
  // state refers to them as they are. False, having done nothing, where no scene is open or they are too large to
  // copy at each change.
  bool bind_constants_in_scene(unsigned slot, std::span<const uint8_t> bytes);

 private:
  void store_constants(lp_scene& scene, const lp_stage& stage);
  void store_tables(lp_scene& scene, const lp_stage& stage, lp_table tables);
  void store_depth_ranges(lp_arena& arena);
  void store_tallies(lp_scene& scene);
  bool is_in_open_scene() const;

  lanepipe_context_state& context_;
  lp_dirty dirty_ = lp_dirty::all;
  uint64_t generation_ = 0;  // of the scene that holds all the following
  lp_fragment_state parts_ = {};
  const lp_fragment_state* stored_ = nullptr;
  std::array<std::span<const uint8_t>, BRELVM_MAX_CONST_BUFFERS> constant_copies_;
};

}  // namespace brelind
