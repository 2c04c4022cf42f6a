// From lowered inputs and outputs back to variables. One pass over the shader notes how each slot is used, then the
// slots become variables, and a second pass rewrites the intrinsics.
#include <algorithm>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/restore_variables.h"

namespace brelind {
namespace {

constexpr unsigned slot_components = 4;
// Sizes the per-vertex input arrays of stages other than geometry, as the actual patch size is not
// looked up.
constexpr unsigned max_patch_vertices = 32;

// What the noting pass learns about one location. Some fields gather from all accesses while
// others keep the value of the last one, so the accesses to a slot are expected to agree on type,
// arrayedness and interpolation mode.
struct slot_use {
  unsigned components = 0;  // up to the last one that is used
  glsl_base_type base_type = GLSL_TYPE_FLOAT;
  bool joins_next = false;  // one access may reach both
  bool arrayed = false;
  nir_io_semantics semantics;
  unsigned streams = 0;
  glsl_interp_mode interpolation = INTERP_MODE_NONE;
  bool at_pixel = false, at_centroid = false, at_sample = false;
  // Set by create_variable(); rewrite() drops an access whose slot has none.
  nir_variable* var = nullptr;
};

bool is_store(const nir_intrinsic_instr& access) { return !access.info().has_dest; }

glsl_base_type base_type_of(const nir_intrinsic_instr& access) {
  const nir_alu_type type = is_store(access) ? access.src_type() : access.dest_type();
  // The width comes from the value itself. A type that is neither float nor int, such as a
  // boolean, becomes an unsigned integer.
  const bool is_half = (is_store(access) ? access.src[0].ssa : &access.def)->bit_size == 16;
  switch (nir_alu_type_base(type)) {
    case nir_type_float: return is_half ? GLSL_TYPE_FLOAT16 : GLSL_TYPE_FLOAT;
    case nir_type_int: return is_half ? GLSL_TYPE_INT16 : GLSL_TYPE_INT;
    default: return is_half ? GLSL_TYPE_UINT16 : GLSL_TYPE_UINT;
  }
}

// Null for a load without barycentrics, which counts as flat in a fragment shader.
nir_intrinsic_instr* barycentric_of(const nir_intrinsic_instr& access) {
  return access.intrinsic == nir_intrinsic_load_interpolated_input ? access.src[0].ssa->as<nir_intrinsic_instr>()
                                                                   : nullptr;
}

// The inputs or the outputs of a shader.
class io_interface {
 public:
  io_interface(nir_shader* shader, nir_variable_mode mode)
      : shader_(shader),
        info_(shader->info),
        mode_(mode),
        is_attribute_(mode == nir_var_shader_in && info_.stage == VORL_SHADER_VERTEX),
        is_result_(mode == nir_var_shader_out && info_.stage == VORL_SHADER_FRAGMENT) {}

  void note(const nir_intrinsic_instr& access) {
    const nir_io_semantics semantics = access.io_semantics();
    // A store counts up to its highest written component: at component 1 with mask 0b101 the count
    // is 3, and the slot needs four components.
    const unsigned count = is_store(access) ? unsigned(std::bit_width(access.write_mask())) : access.def.num_components;
    // A constant offset has been folded into the location beforehand, so such an access touches
    // one slot. A variable offset may reach each slot that the semantics cover.
    const unsigned first = slot_index(access), slot_count = is_indirect(access) ? semantics.num_slots : 1;
    // An access past the slots that any variable can have is left without one, and so is dropped.
    if (first >= slots_.size() || slot_count > slots_.size() - first) return;
    const std::span slots = std::span(slots_).subspan(first, slot_count);
    for (slot_use& slot : slots) {
      slot.components = std::max(slot.components, access.component() + count);
      slot.base_type = base_type_of(access);
      // An indirect access to three slots marks the first two. Ranges that overlap chain up: slots
      // 0 to 1 and 1 to 2 end as one variable of three slots.
      slot.joins_next |= &slot != &slots.back();
      slot.arrayed = nir_io_arrayed_index_src(&access) != nullptr;
      // A fragment shader's result may be both fetched and stored, by one variable or by two of one location; the
      // variable that takes their place fetches if any access does.
      const bool fetched = slot.semantics.fb_fetch_output || semantics.fb_fetch_output;
      const bool coherent = slot.semantics.fb_fetch_coherent || semantics.fb_fetch_coherent;
      slot.semantics = semantics;
      slot.semantics.fb_fetch_output = fetched;
      slot.semantics.fb_fetch_coherent = coherent;
      // The fields of an access count from its first component, so they are moved up by two bits
      // for each component before it.
      slot.streams |= semantics.gs_streams << 2 * access.component();
      if (mode_ == nir_var_shader_in && info_.stage == VORL_SHADER_FRAGMENT) note_interpolation(access, slot);
    }
  }

