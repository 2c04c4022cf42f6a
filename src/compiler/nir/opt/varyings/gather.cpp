/*
 * Builds the record on which the varying optimizations of a producer and consumer pair work.
 * varying_link_gather resets the link state, derives its options from both shaders and walks the
 * consumer, then the producer. Each removable access is filed under its scalar slot, and bits in
 * the sets tell how the slot is read, whether it may move, and whether its stored values are equal
 * or convergent. The consumer goes first because the producer's walk spreads the interpolation
 * classes that the loads left behind. Arrays with a variable index are merged once both walks are
 * done, and dead varyings are removed last.
 */
#include <algorithm>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {
namespace {

bool is_generic(unsigned location) { return location >= VARYING_SLOT_VAR0; }  // patch and 16-bit ones too
bool is_clip_or_cull(unsigned location) {
  return location >= VARYING_SLOT_CLIP_DIST0 && location <= VARYING_SLOT_CULL_DIST1;
}
// With other producers the primitive ID does not come from a shader output, so its slot is not
// treated as a link between the two shaders.
bool primitive_id_is_varying(const varying_link_state& state) {
  return state.producer_stage == VORL_SHADER_GEOMETRY || state.producer_stage == VORL_SHADER_MESH;
}

bool is_consumer_load(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_input_vertex:
    case nir_intrinsic_load_interpolated_input:
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input: return true;
    default: return false;
  }
}

bool is_producer_store(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_store_output:
    case nir_intrinsic_store_per_primitive_output:
    case nir_intrinsic_store_per_vertex_output:
    case nir_intrinsic_store_per_view_output: return true;
    default: return false;
  }
}

bool is_producer_load(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_load_output:
    case nir_intrinsic_load_per_primitive_output:
    case nir_intrinsic_load_per_vertex_output:
    case nir_intrinsic_load_per_view_output: return true;
    default: return false;
  }
}

// A load's value is its result and a store's is its first source, so sizes can be asked of either
// kind in one way.
const nir_def& io_value(const nir_intrinsic_instr& access) {
  return access.info().has_dest ? access.def : *access.src[0].ssa;
}

// Without an index source the answer is no, which makes callers assume an access across
// invocations.
bool is_invocation_id(const nir_src* src) {
  return src && value_is_system_value_load(src->ssa, SYSTEM_VALUE_INVOCATION_ID);
}

// Whether the offset is a constant that the scalar slot accounts for. Constant offsets are folded into the
// location before this pass, so a nonzero one is handled like a variable one.
bool has_constant_offset(const nir_intrinsic_instr& access) {
  const nir_src* offset = nir_io_offset_src(&access);
  return !offset || (offset->ssa->is_const() && offset->ssa->const_uint() == 0);
}

}  // namespace

// Recognizes both forms of a system value: a load from a system-value variable through a direct
// deref, and the intrinsic that stands for it after lowering. A value from any other instruction
// gives false.
bool value_is_system_value_load(const nir_def* value, gl_system_value system_value) {
  const nir_intrinsic_instr* load = value->as<nir_intrinsic_instr>();
  if (!load) return false;
  if (load->intrinsic == nir_intrinsic_load_deref) {
    const nir_deref_instr* deref = load->deref();
    return deref->deref_type == nir_deref_type_var && deref->var->data.mode == nir_var_system_value &&
           deref->var->data.location == int(system_value);
  }
  return load->intrinsic == nir_intrinsic_for_system_value(system_value);
}

unsigned scalar_slot_of_access(const nir_intrinsic_instr& access, bool fold_back_colors) {
  unsigned location = access.io_semantics().location;
  // BFC1 becomes COL1, so front and back color stores share one record and a removal or comparison
  // sees both. The consumer's loads are not folded; only the producer's walk asks for it, and only
  // before a fragment shader.
  if (fold_back_colors && (location == VARYING_SLOT_BFC0 || location == VARYING_SLOT_BFC1))
    location = location - VARYING_SLOT_BFC0 + VARYING_SLOT_COL0;
  return scalar_slot_of(location, access.component(), access.io_semantics().high_16bits);
}

