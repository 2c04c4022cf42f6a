/*
 * Turns a whole shader into text: a header of shader facts, then variable declarations, then the
 * functions with their bodies. One nir_printer gathers the text and carries state from one part to
 * the next, such as the names given to variables and the width that lines up the results of a
 * block. So the order of calls counts: the shader must be set before locations and divergence are
 * printed, and a body's largest value index before its blocks. Printing renumbers the blocks of
 * the bodies, so the shader isn't left untouched.
 */
#include "compiler/nir/core/print.h"

#include <cstdarg>

#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/printer.h"
#include "util/format/queries.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Cuts the prefix, 10 characters long, off the enum name. The values outside the test print as
// UNKNOWN and aren't looked up.
const char* primitive_name(vorl_prim prim) {
  const bool has_name = prim <= VORL_PRIM_LINES_ADJACENCY || prim == VORL_PRIM_TRIANGLES_ADJACENCY;
  return has_name ? prim_name(prim) + std::string_view("VORL_PRIM_").size() : "UNKNOWN";
}

// The lines above the declarations. Most are left out while their field is zero.
class header_printer {
 public:
  header_printer(nir_printer& out, const nir_shader& shader) : out_(out), shader_(shader), info_(shader.info) {}

// A field under its own name.
#define FIELD(record, name) #name, record.name

  void write() {
    write_identity();
    write_interface();
    write_properties();
    write_stage();
    count("inputs", shader_.num_inputs);
    count("outputs", shader_.num_outputs);
    count("uniforms", shader_.num_uniforms);
    count("scratch", shader_.scratch_size);
    count("constants", shader_.constant_data.size());
  }

 private:
  void flag(const char* name, bool value) {
    if (value) out_.print("%s: true\n", name);
  }
  // Prints zero too, where count leaves the line out.
  void number(const char* name, unsigned value) { out_.print("%s: %u\n", name, value); }
  void count(const char* name, unsigned value) {
    if (value) number(name, value);
  }
  // The width is two digits for each byte of T, so 0x1f in a uint16_t prints as 0x001f. The format
  // reads an unsigned int, so T can have 32 bits at most.
  template <typename T>
  void hex(const char* name, T value) {
    if (value) out_.print("%s: 0x%0*x\n", name, int(2 * sizeof(T)), value);
  }
  void text(const char* name, const char* value) {
    if (value) out_.print("%s: %s\n", name, value);
  }

  // Prints the set bits as runs: 0x1d has bits 0, 2, 3 and 4 and prints as `0,2-4`. pop_lowest_run
  // clears the run it returns, so the mask is zero after the last one, which ends the line in
  // place of a comma.
  void ranges(const char* name, uint64_t mask) {
    if (!mask) return;
    out_.print("%s: ", name);
    while (mask) {
      const bit_run run = pop_lowest_run(mask);
      out_.print("%u", run.first);
      if (run.count > 1) out_.print("-%u", run.first + run.count - 1);
      out_.text += mask ? ',' : '\n';
    }
  }

  // Prints the set as one long hexadecimal number, highest word first. In a set of 64 bits with
  // only bit 33 set, word 0 covers bits 32 to 63 and prints 00000002, then word 1 prints 00000000.
  // The size has to be a multiple of 32, or the lowest bits are left out.
  template <typename Bitset>
  void words(const char* name, const Bitset& bits) {
    if (bits.none()) return;
    out_.print("%s: 0x", name);
    out_.join(bits.size() / 32, "'", [&](size_t word) {
      uint32_t value = 0;
      for (unsigned i = 0; i < 32; i++) value |= uint32_t(bits[bits.size() - 32 * (word + 1) + i]) << i;
      out_.print("%08x", value);
    });
    out_.text += '\n';
  }

  // Left out when all the elements are zero; otherwise the zeros print too, so that positions can
  // be read.
  template <typename Array>
  void list(const char* name, const Array& values) {
    if (values == Array{}) return;
    out_.print("%s: {", name);
    out_.join(values.size(), ", ", [&](size_t i) { out_.print("%u", values[i]); });
    out_.text += "}\n";
  }