  // Returns the number of driver locations.
  unsigned create_variables() {
    if (is_attribute_) return create_attribute_variables();
    // Has to precede the loop, since it can give components to slots that no access noted and join
    // neighbours.
    if (!is_result_) join_varyings();
    unsigned next_location = 0;
    for (unsigned first = 0, count; first < slots_.size(); first += count) {
      // The walk stays inside the array, because note() accepts no range that runs past the last
      // slot, which is thus never joined to a next one.
      for (count = 1; slots_[first + count - 1].joins_next;) ++count;
      // An unused slot takes no driver location, so the numbers stay dense.
      if (!slots_[first].components) continue;
      create_variable(first, count).data.driver_location = next_location;
      next_location += count;
    }
    return next_location;
  }

  void rewrite(nir_builder& b, nir_intrinsic_instr& access) const {
    nir_variable* var = slot_index(access) < slots_.size() ? slots_[slot_index(access)].var : nullptr;
    if (!var) return drop(b, access);
    nir_deref_instr* deref = b.deref_var(var);
    if (const nir_src* vertex = nir_io_arrayed_index_src(&access)) deref = b.deref_array(deref, vertex->ssa);

    const nir_io_semantics semantics = access.io_semantics();
    // Where the access lies within the variable: if the variable starts at location 33, an access
    // at 35 is in its slot 2.
    const unsigned slot = semantics.location - var->data.location + semantics.high_dvec2;
    nir_def* offset = nir_io_offset_src(&access)->ssa;
    // A compact variable is an array of floats, so it must be handled before the next test takes
    // it for an array of slots.
    if (var->data.compact) return rewrite_compact(b, access, deref, b.iadd_imm(offset, slot));
    if (deref->type->is_array()) deref = b.deref_array(deref, b.iadd_imm(offset, slot));

    if (!is_store(access)) {
      // The whole vector is loaded and the accessed channels are picked from it: two components
      // from component 1 give mask 0b110.
      const auto wanted = nir_component_mask(nir_all_components(access.def.num_components) << access.component());
      return nir_def_replace(&access.def, b.channels(load(b, access, deref), wanted));
    }
    nir_def* value = access.src[0].ssa;
    std::array<nir_def*, slot_components> components;
    // The stored vector is as wide as the variable, so the channels that are not written need some
    // value. The write mask, moved up by the first component, keeps these from being stored:
    // component 2 with mask 0b11 gives 0b1100.
    components.fill(b.undef(1, value->bit_size));
    for (unsigned i : set_bits(access.write_mask())) components[access.component() + i] = b.channel(value, i);
    b.store(deref, b.vec({components.data(), deref->type->vector_elements}), access.write_mask() << access.component());
    nir_instr_remove(&access);
  }

 private:
  // The second sources of dual-source blending are kept after all other results.
  static constexpr unsigned second_source_base = FRAG_RESULT_MAX;

  // An access that no variable can serve, as one of a slot that no interface has: a load reads undefined values and
  // a store is lost.
  static void drop(nir_builder& b, nir_intrinsic_instr& access) {
    if (is_store(access)) return nir_instr_remove(&access);
    nir_def_replace(&access.def, b.undef(access.def.num_components, access.def.bit_size));
  }

  static bool is_indirect(const nir_intrinsic_instr& access) { return !nir_io_offset_src(&access)->ssa->is_const(); }

