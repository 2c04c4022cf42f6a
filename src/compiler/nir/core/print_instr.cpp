/*
 * Turns one NIR instruction into a line of text. The public functions at the end set up a
 * nir_printer, whose write_instr writes the result column and then picks the `write` overload for
 * the instruction's kind. Those overloads append to the printer's `text` and send operands through
 * nir_printer::write_src, which adds the value of a constant after its number. The printer also
 * carries the state that shapes the line: the shader, used for variable names and the stage, the
 * largest value index, used for alignment, and the sets of values known to be used as floats or as
 * integers. The tables at the top are indexed by enum value or by bit number, so their order must
 * follow the enums.
 */
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/printer.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// Indexed directly by tex.op, with no bounds check, so an entry must stand at the position of its
// enumerator. The explicit size rejects surplus names, but a missing one would compile and leave a
// null pointer at the end.
constexpr const char* texop_names[nir_num_texops] = {"tex",
                                                     "txb",
                                                     "txl",
                                                     "txd",
                                                     "txf",
                                                     "txf_ms",
                                                     "txf_ms_fb",
                                                     "txs",
                                                     "lod",
                                                     "tg4",
                                                     "query_levels",
                                                     "texture_samples",
                                                     "samples_identical",
                                                     "fragment_fetch_amd",
                                                     "fragment_mask_fetch_amd"};
// Indexed directly by a source's src_type, under the same conditions as texop_names.
constexpr const char* tex_src_names[nir_num_tex_src_types] = {"coord",
                                                              "projector",
                                                              "comparator",
                                                              "offset",
                                                              "bias",
                                                              "lod",
                                                              "min_lod",
                                                              "ms_index",
                                                              "ddx",
                                                              "ddy",
                                                              "texture_deref",
                                                              "sampler_deref",
                                                              "texture_offset",
                                                              "sampler_offset",
                                                              "texture_handle",
                                                              "sampler_handle",
                                                              "sampler_deref_intrinsic",
                                                              "texture_deref_intrinsic",
                                                              "plane"};
// Without a declared size, this table covers just the names listed. Lookups go through name_in,
// which answers "unknown" for a value past the end.
constexpr const char* image_dim_names[] = {"1D",  "2D",       "3D",      "Cube",    "Rect",
                                           "Buf", "External", "2D-MSAA", "Subpass", "Subpass-MSAA"};
// In the order of Vulkan's core descriptor types. UBO and SSBO appear twice because the dynamic
// variants, 8 and 9, print like the plain ones, 6 and 7.
constexpr const char* descriptor_names[] = {
    "sampler", "texture+sampler", "texture", "image", "texture-buffer", "image-buffer", "UBO", "SSBO", "UBO",
    "SSBO",    "input-att"};
constexpr const char* rounding_names[] = {"undef", "rtne", "ru", "rd", "rtz"};
// An operation outside the table prints as nothing.
constexpr const char* atomic_names[] = {"iadd",    "imin",     "umin",     "imax",     "umax",       "iand",
                                        "ior",     "ixor",     "xchg",     "fadd",     "fmin",       "fmax",
                                        "cmpxchg", "fcmpxchg", "inc_wrap", "dec_wrap", "ordered_add"};
// Indexed by the two acquire and release bits together, so entry 3 is the combination of entries 1
// and 2.
constexpr const char* ordering_names[] = {"NONE", "ACQ", "REL", "ACQ|REL"};
constexpr const char* ray_query_value_names[nir_num_ray_query_values] = {"intersection_type",
                                                                         "intersection_t",
                                                                         "intersection_instance_custom_index",
                                                                         "intersection_instance_id",
                                                                         "intersection_instance_sbt_index",
                                                                         "intersection_geometry_index",
                                                                         "intersection_primitive_index",
                                                                         "intersection_barycentrics",
                                                                         "intersection_front_face",
                                                                         "intersection_object_ray_direction",
                                                                         "intersection_object_ray_origin",
                                                                         "intersection_object_to_world",
                                                                         "intersection_world_to_object",
                                                                         "intersection_candidate_aabb_opaque",
                                                                         "tmin",
                                                                         "flags",
                                                                         "world_ray_direction",
                                                                         "world_ray_origin",
                                                                         "intersection_triangle_vertex_positions"};