  void write_identity() {
    text("shader", shader_stage_enum_name(info_.stage));
    if (const auto digest = std::bit_cast<std::array<uint32_t, 8>>(info_.source_blake3); digest != decltype(digest){}) {
      out_.text += "source_blake3: {";
      out_.join(digest.size(), ", ", [&](size_t i) { out_.print("0x%08x", digest[i]); });
      out_.text += "}\n";
    }
    // Expands to `text("name", info_.name)`, so a renamed field changes the printed word as well.
    text(FIELD(info_, name));
    text(FIELD(info_, label));
    flag(FIELD(info_, internal));
    if (shader_stage_uses_workgroup(info_.stage)) {
      const auto [x, y, z] = info_.workgroup_size;
      out_.print("workgroup_size: %u, %u, %u%s\n", x, y, z, info_.workgroup_size_variable ? " (variable)" : "");
    }
    if (info_.next_stage != VORL_SHADER_NONE) text("next_stage", shader_stage_enum_name(info_.next_stage));
  }

  // The helper decides the form, so a new field needs the one that fits its type: ranges for masks
  // of up to 64 bits, hex for up to 32, words for bitsets.
  void write_interface() {
    count(FIELD(info_, num_textures));
    count(FIELD(info_, num_ubos));
    count(FIELD(info_, num_abos));
    count(FIELD(info_, num_ssbos));
    count(FIELD(info_, num_images));
    ranges(FIELD(info_, inputs_read));
    ranges(FIELD(info_, dual_slot_inputs));
    ranges(FIELD(info_, outputs_written));
    ranges(FIELD(info_, outputs_read));
    words(FIELD(info_, system_values_read));
    ranges(FIELD(info_, per_primitive_inputs));
    ranges(FIELD(info_, per_primitive_outputs));
    ranges(FIELD(info_, per_view_outputs));
    hex(FIELD(info_, inputs_read_16bit));
    hex(FIELD(info_, outputs_written_16bit));
    hex(FIELD(info_, outputs_read_16bit));
    hex(FIELD(info_, inputs_read_indirectly_16bit));
    hex(FIELD(info_, outputs_accessed_indirectly_16bit));
    hex(FIELD(info_, patch_inputs_read));
    hex(FIELD(info_, patch_outputs_written));
    hex(FIELD(info_, patch_outputs_read));
    ranges(FIELD(info_, inputs_read_indirectly));
    ranges(FIELD(info_, outputs_accessed_indirectly));
    ranges(FIELD(info_, patch_inputs_read_indirectly));
    ranges(FIELD(info_, patch_outputs_accessed_indirectly));
    words(FIELD(info_, textures_used));
    words(FIELD(info_, textures_used_by_txf));
    words(FIELD(info_, samplers_used));
    words(FIELD(info_, images_used));
    words(FIELD(info_, image_buffers));
    words(FIELD(info_, msaa_images));
  }

  void write_properties() {
    hex(FIELD(info_, float_controls_execution_mode));
    count(FIELD(info_, shared_size));
    // Zero is shown for these two stages, and the line is missing for the others.
    if (info_.stage == VORL_SHADER_TASK || info_.stage == VORL_SHADER_MESH) number(FIELD(info_, task_payload_size));
    count("ray queries", info_.ray_queries);
    number(FIELD(info_, subgroup_size));
    flag(FIELD(info_, uses_wide_subgroup_intrinsics));
    list(FIELD(info_, xfb_stride));
    list(FIELD(info_, inlinable_uniform_dw_offsets));
    count(FIELD(info_, num_inlinable_uniforms));
    count(FIELD(info_, clip_distance_array_size));
    count(FIELD(info_, cull_distance_array_size));
    flag(FIELD(info_, uses_texture_gather));
    flag(FIELD(info_, uses_resource_info_query));
    flag(FIELD(info_, divergence_analysis_run));
    hex(FIELD(info_, bit_sizes_float));
    hex(FIELD(info_, bit_sizes_int));
    flag(FIELD(info_, first_ubo_is_default_ubo));
    flag(FIELD(info_, separate_shader));
    flag(FIELD(info_, has_transform_feedback_varyings));
    flag(FIELD(info_, flrp_lowered));
    flag(FIELD(info_, io_lowered));
    flag(FIELD(info_, writes_memory));
    count(FIELD(info_, derivative_group));
  }

