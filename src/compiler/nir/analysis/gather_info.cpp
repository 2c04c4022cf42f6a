/*
 * Walks a shader from its entry point and records in its shader_info which slots it reads and
 * writes, which resources and system values it uses, and what it needs of helper invocations,
 * barriers and external memory. After a reset, info_gatherer counts the declared textures and
 * images, visits the instructions of the entry and of the functions it calls, then looks at the
 * I/O variables and ray queries. Lowered intrinsics and deref accesses are both turned into an
 * io_use, which record merges into the masks, so the two forms share the rules for patch slots,
 * indirect access and cross-invocation access.
 */
#include "compiler/nir/analysis/gather_info.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "util/containers/hash_set.h"

namespace brelind {

namespace {

constexpr unsigned slot_components = 4;
constexpr nir_variable_mode io_modes = nir_var_shader_in | nir_var_shader_out;

// Sets `count` bits from bit `location` up: location 5 with count 3 gives 0xE0. A negative or too
// large location gives an empty mask, which also keeps the shift within 64 bits.
uint64_t slot_range(int location, unsigned count) {
  return location >= 0 && location < int(VARYING_SLOT_MAX) ? bit_mask64(count) << location : 0;
}

bool is_subpass(glsl_sampler_dim dim) { return dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS; }

bool is_one_of(nir_intrinsic_op op, std::initializer_list<nir_intrinsic_op> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// One access to inputs or outputs, lowered or not.
struct io_use {
  // Selects the group of masks in shader_info that record updates; reads and writes of outputs
  // share the indirect masks.
  enum kind_type { input, output_read, output_write } kind;
  uint64_t slots = 0;
  uint32_t patch_slots = 0;
  uint16_t slots_16bit = 0;
  bool is_indirect = false;
  nir_def* array_index = nullptr;  // the vertex or primitive

  // Patch slots have a mask of their own that starts at bit 0, so VARYING_SLOT_PATCH0 + 2 sets bit
  // 2 of patch_slots. A location above VARYING_SLOT_PATCH31 adds nothing here; gather_lowered_io
  // handles the 16-bit slots itself.
  void add_slots(unsigned location, unsigned count) {
    if (location < VARYING_SLOT_PATCH0)
      slots |= slot_range(location, count);
    else if (location <= VARYING_SLOT_PATCH31)
      patch_slots |= slot_range(location - VARYING_SLOT_PATCH0, count);
  }
};

class info_gatherer {
 public:
  explicit info_gatherer(nir_shader* shader) : shader_(shader), info_(shader->info) {}

  // The reset has to come first, because the later steps mostly add to counts or OR bits into
  // masks, and stale bits would survive.
  void run(nir_function_impl& entry) {
    reset();
    count_resources();
    visit(entry);
    gather_io_variables();
    count_ray_queries();
  }

 private:
  bool stage_is(gl_shader_stage stage) const { return info_.stage == stage; }

  // The stage, workgroup size and require_full_quads are inputs to the pass and stay untouched.
  // Flags not listed here, such as uses_texture_gather and control_barrier_used, keep their
  // earlier value, and a run can only raise them.
  void reset() {
    info_.num_textures = info_.num_images = info_.bit_sizes_float = info_.bit_sizes_int = 0;
    info_.bindless_used = info_.uses_resource_info_query = false;
    info_.inputs_read = info_.dual_slot_inputs = info_.outputs_written = info_.outputs_read = 0;
    info_.per_primitive_inputs = info_.per_primitive_outputs = info_.per_view_outputs = 0;
    info_.inputs_read_16bit = info_.outputs_written_16bit = info_.outputs_read_16bit = 0;
    info_.inputs_read_indirectly_16bit = info_.outputs_accessed_indirectly_16bit = 0;
    info_.patch_inputs_read = info_.patch_outputs_written = info_.patch_outputs_read = 0;
    info_.inputs_read_indirectly = info_.outputs_accessed_indirectly = 0;
    info_.patch_inputs_read_indirectly = info_.patch_outputs_accessed_indirectly = 0;
    info_.system_values_read.reset();
    info_.vs.double_inputs = info_.mesh.ms_cross_invocation_output_access = 0;
    info_.tess.tcs_same_invocation_inputs_read = info_.tess.tcs_cross_invocation_inputs_read = 0;
    info_.tess.tcs_cross_invocation_outputs_read = 0;
    info_.task.launch_counts = {};
    info_.fs.uses_discard = info_.fs.uses_fbfetch_output = info_.fs.color_is_dual_source = false;
    info_.fs.needs_quad_helper_invocations = info_.fs.uses_sample_qualifier = false;
    // A fragment shader keeps the writes_memory it came with, to which the visit can only add. In
    // the other stages the flag starts from whether there are transform feedback varyings, since
    // capturing them writes to buffers too.
    if (!stage_is(VORL_SHADER_FRAGMENT)) info_.writes_memory = info_.has_transform_feedback_varyings;
  }

  void count_resources() {
    for (const nir_variable& var : shader_->variables_of(nir_var_uniform | nir_var_image)) {
      info_.bindless_used |= var.data.bindless;
      // Bindless variables and those that belong to an interface block take no part in the counts,
      // though a bindless one has already set bindless_used.
      if (var.data.bindless || var.interface_type) continue;
      info_.num_textures += glsl_type_count_samplers(var.type) + glsl_type_count_textures(var.type);
      info_.num_images += glsl_type_count_images(var.type);
    }
  }

  // Every query object that the shader declares, wherever it lives, an array counting each element.
  void count_ray_queries() {
    const auto count = [](const intrusive_list<nir_variable>& variables) {
      unsigned total = 0;
      // The maximum makes a query that is not an array count as one, whatever length is reported
      // for it.
      for (const nir_variable& var : variables)
        if (var.data.ray_query) total += std::max(1u, glsl_type_flat_array_length(var.type));
      return total;
    };
    info_.ray_queries = count(shader_->variables);
    // Locals of all function bodies are counted, including those of functions that the entry never
    // calls.
    for (const nir_function_impl& impl : shader_->impls()) info_.ray_queries += count(impl.locals);
  }

  void gather_io_variables() {
    for (const nir_variable& var : shader_->variables_of(io_modes)) {
      // The arrays are stripped first so that an array of handles is recognized as well as a
      // single one.
      info_.bindless_used |= glsl_type_strip_arrays(var.type)->is_handle();
      if (!var.data.per_primitive && !var.data.per_view) continue;
      // slot_type drops the per-vertex or per-primitive dimension, so an array with one vec4 for
      // each of 64 primitives takes one slot, not 64.
      const uint64_t slots = slot_range(var.data.location, nir_type_size_vec4(slot_type(var)));
      if (var.data.per_view) info_.per_view_outputs |= slots;
      if (var.data.per_primitive)
        (var.data.mode == nir_var_shader_in ? info_.per_primitive_inputs : info_.per_primitive_outputs) |= slots;
    }
  }

  void visit(nir_function_impl& impl) {
    // A function called from several places is gathered once, which is enough because the call
    // site does not affect what is recorded. Marking it before the walk also ends any recursion.
    if (visited_.contains(&impl)) return;
    visited_.add(&impl);
    for (nir_instr& instr : impl.each()) {
      if (auto* alu = instr.as<nir_alu_instr>())
        gather(*alu);
      else if (auto* intrinsic = instr.as<nir_intrinsic_instr>())
        gather(*intrinsic);
      else if (auto* tex = instr.as<nir_tex_instr>())
        gather(*tex);
      else if (auto* call = instr.as<nir_call_instr>(); call && call->callee->impl)
        visit(*call->callee->impl);
    }
  }

  // Bit sizes are powers of two and are ORed in as numbers, so 16-bit and 32-bit floats together
  // give 48. Whatever is not float, booleans included, goes to bit_sizes_int.
  void gather(const nir_alu_instr& alu) {
    auto note = [&](nir_alu_type type, const nir_def& value) {
      (nir_alu_type_base(type) == nir_type_float ? info_.bit_sizes_float : info_.bit_sizes_int) |= value.bit_size;
    };
    for (size_t i = 0; i < alu.src.size(); i++) note(alu.info().input_types[i], *alu.src[i].ssa);
    note(alu.info().output_type, alu.def);
  }

  // Does nothing outside fragment shaders, so callers need not check the stage.
  void need_helpers() { info_.fs.needs_quad_helper_invocations |= stage_is(VORL_SHADER_FRAGMENT); }

  void gather(const nir_tex_instr& tex) {
    if (nir_tex_instr_uses_implicit_derivatives(&tex)) need_helpers();
    info_.bindless_used |= tex.find(nir_tex_src_texture_handle) || tex.find(nir_tex_src_sampler_handle);
    // Sampling a subpass reads the framebuffer, while a query about it fetches no texel and so
    // does not count.
    info_.fs.uses_fbfetch_output |= is_subpass(tex.sampler_dim) && !nir_tex_instr_is_query(&tex);
    info_.uses_resource_info_query |=
        tex.op == nir_texop_txs || tex.op == nir_texop_query_levels || tex.op == nir_texop_texture_samples;
    info_.uses_texture_gather |= tex.op == nir_texop_tg4;
  }

  // Tells whether the index of an arrayed access is provably that of the running invocation,
  // looking through moves and vector building. An index computed in another way counts as foreign
  // even if it would be equal at run time, so the cross-invocation masks may be too wide but not
  // too narrow.
  bool is_own_invocation(nir_def* index) const {
    if (stage_is(VORL_SHADER_MESH)) return nir_src_is_local_invocation_index(shader_, index);
    return nir_scalar_skip_movs_and_vecs({index}).def->as(nir_intrinsic_load_invocation_id);
  }

  // Both forms of I/O end here. The array index matters only in tessellation control and mesh
  // shaders; an access without one counts as the invocation's own.
  void record(const io_use& use) {
    const bool is_input = use.kind == io_use::input, is_read = use.kind == io_use::output_read;
    (is_input ? info_.inputs_read : is_read ? info_.outputs_read : info_.outputs_written) |= use.slots;
    (is_input  ? info_.patch_inputs_read
     : is_read ? info_.patch_outputs_read
               : info_.patch_outputs_written) |= use.patch_slots;
    (is_input  ? info_.inputs_read_16bit
     : is_read ? info_.outputs_read_16bit
               : info_.outputs_written_16bit) |= use.slots_16bit;
    // Indirect access is recorded in addition to the plain masks, so the indirect masks filled
    // here are subsets of what is read or written.
    if (use.is_indirect) {
      (is_input ? info_.inputs_read_indirectly : info_.outputs_accessed_indirectly) |= use.slots;
      (is_input ? info_.patch_inputs_read_indirectly : info_.patch_outputs_accessed_indirectly) |= use.patch_slots;
      (is_input ? info_.inputs_read_indirectly_16bit : info_.outputs_accessed_indirectly_16bit) |= use.slots_16bit;
    }

    // For mesh shaders the cross-invocation mask takes reads and writes of outputs alike, while
    // tessellation control keeps separate masks for inputs and for output reads and records no
    // cross-invocation writes.
    const bool is_cross_invocation = use.array_index && !is_own_invocation(use.array_index);
    if (stage_is(VORL_SHADER_TESS_CTRL) && is_input)
      (is_cross_invocation ? info_.tess.tcs_cross_invocation_inputs_read
                           : info_.tess.tcs_same_invocation_inputs_read) |= use.slots;
    else if (stage_is(VORL_SHADER_TESS_CTRL) && is_read && is_cross_invocation)
      info_.tess.tcs_cross_invocation_outputs_read |= use.slots;
    else if (stage_is(VORL_SHADER_MESH) && is_cross_invocation)
      info_.mesh.ms_cross_invocation_output_access |= use.slots;
  }

  void gather_lowered_io(const nir_intrinsic_instr& instr) {
    // The io_semantics describe the slots that the access may reach, so the whole range is marked
    // and the offset only decides whether it is indirect. What has a destination is a read; for
    // outputs, that tells a load from a store.
    const nir_io_semantics semantics = instr.io_semantics();
    const unsigned location = semantics.location;
    // Everything that is not an output is treated as an input.
    const bool is_input = nir_io_intrinsic_mode(&instr) != nir_var_shader_out;
    const nir_src* array_index = nir_io_arrayed_index_src(&instr);
    io_use use = {.kind = is_input                ? io_use::input
                          : instr.info().has_dest ? io_use::output_read
                                                  : io_use::output_write,
                  .is_indirect = !nir_io_offset_src(&instr)->ssa->is_const(),
                  .array_index = array_index ? array_index->ssa : nullptr};

    // The slot count of a compact array is its length.
    const bool is_compact = shader_->options->compact_clip_distances && !(is_input && stage_is(VORL_SHADER_VERTEX)) &&
                            ((location >= VARYING_SLOT_CLIP_DIST0 && location <= VARYING_SLOT_CULL_DIST1) ||
                             location == VARYING_SLOT_TESS_LEVEL_OUTER || location == VARYING_SLOT_TESS_LEVEL_INNER);
    // For a compact array of 6 distances this is 6, which makes 2 slots below. 16-bit slots hold a
    // low and a high half and are counted in halves: 2 halves from a low one fill 1 slot, but from
    // a high one they reach into a second, as (2 + 1) / 2 rounds up to 2.
    const unsigned count = semantics.num_slots;
    if (location >= VARYING_SLOT_VAR0_16BIT)
      use.slots_16bit = slot_range(location - VARYING_SLOT_VAR0_16BIT, div_round_up(count + semantics.high_16bits, 2));
    else
      use.add_slots(location, is_compact ? div_round_up(count, slot_components) : count);
    record(use);

    // These masks reuse the slots computed above, so they follow the same rounding. Patch and
    // 16-bit slots are kept apart in use and do not show up in them.
    if (semantics.high_dvec2) info_.dual_slot_inputs |= use.slots;
    if (instr.intrinsic == nir_intrinsic_load_per_primitive_input) info_.per_primitive_inputs |= use.slots;
    if (instr.intrinsic == nir_intrinsic_store_per_primitive_output) info_.per_primitive_outputs |= use.slots;
    if (stage_is(VORL_SHADER_FRAGMENT)) {
      info_.fs.uses_fbfetch_output |= use.kind == io_use::output_read && semantics.fb_fetch_output;
      info_.fs.color_is_dual_source |= use.kind == io_use::output_write && semantics.dual_source_blend_index;
    }
  }

  // The type of a single vertex's or primitive's data. The primitive indices of a mesh shader are
  // an array over primitives too, and are named here in addition to what nir_is_arrayed_io
  // reports.
  const glsl_type* slot_type(const nir_variable& var) const {
    const bool is_index_list = stage_is(VORL_SHADER_MESH) && var.data.location == VARYING_SLOT_PRIMITIVE_INDICES;
    return nir_is_arrayed_io(&var, info_.stage) || is_index_list ? var.type->array_element : var.type;
  }

  // The slots that the steps select within the variable: all of it unless they are constant and in range.
  bit_run accessed_slots(const nir_variable& var, std::span<nir_deref_instr* const> steps) const {
    const glsl_type* type = slot_type(var);
    // A compact array packs its scalars four to a slot from its first component on: 4 elements
    // from component 2 end at 6 and need 2 slots.
    const bit_run whole = {0, var.data.compact ? div_round_up(type->length + var.data.component, slot_components)
                                               : nir_type_size_vec4(type)};
    bit_run part = whole;
    // Each step narrows the part: first moves to the selected member and count shrinks to its
    // size. For element 2 of an array of mat4, first grows by 2 * 4 and count becomes 4.
    for (const nir_deref_instr* step : steps) {
      const glsl_type* parent = step->parent_deref()->type;
      // Choosing a component of a vector stays within the slot already found.
      if (glsl_type_is_vector_or_scalar(parent)) break;
      part.count = nir_type_size_vec4(step->type);
      if (step->deref_type == nir_deref_type_struct) {
        // A field starts after the slots of all the fields before it.
        for (const glsl_field_record& field : parent->fields().first(step->field_index))
          part.first += nir_type_size_vec4(field.type);
        continue;
      }
      // A variable index, or a wildcard that has none, may reach any element, so the whole
      // variable is reported instead of a part that would be too small.
      if (!step->has_index() || !step->array_index.ssa->is_const()) return whole;
      const uint64_t index = step->array_index.ssa->const_uint();
      if (index >= glsl_type_length_of(parent)) return whole;
      // In a compact array the component offset shifts the elements: element 3 of one that starts
      // at component 2 is at 5, hence in slot 1.
      part.first += var.data.compact ? (var.data.component + index) / slot_components : index * part.count;
    }
    return part.first < whole.count ? part : whole;
  }

  // Does nothing for derefs that cannot point to inputs or outputs, nor for variables without a
  // location. The mask of slots is taken from the variable's location plus what accessed_slots
  // finds.
  void gather_deref_io(nir_deref_instr* deref, bool is_read) {
    const nir_variable* var = deref && deref->mode_may_be(io_modes) ? deref->root_variable() : nullptr;
    if (!var || var->data.location < 0) return;
    const nir_variable_data& data = var->data;
    io_use use = {data.mode == nir_var_shader_in ? io_use::input
                  : is_read                      ? io_use::output_read
                                                 : io_use::output_write};

    const nir_deref_path path(deref);
    std::span steps = path.after_root();
    // The first step of an arrayed variable picks the vertex or primitive, not a slot. It is set
    // aside before the slots and the indirect flag are computed; otherwise reading a vertex by a
    // variable index would look like indirect slot access.
    if (slot_type(*var) != var->type && !steps.empty()) {
      use.array_index = steps[0]->array_index.ssa;
      steps = steps.subspan(1);
    }
    // Compact arrays are left out, so a variable index into one marks all its slots but does not
    // raise the indirect masks.
    use.is_indirect = !data.compact && std::any_of(steps.begin(), steps.end(), [](const nir_deref_instr* step) {
      return step->has_index() && !step->array_index.ssa->is_const();
    });
    const auto [first, count] = accessed_slots(*var, steps);
    use.add_slots(data.location + first, count);
    // A store to an output marked read_only leaves the written mask alone, though the checks below
    // still see it.
    if (use.kind != io_use::output_write || !data.read_only) record(use);

    // Any access to a framebuffer fetch output, even a store, counts as a read of it.
    if (data.fb_fetch_output) info_.outputs_read |= use.slots;
    // The whole variable is marked here, not just the accessed part: reading one element of an
    // array of 64-bit vectors sets the bits of the complete array.
    if (stage_is(VORL_SHADER_VERTEX) && use.kind == io_use::input &&
        glsl_type_is_wide64(glsl_type_strip_arrays(var->type)))
      info_.vs.double_inputs |= slot_range(data.location, nir_type_size_vec4(var->type));
    if (!stage_is(VORL_SHADER_FRAGMENT)) return;
    info_.fs.uses_sample_qualifier |= use.kind == io_use::input && data.sample;
    info_.fs.color_is_dual_source |= use.kind == io_use::output_write && data.index == 1;
    if (data.fb_fetch_output) {
      info_.fs.uses_fbfetch_output = true;
      info_.fs.fbfetch_output_is_coherent = data.access & ACCESS_COHERENT;
    }
  }

  // Sets one of two system values by interpolation mode, with no mode taken as perspective. Other
  // modes, such as flat, set neither.
  void read_barycentrics(const nir_intrinsic_instr& instr, gl_system_value perspective, gl_system_value linear) {
    const glsl_interp_mode mode = instr.interp_mode();
    if (mode == INTERP_MODE_NONE || mode == INTERP_MODE_SMOOTH) info_.system_values_read.set(perspective);
    if (mode == INTERP_MODE_NOPERSPECTIVE) info_.system_values_read.set(linear);
  }

  void gather_image_access(const nir_intrinsic_instr& instr) {
    const nir_intrinsic_op op = instr.intrinsic;
    info_.bindless_used |= std::string_view(instr.info().name).starts_with("bindless_");
    info_.uses_resource_info_query |=
        is_one_of(op, {nir_intrinsic_image_levels, nir_intrinsic_image_samples, nir_intrinsic_image_size,
                       nir_intrinsic_image_deref_levels, nir_intrinsic_image_deref_samples,
                       nir_intrinsic_image_deref_size, nir_intrinsic_bindless_image_levels,
                       nir_intrinsic_bindless_image_samples, nir_intrinsic_bindless_image_size});
    // Only image operations that carry a destination type go on to the subpass check; the others
    // are done.
    if (!instr.has_dest_type()) return;
    nir_variable* var = instr.deref() ? instr.deref()->root_variable() : nullptr;
    if (!is_subpass(var ? glsl_type_strip_arrays(var->type)->sampler_dim : instr.image_dim())) return;
    // A subpass load is a framebuffer fetch. The flag is also stored in the variable, which makes
    // this a change to the shader itself and not just to shader_info.
    info_.fs.uses_fbfetch_output = true;
    if (var) var->data.fb_fetch_output = true;
  }

  void gather(const nir_intrinsic_instr& instr) {
    // Done before the dispatch, as the branches below return early and would otherwise skip it.
    info_.writes_memory |= nir_intrinsic_writes_external_memory(&instr);
    // The first matching kind wins. Lowered I/O carries its own semantics and has to be caught
    // before the checks for images and derefs.
    if (instr.has_io_semantics()) return gather_lowered_io(instr);
    if (instr.has_image_dim()) return gather_image_access(instr);
    if (nir_is_deref_read(instr)) return gather_deref_io(instr.deref(), true);
    switch (instr.intrinsic) {
      // A copy reads its second deref and then falls through to record the write to its first.
      case nir_intrinsic_copy_deref: gather_deref_io(instr.deref(1), true); [[fallthrough]];
      case nir_intrinsic_store_deref: return gather_deref_io(instr.deref(), false);
      case nir_intrinsic_load_color0: info_.inputs_read |= slot_bit(VARYING_SLOT_COL0); return;
      case nir_intrinsic_load_color1: info_.inputs_read |= slot_bit(VARYING_SLOT_COL1); return;
      case nir_intrinsic_load_barycentric_pixel:
        return read_barycentrics(instr, SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL);
      case nir_intrinsic_load_barycentric_centroid:
        return read_barycentrics(instr, SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID,
                                 SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID);
      case nir_intrinsic_load_barycentric_sample:
        // Interpolating at the sample position counts as using the sample qualifier, just as an
        // input variable declared with it does.
        info_.fs.uses_sample_qualifier |= stage_is(VORL_SHADER_FRAGMENT);
        return read_barycentrics(instr, SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE, SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE);
      case nir_intrinsic_load_barycentric_coord_pixel:
      case nir_intrinsic_load_barycentric_coord_centroid:
      case nir_intrinsic_load_barycentric_coord_sample:
      case nir_intrinsic_load_barycentric_coord_at_offset:
      case nir_intrinsic_load_barycentric_coord_at_sample:
        return read_barycentrics(instr, SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD, SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD);
      default: break;
    }
    // SYSTEM_VALUE_MAX stands for an intrinsic that reads no system value.
    if (const gl_system_value value = nir_system_value_from_intrinsic(instr.intrinsic); value != SYSTEM_VALUE_MAX)
      info_.system_values_read.set(value);
    else
      gather_execution(instr);
  }

  // What the intrinsic needs of the invocations around it and of the pipeline.
  void gather_execution(const nir_intrinsic_instr& instr) {
    switch (instr.intrinsic) {
      case nir_intrinsic_barrier:
        // One barrier may synchronize execution, memory or both, so the scopes are tested
        // separately.
        info_.control_barrier_used |= instr.execution_scope() != SCOPE_NONE;
        info_.memory_barrier_used |= instr.memory_scope() != SCOPE_NONE;
        break;
      case nir_intrinsic_demote:
      case nir_intrinsic_demote_if:
      case nir_intrinsic_terminate:
      case nir_intrinsic_terminate_if: info_.fs.uses_discard |= stage_is(VORL_SHADER_FRAGMENT); break;
      // The back end's discard counts in every stage.
      case nir_intrinsic_discard_orx: info_.fs.uses_discard = true; break;
      // Both bits are set whichever of depth and stencil the store really writes.
      case nir_intrinsic_store_zs_orx:
        info_.outputs_written |= slot_bit(FRAG_RESULT_DEPTH) | slot_bit(FRAG_RESULT_STENCIL);
        break;
      case nir_intrinsic_sample_mask_orx: info_.outputs_written |= slot_bit(FRAG_RESULT_SAMPLE_MASK); break;
      // Ending a primitive also names a stream, so it falls through and marks that stream active
      // like an emitted vertex; stream 2 sets bit 2.
      case nir_intrinsic_end_primitive:
      case nir_intrinsic_end_primitive_nv:
      case nir_intrinsic_end_primitive_with_counter: info_.gs.uses_end_primitive = true; [[fallthrough]];
      case nir_intrinsic_emit_vertex:
      case nir_intrinsic_emit_vertex_nv:
      case nir_intrinsic_emit_vertex_with_counter: info_.gs.active_stream_mask |= bit(instr.stream_id()); break;
      case nir_intrinsic_launch_mesh_workgroups:
      case nir_intrinsic_launch_mesh_workgroups_with_payload_deref:
        // Each axis is looked up on its own, so a vector with some constant parts still yields
        // those. An axis that is not constant is left as it was, which is zero after the reset
        // unless an earlier launch set it.
        for (unsigned i = 0; i < 3; i++)
          if (const nir_scalar count = nir_scalar_skip_movs_and_vecs({instr.src[0].ssa, i}); count.is_const())
            info_.task.launch_counts[i] = count.const_uint();
        break;
      default: break;
    }
    if (is_one_of(instr.intrinsic,
                  {nir_intrinsic_ballot, nir_intrinsic_elect, nir_intrinsic_exclusive_scan,
                   nir_intrinsic_first_invocation, nir_intrinsic_inclusive_scan, nir_intrinsic_last_invocation,
                   nir_intrinsic_masked_swizzle_amd, nir_intrinsic_read_first_invocation, nir_intrinsic_read_invocation,
                   nir_intrinsic_reduce, nir_intrinsic_rotate, nir_intrinsic_shuffle, nir_intrinsic_shuffle_down,
                   nir_intrinsic_shuffle_up, nir_intrinsic_shuffle_xor, nir_intrinsic_vote_all, nir_intrinsic_vote_any,
                   nir_intrinsic_vote_feq, nir_intrinsic_vote_ieq})) {
      info_.uses_wide_subgroup_intrinsics = true;
      // require_full_quads is read and never written here, so it has to be set before the
      // gathering for this to take effect.
      if (info_.fs.require_full_quads) need_helpers();
    }
    // These operations combine values from the neighbours in a quad, so at a primitive's edge they
    // need helper invocations to supply the missing ones.
    if (is_one_of(
            instr.intrinsic,
            {nir_intrinsic_ddx, nir_intrinsic_ddx_coarse, nir_intrinsic_ddx_fine, nir_intrinsic_ddy,
             nir_intrinsic_ddy_coarse, nir_intrinsic_ddy_fine, nir_intrinsic_quad_broadcast,
             nir_intrinsic_quad_swap_diagonal, nir_intrinsic_quad_swap_horizontal, nir_intrinsic_quad_swap_vertical,
             nir_intrinsic_quad_swizzle_amd, nir_intrinsic_quad_vote_all, nir_intrinsic_quad_vote_any}))
      need_helpers();
  }

  nir_shader* shader_;
  // Refers to the shader's own shader_info, so each update is visible there at once.
  shader_info& info_;
  hash_set<const nir_function_impl*> visited_;
};

}  // namespace

void nir_shader_gather_info(nir_shader* shader, nir_function_impl* entry) { info_gatherer(shader).run(*entry); }

// Memory here means storage buffers, global memory, images and atomic counters; writes to shared
// or function memory do not count. What can be eliminated has no side effect and is ruled out
// first, which leaves the image operations that modify something. For derefs the answer is
// cautious: a pointer that might reach a buffer counts as doing so.
bool nir_intrinsic_writes_external_memory(const nir_intrinsic_instr* instr) {
  if (instr->info().can_eliminate) return false;
  if (instr->has_image_dim() || std::string_view(instr->info().name).starts_with("atomic_counter_")) return true;
  if (is_one_of(instr->intrinsic, {nir_intrinsic_store_deref, nir_intrinsic_copy_deref, nir_intrinsic_deref_atomic,
                                   nir_intrinsic_deref_atomic_swap}))
    return instr->deref()->mode_may_be(nir_var_mem_ssbo | nir_var_mem_global);
  return is_one_of(
      instr->intrinsic,
      {nir_intrinsic_store_ssbo, nir_intrinsic_ssbo_atomic, nir_intrinsic_ssbo_atomic_swap, nir_intrinsic_store_global,
       nir_intrinsic_global_atomic, nir_intrinsic_global_atomic_swap, nir_intrinsic_store_global_2x32,
       nir_intrinsic_global_atomic_2x32, nir_intrinsic_global_atomic_swap_2x32,
       // The back ends' forms of them.
       nir_intrinsic_store_global_amd, nir_intrinsic_global_atomic_amd, nir_intrinsic_global_atomic_swap_amd,
       nir_intrinsic_store_global_block_intel, nir_intrinsic_store_ssbo_block_intel, nir_intrinsic_store_orx,
       nir_intrinsic_global_atomic_orx, nir_intrinsic_global_atomic_swap_orx, nir_intrinsic_store_ssbo_vyre});
}

// A component of the local invocation ID equals the index when every other axis has size 1. With a
// workgroup of 8x1x1 the x component qualifies and y does not. A false result only means that
// equality was not shown.
bool nir_src_is_local_invocation_index(const nir_shader* shader, nir_def* value) {
  const nir_scalar source = nir_scalar_skip_movs_and_vecs({value});
  if (source.def->as(nir_intrinsic_load_local_invocation_index)) return true;
  if (!source.def->as(nir_intrinsic_load_local_invocation_id)) return false;
  for (unsigned axis = 0; axis < 3; axis++)
    if (axis != source.comp && shader->info.workgroup_size[axis] > 1) return false;
  return true;
}

}  // namespace brelind
