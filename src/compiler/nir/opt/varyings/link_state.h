// What the phases of the linked-varying optimisation share: every access of the interface between two stages,
// sorted by scalar slot, and the sets that say how each scalar slot is used.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/opt/varyings/linked_varyings.h"

namespace brelind {

// A varying slot holds four components, each with a low and a high 16-bit half; a 32-bit value uses the low one.
constexpr unsigned scalar_slots_per_slot = 8;
constexpr unsigned num_scalar_slots = NUM_TOTAL_VARYING_SLOTS * scalar_slots_per_slot;
constexpr unsigned first_patch_scalar_slot = VARYING_SLOT_PATCH0 * scalar_slots_per_slot;
constexpr unsigned end_patch_scalar_slot = (VARYING_SLOT_PATCH31 + 1) * scalar_slots_per_slot;
constexpr unsigned first_generic_scalar_slot = VARYING_SLOT_VAR0 * scalar_slots_per_slot;

constexpr unsigned scalar_slot_of(unsigned location, unsigned component, bool high_16bits) {
  return location * scalar_slots_per_slot + component * 2 + high_16bits;
}
constexpr unsigned location_of_scalar_slot(unsigned slot) { return slot / scalar_slots_per_slot; }
constexpr unsigned component_of_scalar_slot(unsigned slot) { return slot / 2 % 4; }
constexpr bool is_patch_scalar_slot(unsigned slot) {
  return slot >= first_patch_scalar_slot && slot < end_patch_scalar_slot;
}

constexpr bool is_color_slot(unsigned location) {
  return location == VARYING_SLOT_COL0 || location == VARYING_SLOT_COL1;
}
constexpr bool is_tex_coord_slot(unsigned location) {
  return location >= VARYING_SLOT_TEX0 && location <= VARYING_SLOT_TEX7;
}

using scalar_slot_set = std::bitset<num_scalar_slots>;

// What may be done to the scalar slots of a varying slot.
enum varying_opt : uint8_t {
  varying_opt_propagate = 1u << 0,  // constants and expressions of uniforms
  varying_opt_deduplicate = 1u << 1,
  varying_opt_move_backward = 1u << 2,
  varying_opt_compact = 1u << 3,
  varying_opt_none = 1u << 4,  // left alone
  varying_opt_all = varying_opt_propagate | varying_opt_deduplicate | varying_opt_move_backward | varying_opt_compact,
};

// How a fragment shader reads the values of one vec4 slot.
enum fs_vec4_class : uint8_t {
  fs_vec4_none,
  fs_vec4_flat,
  fs_vec4_explicit,
  fs_vec4_explicit_strict,
  fs_vec4_per_primitive,
  fs_vec4_interp_32,  // flexible interpolation
  fs_vec4_interp_16,
  fs_vec4_interp_color,
  fs_vec4_qualified_32,  // six: perspective pixel, centroid, sample, then linear pixel, centroid, sample
  fs_vec4_qualified_16 = fs_vec4_qualified_32 + 6,
  fs_vec4_color_qualified = fs_vec4_qualified_16 + 6,  // three: pixel, centroid, sample
  fs_vec4_num_classes = fs_vec4_color_qualified + 3,
};

// The sets of scalar slots, one bit each. Pairs are the 32-bit set followed by the 16-bit one.
enum varying_set : uint8_t {
  set_removable,  // gathered and not removed
  set_xfb,        // a store feeds transform feedback
  set_xfb_only_32,
  set_xfb_only_16,
  set_cross_invocation_32,  // read or written with a vertex index other than the invocation's own
  set_cross_invocation_16,
  set_no_varying_32,  // read back by a tessellation-control producer, not read by the consumer
  set_no_varying_16,
  set_indirect,  // element of an array accessed with a non-constant offset
  set_interp_32,
  set_interp_16,
  set_flat_32,
  set_flat_16,
  set_explicit_32,
  set_explicit_16,
  set_explicit_strict_32,
  set_explicit_strict_16,
  set_per_primitive_32,
  set_per_primitive_16,
  set_color_32,
  set_qualified_32,  // six, in the order of fs_vec4_qualified_32
  set_qualified_16 = set_qualified_32 + 6,
  set_color_qualified = set_qualified_16 + 6,  // three
  set_output_equal = set_color_qualified + 3,  // all stores store the same value
  set_convergent_32,
  set_convergent_16,
  num_varying_sets,
};

// The accesses of one scalar slot.
struct varying_scalar_slot {
  std::vector<nir_intrinsic_instr*> producer_stores;
  std::vector<nir_intrinsic_instr*> producer_loads;  // the producer reading its own outputs
  nir_instr* stored_value = nullptr;                 // of the first store gathered
  std::vector<nir_intrinsic_instr*> consumer_loads;
  // A tessellation-evaluation interpolation of the slot from the three patch vertices.
  nir_alu_instr* pattern_root = nullptr;
  uint32_t pattern_order = 0;
  nir_def* pattern_coord = nullptr;
  uint32_t array_length = 0;  // 0 once removed
};

struct varying_link_state {
  std::array<varying_scalar_slot, num_scalar_slots> slots;
  bool match_by_binding = false;
  bool can_move_uniforms = false;
  bool can_move_ubos = false;
  bool mix_convergent = false;
  bool flexible_interpolation = false;
  bool always_interpolate_convergent = false;
  uint32_t producer_io = 0;  // nir_io_options of the two
  uint32_t consumer_io = 0;
  gl_shader_stage producer_stage = VORL_SHADER_NONE;
  gl_shader_stage consumer_stage = VORL_SHADER_NONE;
  nir_builder producer_builder;
  nir_builder consumer_builder;
  unsigned max_expression_cost = 0;
  unsigned (*instr_cost)(nir_instr* instr) = nullptr;
  std::array<fs_vec4_class, NUM_TOTAL_VARYING_SLOTS> fs_vec4_classes = {};
  std::array<scalar_slot_set, num_varying_sets> sets;
  nir_linked_varyings_progress progress;
  bool consumer_indices_overwritten = false;  // by the use dominance of backward motion