  // The type of the record picks the overload of write. Only the record of the shader's own stage
  // is read, and a stage without a case, such as task, prints its number.
  void write_stage() {
    switch (info_.stage) {
      case VORL_SHADER_VERTEX: return write(info_.vs);
      case VORL_SHADER_TESS_CTRL:
      case VORL_SHADER_TESS_EVAL: return write(info_.tess);
      case VORL_SHADER_GEOMETRY: return write(info_.gs);
      case VORL_SHADER_FRAGMENT: return write(info_.fs);
      case VORL_SHADER_COMPUTE:
      case VORL_SHADER_KERNEL: return write(info_.cs);
      case VORL_SHADER_MESH: return write(info_.mesh);
      default: out_.print("Unhandled stage %d\n", info_.stage);
    }
  }

  void write(const vertex_shader_info& vs) {
    ranges(FIELD(vs, double_inputs));
    count(FIELD(vs, blit_sgprs_amd));
    flag(FIELD(vs, window_space_position));
    flag(FIELD(vs, needs_edge_flag));
  }

  void write(const tess_shader_info& tess) {
    number(FIELD(tess, primitive_mode));
    number(FIELD(tess, tcs_vertices_out));
    number(FIELD(tess, spacing));
    flag(FIELD(tess, ccw));
    flag(FIELD(tess, point_mode));
    ranges(FIELD(tess, tcs_same_invocation_inputs_read));
    ranges(FIELD(tess, tcs_cross_invocation_inputs_read));
    ranges(FIELD(tess, tcs_cross_invocation_outputs_read));
  }

  void write(const geometry_shader_info& gs) {
    text("output_primitive", primitive_name(gs.output_primitive));
    text("input_primitive", primitive_name(gs.input_primitive));
    number(FIELD(gs, vertices_out));
    number(FIELD(gs, invocations));
    number(FIELD(gs, vertices_in));
    flag(FIELD(gs, uses_end_primitive));
    // Has a line of its own, as hex would drop an empty mask.
    out_.print("active_stream_mask: 0x%02x\n", gs.active_stream_mask);
  }

  void write(const fragment_shader_info& fs) {
    flag(FIELD(fs, uses_discard));
    flag(FIELD(fs, uses_fbfetch_output));
    flag(FIELD(fs, color_is_dual_source));
    flag(FIELD(fs, require_full_quads));
    flag(FIELD(fs, needs_quad_helper_invocations));
    flag(FIELD(fs, uses_sample_qualifier));
    flag(FIELD(fs, uses_sample_shading));
    flag(FIELD(fs, early_fragment_tests));
    flag(FIELD(fs, inner_coverage));
    flag(FIELD(fs, post_depth_coverage));
    flag(FIELD(fs, pixel_center_integer));
    flag(FIELD(fs, origin_upper_left));
    flag(FIELD(fs, pixel_interlock_ordered));
    flag(FIELD(fs, pixel_interlock_unordered));
    flag(FIELD(fs, sample_interlock_ordered));
    flag(FIELD(fs, sample_interlock_unordered));
    flag(FIELD(fs, untyped_color_outputs));
    count(FIELD(fs, depth_layout));
    if (fs.color0_interp) text("color0_interp", interp_mode_name(fs.color0_interp));
    flag(FIELD(fs, color0_sample));
    flag(FIELD(fs, color0_centroid));
    if (fs.color1_interp) text("color1_interp", interp_mode_name(fs.color1_interp));
    flag(FIELD(fs, color1_sample));
    flag(FIELD(fs, color1_centroid));
    hex(FIELD(fs, advanced_blend_modes));
  }

  void write(const compute_shader_info& cs) {
    list(FIELD(cs, workgroup_size_hint));
    count(FIELD(cs, user_data_components_amd));
    count(FIELD(cs, ptr_size));
  }

  void write(const mesh_shader_info& mesh) {
    ranges(FIELD(mesh, ms_cross_invocation_output_access));
    number(FIELD(mesh, max_vertices_out));
    number(FIELD(mesh, max_primitives_out));
    text("primitive_type", primitive_name(mesh.primitive_type));
    flag(FIELD(mesh, nv));
  }
#undef FIELD

  nir_printer& out_;
  const nir_shader& shader_;
  const shader_info& info_;
};

