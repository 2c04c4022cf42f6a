/*
 * Builds the same summary as the token scanner, but from NIR: shader info supplies properties and
 * resource masks, the variables supply inputs and outputs, and a walk over the entry point
 * supplies the flags that depend on instructions. When the shader has lowered its inputs and
 * outputs, masks of locations take over from the variables for counts and output semantics. The
 * stage must be stored first, because the shared helper for output semantics reads it from the
 * result.
 */
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/semantics.h"

namespace brelind {
namespace {

// Units are visited in ascending order, so the last assignment leaves the highest one, or -1 if
// none is used. Units from 32 up raise the maximum but get no bit in the mask, since here indexes
// do not wrap.
template <size_t Size>
void note_units(tgsi_scan_result& info, tgsi_file file, const std::bitset<Size>& used) {
  info.file_max[file] = -1;
  for (unsigned unit = 0; unit < Size; unit++) {
    if (!used[unit]) continue;
    info.file_max[file] = unit;
    if (unit < bits_in<uint32_t>) info.file_mask[file] |= bit(unit);
  }
}

struct nir_scanner {
  const nir_shader& shader;
  tgsi_scan_result& info;
  const bool texcoord_semantics;
  // Initialised from shader, so it must stay declared after it: members are initialised in order
  // of declaration.
  const gl_shader_stage stage = shader.info.stage;

  // Without the array of vertices.
  const glsl_type* io_type(const nir_variable& var) const {
    // Arrayed inputs and outputs have one element for each vertex. That outer dimension takes no
    // slots of its own, so it is dropped before sizes are computed.
    return nir_is_arrayed_io(&var, stage) ? var.type->array_element : var.type;
  }

  unsigned io_slots(const nir_variable& var) const {
    // Compact arrays pack their scalars four to a slot, starting at the component of the variable.
    // Length 3 from component 2 reaches 5 channels and so needs 2 slots.
    if (var.data.compact) return div_round_up(var.data.component + io_type(var)->length, TGSI_NUM_CHANNELS);
    return nir_type_size_vec4(io_type(var));
  }

  void scan_properties() {
    info.processor = stage;
    info.properties[TGSI_PROPERTY_NEXT_SHADER] = shader.info.next_stage;
    tgsi_stage_properties(shader.info,
                          [&](tgsi_property property, uint32_t value) { info.properties[property] = value; });
    // Assigned after the callback has run, so this value stands whatever the stage properties
    // contained.
    info.properties[TGSI_PROPERTY_FS_COORD_PIXEL_CENTER] = shader.info.fs.pixel_center_integer;
    info.uses_fb_fetch = shader.info.fs.uses_fbfetch_output;
    info.uses_kill = shader.info.fs.uses_discard;
    info.clip_distance_count = shader.info.clip_distance_array_size;
    info.cull_distance_count = shader.info.cull_distance_array_size;
  }

  static tgsi_interpolation interpolation_of(const nir_variable& var, tgsi_semantic semantic) {
    const auto mode = glsl_interp_mode(var.data.interpolation);
    const glsl_type* type = glsl_type_strip_arrays(var.type);
    // Integers, booleans and handles cannot be blended between vertices, and per-primitive values
    // do not vary, so without a qualifier they become constant. An explicit qualifier skips this
    // test and is translated below.
    if (mode == INTERP_MODE_NONE &&
        (type->is_integer() || type->is_boolean() || type->is_handle() || var.data.per_primitive))
      return TGSI_INTERPOLATE_CONSTANT;
    return tgsi_interpolation_for_mode(mode, semantic == TGSI_SEMANTIC_COLOR);
  }

