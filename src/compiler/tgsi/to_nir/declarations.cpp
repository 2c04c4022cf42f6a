// The variables that declarations become, and the copying of the output registers to them.

#include "compiler/tgsi/semantics.h"
#include "compiler/tgsi/to_nir/context.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

using storage_list = std::vector<tgsi_to_nir_context::register_storage>;

// The registers that share one variable.
struct register_run {
  // A run that is not an array has a size of 1, so a plain range is declared one register at a
  // time, while an array covers its whole range in a single run.
  unsigned first;
  unsigned size;
  bool is_array;

  const glsl_type* type() const { return is_array ? glsl_array_type_get(glsl_vec4_type, size) : glsl_vec4_type; }

  // Grows the file to the end of the run and never shrinks it, so declarations may come in any
  // order. A run with first 4 and size 3 makes entries 4 to 6 point at the same variable, as its
  // elements 0, 1 and 2.
  void assign(storage_list& file, nir_variable* var) const {
    file.resize(std::max<size_t>(file.size(), first + size));
    for (unsigned element = 0; element < size; element++) file[first + element] = {var, element};
  }

  // The type is passed in rather than taken from type(), because some inputs and outputs are
  // scalars or Booleans instead of vec4 registers. The driver location starts as the register
  // number, which declare_system_value then replaces.
  nir_variable* create(tgsi_to_nir_context& c, nir_variable_mode mode, const glsl_type* type, const char* prefix,
                       int location) const {
    nir_variable* var = nir_variable_create(c.b.shader, mode, type, string_printf("%s_%u", prefix, first).c_str());
    var->data.location = location;
    var->data.driver_location = first;
    var->data.read_only = mode != nir_var_shader_out;
    return var;
  }
};

glsl_interp_mode interpolation_mode(tgsi_interpolation interpolation) {
  switch (interpolation) {
    case TGSI_INTERPOLATE_CONSTANT: return INTERP_MODE_FLAT;
    // Linear in TGSI means linear in screen space, hence without perspective correction.
    case TGSI_INTERPOLATE_LINEAR: return INTERP_MODE_NOPERSPECTIVE;
    case TGSI_INTERPOLATE_PERSPECTIVE: return INTERP_MODE_SMOOTH;
    default: return INTERP_MODE_NONE;
  }
}

// An empty result means that a fragment shader cannot write the semantic, and check_slot turns it
// into a failure.
std::optional<unsigned> fragment_result(const tgsi_to_nir_context& c, tgsi_semantic_slot semantic) {
  switch (semantic.name) {
    case TGSI_SEMANTIC_POSITION: return FRAG_RESULT_DEPTH;
    case TGSI_SEMANTIC_STENCIL: return FRAG_RESULT_STENCIL;
    case TGSI_SEMANTIC_SAMPLEMASK: return FRAG_RESULT_SAMPLE_MASK;
    case TGSI_SEMANTIC_COLOR:
      // With the property set there is one colour for all buffers and the semantic index is
      // ignored. Without it, colour 2 goes to FRAG_RESULT_DATA0 + 2.
      return c.scan.properties[TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS] ? FRAG_RESULT_COLOR
                                                                         : FRAG_RESULT_DATA0 + semantic.index;
    default: return {};
  }
}

// Null for the outputs that are whole vectors.
const glsl_type* scalar_output_type(gl_shader_stage stage, tgsi_semantic semantic) {
  switch (semantic) {
    // Only a fragment shader's position is a lone depth value. In the other stages it is a whole
    // vector.
    case TGSI_SEMANTIC_POSITION: return stage == VORL_SHADER_FRAGMENT ? glsl_float_type : nullptr;
    case TGSI_SEMANTIC_FOG:
    case TGSI_SEMANTIC_PSIZE: return glsl_float_type;
    case TGSI_SEMANTIC_STENCIL:
    case TGSI_SEMANTIC_SAMPLEMASK:
    case TGSI_SEMANTIC_LAYER: return glsl_int_type;
    default: return nullptr;
  }
}