constexpr const char* matrix_layout_names[] = {"unknown", "col_major", "row_major"};
// Indexed by bit number rather than by value, as is resource_access_names: write_bit_names looks
// up each set bit separately.
constexpr const char* cmat_signed_names[] = {"A", "B", "C", "Result"};
constexpr const char* resource_access_names[] = {"bindless", "pushable", "sampler", "non-uniform", "sampler-embedded"};

// The bounds-checked lookup for values that may lie outside their table. `otherwise` is returned
// as it stands, so a caller can pass "" to print nothing.
const char* name_in(std::span<const char* const> names, unsigned value, const char* otherwise = "unknown") {
  return value < names.size() ? names[value] : otherwise;
}

// The Vulkan descriptor types that extensions added, numbered far beyond the core ones.
constexpr uint32_t vk_descriptor_type_inline_uniform_block = 1000138000;
constexpr uint32_t vk_descriptor_type_acceleration_structure = 1000150000;

// The two extension values are compared first because they lie far beyond the table, where name_in
// would call them "unknown".
const char* descriptor_type_name(uint32_t value) {
  if (value == vk_descriptor_type_inline_uniform_block) return "inline-UBO";
  if (value == vk_descriptor_type_acceleration_structure) return "accel-struct";
  return name_in(descriptor_names, value);
}

// The base name followed by the bit size, as in "float32". A type with size 0 is unsized and
// prints as the bare name, "float".
std::string alu_type_name(nir_alu_type type) {
  const nir_alu_type base = nir_alu_type_base(type);
  const std::string name = base == nir_type_int     ? "int"
                           : base == nir_type_uint  ? "uint"
                           : base == nir_type_bool  ? "bool"
                           : base == nir_type_float ? "float"
                                                    : "invalid";
  return nir_alu_type_size(type) ? name + std::to_string(nir_alu_type_size(type)) : name;
}

// Whether the value is known to be used only as the kind of `set`.
bool only_in(const dynamic_bitset& set, const dynamic_bitset& other, const nir_def& def) {
  // The size check makes the answer false for a value that the sets do not cover, as when they are
  // empty. Only `set` is checked before `other` is read at the same index, so both must have the
  // same size.
  return def.index < set.size() && set[def.index] && !other[def.index];
}

// Writes the left-hand column up to " = ", padded so that the equals signs of a dump line up. A
// scalar gets no width text, but `%-3s` still reserves three characters, enough for "x16".
void write_result(nir_printer& out, const nir_def& def) {
  const std::string width = def.num_components == 1                        ? ""
                            : nir_num_components_valid(def.num_components) ? "x" + std::to_string(def.num_components)
                                                                           : "x??";
  // One space at least, one more for a single-digit bit size, and one for each digit by which this
  // index is shorter than the largest. With a largest index of 120, a 32-bit %7 gets 1 + 0 + (3 -
  // 1) = 3 spaces. A largest index of 0 turns the last part off.
  const int gap =
      1 + (def.bit_size < 9) +
      (out.largest_value_index ? nir_decimal_digits(out.largest_value_index) - nir_decimal_digits(def.index) : 0);
  out.print("%s%u%-3s%*s%%%u = ", out.divergence_mark(def.divergent), def.bit_size, width.c_str(), gap, "", def.index);
}

// Joins the names of the set bits with "|", from a separator that is empty the first time and "|"
// afterwards. No bits give no text, so a caller that wants "0" must write it.
void write_modes(nir_printer& out, nir_variable_mode modes) {
  const char* separator = "";
  for (unsigned mode : set_bits(unsigned(modes)))
    out.print("%s%s", std::exchange(separator, "|"), nir_printer_mode_name(nir_variable_mode(bit(mode)), true));
}