  void scan_inputs() {
    // Several variables can share a slot through different components. The first one met describes
    // the slot.
    std::bitset<PIPE_MAX_SHADER_INPUTS> seen;
    int highest = -1;
    for (const nir_variable& var : shader.variables_of(nir_var_shader_in)) {
      for (unsigned slot = 0; slot < io_slots(var); slot++) {
        const unsigned index = var.data.driver_location + slot;
        // The tables end here, and later slots of this variable would lie further out still.
        if (index >= seen.size()) break;
        highest = std::max<int>(highest, index);
        // Vertex inputs contribute just their highest index. Their locations number attributes,
        // not varying slots, so no semantic is looked up.
        if (stage == VORL_SHADER_VERTEX || seen[index]) continue;
        seen[index] = true;
        const tgsi_semantic_slot semantic =
            tgsi_semantic_for_varying_slot(var.data.location + slot, texcoord_semantics);
        info.input_semantic[index] = semantic.name;
        info.input_semantic_index[index] = semantic.index;
        info.input_interpolation[index] = interpolation_of(var, semantic.name);
        if (var.data.centroid) info.input_location[index] = TGSI_INTERPOLATE_LOC_CENTROID;
        // Tested after centroid so that sample wins when both are set.
        if (var.data.sample) info.input_location[index] = TGSI_INTERPOLATE_LOC_SAMPLE;
        info.uses_primitive_id |= semantic.name == TGSI_SEMANTIC_PRIM_ID;
      }
    }
    info.input_count = shader.num_inputs;
    info.file_max[TGSI_FILE_IN] = highest;
    if (!shader.info.io_lowered) return;
    // Lowered inputs are counted by location, as if numbered without gaps: a mask of 0b10110 gives
    // 3 inputs and a maximum of 2. With no inputs the maximum becomes -1, as the subtraction is
    // done in int.
    info.input_count = std::popcount(shader.info.inputs_read);
    info.file_max[TGSI_FILE_IN] = info.input_count - 1;
    if (shader.info.inputs_read_indirectly) info.indirect_files |= bit(TGSI_FILE_IN);
  }

  unsigned output_channels(const nir_variable& var, unsigned slot) const {
    // The mask covers the whole array and is then shifted to the slot asked for. Six scalars from
    // component 0 give 0x3F, which is 0xF in slot 0 and 0x3 in slot 1.
    if (var.data.compact)
      return bit_range(var.data.component, io_type(var)->length) >> slot * TGSI_NUM_CHANNELS & TGSI_WRITEMASK_XYZW;
    const glsl_type* type = glsl_type_strip_arrays(var.type);
    // Counted in 32-bit words, so each 64-bit element takes two. A type without vector elements,
    // such as a struct, is taken to fill the slot.
    unsigned words = type->vector_elements ? type->vector_elements * (type->is_64bit() ? 2 : 1) : TGSI_NUM_CHANNELS;
    // A wide 64-bit vector spans two slots, and the odd one holds what is left. A dvec3 has 6
    // words: the even slot gets 0xF and the odd one 2 words, 0x3.
    if (glsl_type_is_wide64(type) && slot % 2) words -= TGSI_NUM_CHANNELS;
    return bit_range(var.data.component, words) & TGSI_WRITEMASK_XYZW;
  }

  void describe_output(const nir_variable& var, unsigned slot, unsigned index) {
    const unsigned location = var.data.location + slot;
    tgsi_semantic_slot semantic = tgsi_semantic_for_varying_slot(location, texcoord_semantics);
    // In a fragment shader the location is a fragment result, so the varying lookup above is
    // discarded.
    if (stage == VORL_SHADER_FRAGMENT) {
      semantic = tgsi_semantic_for_frag_result(location);
      // Keeps apart outputs that share a location but differ in their index.
      semantic.index += var.data.index;
      if (location == FRAG_RESULT_COLOR && (shader.info.outputs_written & slot_bit(FRAG_RESULT_COLOR)))
        info.properties[TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS] = true;
    }
    info.output_semantic[index] = semantic.name;
    info.output_semantic_index[index] = semantic.index;
    if (!var.data.fb_fetch_output) info.note_output_semantic(semantic.name);
    // Any output declared in this stage counts as read; no load is looked for.
    if (stage == VORL_SHADER_TESS_CTRL) info.note_output_read(semantic.name);
  }

