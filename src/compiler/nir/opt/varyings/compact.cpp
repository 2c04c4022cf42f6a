/*
 * Packs the varyings passed from a producer shader to a consumer into new slots and rewrites the
 * I/O of both shaders to match. The compactor plans first: it reads the per-slot sets of
 * varying_link_state and queues a placement for each scalar slot, leaving the shaders alone. Only
 * if everything fitted does it walk the queue and change the recorded stores, loads and
 * barycentrics. For a fragment consumer, values are grouped into vec4s by how they are read; other
 * consumers get a plain sequence. Planning drains the sets, so clean_convergent_sets has to run
 * before compact_varyings to have an effect.
 */
#include <optional>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {
namespace {

// Positions count 16-bit halves: a slot has four components of two halves each, a 32-bit value
// takes two positions, and an odd position is the high half of its component.
constexpr unsigned color_scalar_slot = VARYING_SLOT_COL0 * scalar_slots_per_slot;
constexpr unsigned end_color_scalar_slot = (VARYING_SLOT_COL1 + 1) * scalar_slots_per_slot;
constexpr unsigned end_generic_scalar_slot = (VARYING_SLOT_VAR31 + 1) * scalar_slots_per_slot;
constexpr unsigned back_color_distance = VARYING_SLOT_BFC0 - VARYING_SLOT_COL0;
// The number of values placed in one call cannot reach this before the positions run out, so it
// works as no bound at all.
constexpr unsigned no_limit = num_scalar_slots;

bool is_color_scalar_slot(unsigned slot) { return slot >= color_scalar_slot && slot < end_color_scalar_slot; }
// Rounds down to the first position of the same vec4, for example 13 to 8.
unsigned vec4_start(unsigned position) { return position - position % scalar_slots_per_slot; }

// The barycentric that a vec4 class interpolates with.
varying_barycentric barycentric_for_class(fs_vec4_class vec4_class) {
  const unsigned value = vec4_class;
  // The color range is tested first because its classes lie above the others and would pass the
  // next test as well. Mode NONE leaves the choice of flat or smooth to the shade model.
  if (value >= fs_vec4_color_qualified)
    return {varying_barycentric_ops[value - fs_vec4_color_qualified], INTERP_MODE_NONE};
  // The remainder gives a 16-bit class the same barycentric as its 32-bit counterpart six places
  // earlier: offset 9 becomes 3, linear at the pixel.
  if (value >= fs_vec4_qualified_32) return qualified_barycentric((value - fs_vec4_qualified_32) % 6);
  return qualified_barycentric(5);  // linear at the sample
}

// A new place for a scalar slot and how the consumer reads it there.
struct placement {
  // Here slot is the old place and position the new one. A convergent placement may sit in a vec4
  // whose class differs from the way its loads interpolate, so relocate_slot has to adapt those
  // loads.
  unsigned slot, position;
  fs_vec4_class vec4_class;
  bool convergent;
};

// Works in two stages that share the fields below: the compact_ methods fill placements_, then
// relocate_slot applies them. An object serves for one run, since planning uses up the sets and
// none of the fields is reset.
class compactor {
 public:
  explicit compactor(varying_link_state& state) : state_(state) {}

  void run() {
    // Captured outputs keep the place that the program's transform-feedback record names, and so do arrays with a
    // variable index and the halves of 64-bit values.
    fixed_ = state_[set_indirect] | state_[set_xfb];
    // Captured slots leave the sets so that no placement is queued for them. fixed_ was filled
    // before this loop and still reserves their positions.
    for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
      if (!state_[set_xfb][slot]) continue;
      varying_slot_clear_masks(state_, slot);
      state_[set_xfb_only_32].reset(slot);
      state_[set_xfb_only_16].reset(slot);
    }
    if (state_.fragment_consumer())
      compact_fragment_inputs();
    else
      compact_other_inputs();
    // Where the slots run out, the old layout stays as it is.
    if (!overflowed_)
      for (const placement& p : placements_) relocate_slot(p);
  }