// Every reading of the bits that could be meant.
void write(nir_printer& out, const nir_load_const_instr& constant) {
  // Hexadecimal comes first, then the float, signed and unsigned forms that add something. Without
  // usage information, a 32-bit 1.0 prints as "load_const (0x3f800000 = 1.000000 = 1065353216)".
  const nir_def& def = constant.def;
  auto write_form = [&](auto write_component) { out.join(def.num_components, ", ", write_component); };
  // Puts another reading after the previous one. A scalar's readings share one pair of
  // parentheses, while a vector closes its list and opens a new one, as in "(0x01, 0x02) = (1,
  // 2)". The caller writes the final parenthesis.
  auto further_form = [&](auto write_component) {
    out.text += def.num_components == 1 ? " = " : ") = (";
    write_form(write_component);
  };
  out.text += "load_const (";
  // A 1-bit value has just the boolean reading. Returning here also keeps it from the hexadecimal
  // form, whose digit count of bit_size / 4 would be 0.
  if (def.bit_size == 1) {
    write_form([&](size_t i) { out.text += def.const_uint(i) ? "true" : "false"; });
    out.text += ')';
    return;
  }

  // Gathered over the whole vector first, because a form is written for all components or for
  // none: one negative component brings the signed form for its neighbours too.
  bool any_negative = false, any_above_nine = false;
  for (unsigned i = 0; i < def.num_components; i++) {
    any_negative |= def.const_int(i) < 0;
    any_above_nine |= def.const_uint(i) > 9;
  }
  const auto& [floats, ints] = out.value_types;
  // Padded to the full width of the type, four bits to a digit, so a 16-bit 5 prints as 0x0005.
  write_form([&](size_t i) { out.print("0x%0*lx", def.bit_size / 4, def.const_uint(i)); });
  // There is no 8-bit float form. Wider values get one unless they are known to be used only as
  // integers.
  if (def.bit_size > 8 && !only_in(ints, floats, def))
    further_form([&](size_t i) { out.print("%f", def.const_float(i)); });
  // The sign is forced with `+`, so the positive components of a mixed vector also show that this
  // is the signed reading. A 32-bit 0xfffffffb is -5 here and gets the unsigned form 4294967291 as
  // well.
  if (any_negative && !only_in(floats, ints, def)) further_form([&](size_t i) { out.print("%+li", def.const_int(i)); });
  // Up to 9 the decimal digit is the same as the hexadecimal one, so the unsigned form would add
  // nothing.
  if (any_above_nine && !only_in(floats, ints, def))
    further_form([&](size_t i) { out.print("%lu", def.const_uint(i)); });
  out.text += ')';
}

// Writes the opcode with its modifiers attached, "!" for exact and ".nsw" or ".nuw" for no wrap,
// then the operands with their swizzles.
void write(nir_printer& out, const nir_alu_instr& alu) {
  out.print("%s%s%s%s ", alu.info().name, alu.exact ? "!" : "", alu.no_signed_wrap ? ".nsw" : "",
            alu.no_unsigned_wrap ? ".nuw" : "");
  out.join(alu.src.size(), ", ", [&](size_t i) {
    const nir_alu_src& src = alu.src[i];
    out.write_src(src, alu.info().input_types[i]);
    // Leaves only the lambda for this operand: a trivial swizzle is not written, and the join goes
    // on with the next source.
    if (nir_alu_src_is_trivial_ssa(&alu, i)) return;
    out.text += '.';
    // The letters are chosen by the size of the value being read, not by how many components this
    // operand takes from it. A component past those letters prints as "?".
    const std::string_view letters = nir_component_letters(src.ssa->num_components);
    // The swizzle array has room for more components than the operation may read, so only the
    // leading ones that it uses are written.
    for (unsigned component : std::span(src.swizzle).first(nir_alu_instr_src_num_components(&alu, i)))
      out.text += component < letters.size() ? letters[component] : '?';
  });
}

// In the notation of C. Unless `whole_chain`, the parent is shown as the pointer value that it is.
void write_deref_path(nir_printer& out, const nir_deref_instr& deref, bool whole_chain) {
  // A variable ends the path, and so does the cast below. Both must return before parent_deref()
  // is followed, since the code after them relies on a parent deref being there.
  if (deref.deref_type == nir_deref_type_var) {
    out.text += out.variable_name(deref.var);
    return;
  }
  // A cast stops the walk even for a whole chain: its parent is written as a plain pointer value,
  // giving "(T *)%5".
  if (deref.deref_type == nir_deref_type_cast) {
    out.print("(%s *)", glsl_type_name_of(deref.type));
    out.write_src(deref.parent);
    return;
  }

  const nir_deref_instr& parent = *deref.parent_deref();
  const bool is_member = deref.deref_type == nir_deref_type_struct;
  // The parent's text is a pointer when just its value number is shown, or when the chain begins
  // at a cast. Otherwise it names the object itself, and "." or "[...]" can follow directly.
  const bool is_pointer = !whole_chain || parent.deref_type == nir_deref_type_cast;
  // With parent %5, a member is "%5->f" and an element "(*%5)[3]". In a whole chain from a cast
  // they become "((T *)%5)->f" and "(*(T *)%5)[3]", and from a variable "v.f" and "v[3]". Only
  // "%5->f" among the pointer forms needs no parentheses.
  const bool parenthesized = is_pointer && (whole_chain || !is_member);
  if (parenthesized) out.text += is_member ? "(" : "(*";
  if (whole_chain)
    write_deref_path(out, parent, true);
  else
    out.write_src(deref.parent);
  if (parenthesized) out.text += ')';

  if (is_member) {
    out.print("%s%s", is_pointer ? "->" : ".", glsl_struct_field_at(parent.type, deref.field_index)->name);
  } else if (!deref.has_index()) {
    // A deref without an index covers all elements. This test has to come before the next ones,
    // which read array_index.ssa.
    out.text += "[*]";
  } else if (deref.array_index.ssa->is_const()) {
    out.print("[%ld]", deref.array_index.ssa->const_int());
  } else {
    out.print("[%%%u]", deref.array_index.ssa->index);
  }
}