namespace {

// Null if the source does not come from an intrinsic, which callers have to allow for.
nir_intrinsic_instr* barycentric_of(const nir_intrinsic_instr& load) {
  return load.src[0].ssa->as<nir_intrinsic_instr>();
}

// One load with mode NONE is enough to mark the whole slot. It looks at the loads recorded so far,
// so a load has to be in the record before its own class is asked for.
bool color_follows_shade_model(const varying_link_state& state, unsigned slot) {
  if (!state.fragment_consumer() || !is_color_slot(location_of_scalar_slot(slot))) return false;
  return std::ranges::any_of(state.slots[slot].consumer_loads, [](const nir_intrinsic_instr* load) {
    const nir_intrinsic_instr* barycentric =
        load->intrinsic == nir_intrinsic_load_interpolated_input ? barycentric_of(*load) : nullptr;
    return barycentric && barycentric->interp_mode() == INTERP_MODE_NONE;
  });
}

// 0 pixel (and interpolation at an offset or a sample), 1 centroid, 2 sample.
unsigned sample_location_of(const nir_intrinsic_instr* barycentric) {
  // A missing barycentric is switched on as nir_num_intrinsics, which matches no case and counts
  // as sample.
  switch (barycentric ? barycentric->intrinsic : nir_num_intrinsics) {
    case nir_intrinsic_load_barycentric_pixel:
    case nir_intrinsic_load_barycentric_at_offset:
    case nir_intrinsic_load_barycentric_at_sample: return 0;
    case nir_intrinsic_load_barycentric_centroid: return 1;
    default: return 2;
  }
}

}  // namespace

// Chooses the class from the load's intrinsic and, for an interpolated load, from its mode,
// location and size. A 16-bit load without perspective at the centroid gives fs_vec4_qualified_16
// + 3 + 1. Colors under the shade model have just the three locations, so they take neither the
// step of 3 nor a separate 16-bit range.
fs_vec4_class fs_interp_vec4_class(const varying_link_state& state, const nir_intrinsic_instr& load, unsigned slot) {
  switch (load.intrinsic) {
    case nir_intrinsic_load_input: return fs_vec4_flat;
    case nir_intrinsic_load_input_vertex:
      return load.io_semantics().interp_explicit_strict ? fs_vec4_explicit_strict : fs_vec4_explicit;
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input: return fs_vec4_per_primitive;
    default: break;
  }
  const bool color = color_follows_shade_model(state, slot);
  if (state.flexible_interpolation)
    return color ? fs_vec4_interp_color : load.def.bit_size == 16 ? fs_vec4_interp_16 : fs_vec4_interp_32;
  const nir_intrinsic_instr* barycentric = barycentric_of(load);
  unsigned base = color                     ? fs_vec4_color_qualified
                  : load.def.bit_size == 16 ? fs_vec4_qualified_16
                                            : fs_vec4_qualified_32;
  if (!color && barycentric && barycentric->interp_mode() == INTERP_MODE_NOPERSPECTIVE) base += 3;
  return fs_vec4_class(base + sample_location_of(barycentric));
}

// The inverse view of a class: the set that lists its slots at the given size. It expects a real
// class, since fs_vec4_none has no case of its own and would end up in the range arithmetic.
varying_set fs_vec4_class_set(fs_vec4_class vec4_class, unsigned bit_size) {
  const bool small = bit_size == 16;
  switch (vec4_class) {
    case fs_vec4_flat: return varying_set(set_flat_32 + small);
    case fs_vec4_explicit: return varying_set(set_explicit_32 + small);
    case fs_vec4_explicit_strict: return varying_set(set_explicit_strict_32 + small);
    case fs_vec4_per_primitive: return varying_set(set_per_primitive_32 + small);
    case fs_vec4_interp_32:
    case fs_vec4_interp_16: return varying_set(set_interp_32 + small);
    case fs_vec4_interp_color: return set_color_32;
    default: {
      const unsigned value = vec4_class;
      // The ranges are tested from the top down, because a higher class also passes the lower
      // tests. A 32-bit class with offset 4 maps to set_qualified_32 + 4.
      if (value >= fs_vec4_color_qualified) return varying_set(set_color_qualified + (value - fs_vec4_color_qualified));
      if (value >= fs_vec4_qualified_16) return varying_set(set_qualified_16 + (value - fs_vec4_qualified_16));
      return varying_set(set_qualified_32 + (value - fs_vec4_qualified_32));
    }
  }
}