 private:
  // Places the slots of the set one after another, patch slots apart.
  void flat_sequential(varying_set set, unsigned& position, unsigned* patch_position, unsigned step) {
    // Slots are taken in rising order and position carries over between calls, so the order in
    // which the caller passes its sets is the order of the new layout. A slot found in a later set
    // as well keeps its first place.
    for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
      if (!state_[set][slot] || placed_[slot]) continue;
      placed_.set(slot);
      const bool patch = is_patch_scalar_slot(slot);
      unsigned& next = patch && patch_position ? *patch_position : position;
      // After the position slot the sequence goes on at the first generic slot.
      if (!patch && next >= scalar_slots_per_slot && next < first_generic_scalar_slot) next = first_generic_scalar_slot;
      while (fixed_[next & ~1u] || fixed_[next | 1u]) next = (next & ~1u) + 2;
      // Per-vertex values must stop where the patch slots begin, because those are counted
      // separately.
      const unsigned end = patch ? end_patch_scalar_slot : first_patch_scalar_slot;
      if (next + step > end) {
        overflowed_ = true;
        return;
      }
      placements_.push_back({slot, next, fs_vec4_none, false});
      next += step;
    }
  }

  // The caller has checked that position + step stays within the range, so reading the second half
  // is in bounds.
  bool free_at(unsigned position, unsigned step) const {
    return !used_[position] && (step == 1 || !used_[position + 1]);
  }

  // Places the slots of the set in vec4s of the class; returns the free halves left in the class's vec4s.
  unsigned fs_class(varying_set set, fs_vec4_class vec4_class, unsigned step, bool keep_classes, unsigned limit,
                    bool convergent, bool color, unsigned rotation) {
    // Colors and other values have separate ranges, and a slot from the wrong side is passed over,
    // not dropped. It stays in its set for the later color pass.
    const unsigned start = color ? color_scalar_slot : first_generic_scalar_slot;
    const unsigned end = color ? end_color_scalar_slot : end_generic_scalar_slot;
    unsigned position = start, placed = 0;
    // limit counts halves, like placed. The free counts passed as limits are even, so a step of 2
    // meets them exactly and the inequality test is enough to stop.
    for (unsigned slot = 0; slot < num_scalar_slots && placed != limit; slot++) {
      if (!state_[set][slot] || is_color_scalar_slot(slot) != color) continue;
      // A value read with two kinds of interpolation goes with the first.
      if (placed_[slot]) {
        state_[set].reset(slot);
        continue;
      }
      for (;;) {
        // Once set, overflowed_ stays set, so later calls may still queue placements but run
        // applies none of them.
        if (position + step > end) {
          overflowed_ = true;
          return 0;
        }
        const fs_vec4_class current = classes_[position / scalar_slots_per_slot];
        // A vec4 of another class is left as a whole, while a taken position only advances by one
        // step. An unclaimed vec4 is accepted and gets this class below.
        if (keep_classes && current != fs_vec4_none && current != vec4_class)
          position = vec4_start(position) + scalar_slots_per_slot;
        else if (!free_at(position, step))
          position += step;
        else
          break;
      }
      unsigned target = position;
      // The shift is by whole components and wraps within the vec4: with rotation 1, offset 6
      // becomes (6 + 2) % 8 = 0.
      if (color && rotation)
        target = vec4_start(position) + (position % scalar_slots_per_slot + 2 * rotation) % scalar_slots_per_slot;
      placements_.push_back({slot, target, vec4_class, convergent});
      placed_.set(slot);
      for (unsigned i = 0; i < step; i++) used_.set(position + i);
      if (keep_classes) classes_[position / scalar_slots_per_slot] = vec4_class;
      state_[set].reset(slot);
      placed += step;
    }
    if (convergent || vec4_class == fs_vec4_none) return 0;
    unsigned free = 0;
    // Only whole free components count, so a single free half is left out. The result is the room
    // that convergent values may fill without opening another vec4 for the class. Calls that place
    // convergent values or have no class return 0, as nobody uses their count.
    for (unsigned vec4 = start / scalar_slots_per_slot; vec4 < end / scalar_slots_per_slot; vec4++) {
      if (classes_[vec4] != vec4_class) continue;
      for (unsigned half = vec4 * scalar_slots_per_slot; half < (vec4 + 1) * scalar_slots_per_slot; half += 2)
        free += free_at(half, 2) ? 2 : 0;
    }
    return free;
  }

  // Adds the current color_ and rotation_, so the same sequence of calls serves the generic pass
  // and, once color_ is set, the color pass.
  unsigned fs_class(varying_set set, unsigned vec4_class, unsigned step, unsigned limit = no_limit,
                    bool convergent = false) {
    return fs_class(set, fs_vec4_class(vec4_class), step, true, limit, convergent, color_, rotation_);
  }

  // Convergent values fill what the other classes leave free, and the rest go to a class of their own.
  void fs_flexible(unsigned bit_size, bool with_color) {
    const unsigned step = bit_size == 16 ? 1 : 2;
    const fs_vec4_class interp = bit_size == 16 ? fs_vec4_interp_16 : fs_vec4_interp_32;
    // Adding the comparison picks the 16-bit set, which must directly follow the 32-bit one in the
    // enum.
    const varying_set convergent = varying_set(set_convergent_32 + (bit_size == 16));
    // Classes with a fixed interpolation go first and report their leftover room. Each following
    // convergent call takes what the earlier ones left in the set, up to its limit, and the last
    // one has no limit.
    const unsigned interp_free = fs_class(varying_set(set_interp_32 + (bit_size == 16)), interp, step);
    const unsigned color_free = with_color ? fs_class(set_color_32, fs_vec4_interp_color, step) : 0;
    const unsigned flat_free = fs_class(varying_set(set_flat_32 + (bit_size == 16)), fs_vec4_flat, step);
    if (!state_.always_interpolate_convergent && flat_free) fs_class(convergent, fs_vec4_flat, step, flat_free, true);
    if (interp_free) fs_class(convergent, interp, step, interp_free, true);
    if (color_free) fs_class(convergent, fs_vec4_interp_color, step, color_free, true);
    // This depends on the enum order: step 1 takes the class just before fs_vec4_interp_color and
    // step 2 the one before that.
    const unsigned rest = state_.always_interpolate_convergent ? fs_vec4_interp_color - step : fs_vec4_flat;
    fs_class(convergent, rest, step, no_limit, true);
  }

  void fs_qualified(unsigned bit_size, bool with_color) {
    const unsigned step = bit_size == 16 ? 1 : 2;
    const unsigned first = bit_size == 16 ? fs_vec4_qualified_16 : fs_vec4_qualified_32;
    const varying_set qualified = bit_size == 16 ? set_qualified_16 : set_qualified_32;
    const varying_set convergent = varying_set(set_convergent_32 + (bit_size == 16));
    // Entries 0 to 2 are perspective at the pixel, centroid and sample, and 3 to 5 the same
    // without perspective. The color entries stay 0 in the generic pass, so the loop over them
    // then does nothing.
    std::array<unsigned, 6> free = {};
    std::array<unsigned, 3> color_free = {};
    for (unsigned k = 0; k < free.size(); k++) free[k] = fs_class(varying_set(qualified + k), first + k, step);
    for (unsigned i = 0; with_color && i < color_free.size(); i++)
      color_free[i] = fs_class(varying_set(set_color_qualified + i), fs_vec4_color_qualified + i, step);
    const unsigned flat_free = fs_class(varying_set(set_flat_32 + (bit_size == 16)), fs_vec4_flat, step);
    if (!state_.always_interpolate_convergent && flat_free) fs_class(convergent, fs_vec4_flat, step, flat_free, true);
    for (unsigned k = 0; k < free.size(); k++)
      if (free[k]) fs_class(convergent, first + k, step, free[k], true);
    for (unsigned i = 0; i < color_free.size(); i++)
      if (color_free[i]) fs_class(convergent, fs_vec4_color_qualified + i, step, color_free[i], true);
    // Linear pixel interpolation, without perspective.
    const unsigned rest = state_.always_interpolate_convergent ? first + 3 : unsigned(fs_vec4_flat);
    fs_class(convergent, rest, step, no_limit, true);
  }

  void fs_interpolated(unsigned bit_size, bool with_color) {
    if (state_.flexible_interpolation)
      fs_flexible(bit_size, with_color);
    else
      fs_qualified(bit_size, with_color);
  }

  void compact_fragment_inputs() {
    for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
      // A fixed slot reserves its whole component, even if it holds 16 bits, and gives its vec4
      // the class it is read with. Other values of that class can still use the remaining
      // components.
      if (!fixed_[slot]) continue;
      const unsigned location = location_of_scalar_slot(slot);
      if (state_.fs_vec4_classes[location] != fs_vec4_none) classes_[location] = state_.fs_vec4_classes[location];
      used_.set(slot & ~1u).set(slot | 1u);
    }
    // The 32-bit values go before the 16-bit ones, which can then fill free halves in flat vec4s
    // already opened.
    fs_interpolated(32, false);
    fs_interpolated(16, false);
    const std::pair<varying_set, fs_vec4_class> others[] = {
        {set_explicit_32, fs_vec4_explicit},
        {set_explicit_strict_32, fs_vec4_explicit_strict},
        {set_per_primitive_32, fs_vec4_per_primitive},
    };
    for (const auto& [set, vec4_class] : others)
      for (unsigned small : {0, 1}) fs_class(varying_set(set + small), vec4_class, small ? 1 : 2);
    // These ignore the classes and come last, so they settle in halves that any class left over.
    for (unsigned small : {0, 1})
      fs_class(varying_set(set_xfb_only_32 + small), fs_vec4_none, small ? 1 : 2, false, no_limit, false, false, 0);

    scalar_slot_set colors;
    for (unsigned slot = color_scalar_slot; slot < end_color_scalar_slot; slot++) colors.set(slot);
    // The sets now hold only what the generic pass did not place. Without a color among them there
    // is no need to work out a rotation.
    scalar_slot_set color_sets = state_[set_interp_32] | state_[set_convergent_32] | state_[set_color_32] |
                                 state_[set_flat_32] | state_[set_xfb_only_32];
    for (unsigned i = 0; i < 6; i++) color_sets |= state_.sets[set_qualified_32 + i];
    for (unsigned i = 0; i < 3; i++) color_sets |= state_.sets[set_color_qualified + i];
    if ((color_sets & colors).none()) return;
    color_ = true;
    if (state_.consumer_io & io_rotate_color_channels) {
      // Colors start at the component after the highest position taken so far, so this has to
      // follow the generic pass. If that position is in component 2, rotation_ is 3; after
      // component 3 it wraps to 0.
      int highest = -1;
      for (unsigned position = 0; position < num_scalar_slots; position++)
        if (used_[position]) highest = int(position);
      rotation_ = highest < 0 ? 0 : (component_of_scalar_slot(unsigned(highest)) + 1) % 4;
    }
    fs_interpolated(32, true);
    fs_class(set_xfb_only_32, fs_vec4_none, 2, false, no_limit, false, true, rotation_);
  }

  void compact_other_inputs() {
    unsigned position = (state_.producer_io & io_no_position_for_varyings) ? first_generic_scalar_slot : 0;
    unsigned patch_position = first_patch_scalar_slot;
    switch (state_.consumer_stage) {
      case VORL_SHADER_TESS_CTRL:
        // Inputs read across invocations are taken out of the flat sets and placed ahead of them,
        // which keeps them together at the start.
        state_[set_flat_32] &= ~state_[set_cross_invocation_32];
        state_[set_flat_16] &= ~state_[set_cross_invocation_16];
        for (varying_set pair : {set_cross_invocation_32, set_flat_32})
          for (unsigned small : {0, 1}) flat_sequential(varying_set(pair + small), position, nullptr, small ? 1 : 2);
        break;
      case VORL_SHADER_TESS_EVAL:
        for (varying_set pair : {set_flat_32, set_no_varying_32})
          for (unsigned small : {0, 1})
            flat_sequential(varying_set(pair + small), position, &patch_position, small ? 1 : 2);
        break;
      default:
        for (unsigned small : {0, 1})
          flat_sequential(varying_set(set_flat_32 + small), position, nullptr, small ? 1 : 2);
    }
  }

  // io_xfb holds the captures of components 0 and 1, io_xfb2 those of 2 and 3. Moving from
  // component 1 to 2 takes entry 1 of the first and writes entry 0 of the second. The old record
  // is cleared before the new one is set, as both may be the same record.
  void move_xfb(nir_intrinsic_instr& access, unsigned old_component, unsigned new_component) {
    if (!access.has_io_xfb() || !varying_store_has_xfb_component(access)) return;
    nir_io_xfb old_xfb = old_component < 2 ? access.io_xfb() : access.io_xfb2();
    const nir_io_xfb::capture capture = old_xfb.out[old_component % 2];
    if (old_component < 2)
      access.set_io_xfb({});
    else
      access.set_io_xfb2({});
    nir_io_xfb moved = {};
    moved.out[new_component % 2] = capture;
    if (new_component < 2)
      access.set_io_xfb(moved);
    else
      access.set_io_xfb2(moved);
  }

  // Returns whether the access changed.
  bool relocate_access(nir_intrinsic_instr& access, unsigned position) {
    const auto indices = access.const_index;
    const unsigned location = location_of_scalar_slot(position);
    const unsigned component = component_of_scalar_slot(position);
    // Has to come before set_component, because the test for a captured component looks at the
    // component that the access still has.
    move_xfb(access, access.component(), component);
    nir_io_semantics io = access.io_semantics();
    const bool load = access.info().has_dest;
    const unsigned bit_size = load ? access.def.bit_size : access.src[0].ssa->bit_size;
    // Everything but 32-bit medium-precision values gets a float type of its own size, whatever
    // type it was declared with.
    if (bit_size != 32 || !io.medium_precision) {
      const nir_alu_type type = nir_alu_type_with_size(nir_type_float, bit_size);
      if (load)
        access.set_dest_type(type);
      else
        access.set_src_type(type);
    }
    // The producer's back colors are recorded under the front color, so one placement serves both.
    // A store to BFC0 whose front color moves to COL1 ends up at BFC1.
    const bool back_color =
        state_.fragment_consumer() && (io.location == VARYING_SLOT_BFC0 || io.location == VARYING_SLOT_BFC1);
    io.location = location + (back_color ? back_color_distance : 0);
    io.num_slots = 1;
    io.high_16bits = position % 2;
    access.set_io_semantics(io);
    access.set_component(component);
    return access.const_index != indices;
  }

  // Reads the value flat; returns the new load.
  nir_intrinsic_instr* load_flat(nir_builder& b, nir_intrinsic_instr& load) {
    b.cursor = nir_before_instr(&load);
    const nir_alu_type type =
        load.dest_type() ? load.dest_type() : nir_alu_type_with_size(nir_type_float, load.def.bit_size);
    // Copies the component and semantics of the old load, so the load must already have been moved
    // to its new place.
    nir_def* value = b.load_input(nir_io_offset_src(&load)->ssa, {.components = 1,
                                                                  .bit_size = load.def.bit_size,
                                                                  .component = load.component(),
                                                                  .dest_type = type,
                                                                  .io_semantics = load.io_semantics()});
    nir_def_replace(&load.def, value);
    state_.progress.consumer = true;
    return value->parent_instr->as<nir_intrinsic_instr>();
  }

  void relocate_slot(const placement& p) {
    varying_scalar_slot& record = state_.slots[p.slot];
    for (auto* list : {&record.producer_stores, &record.producer_loads})
      for (nir_intrinsic_instr* access : *list)
        if (relocate_access(*access, p.position)) state_.progress.producer = true;
    nir_builder& b = state_.consumer_builder;
    // The loop variable is a reference to the pointer, so that the record follows when a load is
    // replaced.
    for (nir_intrinsic_instr*& load : record.consumer_loads) {
      // The class that the load had, taken before its place changes.
      const fs_vec4_class own_class =
          load->intrinsic == nir_intrinsic_load_interpolated_input && !state_.flexible_interpolation
              ? fs_interp_vec4_class(state_, *load, p.slot)
              : fs_vec4_none;
      if (relocate_access(*load, p.position)) state_.progress.consumer = true;
      if (load->intrinsic != nir_intrinsic_load_interpolated_input) continue;
      const bool flat = p.vec4_class == fs_vec4_flat || (p.convergent && state_.mix_convergent);
      if (!flat) {
        // A convergent value gives the same result with any barycentric, but it must use the one
        // of the vec4 it was put in. Flexible interpolation has no such demand, and own_class is
        // not computed there.
        if (p.convergent && !state_.flexible_interpolation && own_class != p.vec4_class) {
          b.cursor = nir_before_instr(load);
          nir_src_rewrite(&load->src[0], build_barycentric(b, barycentric_for_class(p.vec4_class)));
          state_.progress.consumer = true;
        }
        continue;
      }
      const unsigned bit_size = load->def.bit_size;
      load = load_flat(b, *load);
      if (!preserves_nan(*b.shader, bit_size)) continue;
      nir_builder& producer = state_.producer_builder;
      // The new sources are built right in front of each store, where the stored value is
      // available.
      for (nir_intrinsic_instr* store : record.producer_stores) {
        producer.cursor = nir_before_instr(store);
        nir_src_rewrite(&store->src[0], build_fma_zero_passthrough(producer, store->src[0].ssa));
      }
    }
  }

  varying_link_state& state_;
  // Filled by planning in full before the first access is changed, so that an overflow leaves both
  // shaders as they were.
  std::vector<placement> placements_;
  scalar_slot_set fixed_;   // slots that stay where they are
  scalar_slot_set used_;    // positions of the new layout
  scalar_slot_set placed_;  // old slots
  // Indexed by slot location; fs_vec4_none means that no class has claimed the vec4 yet.
  std::array<fs_vec4_class, NUM_TOTAL_VARYING_SLOTS> classes_ = {};
  bool color_ = false;
  unsigned rotation_ = 0;
  bool overflowed_ = false;
};

}  // namespace