  static unsigned slot_index(const nir_intrinsic_instr& access) {
    const nir_io_semantics semantics = access.io_semantics();
    // Both sources of dual-source blending share a location, so the second is moved to a slot of
    // its own.
    return semantics.location + (semantics.dual_source_blend_index ? second_source_base : 0);
  }

  static void note_interpolation(const nir_intrinsic_instr& access, slot_use& slot) {
    const nir_intrinsic_instr* barycentric = barycentric_of(access);
    // The mode is that of the last access, while the three flags gather. Loads at an offset or at
    // a given sample set no flag, as load() turns them into explicit interpolations.
    slot.interpolation = barycentric ? barycentric->interp_mode() : INTERP_MODE_FLAT;
    if (!barycentric) return;
    slot.at_pixel |= barycentric->intrinsic == nir_intrinsic_load_barycentric_pixel;
    slot.at_centroid |= barycentric->intrinsic == nir_intrinsic_load_barycentric_centroid;
    slot.at_sample |= barycentric->intrinsic == nir_intrinsic_load_barycentric_sample;
  }

  bool is_compact(unsigned slot) const {
    // Attributes and fragment results number their locations differently, so the same numbers
    // would mean something else there.
    return !is_attribute_ && !is_result_ && shader_->options->compact_clip_distances &&
           (slot == VARYING_SLOT_CLIP_DIST0 || slot == VARYING_SLOT_CULL_DIST0 || is_tess_level(slot));
  }

  bool is_tess_level(unsigned slot) const {
    return (slot == VARYING_SLOT_TESS_LEVEL_OUTER || slot == VARYING_SLOT_TESS_LEVEL_INNER) && !is_attribute_;
  }

  void join_varyings() {
    // A captured output needs its place even if nothing is stored to it.
    if (mode_ == nir_var_shader_out && shader_->xfb_info)
      for (const nir_xfb_output& output : shader_->xfb_info->outputs)
        widen(output.location, std::bit_width(output.component_mask));

    // Captured outputs are widened before this point, so captured distances take part in the tests
    // below.
    if (!shader_->options->compact_clip_distances) return;
    const unsigned distances = info_.clip_distance_array_size + info_.cull_distance_array_size;
    // The array is made to reach the declared number of distances even if fewer are stored. With
    // six in all, the second slot gets two components.
    if (slots_[VARYING_SLOT_CLIP_DIST0].components && mode_ == nir_var_shader_out && distances > slot_components)
      widen(VARYING_SLOT_CLIP_DIST1, distances - slot_components);
    for (unsigned first : {VARYING_SLOT_CLIP_DIST0, VARYING_SLOT_CULL_DIST0}) {
      if (!slots_[first + 1].components) continue;
      // If just the second slot is used, the variable still starts at the first, which borrows the
      // second's record for its type and flags.
      if (!slots_[first].components) slots_[first] = slots_[first + 1];
      slots_[first].joins_next = true;
    }
  }

  void widen(unsigned slot, unsigned components) {
    slots_[slot].components = std::max(slots_[slot].components, components);
  }

  // The size that the fixed-function stages expect, or 0.
  unsigned fixed_components(unsigned slot) const {
    if (is_attribute_) return slot_components;
    // Second blend sources are kept above FRAG_RESULT_DATA0, so they get the four components of a
    // colour too.
    if (is_result_) return slot == FRAG_RESULT_COLOR || slot >= FRAG_RESULT_DATA0 ? slot_components : 1;
    switch (slot) {
      case VARYING_SLOT_POS:
      case VARYING_SLOT_COL0:
      case VARYING_SLOT_COL1:
      case VARYING_SLOT_BFC0:
      case VARYING_SLOT_BFC1:
      case VARYING_SLOT_TESS_LEVEL_OUTER: return slot_components;
      case VARYING_SLOT_PNTC:
      case VARYING_SLOT_TESS_LEVEL_INNER: return 2;
      default: return 0;
    }
  }