// Tells which optimizations may touch a location. Before a non-fragment stage only the
// tessellation levels are limited: they may be propagated and deduplicated but not moved. Before a
// fragment shader, only generic slots, fog, colors and a shader-written primitive ID may be
// compacted.
unsigned varying_slot_allowed_opts(const varying_link_state& state, unsigned location) {
  if (!state.fragment_consumer()) {
    const bool tess_level = location == VARYING_SLOT_TESS_LEVEL_OUTER || location == VARYING_SLOT_TESS_LEVEL_INNER;
    return tess_level && state.producer_stage == VORL_SHADER_TESS_CTRL ? varying_opt_propagate | varying_opt_deduplicate
                                                                       : varying_opt_all;
  }
  if (is_generic(location) || location == VARYING_SLOT_FOGC) return varying_opt_all;
  if (location == VARYING_SLOT_PRIMITIVE_ID && primitive_id_is_varying(state)) return varying_opt_all;
  // Colors can be compacted, but compaction keeps them within the color slots.
  if (is_color_slot(location) || location == VARYING_SLOT_BFC0 || location == VARYING_SLOT_BFC1)
    return varying_opt_propagate | varying_opt_deduplicate | varying_opt_compact;
  if (is_tex_coord_slot(location)) return varying_opt_propagate;
  if (is_clip_or_cull(location) || location == VARYING_SLOT_LAYER || location == VARYING_SLOT_VIEWPORT)
    return varying_opt_propagate | varying_opt_deduplicate;
  return varying_opt_none;
}

// Accesses to a location for which this is false are never recorded, so the later phases do not
// see them at all.
bool varying_slot_is_removable(const varying_link_state& state, unsigned location) {
  switch (state.consumer_stage) {
    case VORL_SHADER_FRAGMENT:
      return is_generic(location) || location == VARYING_SLOT_FOGC || is_color_slot(location) ||
             is_tex_coord_slot(location) || location == VARYING_SLOT_BFC0 || location == VARYING_SLOT_BFC1 ||
             is_clip_or_cull(location) || location == VARYING_SLOT_LAYER || location == VARYING_SLOT_VIEWPORT ||
             (location == VARYING_SLOT_PRIMITIVE_ID && primitive_id_is_varying(state));
    case VORL_SHADER_TESS_EVAL:
      // Directly after a vertex shader the tessellation levels are not something the producer
      // writes, so they are kept out of the link.
      return state.producer_stage != VORL_SHADER_VERTEX ||
             (location != VARYING_SLOT_TESS_LEVEL_OUTER && location != VARYING_SLOT_TESS_LEVEL_INNER);
    default: return true;
  }
}

namespace {

class gatherer {
 public:
  explicit gatherer(varying_link_state& state) : state_(state) {}

  // Walks every function of the shader and passes on the loads of inputs that the link may remove.
  // The producer's walk does the same for its stores and for its reads of its own outputs.
  void consumer(nir_shader* shader) {
    for (nir_function_impl& impl : shader->impls())
      for (nir_intrinsic_instr& load : impl.each<nir_intrinsic_instr>())
        if (is_consumer_load(load.intrinsic) && removable(load)) add_consumer_load(load);
  }