// The short form relative to the parent value comes first, then the modes and the type, and for
// members and elements the full path as a trailing note. A member of element 2 reads "deref_struct
// &%5->f (...)  // &v[2].f".
void write(nir_printer& out, const nir_deref_instr& deref) {
  // Indexed by deref_type. The array and the wildcard array share a word and are told apart by the
  // "[*]" in the path.
  static constexpr const char* kinds[] = {"var &", "array &", "array &", "ptr_as_array &", "struct &", "cast "};
  out.print("deref_%s", kinds[deref.deref_type]);
  write_deref_path(out, deref, false);
  out.text += " (";
  write_modes(out, deref.modes);
  out.print(" %s)", glsl_type_name_of(deref.type));
  // A cast shows its stride and alignment, and a variable shows nothing more because its path
  // above was already complete. The other kinds get the path from the root.
  if (deref.deref_type == nir_deref_type_cast) {
    out.print("  (ptr_stride=%u, align_mul=%u, align_offset=%u)", deref.ptr_stride, deref.align_mul,
              deref.align_offset);
  } else if (deref.deref_type != nir_deref_type_var) {
    out.text += "  // &";
    write_deref_path(out, deref, true);
  }
}

void write(nir_printer& out, const nir_call_instr& call) {
  out.print("call %s ", call.callee->name);
  // A direct call leaves this source without a value. An indirect one also shows the value that
  // holds the function.
  if (call.indirect_callee.ssa) {
    out.text += "(indirect ";
    out.write_src(call.indirect_callee);
    out.text += ") ";
  }
  out.join(call.params.size(), ", ", [&](size_t i) {
    // Arguments and the callee's declared parameters are matched by position, so the callee must
    // declare at least as many as the call passes. A parameter may have no name.
    if (const char* name = call.callee->params[i].name) out.print("%s ", name);
    out.write_src(call.params[i]);
  });
}

void write(nir_printer& out, const nir_tex_instr& tex) {
  out.print("(%s)%s ", alu_type_name(tex.dest_type).c_str(), texop_names[tex.op]);
  out.join(tex.src.size(), ", ", [&](size_t i) {
    // The source's type is passed on so that a constant is read properly, for example a float
    // coordinate as a number rather than as raw bits.
    out.write_src(tex.src[i], nir_tex_instr_src_alu_type(&tex, i));
    out.print(" (%s)", tex_src_names[tex.src[i].src_type]);
  });

  if (tex.is_gather_implicit_lod) out.text += ", implicit lod";
  if (tex.op == nir_texop_tg4) out.print(", %u (gather_component)", tex.gather_component);
  if (nir_tex_instr_has_nondefault_tg4_offsets(&tex)) {
    out.text += ", { ";
    out.join(tex.tg4_offsets.size(), ", ",
             [&](size_t i) { out.print("(%i, %i)", tex.tg4_offsets[i][0], tex.tg4_offsets[i][1]); });
    out.text += " } (offsets)";
  }
  const bool has_texture_deref = tex.find(nir_tex_src_texture_deref) || tex.find(nir_tex_src_texture_deref_intrinsic) ||
                                 tex.find(nir_tex_src_sampler_deref_intrinsic);
  if (tex.op != nir_texop_txf_ms_fb && !has_texture_deref) out.print(", %u (texture)", tex.texture_index);
  if (nir_tex_instr_uses_sampler(&tex) && !tex.find(nir_tex_src_sampler_deref))
    out.print(", %u (sampler)", tex.sampler_index);
  if (tex.texture_non_uniform) out.text += ", texture non-uniform";
  if (tex.sampler_non_uniform) out.text += ", sampler non-uniform";
  if (tex.is_sparse) out.text += ", sparse";
}