  void scan_output_variables() {
    std::bitset<PIPE_MAX_SHADER_OUTPUTS> seen;
    for (const nir_variable& var : shader.variables_of(nir_var_shader_out)) {
      for (unsigned slot = 0; slot < io_slots(var); slot++) {
        const unsigned index = var.data.driver_location + slot;
        if (index >= seen.size()) break;
        // Channels are noted for every variable, even in a slot already seen, so variables that
        // share a slot add up their channels.
        for (unsigned channel : set_bits(output_channels(var, slot))) {
          // Packed streams hold two bits for each channel: with bits 0b0100, channel 1 shifts by 2
          // and gets stream 1. Otherwise one stream number serves all channels.
          const unsigned shift = var.data.stream & NIR_STREAM_PACKED ? 2 * channel : 0;
          info.note_output_channel(index, channel, var.data.stream >> shift & 3);
        }
        if (!seen[index]) describe_output(var, slot, index);
        seen[index] = true;
      }
    }
    info.output_count = seen.count();
  }

  void scan_lowered_outputs() {
    // Counting restarts, so the descriptions made from variables are overwritten from index 0.
    // Flags, streams and component counts from that pass remain.
    info.output_count = 0;
    for (unsigned location : set_bits(shader.info.outputs_written)) {
      // Indexes are dense: if locations 0 and 5 are the ones written, they become outputs 0 and 1.
      const unsigned index = info.output_count++;
      const tgsi_semantic_slot semantic = stage == VORL_SHADER_FRAGMENT
                                              ? tgsi_semantic_for_frag_result(location)
                                              : tgsi_semantic_for_varying_slot(location, texcoord_semantics);
      info.output_semantic[index] = semantic.name;
      info.output_semantic_index[index] = semantic.index;
      // A mask of locations does not tell which channels are written, so all four are assumed.
      info.output_usage[index] = TGSI_WRITEMASK_XYZW;
      info.note_output_semantic(semantic.name);
    }
    if (shader.info.outputs_accessed_indirectly) info.indirect_files |= bit(TGSI_FILE_OUT);
  }

  void scan_resources() {
    // The cast comes before the subtraction, so a shader without uniforms gets -1.
    info.const_max[0] = int(shader.num_uniforms) - 1;
    note_units(info, TGSI_FILE_IMAGE, shader.info.images_used);
    note_units(info, TGSI_FILE_SVIEW, shader.info.textures_used);
    note_units(info, TGSI_FILE_SAMP, shader.info.samplers_used);
    // These copy masks that note_units has just filled, so the calls above must come first.
    info.images = info.file_mask[TGSI_FILE_IMAGE];
    info.samplers = info.file_mask[TGSI_FILE_SVIEW];
  }

  // `channels` may run on into the following slots.
  void use_input(unsigned slot, unsigned channels) {
    // Each round consumes four channels. A mask of 0x3F marks 0xF in the first slot and 0x3 in the
    // next. The loop also ends at the last slot of the table.
    for (; channels && slot < info.input_usage.size(); channels >>= TGSI_NUM_CHANNELS)
      info.input_usage[slot++] |= channels & TGSI_WRITEMASK_XYZW;
  }

  // Follows an access path from the variable inward, moving the slot at each step, and marks the
  // channels once the path is used up or reaches a scalar within a slot.
  void use_input_along(std::span<nir_deref_instr* const> path, bool compact, unsigned slot, unsigned channels) {
    if (path.empty()) return use_input(slot, channels);
    const nir_deref_instr& step = *path.front();
    const glsl_type* outer = step.parent_deref()->type;
    if (step.deref_type == nir_deref_type_struct) {
      // A field starts after all fields before it, so their sizes are added to the slot.
      for (const glsl_field_record& field : outer->fields().first(step.field_index))
        slot += nir_type_size_vec4(field.type);
      return use_input_along(path.subspan(1), compact, slot, channels);
    }
    const nir_def& index = *step.array_index.ssa;
    for (unsigned element = 0; element < glsl_type_length_of(outer); element++) {
      // A constant index selects a single element, and one beyond the length matches none and
      // marks nothing. With any other index each element may be read, so all are marked.
      if (index.is_const() && index.const_uint() != element) continue;
      // Elements of a compact array or a vector lie side by side in channels, not in slots of
      // their own. Element 5 of a compact float array shifts by 5, and use_input carries that into
      // channel 1 of the next slot.
      if (compact || glsl_type_is_true_vector(outer))
        use_input(slot, channels << element * (step.type->is_64bit() ? 2 : 1));
      else
        use_input_along(path.subspan(1), compact, slot + element * nir_type_size_vec4(step.type), channels);
    }
  }