  void producer(nir_shader* shader) {
    for (nir_function_impl& impl : shader->impls())
      for (nir_intrinsic_instr& access : impl.each<nir_intrinsic_instr>())
        if ((is_producer_store(access.intrinsic) || is_producer_load(access.intrinsic)) && removable(access))
          add_producer_access(access);
  }

  // All accesses of an array with a variable index gather at its first element, which no phase but removal
  // touches.
  void merge_indirect_arrays() {
    // Waits until both shaders are gathered, because one may index an array with a variable while
    // the other accessed its elements directly and set bits for them. Clearing the masks takes
    // such slots away from the other phases.
    for (unsigned slot = 0; slot < num_scalar_slots; slot++)
      if (state_[set_indirect][slot]) varying_slot_clear_masks(state_, slot);
    for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
      varying_scalar_slot& first = state_.slots[slot];
      if (!state_[set_indirect][slot] || first.array_length < 2) continue;
      // An array of 3 at slot s takes over the lists of s + 8 and s + 16, the same component in
      // the next two slots. A load of any element then keeps the stores of all of them alive.
      for (unsigned element = 1; element < first.array_length; element++) {
        const unsigned other = slot + element * scalar_slots_per_slot;
        if (other >= num_scalar_slots) break;
        varying_scalar_slot& from = state_.slots[other];
        for (auto list : {&varying_scalar_slot::producer_stores, &varying_scalar_slot::producer_loads,
                          &varying_scalar_slot::consumer_loads}) {
          (first.*list).insert((first.*list).end(), (from.*list).begin(), (from.*list).end());
          (from.*list).clear();
        }
      }
    }
  }

 private:
  bool removable(const nir_intrinsic_instr& access) const {
    return varying_slot_is_removable(state_, access.io_semantics().location);
  }

  varying_scalar_slot& record(nir_intrinsic_instr& access, unsigned slot) {
    varying_scalar_slot& record = state_.slots[slot];
    // Accesses may declare different lengths for the same slot; the longest one decides how far
    // the merge reaches.
    record.array_length = std::max<uint32_t>(record.array_length, access.io_semantics().num_slots);
    state_[set_removable].set(slot);
    return record;
  }

  // Marks every element of the array that the access may reach as indirect; 64-bit values keep their place too.
  void mark_fixed(const nir_intrinsic_instr& access, unsigned slot) {
    // A slot count of 0 is treated as 1. Elements past the last scalar slot are ignored.
    const unsigned elements = std::max(1u, unsigned(access.io_semantics().num_slots));
    const unsigned halves = io_value(access).bit_size == 64 ? 3 : 1;
    for (unsigned element = 0; element < elements; element++)
      for (unsigned half = 0; half < halves; half++)
        if (const unsigned other = slot + element * scalar_slots_per_slot + half; other < num_scalar_slots)
          state_[set_indirect].set(other);
    if (!state_.fragment_consumer()) return;
    const unsigned location = location_of_scalar_slot(slot);
    // Elements without a load of their own would have no class, and compaction could then give
    // their vec4 to values that are read differently. They take over the class of the first one.
    for (unsigned element = 1; element < elements && location + element < NUM_TOTAL_VARYING_SLOTS; element++)
      state_.fs_vec4_classes[location + element] = state_.fs_vec4_classes[location];
  }

  // A value is held in place if the slot alone does not say which element it is, or if it spans
  // more than one component.
  bool is_fixed(const nir_intrinsic_instr& access) const {
    return !has_constant_offset(access) || io_value(access).bit_size == 64;
  }