// The mode whose names an IO intrinsic's location takes; the others print the number.
nir_variable_mode io_location_mode(nir_intrinsic_op op) {
  // The result only selects how location_name words the location. An input or output intrinsic not
  // listed here still prints, but with a number for its location.
  switch (op) {
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_input_vertex:
    case nir_intrinsic_load_interpolated_input:
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input:
    case nir_intrinsic_load_fs_input_interp_deltas:
    case nir_intrinsic_load_coefficients_orx: return nir_var_shader_in;
    case nir_intrinsic_load_output:
    case nir_intrinsic_store_output:
    case nir_intrinsic_store_per_primitive_output:
    case nir_intrinsic_store_per_vertex_output:
    case nir_intrinsic_store_per_view_output: return nir_var_shader_out;
    default: return nir_var_none;
  }
}

void write_io_semantics(nir_printer& out, const nir_intrinsic_instr& instr) {
  const nir_io_semantics io = instr.io_semantics();
  out.print("io location=%s slots=%u", out.location_name(io.location, io_location_mode(instr.intrinsic)).c_str(),
            io.num_slots);
  // Each field is reduced to whether it is nonzero, and the words appear in this order whatever
  // the order in the packed struct.
  const std::pair<bool, const char*> flags[] = {{io.interp_explicit_strict, "explicit_strict"},
                                                {io.dual_source_blend_index, "dualsrc"},
                                                {io.fb_fetch_output, "fbfetch"},
                                                {io.fb_fetch_coherent, "coherent"},
                                                {io.per_view, "perview"},
                                                {io.medium_precision, "mediump"},
                                                {io.high_16bits, "high_16bits"},
                                                {io.invariant, "invariant"},
                                                {io.high_dvec2, "high_dvec2"},
                                                {io.no_varying, "no_varying"},
                                                {io.no_sysval_output, "no_sysval_output"}};
  for (const auto& [present, word] : flags)
    if (present) out.print(" %s", word);
  // Streams are shown for geometry shader intrinsics without a result, that is, for stores. The
  // shader can be null when a lone instruction is printed, hence the first test.
  if (out.shader && out.shader->info.stage == VORL_SHADER_GEOMETRY && !instr.info().has_dest) {
    out.text += " gs_streams(";
    // Two bits of gs_streams belong to each component, x lowest. A value of 0x24 prints as "x=0
    // y=1 z=2 w=0".
    out.join(4, " ", [&](size_t i) { out.print("%c=%u", "xyzw"[i], extract_bits(unsigned(io.gs_streams), 2 * i, 2)); });
    out.text += ')';
  }
}

// `component` is the number of the first component described, 0 for the first index and 2 for the
// second, and being nonzero it also selects the "xfb2" label.
void write_xfb(nir_printer& out, nir_io_xfb xfb, unsigned component) {
  out.text += component ? "xfb2(" : "xfb(";
  const char* separator = "";
  for (const auto& capture : xfb.out) {
    // Advanced before the empty entry is skipped, so the later entry keeps its own number. In the
    // second index, a first entry of two components prints "components=2..3".
    const unsigned first = component++;
    if (!capture.num_components) continue;
    out.text += std::exchange(separator, ", ");
    if (capture.num_components == 1)
      out.print("component=%u", first);
    else
      out.print("components=%u..%u", first, first + capture.num_components - 1);
    out.print(" buffer=%u offset=%u", capture.buffer, capture.offset * 4);
  }
  out.text += ')';
}

// A set of flags by name from the lowest, "0" for none.
void write_bit_names(nir_printer& out, const char* label, std::span<const char* const> names, uint32_t value) {
  out.text += label;
  if (!value) out.text += '0';
  // Bits index the table, so a value of 5 with the cmat names gives "A|C". A bit past the end of
  // the table prints as "unknown". The std::string conversion is there because two character
  // pointers cannot be added.
  for (const char* separator = ""; unsigned bit : set_bits(value))
    out.text += std::exchange(separator, "|") + std::string(name_in(names, bit));
}