// Decides for each slot in a convergent set whether it stays there. The ones that stay leave the
// interpolated, flat, qualified and color sets, because compaction places those sets first and
// would tie the value to their class.
void clean_convergent_sets(varying_link_state& state) {
  for (unsigned small : {0, 1}) {
    const unsigned bit_size = small ? 16 : 32;
    scalar_slot_set& convergent = state.sized(set_convergent_32, bit_size);
    scalar_slot_set qualified;
    for (unsigned i = 0; i < 6; i++) qualified |= state.sets[(small ? set_qualified_16 : set_qualified_32) + i];
    if (!small)
      for (unsigned i = 0; i < 3; i++) qualified |= state.sets[set_color_qualified + i];
    for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
      if (!convergent[slot]) continue;
      const bool flat = state.sized(set_flat_32, bit_size)[slot];
      const bool interp = state.sized(set_interp_32, bit_size)[slot] || (!small && state[set_color_32][slot]);
      // A slot that is read flat is dropped unless convergent values may be mixed with
      // interpolated ones, and so is a slot without any flat or interpolated read, such as an
      // explicit one.
      if (((interp || flat) && flat && !state.mix_convergent) || (!interp && !flat && !qualified[slot])) {
        convergent.reset(slot);
        continue;
      }
      // Being convergent among the producer's invocations is not enough where one invocation emits
      // several vertices or writes those of others. Such a slot stays only if its stores all wrote
      // the same value.
      const bool primitive_wide =
          state.producer_stage != VORL_SHADER_GEOMETRY &&
          (state.producer_stage != VORL_SHADER_MESH || !state.sized(set_cross_invocation_32, bit_size)[slot]);
      if (!primitive_wide && !state[set_output_equal][slot]) {
        convergent.reset(slot);
        continue;
      }
      // Only the convergent set places it.
      state.sized(set_interp_32, bit_size).reset(slot);
      state.sized(set_flat_32, bit_size).reset(slot);
      for (unsigned i = 0; i < 6; i++) state.sets[(small ? set_qualified_16 : set_qualified_32) + i].reset(slot);
      if (!small) {
        state[set_color_32].reset(slot);
        for (unsigned i = 0; i < 3; i++) state.sets[set_color_qualified + i].reset(slot);
      }
    }
  }
}

void compact_varyings(varying_link_state& state) { compactor(state).run(); }

}  // namespace brelind