  const glsl_type* type_for(unsigned first, std::span<const slot_use> slots) const {
    const glsl_type* type;
    if (is_compact(first)) {
      // Slots before the last count in full: two slots with two components in the last use 6
      // floats. The declared size applies between that and the room in the slots, so here a
      // declared 8 gives 8 and a declared 3 gives 6.
      const unsigned used = unsigned(slots.size() - 1) * slot_components + slots.back().components;
      const unsigned declared = is_tess_level(first) ? fixed_components(first)
                                                     : info_.clip_distance_array_size + info_.cull_distance_array_size;
      type = glsl_array_type_get(glsl_float_type, std::clamp(declared, used, unsigned(slots.size()) * slot_components));
    } else {
      // One vector type serves all slots of the array, so the widest slot sets the size.
      const unsigned used = std::ranges::max(slots, {}, &slot_use::components).components;
      type = glsl_vector_type(slots[0].base_type, std::max(used, fixed_components(first)));
      if (slots.size() > 1) type = glsl_array_type_get(type, unsigned(slots.size()));
    }
    // The vertex dimension goes outermost, because rewrite() indexes it first.
    return slots[0].arrayed ? glsl_array_type_get(type, vertex_count()) : type;
  }

  unsigned vertex_count() const {
    if (info_.stage == VORL_SHADER_GEOMETRY) return vertices_per_prim(info_.gs.input_primitive);
    return mode_ == nir_var_shader_out ? info_.tess.tcs_vertices_out : max_patch_vertices;
  }

  nir_variable& create_variable(unsigned first, unsigned count) {
    const std::span slots = std::span(slots_).subspan(first, count);
    const slot_use& use = slots[0];
    const bool is_second_source = is_result_ && first >= second_source_base;
    // Takes back the shift of slot_index(). The variable gets the plain location, and its index
    // tells the two sources apart.
    const unsigned location = is_second_source ? first - second_source_base : first;
    const char* name = is_attribute_ ? vert_attrib_name(location)
                       : is_result_  ? frag_result_name(location)
                                     : varying_slot_name(location, info_.stage);
    nir_variable& var = *nir_variable_create(shader_, mode_, type_for(first, slots), name);
    // Values passed between the tessellation stages without a vertex index belong to the patch,
    // which is what this is needed for below.
    const bool is_between_tess_stages =
        info_.stage == (mode_ == nir_var_shader_in ? VORL_SHADER_TESS_EVAL : VORL_SHADER_TESS_CTRL);
    nir_variable_data& data = var.data;
    data.location = int(location);
    data.index = is_second_source;
    data.compact = is_compact(first);
    data.patch = is_between_tess_stages && !use.arrayed;
    data.interpolation = use.interpolation;
    data.sample = use.at_sample;
    // The qualifier would also move ordinary pixel loads of the same slot, so it is set when
    // centroid loads have the slot to themselves. Otherwise load() interpolates at the centroid
    // explicitly.
    data.centroid = use.at_centroid && !use.at_pixel && !use.at_sample;
    data.invariant = use.semantics.invariant;
    data.fb_fetch_output = use.semantics.fb_fetch_output;
    // nir_lower_io_vars_to_scalar() does not split variables with this flag.
    data.always_active_io = true;
    if (use.semantics.fb_fetch_coherent) data.access = ACCESS_COHERENT;
    // The low byte holds two bits for each component, and the flag tells such a value from a plain
    // stream number.
    if (use.streams) data.stream = NIR_STREAM_PACKED | uint8_t(use.streams);
    // An access is looked up by its own slot, which need not be the variable's first.
    for (slot_use& slot : slots) slot.var = &var;
    return var;
  }

  // The vertex elements follow `inputs_read`, with two for each dual-slot attribute, whatever is still loaded; an
  // attribute that is loaded but missing from a stale `inputs_read` is given its variable too, and one past the last
  // attribute none.
  unsigned create_attribute_variables() {
    uint64_t attributes = info_.inputs_read & bit_range64(0, VERT_ATTRIB_MAX);
    for (unsigned attrib = 0; attrib < VERT_ATTRIB_MAX; ++attrib)
      if (slots_[attrib].components) attributes |= slot_bit(attrib);
    unsigned next_location = 0;
    for (unsigned attrib : set_bits(attributes)) {
      // If attributes 0 and 2 are read and 0 is dual-slot, attribute 0 takes driver locations 0
      // and 1, and attribute 2 takes 2.
      const unsigned count = info_.dual_slot_inputs & slot_bit(attrib) ? 2 : 1;
      nir_variable& var = create_variable(attrib, 1);
      // Element 1 is the high half, matching the slot that rewrite() derives from high_dvec2.
      if (count > 1) var.type = glsl_array_type_get(var.type, count);
      var.data.driver_location = next_location;
      next_location += count;
    }
    return next_location;
  }