// The whole run must fit, not just its first slot: an array of 4 may start at end - 4 but no
// later. The result is also false after any earlier failure, so once one declaration fails, no
// later input or output gets a variable.
bool check_slot(tgsi_to_nir_context& c, std::optional<unsigned> location, register_run run,
                tgsi_semantic_slot semantic) {
  // Per-patch slots follow the 64 that the ordinary slot masks hold.
  const unsigned end = semantic.name == TGSI_SEMANTIC_PATCH ? VARYING_SLOT_TESS_MAX : VARYING_SLOT_MAX;
  if (!location || *location + run.size > end) c.fail("Bad TGSI semantic: %d/%d", semantic.name, semantic.index);
  return !c.failed;
}

// Also used for outputs, whose registers are ordinary locals until tgsi_to_nir_store_outputs
// copies them out.
void declare_local(tgsi_to_nir_context& c, tgsi_file file, register_run run) {
  run.assign(c.registers[file], nir_local_variable_create(c.b.impl, run.type(), nullptr));
}

void declare_input(tgsi_to_nir_context& c, register_run run) {
  // An array takes its semantic from its first register, and its other elements follow in
  // consecutive slots.
  const tgsi_semantic_slot semantic{c.scan.input_semantic[run.first], c.scan.input_semantic_index[run.first]};
  std::optional<unsigned> location = VERT_ATTRIB_GENERIC0 + run.first;
  const glsl_type* type = run.type();
  if (c.scan.processor == VORL_SHADER_FRAGMENT) {
    // An input that the driver supplies as a system value gets no variable and leaves its IN entry
    // unset.
    if (tgsi_to_nir_is_system_value(c, semantic.name)) return;
    location = tgsi_to_nir_varying_slot(semantic);
    if (semantic.name == TGSI_SEMANTIC_FACE) type = glsl_bool_type;
  }
  // The check must come before the location is dereferenced, since the slot lookup can come back
  // empty.
  if (!check_slot(c, location, run, semantic)) return;
  nir_variable* var = run.create(c, nir_var_shader_in, type, "in", *location);
  var->data.interpolation = interpolation_mode(c.scan.input_interpolation[run.first]);
  run.assign(c.registers[TGSI_FILE_IN], var);
  // One bit for each slot: a run of 3 at location 34 marks bits 34 to 36. declare_system_value
  // relies on these bits to find a slot that is already taken.
  c.b.shader->info.inputs_read |= bit_range64(*location, run.size);
}

// A fragment shader's position, face or point coordinate that the screen interpolates rather than gives as a system
// value is read from an input, placed after the IN registers.
void declare_system_value(tgsi_to_nir_context& c, register_run run) {
  const tgsi_semantic semantic = c.scan.system_value_semantic[run.first];
  const bool interpolated =
      semantic == TGSI_SEMANTIC_POSITION || semantic == TGSI_SEMANTIC_FACE || semantic == TGSI_SEMANTIC_PCOORD;
  if (c.scan.processor != VORL_SHADER_FRAGMENT || !interpolated || tgsi_to_nir_is_system_value(c, semantic)) return;
  const unsigned location = *tgsi_to_nir_varying_slot({semantic, 0});
  // Both ordinary inputs and earlier system values mark inputs_read, so a set bit means that
  // another variable already holds this slot.
  if (c.b.shader->info.inputs_read & bit64(location)) {
    c.fail("Bad TGSI semantic: %d/%d", semantic, 0);
    return;
  }
  const auto is_input = [](const tgsi_to_nir_context::register_storage& storage) { return storage.var != nullptr; };
  // Counts on from the IN registers, past the system values that already became inputs. With 3
  // inputs and one such system value, the next one gets 4. The count must be taken before the
  // assign below, or it would include this variable.
  const unsigned driver_location = unsigned(std::max<size_t>(c.scan.input_count, c.registers[TGSI_FILE_IN].size()) +
                                            std::ranges::count_if(c.registers[TGSI_FILE_SV], is_input));
  nir_variable* var = run.create(c, nir_var_shader_in, semantic == TGSI_SEMANTIC_FACE ? glsl_bool_type : glsl_vec4_type,
                                 "sv", location);
  // Replaces the number that create gave, which is an index into the SV file and could coincide
  // with that of an IN register.
  var->data.driver_location = driver_location;
  var->data.interpolation = semantic == TGSI_SEMANTIC_FACE ? INTERP_MODE_FLAT : INTERP_MODE_NOPERSPECTIVE;
  run.assign(c.registers[TGSI_FILE_SV], var);
  c.b.shader->info.inputs_read |= bit64(location);
}