// Walks down the elements until it reaches a scalar or vector. Structs and arrays put braces
// around each element, while a matrix runs its columns together: a 2x2 identity prints four
// numbers in a row, 1.000000, 0.000000, 0.000000, 1.000000. The outermost braces come from
// write_declaration.
void write_constant(nir_printer& out, const nir_constant& constant, const glsl_type* type) {
  if (!type->is_numeric_or_bool() || glsl_type_is_matrix(type)) {
    const bool braces = !glsl_type_is_matrix(type);
    out.join(constant.elements.size(), ", ", [&](size_t i) {
      if (braces) out.text += "{ ";
      write_constant(out, *constant.elements[i],
                     type->is_struct_or_interface() ? glsl_struct_field_type_at(type, i) : glsl_type_element(type));
      if (braces) out.text += " }";
    });
    return;
  }
  // Integers get at least two digits at 8 bits, four at 16 and eight at 32 and 64. That is a
  // minimum, so a 64-bit value above 32 bits prints in full.
  const unsigned bit_size = type->bit_size();
  out.join(type->vector_elements, ", ", [&](size_t i) {
    const nir_const_value value = constant.values[i];
    if (type->is_boolean())
      out.text += value.as_bool ? "true" : "false";
    else if (type->is_any_float())
      out.print("%f", nir_const_value_as_float(value, bit_size));
    else
      out.print("0x%0*lx", int(std::min(bit_size, 32u) / 4), nir_const_value_as_uint(value, bit_size));
  });
}

void write_location(nir_printer& out, const nir_variable& var) {
  const nir_variable_data& data = var.data;
  out.text += " (" + out.location_name(data.location, data.mode);
  // Arrays are stripped to count the components of one element. With two components from component
  // 2 on, the letters at 2 and 3 are printed. Types of no components, and those that fill all
  // NIR_MAX_COMPONENTS, get no letters.
  const unsigned components = glsl_type_strip_arrays(var.type)->components();
  if ((data.mode & (nir_var_shader_in | nir_var_shader_out)) && components > 0 && components < NIR_MAX_COMPONENTS)
    (out.text += '.') += nir_component_letters(components).substr(data.component, components);
  if (data.mode == nir_var_system_value)
    out.text += ')';
  else
    out.print(", %u, %u)%s", data.driver_location, data.binding, data.compact ? " compact" : "");
}

void write_declaration(nir_printer& out, const nir_variable& var) {
  const nir_variable_data& data = var.data;
  out.text += "decl_var ";
  const std::pair<bool, const char*> qualifiers[] = {{data.bindless, "bindless "},
                                                     {data.centroid, "centroid "},
                                                     {data.sample, "sample "},
                                                     {data.patch, "patch "},
                                                     {data.invariant, "invariant "},
                                                     {data.per_view, "per_view "},
                                                     {data.per_primitive, "per_primitive "},
                                                     {data.ray_query, "ray_query "},
                                                     {data.fb_fetch_output, "fb_fetch_output "}};
  for (const auto& [present, word] : qualifiers)
    if (present) out.text += word;
  // Temporaries get an empty name here, because the second argument is false, so their declaration
  // has an extra space.
  out.print("%s %s ", nir_printer_mode_name(data.mode, false), interp_mode_name(data.interpolation));
  out.write_access(data.access, " ");
  if (glsl_type_strip_arrays(var.type)->is_image()) out.print(" %s", nir_printer_format_name(data.image_format));
  static constexpr const char* precisions[] = {"", "highp ", "mediump ", "lowp "};
  out.print(" %s%s %s", precisions[data.precision], glsl_type_name_of(var.type), out.variable_name(&var).c_str());

  // Only these modes print a location; a variable of another mode goes straight to its
  // initializer.
  constexpr nir_variable_mode located = nir_var_system_value | nir_var_uniform | nir_var_shader_in |
                                        nir_var_shader_out | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo;
  if (data.mode & located) write_location(out, var);
  if (const nir_constant* constant = var.constant_initializer; constant && constant->is_null_constant) {
    out.text += " = null";
  } else if (constant) {
    out.text += " = { ";
    write_constant(out, *constant, var.type);
    out.text += " }";
  }
  // This can name a variable before its own declaration is printed. variable_name remembers the
  // name, so both places agree.
  if (var.pointer_initializer) out.text += " = &" + out.variable_name(var.pointer_initializer);
  if (var.type->is_sampler() && data.sampler_inline) {
    static constexpr const char* addressing_modes[] = {"none", "clamp_to_edge", "clamp", "repeat", "repeat_mirrored"};
    const unsigned mode = data.sampler_addressing_mode;
    // A mode past the end of the names prints as none instead of reading beyond the array.
    out.print(" = { %s, %s, %s }", mode < std::size(addressing_modes) ? addressing_modes[mode] : "none",
              data.sampler_normalized_coordinates ? "true" : "false",
              data.sampler_filter_linear ? "linear" : "nearest");
  }
  out.text += '\n';
}

