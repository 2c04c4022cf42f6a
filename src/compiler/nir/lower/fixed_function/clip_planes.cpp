/*
 * Computes clip distances as dot products of the clip vertex with the user planes, and zeroes the
 * distances of disabled planes in shaders that already have them. The vertex and geometry entry
 * points share one class and differ in where they have it write: at the shader's exits, or before
 * each emit. The class first finds the clip vertex, either an output variable or a local that
 * mirrors lowered stores. It then creates outputs, writes the distances and last retires the
 * variable it read from.
 */
#include "compiler/nir/lower/fixed_function/clip_planes.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

constexpr unsigned planes_per_slot = 4;
constexpr unsigned distance_slots = 2;

// Lowering for one shader. An `enabled` of 0b101 gives a count of 3, so plane 1 still gets a
// distance, which is 0. Output variables are stored to only while IO is not lowered, whatever the
// caller asked for.
class clip_plane_lowering {
 public:
  clip_plane_lowering(nir_shader* shader, unsigned enabled, bool use_vars, bool use_array,
                      std::span<const nir_state_token> planes)
      : shader_(shader),
        entry_(nir_entrypoint_impl(shader)),
        enabled_(enabled),
        count_(std::bit_width(enabled)),
        use_vars_(use_vars && !shader->info.io_lowered),
        use_array_(use_array),
        planes_(planes) {}

  // `place` calls its argument wherever a vertex is complete.
  bool run(function_ref<void(function_ref<void(nir_cursor)>)> place) {
    // A false return leaves the shader as it was: collect_stores changes code only once it has
    // found a store, and then its result is not null.
    if (!enabled_ || !find_clip_vertex()) return false;
    shader_->info.clip_distance_array_size = count_;
    if (!shader_->info.io_lowered) create_outputs();
    place([&](nir_cursor cursor) { write_distances(cursor); });
    for (unsigned slot = 0; slot < distance_slots; slot++)
      if (is_written(slot)) shader_->info.outputs_written |= slot_bit(VARYING_SLOT_CLIP_DIST0 + slot);

    nir_metadata_preserve(entry_, nir_metadata_control_flow);
    // The mirror local is promoted to SSA and its dead derefs are removed before it is unlinked,
    // so that nothing refers to a variable that is no longer in the list.
    if (!use_vars_) {
      nir_lower_vars_to_ssa_impl(entry_);
      nir_remove_unused_derefs_impl(entry_);
      list_remove(*vertex_);
    } else if (vertex_->data.location == VARYING_SLOT_CLIP_VERTEX) {
      // The clip vertex has done its work once the distances exist, so it becomes a temporary and
      // its derefs are updated to the new mode. If the position was the source, it stays an
      // output.
      vertex_->data.mode = nir_var_shader_temp;
      nir_fixup_deref_modes(shader_);
    }
    return true;
  }

 private:
  // Slot 1 is in use from a count of 5 up, since 4 < 5; a count of 4 fits in slot 0.
  bool is_written(unsigned slot) const { return slot * planes_per_slot < count_; }

  // Picks the clip vertex if the shader writes one, else the position. Lowered IO is judged by the
  // outputs_written bits, because variables need not exist there; otherwise a declared variable
  // counts as written.
  bool find_clip_vertex() {
    auto output = [&](unsigned slot) { return nir_find_variable_with_location(shader_, nir_var_shader_out, slot); };
    auto writes = [&](unsigned slot) -> bool {
      return shader_->info.io_lowered ? shader_->info.outputs_written & slot_bit(slot) : output(slot) != nullptr;
    };
    const unsigned source = writes(VARYING_SLOT_CLIP_VERTEX) ? VARYING_SLOT_CLIP_VERTEX : VARYING_SLOT_POS;
    if (writes(VARYING_SLOT_CLIP_DIST0) || writes(VARYING_SLOT_CLIP_DIST1) || !writes(source)) return false;
    vertex_ = use_vars_ ? output(source) : collect_stores(source);
    return vertex_;
  }

  // Mirrors the stores to a slot in a local, because they may be partial or lie in branches. Null without any.
  nir_variable* collect_stores(unsigned location) {
    nir_variable* local = nullptr;
    for (nir_intrinsic_instr& store : entry_->each<nir_intrinsic_instr>()) {
      if (!nir_is_output_store(store) || store.io_semantics().location != location) continue;
      if (!local) local = nir_local_variable_create(entry_, glsl_vec4_type, "clipvertex_gs_temp");
      nir_builder b(entry_, nir_before_instr(&store));
      // Mask bits are relative to the store's first component: component 2 with mask 0b11 writes z
      // and w of the local. Replicating the channel lets the write mask alone choose where it
      // lands.
      for (unsigned i : set_bits(store.write_mask()))
        b.store(local, b.replicate(b.channel(store.src[0].ssa, i), 4), bit(store.component() + i));
      // The mirror replaces the clip vertex store, which stays only if transform feedback captures
      // it. Position stores are kept.
      if (location == VARYING_SLOT_CLIP_VERTEX && !nir_instr_xfb_write_mask(&store)) nir_instr_remove(&store);
    }
    return local;
  }

  void create_outputs() {
    // A compact array spans both slots with one variable, so the loop then runs once.
    for (unsigned slot = 0; slot < (use_array_ ? 1 : distance_slots) && is_written(slot); slot++) {
      const glsl_type* type = use_array_ ? glsl_array_type_get(glsl_float_type, count_, sizeof(float)) : glsl_vec4_type;
      nir_variable* var =
          nir_variable_create(shader_, nir_var_shader_out, type, string_printf("clipdist_%u", slot).c_str());
      var->data.location = VARYING_SLOT_CLIP_DIST0 + slot;
      var->data.compact = use_array_;
      var->data.driver_location = shader_->num_outputs;
      // Six distances in an array take two driver locations, as 6 / 4 rounds up to 2; a vec4 takes
      // one.
      shader_->num_outputs += use_array_ ? div_round_up(count_, planes_per_slot) : 1;
      outputs_[slot] = var;
    }
  }

