/*
 * Turns the qualifiers and interface blocks met by the parser into AST records, and reports
 * combinations that the language version refuses. Qualifiers are gathered from right to left: the
 * newly read one is `first`, the record built so far is `rest`, and prepend checks their order
 * before folding `rest` into `first`. A block passes through block_instance, define_block,
 * qualify_block and finish_block in that order, since each step reads what an earlier one stored.
 * Defaults, recorded transform feedback strides and errors live in the shared parse state.
 */
#include "compiler/glsl/parse/parser.h"

namespace brelind {
namespace {

using enum qualifier;
namespace groups = qualifiers;

// Outputs start with the stream and the buffer that the last `layout(...) out;` chose.
void apply_output_defaults(ast_type_qualifier& output, const glsl_parse_state& state) {
  // The flags set here are stream and xfb_buffer, without their explicit_ twins. That lets the
  // merger tell a default from a written value: with a default of 2, a target that carries
  // explicit_stream 1 keeps its 1.
  if (state.stage == VORL_SHADER_GEOMETRY && state.has_vertex_streams()) {
    output.set(stream);
    output.stream = state.out_qualifier.stream;
  }
  if (state.has_enhanced_layouts() && state.ext_flags[gl_extension::ARB_transform_feedback3]) {
    output.set(xfb_buffer);
    output.xfb_buffer = state.out_qualifier.xfb_buffer;
  }
}

void check_block_kind(const glsl_location& at, glsl_parse_state& state, const ast_type_qualifier& storage) {
  // The warning is given only when the feature is available, so one block kind yields at most one
  // message here.
  const auto require = [&](bool available, bool warn, const char* message) {
    if (!available)
      glsl_error(at, state, "%s", message);
    else if (warn)
      glsl_warning(at, state, "%s", message);
  };
  if (storage.has(buffer))
    require(state.has_shader_storage_buffers(), state.ARB_shader_storage_buffer_object_warn,
            "#version 430 / GL_ARB_shader_storage_buffer_object required for defining shader storage blocks");
  else if (storage.has(uniform))
    require(state.has_uniform_buffers(), state.ARB_uniform_buffer_object_warn,
            "#version 140 / GL_ARB_uniform_buffer_object required for defining uniform blocks");
  else
    require(state.has_shader_io_blocks(), false,
            state.is_es ? "GL_OES_shader_io_blocks or #version 320 required for using interface blocks"
                        : "#version 150 required for using interface blocks");

  if (state.stage == VORL_SHADER_VERTEX && storage.has(in))
    glsl_error(at, state, "`in' interface block is not allowed for a vertex shader");
  if (state.stage == VORL_SHADER_FRAGMENT && storage.has(out))
    glsl_error(at, state, "`out' interface block is not allowed for a fragment shader");
}

// The merger refuses multiple_layouts before GLSL 4.20 or ES 3.10, so this kind is chosen only
// when both sides carry a layout.
qualifier_merge_kind merge_kind(const ast_type_qualifier& first, const ast_type_qualifier& rest) {
  return first.has_layout() && rest.has_layout() ? qualifier_merge_kind::multiple_layouts : qualifier_merge_kind::plain;
}

}  // namespace

// Adds the storage flags to the block's layout and hands them down to its members. The copied
// defaults must already be in block.layout, because assigning them later would wipe these flags.
void glsl_process_interface_block_qualifier(const glsl_location& location, glsl_parse_state& state,
                                            ast_interface_block& block, const ast_type_qualifier& storage) {
  check_block_kind(location, state, storage);
  if (block.instance_name)
    glsl_check_version(state, 150, 300, location, "interface blocks with an instance name are not allowed");
  block.layout.set(storage.flags);
  if (storage.has(out)) apply_output_defaults(block.layout, state);

  constexpr qualifier_set kinds = in | out | uniform | buffer;
  for (ast_declarator_list* declaration : block.declarations) {
    ast_type_qualifier& member = declaration->type->qualifier;
    // A member without storage of its own inherits every flag of the block. One that wrote its own
    // gets just `patch`, so that the next test still sees the difference: `in` inside an `out`
    // block stays `in` and is refused.
    member.set(member.has(kinds) ? storage.flags & patch : storage.flags);
    if ((member.flags & kinds) != (storage.flags & kinds))
      glsl_error(location, state,
                 "uniform/in/out qualifier on interface block member does not match the interface block");
    if (!storage.has(in | out) && member.has(invariant))
      glsl_error(location, state,
                 "invariant qualifiers can be used only in interface block members for shader inputs or outputs");
  }
}

// The record comes from the node arena, so callers do not free it.
ast_type_qualifier* glsl_parser::qualifiers(qualifier_set flags) {
  return linear_new<ast_type_qualifier>(state.node_arena, ast_type_qualifier{flags});
}

// Takes the defaults as they stand now; a later `layout(...) out;` does not reach outputs already
// declared.
ast_type_qualifier* glsl_parser::output_qualifier() {
  ast_type_qualifier* output = qualifiers(out);
  apply_output_defaults(*output, state);
  return output;
}

// The record is returned after an error too, so that parsing can go on.
ast_type_qualifier* glsl_parser::inout_qualifier(location at) {
  if (!state.has_framebuffer_fetch() || !state.is_version(130, 300) || state.stage != VORL_SHADER_FRAGMENT)
    glsl_error(at, state, "A single interface variable cannot be declared as both input and output");
  return qualifiers(in | out);
}

ast_type_qualifier* glsl_parser::precision_qualifier(location at, glsl_precision precision) {
  glsl_check_version(state, 130, 100, at, "precision qualifiers are forbidden");
  // Precision is kept beside the flags, not among them. Tests on flags therefore miss it, and
  // GLSL_PRECISION_NONE means that none was written.
  ast_type_qualifier* record = qualifiers();
  record->precision = precision;
  return record;
}

// `rest` is what stands to the right of the precision. Under the old rules `in highp` passes,
// while `highp in` leaves `in` in rest.flags and is refused.
void glsl_parser::check_precision_order(location at, const ast_type_qualifier& rest) {
  if (rest.precision != GLSL_PRECISION_NONE) glsl_error(at, state, "duplicate precision qualifier");
  if (!state.has_420pack_or_es31() && rest.flags) glsl_error(at, state, "precision qualifiers must come last");
}

// Until GLSL 4.20 the order is fixed: precise, invariant, interpolation, layout, auxiliary, storage, precision.
void glsl_parser::check_order(location at, const ast_type_qualifier& first, const ast_type_qualifier& rest) {
  // Lifts the order checks below, but not the duplicate checks.
  const bool any_order = state.has_420pack_or_es31();
  const auto refuse = [&](bool wrong, const char* message) {
    if (wrong) glsl_error(at, state, "%s", message);
  };
  constexpr qualifier_set before_auxiliary = precise | invariant | groups::interpolation | groups::layout;
  // The newly read qualifier picks the branch. In GLSL 4.10, `flat invariant out` fails once first
  // is `flat`, because rest then holds invariant. A first that matches no branch, such as a lone
  // layout, is left to the merger.
  if (first.precision != GLSL_PRECISION_NONE) {
    check_precision_order(at, rest);
  } else if (first.has(precise)) {
    refuse(rest.has(precise), "duplicate \"precise\" qualifier");
  } else if (first.has(invariant)) {
    refuse(rest.has(invariant), "duplicate \"invariant\" qualifier");
    refuse(!any_order && rest.has(precise), "\"invariant\" must come after \"precise\"");
    refuse(state.is_version(420, 300) && rest.has(in), "invariant qualifiers cannot be used with shader inputs");
  } else if (first.has_interpolation()) {
    refuse(rest.has_interpolation(), "duplicate interpolation qualifier");
    refuse(!any_order && rest.has(precise | invariant),
           "interpolation qualifiers must come after \"precise\" or \"invariant\"");
  } else if (first.has_auxiliary_storage()) {
    refuse(rest.has_auxiliary_storage(), "duplicate auxiliary storage qualifier (centroid or sample)");
    refuse(!any_order && !state.EXT_gpu_shader4_enable && rest.has(before_auxiliary),
           "auxiliary storage qualifiers must come just before storage qualifiers");
  } else if (first.has_storage()) {
    // The one pair of storage qualifiers let through; the merger later drops `varying` and keeps
    // `out`.
    const bool varying_out =
        first.has(varying) && rest.has(out) && state.EXT_gpu_shader4_enable && state.stage == VORL_SHADER_FRAGMENT;
    refuse(rest.has_storage() && !varying_out, "duplicate storage qualifier");
    refuse(!any_order && rest.has(before_auxiliary | groups::auxiliary_storage),
           "storage qualifiers must come after precise, invariant, interpolation, layout and auxiliary storage "
           "qualifiers");
  }
}

// In the merge `rest` is the incoming side, so the value written last wins: location 1 followed by
// location 2 gives 2. A failed merge has already reported its error, and first is still returned.
ast_type_qualifier* glsl_parser::prepend(location at, ast_type_qualifier* first, const ast_type_qualifier* rest) {
  check_order(at, *first, *rest);
  qualifier_merge(*first, at, state, *rest, merge_kind(*first, *rest));
  return first;
}

ast_type_qualifier* glsl_parser::prepend_to_parameter(location at, ast_type_qualifier* first,
                                                      const ast_type_qualifier* rest) {
  if (first->precision != GLSL_PRECISION_NONE) check_precision_order(at, *rest);
  // The intersection is empty unless rest has the flag, so this is true only when both sides carry
  // it.
  if (first->has(rest->flags & constant)) glsl_error(at, state, "duplicate const qualifier");
  if (first->has(rest->flags & precise)) glsl_error(at, state, "duplicate precise qualifier");
  if (first->has(in | out)) {
    if (rest->has(in | out)) glsl_error(at, state, "duplicate in/out/inout qualifier");
    if (!state.has_420pack_or_es31() && rest->has(constant))
      glsl_error(at, state, "in/out/inout must come after const or precise");
  }
  // A parameter has no layout, and its `in` and `out` are not those of a shader's interface: the flags just add up.
  first->set(rest->flags);
  if (first->precision == GLSL_PRECISION_NONE) first->precision = rest->precision;
  return first;
}

ast_fully_specified_type* glsl_parser::qualified_type(location at, const ast_type_qualifier* written,
                                                      ast_type_specifier* specifier) {
  // The type gets its own copy because recording the stride clears a flag, and `written` must stay
  // as it is. A structure's layout points at that copy, not at `written`.
  ast_fully_specified_type* type = make<ast_fully_specified_type>(at, specifier);
  type->qualifier = *written;
  record_xfb_buffer_default(type->qualifier, at, state);
  if (specifier->structure) specifier->structure->layout = &type->qualifier;
  return type;
}

ast_declarator_list* glsl_parser::struct_member(location at, ast_fully_specified_type* type,
                                                ast_list<ast_declaration> names) {
  // Without bindless textures the permitted set is empty and its complement holds every flag, so
  // just a precision gets through.
  const bool bindless = state.ARB_bindless_texture_enable;
  if (type->qualifier.has(~(bindless ? explicit_image_format | groups::memory : qualifier_set())))
    glsl_error(type->location, state, "only precision %squalifiers may be applied to structure members",
               bindless ? "and image " : "");
  return declarators(at, type, names);
}

// Refuses the two old keywords only; a mismatch with the block's own storage is found later, in
// define_block.
ast_declarator_list* glsl_parser::block_member(location at, ast_fully_specified_type* type,
                                               ast_list<ast_declaration> names) {
  if (type->qualifier.has(attribute | varying))
    glsl_error(type->location, state, "keyword '%s' cannot be used with interface block member",
               type->qualifier.has(attribute) ? "attribute" : "varying");
  return declarators(at, type, names);
}

// `patch` is set on rest even after an error, and from there it reaches the block and its members.
ast_type_qualifier* glsl_parser::patch_interface(location at, const ast_type_qualifier* auxiliary,
                                                 ast_type_qualifier* rest) {
  if (!auxiliary->has(patch)) glsl_error(at, state, "invalid interface qualifier");
  if (rest->has_auxiliary_storage()) glsl_error(at, state, "duplicate patch qualifier");
  rest->set(patch);
  return rest;
}

// A null name marks a block without an instance name, which define_block and the version check
// test for.
ast_interface_block* glsl_parser::block_instance(location at, const char* name, ast_array_specifier* array) {
  ast_interface_block* block = make<ast_interface_block>(at);
  block->instance_name = name;
  block->array_specifier = array;
  return block;
}

void glsl_parser::define_block(location at, ast_interface_block* block, const ast_type_qualifier* storage,
                               const char* name, ast_list<ast_declarator_list> members) {
  // A named block keeps the location that block_instance gave it.
  if (!block->instance_name) block->location = at;
  block->block_name = name;
  block->declarations = members;
  // Replaces the whole layout, so it has to come before the storage flags are added below.
  if (storage->has(uniform)) block->layout = state.default_uniform_qualifier;
  if (storage->has(buffer)) block->layout = state.default_buffer_qualifier;
  glsl_process_interface_block_qualifier(at, state, *block, *storage);
}

// Can be called repeatedly: what is written further left becomes the target and absorbs the layout
// gathered so far. On failure written_layout keeps its old value. The memory test reads
// block->layout, so define_block must have run.
bool glsl_parser::qualify_block(location at, ast_type_qualifier* written, ast_interface_block* block) {
  if (written->has_memory() && !block->layout.has(buffer))
    glsl_error(at, state, "memory qualifiers can only be used in the declaration of shader storage blocks");
  const ast_type_qualifier& rest = block->written_layout;
  if (!qualifier_merge(*written, at, state, rest, merge_kind(*written, rest))) return false;
  block->written_layout = *written;
  return true;
}

// Merges the written layout over the defaults, so a default std140 gives way to a written std430.
// This must precede the loop, which needs the block's final buffer.
bool glsl_parser::finish_block(location at, ast_interface_block* block) {
  ast_type_qualifier& written = block->written_layout;
  if (written.has(groups::layout | groups::memory) && !qualifier_merge(block->layout, at, state, written)) return false;
  // A member that gave a stride but no buffer meant the block's.
  for (const ast_declarator_list* member : block->declarations) {
    // Recording a stride clears xfb_stride but leaves explicit_xfb_stride, which is why such
    // members can still be recognised. Their entry must already be in xfb_strides, put there by
    // qualified_type, because the search result is used directly.
    if (!member->type->qualifier.has(explicit_xfb_stride) || member->type->qualifier.has(explicit_xfb_buffer)) continue;
    std::ranges::find(state.xfb_strides, member->type->qualifier.xfb_stride, &xfb_stride_declaration::stride)->buffer =
        block->layout.xfb_buffer;
  }
  record_xfb_buffer_default(block->layout, at, state);
  return true;
}

// Passes multiple_layouts even if one side is empty, so the version rule applies in each case.
bool glsl_parser::merge_layouts(location at, ast_type_qualifier* first, const ast_type_qualifier* rest) {
  return qualifier_merge(*first, at, state, *rest, qualifier_merge_kind::multiple_layouts);
}

// The binding test compares addresses, so `defaults` must be the parse state's own record and not
// a copy.
bool glsl_parser::set_block_defaults(location at, ast_type_qualifier& defaults, const ast_type_qualifier* layout) {
  if (!qualifier_merge(defaults, at, state, *layout)) return false;
  record_xfb_buffer_default(defaults, at, state);
  if (&defaults == &state.default_buffer_qualifier && defaults.has(explicit_binding))
    glsl_error(at, state, "binding qualifier cannot be set for default layout");
  return true;
}

}  // namespace brelind