void write_declarations(nir_printer& out, const nir_shader& shader) {
  // One pass for each mode bit, from a fixed mask, groups the declarations by mode whatever their
  // order in the shader.
  for (unsigned mode_bit : set_bits(unsigned(nir_var_all))) {
    const auto mode = nir_variable_mode(bit(mode_bit));
    std::vector<const nir_variable*> vars;
    for (const nir_variable& var : shader.variables_of(mode)) vars.push_back(&var);
    auto slot = [](const nir_variable* var) {
      // Slots compare by location, then component: (1,0), (0,2), (0,0) come out as (0,0), (0,2),
      // (1,0). A location of -1 turns into the largest unsigned number and goes last. The sort is
      // stable, so variables that share a slot keep their order.
      return std::pair<unsigned, unsigned>(var->data.location, var->data.component);
    };
    if (mode & (nir_var_shader_in | nir_var_shader_out))
      std::stable_sort(vars.begin(), vars.end(), [&](auto* a, auto* b) { return slot(a) < slot(b); });
    for (const nir_variable* var : vars) write_declaration(out, *var);
  }
}

void write_block(nir_printer& out, const nir_block& block, const std::string& indent) {
  bool has_results = false;
  // A block in which nothing defines a value needs no column for results, and its padding is zero.
  for (nir_instr& instr : block.instrs) nir_foreach_def(&instr, [&](nir_def&) { has_results = true; });
  const std::string mark = out.divergence_mark(block.divergent);
  // The width of the widest result: 10 characters for the sample text, the mark, and the digits of
  // the largest index. With no mark and a largest index of 120 that makes 13.
  const int padding = has_results ? int(std::string_view("32x4  % = ").size() + mark.size()) +
                                        nir_decimal_digits(out.largest_value_index)
                                  : 0;
  out.no_result_padding = padding;

  const std::string label = string_printf("block b%u:", block.index);
  // Moves the list of predecessors to where the instructions start: `block b3:` takes 9
  // characters, so a padding of 13 leaves a gap of 4. A label longer than the padding gets no gap.
  const int gap = block.instrs.empty() ? 2 : std::max(padding - int(label.size()), 0);
  out.print("%s%s%s%*s// preds:", indent.c_str(), mark.c_str(), label.c_str(), gap, "");
  for (const nir_block* pred : nir_block_get_predecessors_sorted(&block)) out.print(" b%u", pred->index);
  for (const nir_instr& instr : block.instrs) {
    out.text += '\n' + indent;
    out.write_instr(instr);
  }
  if (block.instrs.empty())
    out.text += ", succs:";
  else
    out.print("\n%s%*s// succs:", indent.c_str(), padding, "");
  // A slot for a successor can be null, as in a block with one way out.
  for (const nir_block* successor : block.successors)
    if (successor) out.print(" b%u", successor->index);
  out.text += '\n';
}