// Clip distances, then cull distances.
unsigned distance_count(const tgsi_to_nir_context& c) {
  return c.scan.clip_distance_count + c.scan.cull_distance_count;
}

bool is_compact_clip_distance(const tgsi_to_nir_context& c, tgsi_semantic semantic) {
  return semantic == TGSI_SEMANTIC_CLIPDIST && c.b.options().compact_clip_distances;
}

void declare_compact_clip_distances(tgsi_to_nir_context& c, register_run run) {
  // Clip distances may span two registers but share one variable, so the first of them to be
  // declared creates it and the next finds it there.
  if (c.compact_clip_distances || !distance_count(c)) return;
  c.compact_clip_distances =
      run.create(c, nir_var_shader_out, glsl_array_type_get(glsl_float_type, distance_count(c), sizeof(float)), "out",
                 VARYING_SLOT_CLIP_DIST0);
  // Compact means that the floats are packed four to a slot: 6 distances make a float[6] that
  // takes two slots.
  c.compact_clip_distances->data.compact = true;
}

void declare_output(tgsi_to_nir_context& c, register_run run, tgsi_interpolation interpolation) {
  const tgsi_semantic_slot semantic{c.scan.output_semantic[run.first], c.scan.output_semantic_index[run.first]};
  const std::optional<unsigned> location = c.scan.processor == VORL_SHADER_FRAGMENT
                                               ? fragment_result(c, semantic)
                                               : std::optional<unsigned>(tgsi_to_nir_varying_slot(semantic));
  if (!check_slot(c, location, run, semantic)) return;
  // The instructions work on this local, so an output can be written in parts and read back before
  // its final value is stored.
  declare_local(c, TGSI_FILE_OUT, run);
  // Per-patch slots lie beyond the 64-bit mask, so they have a mask of their own that counts from
  // VARYING_SLOT_PATCH0: the third such slot sets bit 2.
  if (*location >= VARYING_SLOT_PATCH0 && *location < VARYING_SLOT_TESS_MAX)
    c.b.shader->info.patch_outputs_written |= bit_range<uint32_t>(*location - VARYING_SLOT_PATCH0, run.size);
  else
    c.b.shader->info.outputs_written |= bit_range64(*location, run.size);
  // Comes after the masks, so the slot is still recorded as written. No entry is made in
  // c.outputs, which is why store_clip_distances looks for the compact variable first.
  if (is_compact_clip_distance(c, semantic.name)) return declare_compact_clip_distances(c, run);

  const glsl_type* scalar = run.is_array ? nullptr : scalar_output_type(c.scan.processor, semantic.name);
  nir_variable* var = run.create(c, nir_var_shader_out, scalar ? scalar : run.type(), "out", *location);
  // The tessellation levels are per patch too, although their slots are not in the range that
  // starts at VARYING_SLOT_PATCH0.
  var->data.patch = semantic.name == TGSI_SEMANTIC_TESSOUTER || semantic.name == TGSI_SEMANTIC_TESSINNER ||
                    semantic.name == TGSI_SEMANTIC_PATCH;
  var->data.interpolation = interpolation_mode(interpolation);
  // The local and the output variable have the same index in their two lists, which pairs them for
  // the final copy.
  run.assign(c.outputs, var);
}