// The text after "name=" for the indices that are printed in that form.
std::string index_value_text(nir_index_kind kind, uint32_t value) {
  // Takes the raw 32-bit constant and reads it according to the index kind. Kinds whose text is
  // not of the "name=value" form are handled in write_index before it gets here.
  switch (kind) {
    case nir_index_interp_mode: return interp_mode_name(value);
    case nir_index_reduction_op:
    // A reduction is identified by the ALU opcode that combines the values, so both kinds share
    // the opcode table, with the bound checked first.
    case nir_index_alu_op: return value < nir_num_opcodes ? nir_op_infos[value].name : "unknown";
    case nir_index_ray_query_value: return name_in(ray_query_value_names, value);
    case nir_index_matrix_layout: return name_in(matrix_layout_names, value);
    case nir_index_image_dim: return name_in(image_dim_names, value);
    case nir_index_image_array: return value ? "true" : "false";
    case nir_index_format: return nir_printer_format_name(pipe_format(value));
    case nir_index_desc_type: return descriptor_type_name(value);
    case nir_index_src_type:
    case nir_index_dest_type: return alu_type_name(nir_alu_type(value));
    case nir_index_memory_scope:
    case nir_index_execution_scope:
      // Pointer arithmetic that skips the six characters of "SCOPE_". For values above
      // SCOPE_DEVICE the name is used from its start, so a scope added to the enum has to fit this
      // limit and the prefix.
      return scope_name(value) + (value <= SCOPE_DEVICE ? std::string_view("SCOPE_").size() : 0);
    case nir_index_rounding_mode: return name_in(rounding_names, value);
    case nir_index_atomic_op: return name_in(atomic_names, value, "");
    // Read as signed, so that 0xffffffff prints as -1.
    default: return std::to_string(int32_t(value));
  }
}

// Packed indices such as the IO semantics are read through the instruction's accessors, the
// simpler ones from `value`. Both refer to the same index of `instr`, so the caller must pass a
// matching pair.
void write_index(nir_printer& out, const nir_intrinsic_instr& instr, nir_index_kind kind, uint32_t value) {
  switch (kind) {
    case nir_index_write_mask:
      out.text += "wrmask=";
      // Bits above the component count are masked off first, because the letters are then indexed
      // without a check.
      for (unsigned component : set_bits(value & nir_all_components(instr.num_components)))
        out.text += nir_component_letters(instr.num_components)[component];
      break;
    case nir_index_access:
      out.text += "access=";
      out.write_access(instr.access(), "|");
      break;
    case nir_index_memory_semantics:
      // The mask keeps just the two ordering bits, which keeps the index within the four names.
      // The availability and visibility bits are appended separately.
      out.print("mem_semantics=%s%s%s", ordering_names[value & NIR_MEMORY_ACQ_REL],
                value & NIR_MEMORY_MAKE_AVAILABLE ? "|AVAILABLE" : "",
                value & NIR_MEMORY_MAKE_VISIBLE ? "|VISIBLE" : "");
      break;
    case nir_index_memory_modes:
      // write_modes writes nothing for an empty set, so the 0 is already part of this label.
      out.text += value ? "mem_modes=" : "mem_modes=0";
      write_modes(out, instr.memory_modes());
      break;
    case nir_index_io_semantics: write_io_semantics(out, instr); break;
    case nir_index_io_xfb: write_xfb(out, instr.io_xfb(), 0); break;
    case nir_index_io_xfb2: write_xfb(out, instr.io_xfb2(), 2); break;
    case nir_index_cmat_signed_mask: write_bit_names(out, "cmat_signed=", cmat_signed_names, value); break;
    case nir_index_resource_access_intel: write_bit_names(out, "resource_intel=", resource_access_names, value); break;
    case nir_index_cmat_desc: out.text += glsl_cmat_type_get(instr.cmat_desc())->name; break;
    case nir_index_swizzle_mask:
      out.text += "swizzle_mask=";
      // The same index is packed differently by each intrinsic: one selector per lane for the quad
      // form, and and/or/xor masks applied to the lane id for the masked form. Other intrinsics
      // show the plain number.
      if (instr.intrinsic == nir_intrinsic_quad_swizzle_amd) {
        for (unsigned lane = 0; lane < nir_quad_swizzle_layout.fields; lane++)
          out.print("%u", nir_quad_swizzle_layout.field(value, lane));
      } else if (instr.intrinsic == nir_intrinsic_masked_swizzle_amd) {
        out.print("((id & %u) | %u) ^ %u", nir_masked_swizzle_layout.field(value, 0),
                  nir_masked_swizzle_layout.field(value, 1), nir_masked_swizzle_layout.field(value, 2));
      } else {
        out.print("%d", int32_t(value));
      }
      break;
    case nir_index_reg_num_components: out.print("num_components=%u", value); break;
    case nir_index_reg_bit_size: out.print("bit_size=%u", value); break;
    default: out.print("%s=%s", nir_index_names[kind], index_value_text(kind, value).c_str());
  }
}