// Writes the nodes of one list four spaces deeper than their surroundings, and calls itself for
// the lists inside an if or loop.
void write_cf_list(nir_printer& out, const nir_cf_node_list& list, const std::string& outer_indent) {
  const std::string indent = outer_indent + "    ";
  for (const nir_cf_node& node : list) {
    if (auto* block = node.as<nir_block>()) {
      write_block(out, *block, indent);
      continue;
    }
    if (auto* branch = node.as<nir_if>()) {
      static constexpr const char* hints[] = {"", "  // flatten", "  // don't flatten", "  // divergent always taken"};
      out.text += indent + "if ";
      out.write_src(branch->condition);
      out.print("%s {\n", hints[branch->control]);
      write_cf_list(out, branch->then_list, indent);
      out.text += indent + "} else {\n";
      write_cf_list(out, branch->else_list, indent);
    } else {
      const nir_loop& loop = node.to<nir_loop>();
      out.text += indent + out.divergence_mark(loop.has_divergent_break) + "loop {\n";
      write_cf_list(out, loop.body, indent);
      if (loop.has_continue_construct()) out.text += indent + "} continue {\n";
      // Called without a test, as an empty list prints nothing.
      write_cf_list(out, loop.continue_list, indent);
    }
    out.text += indent + "}\n";
  }
}

void write_function(nir_printer& out, const nir_function& function) {
  const char* name = function.name ? function.name : "";
  out.print("decl_function %s (", name);
  out.join(function.params.size(), ", ", [&](size_t i) {
    const nir_parameter& param = function.params[i];
    // A four-component 32-bit parameter prints as `32x4`, a scalar one as `32`.
    out.print("%u", param.bit_size);
    if (param.num_components != 1) out.print("x%u", param.num_components);
    if (param.name || param.is_return) out.print(" %s", param.name ? param.name : "return");
  });
  // If both inline flags are set, noinline wins.
  out.print(")%s%s%s",
            function.dont_inline     ? " (noinline)"
            : function.should_inline ? " (inline)"
                                     : "",
            function.is_exported ? " (exported)" : "", function.is_entrypoint ? " (entrypoint)" : "");
  // The first dimension alone decides whether the size is printed.
  if (const auto [x, y, z] = function.workgroup_size; x) out.print(" (%ux%ux%u)", x, y, z);
  out.text += '\n';

  nir_function_impl* impl = function.impl;
  if (!impl) return;
  out.print("\nimpl %s {\n", name);
  if (impl->preamble) out.print("    preamble %s\n", impl->preamble->name);
  for (const nir_variable& var : impl->locals) {
    out.text += "    ";
    write_declaration(out, var);
  }
  // ssa_alloc is the next free number, so the largest in use is one less. Zero is kept apart, as
  // subtracting from it would wrap to a huge number and widen the padding in write_block.
  out.largest_value_index = impl->ssa_alloc ? impl->ssa_alloc - 1 : 0;
  out.value_types = nir_collect_alu_types(impl);
  // Labels and the sorted predecessors need fresh indices, so they are made before the first block
  // is written. This changes the body, although the function is passed as const.
  nir_index_blocks(impl);
  write_cf_list(out, impl->body, "");
  // write_cf_list doesn't reach the end block, so it is added by hand; otherwise a list of
  // successors could name a block that isn't printed.
  out.print("    block b%u:\n}\n\n", impl->end_block->index);
}

}  // namespace

const char* nir_printer_mode_name(nir_variable_mode mode, bool name_temporaries) {
  switch (mode) {
    case nir_var_system_value: return "system";
    case nir_var_uniform: return "uniform";
    case nir_var_shader_in: return "shader_in";
    case nir_var_shader_out: return "shader_out";
    case nir_var_image: return "image";
    case nir_var_shader_call_data: return "shader_call_data";
    case nir_var_ray_hit_attrib: return "ray_hit_attrib";
    case nir_var_mem_ubo: return "ubo";
    case nir_var_mem_push_const: return "push_const";
    case nir_var_mem_ssbo: return "ssbo";
    case nir_var_mem_constant: return "constant";
    case nir_var_mem_task_payload: return "task_payload";
    case nir_var_mem_node_payload: return "node_payload";
    case nir_var_mem_node_payload_in: return "node_payload_in";
    case nir_var_shader_temp: return name_temporaries ? "shader_temp" : "";
    case nir_var_function_temp: return name_temporaries ? "function_temp" : "";
    case nir_var_mem_shared: return "shared";
    case nir_var_mem_global: return "global";
    // A set of several modes matches no case. It is generic if all of its bits lie in
    // nir_var_mem_generic; zero and other mixtures give an empty string.
    default: return mode && !(mode & ~nir_var_mem_generic) ? "generic" : "";
  }
}