void store_clip_distances(tgsi_to_nir_context& c, unsigned index, nir_def* value) {
  // Each register holds four distances, so the one with semantic index 1 starts at distance 4.
  const unsigned first = c.scan.output_semantic_index[index] * TGSI_NUM_CHANNELS;
  // Keeps only the channels that hold a declared distance. With 6 distances the second register
  // gets 0b111111 >> 4, which is 0b11, so just x and y are stored.
  const unsigned mask = bit_mask(distance_count(c)) >> first & TGSI_WRITEMASK_XYZW;
  if (!c.compact_clip_distances) {
    if (mask) c.b.store(c.deref(c.outputs, index), value, mask);
    return;
  }
  // Here channel y of the second register goes to element 4 + 1 of the float array.
  for (unsigned channel : set_bits(mask))
    c.b.store(c.b.deref_array(c.b.deref_var(c.compact_clip_distances), first + channel), c.b.channel(value, channel));
}

}  // namespace

void tgsi_to_nir_declare(tgsi_to_nir_context& c, const tgsi_decl_record& declaration) {
  const tgsi_file file = declaration.head.file;
  // The last register of a range is inclusive, so end is one past it.
  const unsigned first = declaration.range.first, end = declaration.range.last + 1;
  if (first >= end) return;
  // Temporaries say outright whether they form an array. Other files need more than one register,
  // and apart from constants an array id as well: IN[2..5] becomes four variables without an id,
  // and one array of 4 with it.
  const bool is_array = file == TGSI_FILE_TEMP
                            ? declaration.head.has_array
                            : end - first > 1 && (file == TGSI_FILE_CONST || declaration.array.array_id);
  for (register_run run{first, is_array ? end - first : 1, is_array}; run.first < end; run.first += run.size) {
    switch (file) {
      case TGSI_FILE_TEMP:
      case TGSI_FILE_ADDR: declare_local(c, file, run); break;
      case TGSI_FILE_IN: declare_input(c, run); break;
      case TGSI_FILE_SV: declare_system_value(c, run); break;
      case TGSI_FILE_OUT: declare_output(c, run, declaration.interpolation.interpolation); break;
      case TGSI_FILE_CONST:
        // Only constants of buffer 0 become uniforms here. The variable is not entered in
        // c.registers.
        if (declaration.dimension.dimension_index == 0)
          run.create(c, nir_var_uniform, run.type(), "uniform", run.first);
        break;
      default: return;
    }
  }
}

void tgsi_to_nir_store_outputs(tgsi_to_nir_context& c) {
  const storage_list& registers = c.registers[TGSI_FILE_OUT];
  for (unsigned index = 0; index < registers.size(); index++) {
    // Register numbers may have gaps, and the entries between declared outputs have no variable.
    if (!registers[index].var) continue;
    nir_def* value = c.b.load(c.deref(registers, index));
    const tgsi_semantic semantic = c.scan.output_semantic[index];
    // Must come before c.outputs is used, as compact clip distances have no entry there.
    if (semantic == TGSI_SEMANTIC_CLIPDIST) {
      store_clip_distances(c, index, value);
      continue;
    }
    nir_deref_instr* output = c.deref(c.outputs, index);
    // TGSI keeps the depth in z and the stencil reference in y.
    const unsigned channel = semantic == TGSI_SEMANTIC_POSITION  ? TGSI_SWIZZLE_Z
                             : semantic == TGSI_SEMANTIC_STENCIL ? TGSI_SWIZZLE_Y
                                                                 : TGSI_SWIZZLE_X;
    // A scalar output takes one channel of the four in its register: depth from z, stencil from y,
    // and fog, point size, layer or sample mask from x. For vector outputs the chosen channel is
    // not used.
    c.b.store(output, glsl_type_is_scalar(output->type) ? c.b.channel(value, channel) : value);
  }
}

}  // namespace brelind