  void scan_input_read(const nir_intrinsic_instr& load) {
    nir_deref_instr* deref = load.deref();
    const nir_variable* var = deref->root_variable();
    // Loads through pointers to other kinds of variable arrive here too, as may a pointer whose
    // variable is unknown.
    if (!var || var->data.mode != nir_var_shader_in) return;
    if (nir_deref_instr_has_indirect(deref)) info.indirect_files |= bit(TGSI_FILE_IN);
    // The vertex stage is left out because its locations number attributes and could match the
    // value by chance.
    info.uses_front_face |= stage != VORL_SHADER_VERTEX && var->data.location == VARYING_SLOT_FACE;
    if (stage != VORL_SHADER_FRAGMENT) return;
    unsigned channels = nir_def_components_read_mask(&load.def);
    // Usage is kept in 32-bit channels, so each 64-bit component becomes two: mask 0b10 turns into
    // 0b1100.
    if (load.def.bit_size == 64) channels = nir_component_mask_reinterpret(channels, 64, 32);
    const nir_deref_path path(deref);
    use_input_along(path.after_root(), var->data.compact, var->data.driver_location, channels << var->data.component);
  }

  void scan_intrinsic(const nir_intrinsic_instr& instr) {
    switch (instr.intrinsic) {
      case nir_intrinsic_load_instance_id: info.uses_instance_id = true; break;
      case nir_intrinsic_load_vertex_id: info.uses_vertex_id = true; break;
      case nir_intrinsic_load_vertex_id_zero_base: info.uses_vertex_id_nobase = true; break;
      case nir_intrinsic_load_base_vertex: info.uses_base_vertex = true; break;
      case nir_intrinsic_load_primitive_id: info.uses_primitive_id = true; break;
      case nir_intrinsic_load_invocation_id: info.uses_invocation_id = true; break;
      case nir_intrinsic_load_num_workgroups: info.uses_grid_size = true; break;
      case nir_intrinsic_load_front_face: info.uses_front_face = true; break;
      // Atomics count as writes along with plain stores, for images and storage buffers alike.
      case nir_intrinsic_image_store:
      case nir_intrinsic_image_atomic:
      case nir_intrinsic_image_atomic_swap:
      case nir_intrinsic_image_deref_store:
      case nir_intrinsic_image_deref_atomic:
      case nir_intrinsic_image_deref_atomic_swap:
      case nir_intrinsic_bindless_image_store:
      case nir_intrinsic_bindless_image_atomic:
      case nir_intrinsic_bindless_image_atomic_swap:
      case nir_intrinsic_store_ssbo:
      case nir_intrinsic_ssbo_atomic:
      case nir_intrinsic_ssbo_atomic_swap: info.writes_memory = true; break;
      // These can refer to variables of any mode; scan_input_read picks out the inputs.
      case nir_intrinsic_load_deref:
      case nir_intrinsic_interp_deref_at_centroid:
      case nir_intrinsic_interp_deref_at_offset:
      case nir_intrinsic_interp_deref_at_sample:
      case nir_intrinsic_interp_deref_at_vertex: scan_input_read(instr); break;
      default: break;
    }
  }

  void scan_instructions() {
    info.instruction_count = 1;
    // Covers the entry point alone, so instructions in other functions do not contribute.
    for (const nir_instr& instr : nir_entrypoint_impl(&shader)->each()) {
      info.instruction_count = 2;
      if (const auto* tex = instr.as<nir_tex_instr>()) info.opcode_count[TGSI_OPCODE_TEX] += tex->op == nir_texop_tex;
      if (const auto* intrinsic = instr.as<nir_intrinsic_instr>()) scan_intrinsic(*intrinsic);
    }
  }
};

}  // namespace

void nir_scan_shader_info(const nir_shader* shader, tgsi_scan_result* result, bool texcoord_semantics) {
  *result = {};
  nir_scanner scanner{*shader, *result, texcoord_semantics};
  scanner.scan_properties();
  scanner.scan_inputs();
  scanner.scan_output_variables();
  // Has to follow the pass over variables, whose output table it rewrites.
  if (shader->info.io_lowered) scanner.scan_lowered_outputs();
  scanner.scan_resources();
  scanner.scan_instructions();
}

}  // namespace brelind