const char* nir_printer_format_name(pipe_format format) {
  // Formats out of range aren't looked up, and those without a name print the same question marks.
  const char* name = format < PIPE_FORMAT_COUNT ? pixel_format_description(format).name : nullptr;
  return name ? name : "???";
}

// Appends to `text` by the rules of printf, so a std::string has to be passed through c_str().
void nir_printer::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  string_buffer_vprintf(text, format, args);
  va_end(args);
}

std::string nir_printer::variable_name(const nir_variable* var) {
  // Outside a whole shader no names are remembered, so two variables can print alike.
  if (!whole_shader) return var->name ? var->name : "unnamed";
  if (auto* known = variable_names_.search(var)) return known->data;
  std::string name = var->name ? var->name : "";
  // The first variable of a name keeps it. With the counter at 0, a second `x` becomes `x#0`, and
  // an unnamed variable after that `#1`. So the names depend on the order in which they are asked
  // for.
  if (!var->name || !used_names_.insert(name).second) name += "#" + std::to_string(name_counter_++);
  return variable_names_.insert(var, name).data;
}

std::string nir_printer::location_name(int location, nir_variable_mode mode) const {
  const gl_shader_stage stage = shader ? shader->info.stage : VORL_SHADER_NONE;
  const bool has_slots = stage >= VORL_SHADER_VERTEX && stage <= VORL_SHADER_MESH && stage != VORL_SHADER_COMPUTE;
  // Vertex inputs and fragment outputs are numbered on their own, so they have to be tested before
  // the varyings, which would take them in as well.
  if (mode == nir_var_shader_in && stage == VORL_SHADER_VERTEX) return vert_attrib_name(location);
  if (mode == nir_var_shader_out && stage == VORL_SHADER_FRAGMENT) return frag_result_name(location);
  if (has_slots && (mode == nir_var_shader_in || mode == nir_var_shader_out)) return varying_slot_name(location, stage);
  if (mode == nir_var_system_value) return system_value_name(location);
  // Prints as an unsigned number, with -1 in the short form `~0`.
  return location == -1 ? "~0" : std::to_string(unsigned(location));
}

const char* nir_printer::divergence_mark(bool divergent) const {
  // Empty until divergence analysis has run. Both words take four characters, so lines stay level
  // whichever is printed.
  return !shader || !shader->info.divergence_analysis_run ? "" : divergent ? "div " : "con ";
}

void nir_printer::write_access(gl_access_qualifier access, const char* separator) {
  static constexpr std::pair<gl_access_qualifier, const char*> names[] = {{ACCESS_COHERENT, "coherent"},
                                                                          {ACCESS_RESTRICT, "restrict"},
                                                                          {ACCESS_VOLATILE, "volatile"},
                                                                          {ACCESS_NON_WRITEABLE, "readonly"},
                                                                          {ACCESS_NON_READABLE, "writeonly"},
                                                                          {ACCESS_NON_UNIFORM, "non-uniform"},
                                                                          {ACCESS_CAN_REORDER, "reorderable"},
                                                                          {ACCESS_NON_TEMPORAL, "non-temporal"},
                                                                          {ACCESS_INCLUDE_HELPERS, "include-helpers"},
                                                                          {ACCESS_CAN_SPECULATE, "speculatable"},
                                                                          {ACCESS_KEEP_SCALAR, "keep-scalar"}};
  if (!access) text += "none";
  // The exchange hands out an empty string the first time and the separator from then on, so
  // coherent with readonly and a space gives `coherent readonly`.
  const char* before = "";
  for (const auto& [flag, name] : names)
    if (access & flag) print("%s%s", std::exchange(before, separator), name);
}

std::string nir_shader_to_string(nir_shader* shader) {
  nir_printer out;
  out.shader = shader;
  // Makes variable_name give unique names, so it must be set before anything is declared.
  out.whole_shader = true;
  header_printer(out, *shader).write();
  // Shader variables are named before the bodies, so of two equal names the local one gets the
  // suffix.
  write_declarations(out, *shader);
  for (const nir_function& function : shader->functions) write_function(out, function);
  return std::move(out.text);
}

void nir_print_shader(nir_shader* shader, FILE* file) {
  fputs(nir_shader_to_string(shader).c_str(), file);
  // Flushed at once, so the text is handed over even if the program aborts later.
  fflush(file);
}

}  // namespace brelind