// The name of the variable behind a lowered access, or null.
// The mode of the variables that an intrinsic's note names: none for most.
nir_variable_mode noted_variable_mode(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_load_uniform: return nir_var_uniform;
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_interpolated_input:
    case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input: return nir_var_shader_in;
    case nir_intrinsic_load_output:
    case nir_intrinsic_store_output:
    case nir_intrinsic_store_per_vertex_output:
    case nir_intrinsic_store_per_view_output: return nir_var_shader_out;
    default: return nir_var_none;
  }
}

// Finds a variable to name in the trailing note. A name stored on the instruction wins; otherwise
// the shader's variables of the right mode are searched by location and component, and the first
// match is taken. Null means that no note is written.
const char* accessed_variable_name(const nir_shader& shader, const nir_intrinsic_instr& instr) {
  const nir_variable_mode mode = noted_variable_mode(instr.intrinsic);
  // Returns before base() and component() are read, as not every intrinsic has these indices.
  if (!mode) return nullptr;
  if (instr.name) return instr.name;
  for (const nir_variable& var : shader.variables_of(mode)) {
    if (!var.name || int(var.data.driver_location) != instr.base()) continue;
    // Several inputs or outputs can share a location, so the component must fall within the
    // variable. A two-component variable starting at component 2 matches component 3, since 3 - 2
    // = 1 is below 2. Uniforms match by location alone, and the order of the test keeps
    // component() from being read for them.
    if (mode == nir_var_uniform ||
        instr.component() - var.data.component < glsl_type_strip_arrays(var.type)->components())
      return var.name;
  }
  return nullptr;
}

void write(nir_printer& out, const nir_intrinsic_instr& instr) {
  const nir_intrinsic_info& info = instr.info();
  auto write_group = [&](size_t count, auto write_item) {
    // An empty list leaves out its parentheses altogether, so an intrinsic without sources or
    // indices prints as just its name.
    if (!count) return;
    out.text += " (";
    out.join(count, ", ", write_item);
    out.text += ')';
  };
  out.print("@%s", info.name);
  write_group(instr.src.size(), [&](size_t i) { out.write_src(instr.src[i], nir_intrinsic_src_alu_type(&instr, i)); });
  // Position i in the opcode's list of indices says what const_index[i] of the instruction means.
  write_group(info.num_indices, [&](size_t i) { write_index(out, instr, info.indices[i], instr.const_index[i]); });
  if (const char* name = out.shader ? accessed_variable_name(*out.shader, instr) : nullptr) out.print("  // %s", name);
}

void write(nir_printer& out, const nir_jump_instr& jump) {
  static constexpr const char* kinds[] = {"return", "halt", "break", "continue", "goto", "goto"};
  // A target that has not been set prints as NIR_NO_INDEX instead of being dereferenced.
  auto index_of = [](const nir_block* block) { return block ? block->index : NIR_NO_INDEX; };
  out.text += kinds[jump.type];
  // Relies on the two goto kinds being the last in the enum. Both print a target, and only the
  // conditional one goes on to the condition and the else block.
  if (jump.type >= nir_jump_goto) out.print(" b%u", index_of(jump.target));
  if (jump.type != nir_jump_goto_if) return;
  out.text += " if ";
  out.write_src(jump.condition);
  out.print(" else b%u", index_of(jump.else_target));
}

void write(nir_printer& out, const nir_phi_instr& phi) {
  out.text += "phi ";
  for (const nir_phi_src& source : phi.srcs) {
    // Each source is labelled with the block it comes from, by the index stored there. Nothing at
    // this level renumbers blocks.
    out.print("%sb%u: ", list_is_first(source) ? "" : ", ", source.pred->index);
    out.write_src(source.src);
  }
}