  void add_consumer_load(nir_intrinsic_instr& load) {
    const unsigned slot = scalar_slot_of_access(load, false);
    // Recorded before anything else, so that removal knows of the load even if the slot cannot be
    // moved, and so that the color test below sees it.
    record(load, slot).consumer_loads.push_back(&load);
    const unsigned location = location_of_scalar_slot(slot);
    fs_vec4_class vec4_class = fs_vec4_none;
    if (state_.fragment_consumer()) {
      vec4_class = fs_interp_vec4_class(state_, load, slot);
      // The location keeps the class of the last load seen there, which compaction needs for the
      // vec4s of slots that stay in place.
      state_.fs_vec4_classes[location] = vec4_class;
    }
    if (is_fixed(load)) return mark_fixed(load, slot);
    if (!(varying_slot_allowed_opts(state_, location) & varying_opt_compact)) return;

    const unsigned bit_size = load.def.bit_size;
    if (!state_.fragment_consumer()) {
      // Outside fragment shaders nothing is interpolated, so the flat sets simply list the values
      // to be packed. A tessellation control input indexed by anything but the invocation ID is
      // also marked as read across invocations.
      state_.sized(set_flat_32, bit_size).set(slot);
      if (state_.consumer_stage == VORL_SHADER_TESS_CTRL && load.intrinsic == nir_intrinsic_load_per_vertex_input &&
          !is_invocation_id(nir_io_arrayed_index_src(&load)))
        state_.sized(set_cross_invocation_32, bit_size).set(slot);
      return;
    }
    state_[vec4_class == fs_vec4_interp_color ? set_color_32 : fs_vec4_class_set(vec4_class, bit_size)].set(slot);
    if (state_.flexible_interpolation || load.intrinsic != nir_intrinsic_load_interpolated_input) return;
    // A value read at the pixel or sample and at the centroid goes with the former.
    const bool color = vec4_class >= fs_vec4_color_qualified;
    // Kind 0 is perspective and kind 1 linear, each with pixel, centroid and sample sets in a row.
    // For 16-bit linear these are set_qualified_16 + 3, + 4 and + 5, and a slot in + 4 leaves it
    // if it is also in + 3 or + 5. Repeating the test for each load makes the result independent
    // of their order.
    const unsigned kinds = color ? 1 : 2;
    for (unsigned kind = 0; kind < kinds; kind++) {
      const varying_set pixel =
          color ? set_color_qualified : varying_set((bit_size == 16 ? set_qualified_16 : set_qualified_32) + 3 * kind);
      if (state_[varying_set(pixel + 1)][slot] && (state_[pixel][slot] || state_[varying_set(pixel + 2)][slot]))
        state_[varying_set(pixel + 1)].reset(slot);
    }
  }

  void add_producer_access(nir_intrinsic_instr& access) {
    const unsigned slot = scalar_slot_of_access(access, state_.fragment_consumer());
    const bool store = is_producer_store(access.intrinsic);
    varying_scalar_slot& slot_record = record(access, slot);
    (store ? slot_record.producer_stores : slot_record.producer_loads).push_back(&access);
    const nir_io_semantics io = access.io_semantics();
    const unsigned bit_size = io_value(access).bit_size;
    if (store && varying_store_has_xfb_component(access)) {
      state_[set_xfb].set(slot);
      // The slot counts as capture-only when the store feeds neither the next stage nor a
      // fixed-function output. This is noted before the test for a fixed access, which returns
      // early.
      if (io.no_varying &&
          (!nir_varying_slot_is_fixed_function_output(io.location, state_.consumer_stage) || io.no_sysval_output))
        state_.sized(set_xfb_only_32, bit_size).set(slot);
    }
    if (is_fixed(access)) return mark_fixed(access, slot);
    const unsigned allowed = varying_slot_allowed_opts(state_, location_of_scalar_slot(slot));
    if (allowed & varying_opt_none) return;
    if (!store) {
      // An output that the producer reads back needs a place even if the consumer never loads it,
      // and the flat set gives it one.
      if (allowed & varying_opt_compact) state_.sized(set_flat_32, bit_size).set(slot);
      return;
    }
    add_stored_value(access, slot);
    // A mesh shader invocation that writes another vertex than its own makes convergence among
    // invocations say less about a primitive. clean_convergent_sets checks this bit for that
    // reason.
    if (state_.producer_stage == VORL_SHADER_MESH && access.intrinsic == nir_intrinsic_store_per_vertex_output &&
        !is_invocation_id(nir_io_arrayed_index_src(&access)))
      state_.sized(set_cross_invocation_32, bit_size).set(slot);
  }