  bool fragment_consumer() const { return consumer_stage == VORL_SHADER_FRAGMENT; }
  scalar_slot_set& operator[](varying_set set) { return sets[set]; }
  // The 32-bit set of a pair, or the 16-bit one after it.
  scalar_slot_set& sized(varying_set set_32, unsigned bit_size) { return sets[set_32 + (bit_size == 16)]; }
};

// How a fragment shader reads the values of a load of the scalar slot, and the set that holds such slots.
fs_vec4_class fs_interp_vec4_class(const varying_link_state& state, const nir_intrinsic_instr& load, unsigned slot);
varying_set fs_vec4_class_set(fs_vec4_class vec4_class, unsigned bit_size);
// Whether transform feedback captures the component that the store writes.
bool varying_store_has_xfb_component(const nir_intrinsic_instr& store);

// Which of the optimisations apply to a varying slot of the pair.
unsigned varying_slot_allowed_opts(const varying_link_state& state, unsigned location);
bool varying_slot_is_removable(const varying_link_state& state, unsigned location);

// Fills the state from the two shaders, then removes dead varyings.
void varying_link_gather(varying_link_state& state, nir_shader* producer, nir_shader* consumer, bool match_by_binding,
                         unsigned max_uniform_components, unsigned max_ubos);

// Outputs nobody reads and inputs nobody writes.
void remove_dead_varyings(varying_link_state& state);
// Removes the stores of the slot that nothing needs, and the slot from every optimisation set.
void remove_slot(varying_link_state& state, unsigned slot);
// Takes the slot out of every optimisation and compaction set.
void varying_slot_clear_masks(varying_link_state& state, unsigned slot);

// The scalar slot that an access reads or writes; back colours share the slots of their colours when asked.
unsigned scalar_slot_of_access(const nir_intrinsic_instr& access, bool fold_back_colors);

// Whether uniforms and uniform blocks may be read in the consumer too, within the limits.
void varying_link_movability(varying_link_state& state, const nir_shader* producer, const nir_shader* consumer,
                             unsigned max_uniform_components, unsigned max_ubos);
unsigned varying_default_instr_cost(nir_instr* instr);
bool deref_is_movable_uniform(const varying_link_state& state, const nir_deref_instr& deref);
// Rebuilds `value` of one shader in the other, at the builder's cursor; `table` maps what was rebuilt.
nir_def* clone_expression_to_other_shader(varying_link_state& state, nir_builder& b, nir_remap_table& table,
                                          nir_def* value);
// Whether the shader keeps NaNs of the size, which interpolating the value would not.
bool preserves_nan(const nir_shader& shader, unsigned bit_size);

// Where and how a fragment input is interpolated.
struct varying_barycentric {
  nir_intrinsic_op op;
  glsl_interp_mode mode;
};
inline constexpr nir_intrinsic_op varying_barycentric_ops[] = {nir_intrinsic_load_barycentric_pixel,
                                                               nir_intrinsic_load_barycentric_centroid,
                                                               nir_intrinsic_load_barycentric_sample};
// Kinds 0 to 5: perspective at the pixel, centroid and sample, then the same without perspective.
constexpr varying_barycentric qualified_barycentric(unsigned kind) {
  return {varying_barycentric_ops[kind % 3], kind < 3 ? INTERP_MODE_SMOOTH : INTERP_MODE_NOPERSPECTIVE};
}
nir_def* build_barycentric(nir_builder& b, varying_barycentric kind);

// value * 0 + value, exact: keeps infinities and NaNs where interpolation would turn them into others.
nir_def* build_fma_zero_passthrough(nir_builder& b, nir_def* value);

// Outputs that are constants or expressions of uniforms are computed in the consumer instead.
void propagate_uniform_expressions(varying_link_state& state);
// Outputs that carry the value of another output are read from that one.
void deduplicate_outputs(varying_link_state& state);

// Whether the value loads the system value, through an intrinsic or a system-value variable.
bool value_is_system_value_load(const nir_def* value, gl_system_value system_value);
// Recognises a tessellation-evaluation input interpolated from the three patch vertices with the tessellation
// coordinate, as a sum of products or as multiply-adds.
bool detect_tes_interp_fadd(varying_link_state& state, unsigned slot);
void detect_tes_interp_ffma(varying_link_state& state, unsigned slot);

// Interpolation orders of a recognised pattern: the coordinate component of each patch vertex.
constexpr uint32_t tes_order_xyz = 64;  // V0·T.x + V1·T.y + V2·T.z
constexpr uint32_t tes_order_zxy = 96;  // V0·T.z + V1·T.x + V2·T.y
// The pass flag of a pattern's root in the consumer.
constexpr uint8_t motion_pattern_root = 1u << 0;

// Moves one expression of inputs from the consumer into the producer; returns whether it did.
bool move_expression_to_producer(varying_link_state& state);
// A fragment consumer: values equal across a primitive stay only in the convergent sets, or leave them.
void clean_convergent_sets(varying_link_state& state);
// Packs the varyings that are left into as few vec4 slots as the consumer allows.
void compact_varyings(varying_link_state& state);

}  // namespace brelind