  nir_def* distance(nir_builder& b, nir_def* vertex, unsigned plane) const {
    // A distance of 0 is not negative, so a disabled plane clips nothing.
    if (!(enabled_ & bit(plane))) return b.imm_float(0);
    if (planes_.empty()) return b.fdot(b.load_user_clip_plane({.ucp_id = plane}), vertex);
    const std::string name = string_printf("gl_ClipPlane%uVORL", plane);
    return b.fdot(nir_load_state(b, glsl_vec4_type, name.c_str(), planes_[plane]), vertex);
  }

  // Loads the clip vertex at the cursor, so the value is the one that the stores before that point
  // have left.
  void write_distances(nir_cursor cursor) const {
    nir_builder b(entry_, cursor);
    nir_def* vertex = b.load(vertex_);
    if (use_vars_ && !use_array_) {
      // Whole vec4s are written. With a count of 5, slot 1 holds plane 4 and three zeros, because
      // no bit from the count up is enabled.
      for (unsigned slot = 0; is_written(slot); slot++)
        b.store(outputs_[slot], nir_build_components(b, planes_per_slot, [&](unsigned i) {
                  return distance(b, vertex, slot * planes_per_slot + i);
                }));
      return;
    }
    for (unsigned plane = 0; plane < count_; plane++) {
      nir_def* value = distance(b, vertex, plane);
      if (use_vars_)
        b.store(b.deref_array(b.deref_var(outputs_[0]), plane), value);
      else
        store_lowered(b, value, plane);
    }
  }

  // Plane 6 goes to component 2 of the second slot, at base + 1. That also fits separate vec4
  // outputs, whose driver locations are consecutive. Without output variables the base is 0.
  void store_lowered(nir_builder& b, nir_def* value, unsigned plane) const {
    const unsigned slot = plane / planes_per_slot;
    const unsigned base = outputs_[0] ? outputs_[0]->data.driver_location : 0;
    b.store_output(value, 0,
                   {.base = int(base + slot),
                    .component = plane % planes_per_slot,
                    .io_semantics = {.location = VARYING_SLOT_CLIP_DIST0 + slot}});
  }

  nir_shader* shader_;
  nir_function_impl* entry_;
  unsigned enabled_;
  unsigned count_;  // up to the last enabled plane
  bool use_vars_;
  bool use_array_;
  std::span<const nir_state_token> planes_;
  nir_variable* vertex_ = nullptr;
  std::array<nir_variable*, distance_slots> outputs_ = {};
};

}  // namespace

bool nir_lower_clip_planes_vs(nir_shader* shader, unsigned enabled, bool use_vars, bool use_array,
                              std::span<const nir_state_token> planes) {
  return clip_plane_lowering(shader, enabled, use_vars, use_array, planes).run([&](auto write_at) {
    // Each predecessor of the end block is a way out of the shader. The stores go before its
    // closing jump, after which nothing would run.
    for (nir_block* exit : nir_entrypoint_impl(shader)->end_block->predecessors)
      write_at(nir_after_block_before_jump(exit));
  });
}

// Outputs are undefined after an emit, so the distances are stored again ahead of each one.
// Variables are requested here, but the class falls back to output intrinsics when IO is lowered.
bool nir_lower_clip_planes_gs(nir_shader* shader, unsigned enabled, bool use_array,
                              std::span<const nir_state_token> planes) {
  return clip_plane_lowering(shader, enabled, true, use_array, planes).run([&](auto write_at) {
    for (nir_intrinsic_instr& instr : nir_entrypoint_impl(shader)->each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_emit_vertex || instr.intrinsic == nir_intrinsic_emit_vertex_with_counter)
        write_at(nir_before_instr(&instr));
  });
}

// With four distances and an `enabled` of 0b0101, the disabled mask is 0b1010. The mask stops at
// the clip distance count, which keeps the cull distances behind it untouched.
bool nir_lower_clip_disable(nir_shader* shader, unsigned enabled) {
  // Cull distances follow the clip distances in the same slots, and cannot be disabled.
  const unsigned disabled = ~enabled & bit_mask(shader->info.clip_distance_array_size);
  if (!disabled) return false;
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    // The subtraction is unsigned, so a location below the first distance slot wraps to a huge
    // value and a single comparison rejects both sides.
    const unsigned slot = nir_is_output_store(store) ? store.io_semantics().location - VARYING_SLOT_CLIP_DIST0 : ~0u;
    if (slot >= distance_slots) return false;
    nir_def *value = store.src[0].ssa, *offset = nir_io_offset_src(&store)->ssa;
    auto masked = [&](unsigned i) {
      // Shifts the mask so that bit 0 is the plane this channel writes at offset 0. An offset
      // counts slots, so an offset of 1 looks at bit 4.
      const unsigned from_here = disabled >> (slot * planes_per_slot + store.component() + i);
      if (offset->is_const())
        return from_here & bit(offset->const_uint() * planes_per_slot) ? b.imm_float(0) : b.channel(value, i);
      // An offset unknown at compile time needs the same bit test in shader code, followed by a
      // select.
      nir_def* is_disabled = b.ine(b.iand(b.ushr(from_here, b.imul(offset, planes_per_slot)), 1), 0);
      return b.bcsel(is_disabled, 0, b.channel(value, i));
    };
    nir_src_rewrite(&store.src[0], nir_build_components(b, value->num_components, masked));
    return true;
  });
}

}  // namespace brelind