  static nir_def* load(nir_builder& b, const nir_intrinsic_instr& access, nir_deref_instr* deref) {
    const nir_intrinsic_args shape{.components = deref->type->vector_elements, .bit_size = access.def.bit_size};
    const nir_intrinsic_instr* barycentric = barycentric_of(access);
    // nir_num_intrinsics stands for a load without barycentrics. It matches no case, so such a
    // load stays an ordinary one.
    switch (barycentric ? barycentric->intrinsic : nir_num_intrinsics) {
      case nir_intrinsic_load_barycentric_at_offset:
        return b.interp_deref_at_offset(deref, barycentric->src[0].ssa, shape);
      case nir_intrinsic_load_barycentric_at_sample:
        return b.interp_deref_at_sample(deref, barycentric->src[0].ssa, shape);
      case nir_intrinsic_load_barycentric_centroid:
        return deref->root_variable()->data.centroid ? b.load(deref) : b.interp_deref_at_centroid(deref, shape);
      default: return b.load(deref);
    }
  }

  static void rewrite_compact(nir_builder& b, nir_intrinsic_instr& access, nir_deref_instr* array, nir_def* slot) {
    const auto element = [&](unsigned i) {
      // Slots are four floats apart, so slot 1 with component 1 starts at element 5. The elements
      // are scalars, so each component needs a deref of its own.
      return b.deref_array(array, b.iadd_imm(b.imul_imm(slot, slot_components), access.component() + i));
    };
    if (is_store(access)) {
      for (unsigned i : set_bits(access.write_mask())) b.store(element(i), b.channel(access.src[0].ssa, i));
      return nir_instr_remove(&access);
    }
    std::array<nir_def*, slot_components> components;
    for (unsigned i = 0; i < access.def.num_components; ++i) components[i] = load(b, access, element(i));
    nir_def_replace(&access.def, b.vec({components.data(), access.def.num_components}));
  }

  nir_shader* const shader_;
  const shader_info& info_;
  const nir_variable_mode mode_;
  const bool is_attribute_, is_result_;
  // Indexed by slot_index(); what a number means depends on the stage and mode.
  std::array<slot_use, NUM_TOTAL_VARYING_SLOTS> slots_;
};

}  // namespace

bool nir_restore_io_variables(nir_shader* shader) {
  // The flag is cleared at the end, so a second run does nothing.
  if (!shader->info.io_lowered || shader->info.stage == VORL_SHADER_COMPUTE) return false;
  // Needed before the noting pass, because note() takes an access with a constant offset to lie
  // exactly at its location.
  nir_io_fold_const_offset_into_base(shader, nir_var_shader_in | nir_var_shader_out);
  // The old variables go before the new ones are created, as this loop would remove those as well.
  for (nir_variable& stale : shader->variables_of(nir_var_shader_in | nir_var_shader_out)) list_remove(stale);

  io_interface inputs(shader, nir_var_shader_in), outputs(shader, nir_var_shader_out);
  const auto for_each_access = [&](auto visit) {
    nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& access) {
      const nir_variable_mode mode = nir_io_intrinsic_mode(&access);
      if (mode != nir_var_none) visit(mode == nir_var_shader_in ? inputs : outputs, b, access);
      return mode != nir_var_none;
    });
  };
  // The whole shader has to be noted before a variable is made, as a later access can still widen
  // a slot or join it to the next.
  for_each_access([](io_interface& side, nir_builder&, nir_intrinsic_instr& access) { side.note(access); });
  shader->num_inputs = inputs.create_variables();
  shader->num_outputs = outputs.create_variables();
  for_each_access([](io_interface& side, nir_builder& b, nir_intrinsic_instr& access) { side.rewrite(b, access); });
  shader->info.io_lowered = false;
  return true;
}

}  // namespace brelind