void write(nir_printer& out, const nir_parallel_copy_instr& copy) {
  for (const nir_parallel_copy_entry& entry : copy.entries) {
    if (!list_is_first(entry)) out.text += "; ";
    // A register destination is written as "*%4 = ", the star marking a store through the
    // register's handle. Otherwise the entry defines a value of its own, and write_result supplies
    // the " = " too.
    if (entry.dest_is_reg)
      out.print("*%%%u = ", entry.dest_reg.ssa->index);
    else
      write_result(out, entry.dest_def);
    if (entry.src_is_reg) out.text += '*';
    out.write_src(entry.src);
  }
}

void write(nir_printer& out, const nir_debug_info_instr& debug) {
  // Only source locations have a text here; any other kind of debug info adds nothing to the line.
  if (debug.type != nir_debug_info_src_loc) return;
  out.print("// 0x%x", debug.spirv_offset);
  if (!debug.line) return;
  const char* file = nir_src_as_string(debug.filename);
  out.print(" %s:%u:%u", file ? file : "?", debug.line, debug.column);
}

}  // namespace

// Writes the value number, and for a constant its components in parentheses. With a float type, a
// 32-bit 0x3f800000 in %4 prints as "%4 (1.000000)", with an integer type as "%4 (0x3f800000)".
void nir_printer::write_src(const nir_src& src, nir_alu_type type) {
  const nir_def& def = *src.ssa;
  print("%%%u", def.index);
  if (!def.is_const()) return;

  const nir_alu_type base = nir_alu_type_base(type);
  // A type with a base decides by itself. Without one, the usage sets do, and a value not known to
  // be used only as a float falls back to hexadecimal.
  const bool is_float = base ? base == nir_type_float : only_in(value_types.floats, value_types.ints, def);
  text += " (";
  join(def.num_components, ", ", [&](size_t i) {
    // A 1-bit constant is a boolean whatever type was asked for.
    if (base == nir_type_bool || def.bit_size == 1)
      text += def.const_uint(i) ? "true" : "false";
    else if (is_float)
      print("%f", def.const_float(i));
    else
      print("0x%lx", def.const_uint(i));
  });
  text += ')';
}

void nir_printer::write_instr(const nir_instr& instr) {
  // These two kinds skip the result column: debug info is a comment by itself, and a parallel copy
  // writes a destination for each of its entries.
  if (!instr.is<nir_debug_info_instr>() && !instr.is<nir_parallel_copy_instr>()) {
    if (const nir_def* def = nir_instr_def(&instr))
      write_result(*this, *def);
    else
      text.append(no_result_padding, ' ');
  }
  switch (instr.kind) {
    case nir_instr_type_alu: return write(*this, instr.to<nir_alu_instr>());
    case nir_instr_type_deref: return write(*this, instr.to<nir_deref_instr>());
    case nir_instr_type_call: return write(*this, instr.to<nir_call_instr>());
    case nir_instr_type_tex: return write(*this, instr.to<nir_tex_instr>());
    case nir_instr_type_intrinsic: return write(*this, instr.to<nir_intrinsic_instr>());
    case nir_instr_type_load_const: return write(*this, instr.to<nir_load_const_instr>());
    case nir_instr_type_jump: return write(*this, instr.to<nir_jump_instr>());
    // The size and number of the undefined value are already in the result column, so there is
    // nothing to add.
    case nir_instr_type_undef: return print("undefined");
    case nir_instr_type_phi: return write(*this, instr.to<nir_phi_instr>());
    case nir_instr_type_parallel_copy: return write(*this, instr.to<nir_parallel_copy_instr>());
    case nir_instr_type_debug_info: return write(*this, instr.to<nir_debug_info_instr>());
  }
}

std::string nir_instr_to_string(const nir_instr* instr) {
  nir_printer out;
  // The shader is reached through the block's function. If there is no function, out.shader is
  // left unset, and the code that looks up variable names or the stage tests for that.
  if (const nir_function_impl* impl = nir_cf_node_get_function_impl(instr->block); impl && impl->function)
    out.shader = impl->function->shader;
  out.write_instr(*instr);
  // A member of a local object is not moved implicitly on return, so without std::move the string
  // would be copied.
  return std::move(out.text);
}

// The temporary string lives until fputs returns. No newline is added, so the caller ends the
// line.
void nir_print_instr(const nir_instr* instr, FILE* file) { fputs(nir_instr_to_string(instr).c_str(), file); }

}  // namespace brelind