  // Compares each store of a slot with the first one. Equality is by instruction, so two separate
  // instructions that yield the same number count as different.
  void add_stored_value(nir_intrinsic_instr& store, unsigned slot) {
    varying_scalar_slot& record = state_.slots[slot];
    nir_instr* value = store.src[0].ssa->parent_instr;
    const unsigned bit_size = store.src[0].ssa->bit_size;
    scalar_slot_set& convergent = state_.sized(set_convergent_32, bit_size);
    // In a mesh shader any stored value but a constant counts as divergent, and so does a store in
    // a block that only some invocations may run, even if the value itself is the same for all.
    const bool divergent_store =
        (!value->is<nir_load_const_instr>() && state_.producer_stage == VORL_SHADER_MESH) || store.block->divergent;
    const bool divergent = divergent_store || store.src[0].ssa->divergent;
    // Only the first store can set the two bits and later ones can only clear them. Stores of a, b
    // and a leave the slot unequal, and one divergent store keeps it out of the convergent set
    // wherever it comes in the order.
    if (record.stored_value) {
      if (record.stored_value != value) state_[set_output_equal].reset(slot);
      if (state_.fragment_consumer() && divergent) convergent.reset(slot);
      return;
    }
    state_[set_output_equal].set(slot);
    record.stored_value = value;
    if (state_.fragment_consumer() && !divergent) convergent.set(slot);
  }

  varying_link_state& state_;
};

}  // namespace

// The mask has one bit per component, so a store at component 2 with mask 4 is captured and one at
// component 1 is not.
bool varying_store_has_xfb_component(const nir_intrinsic_instr& store) {
  return (nir_instr_xfb_write_mask(&store) >> store.component()) & 1;
}

// Needs both shaders at hand for the whole link, because the state keeps pointers to their
// instructions and builders for their entry points.
void varying_link_gather(varying_link_state& state, nir_shader* producer, nir_shader* consumer, bool match_by_binding,
                         unsigned max_uniform_components, unsigned max_ubos) {
  // Whatever an earlier pair left in the records, sets and classes is dropped, as its instructions
  // do not belong to these shaders.
  state.slots = {};
  state.sets = {};
  state.fs_vec4_classes = {};
  state.match_by_binding = match_by_binding;
  state.producer_stage = producer->info.stage;
  state.consumer_stage = consumer->info.stage;
  const uint32_t consumer_io = consumer->options->io_options;
  state.consumer_io = consumer_io;
  state.producer_io = producer->options->io_options;
  const bool fragment = state.fragment_consumer();
  // The three interpolation options count only for a fragment consumer, so other stages see them
  // as false whatever their I/O options say.
  state.flexible_interpolation = fragment && (consumer_io & io_flexible_interpolation);
  state.mix_convergent = fragment && (consumer_io & io_mix_convergent_with_interpolated);
  state.always_interpolate_convergent = fragment && (consumer_io & io_always_interpolate_convergent);
  const nir_shader_compiler_options& options = *producer->options;
  // The callback takes precedence over the constant cost, since it can judge the two shaders
  // together.
  state.max_expression_cost = options.varying_max_cost_callback ? options.varying_max_cost_callback(producer, consumer)
                                                                : options.varying_max_cost;
  state.instr_cost = options.varying_instr_cost_callback;
  varying_link_movability(state, producer, consumer, max_uniform_components, max_ubos);
  state.producer_builder = nir_builder(nir_entrypoint_impl(producer));
  state.consumer_builder = nir_builder(nir_entrypoint_impl(consumer));

  gatherer gather(state);
  gather.consumer(consumer);
  gather.producer(producer);
  // Must come before the removal of dead varyings. Otherwise an element reached only through a
  // variable index would have stores but no load in its own record.
  gather.merge_indirect_arrays();
  remove_dead_varyings(state);
}

}  // namespace brelind
