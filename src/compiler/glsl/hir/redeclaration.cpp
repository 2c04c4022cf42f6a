/*
 * Decides whether a declaration names a variable that is already in the symbol table and, if so,
 * updates that variable in place rather than adding a second one. resolve_redeclaration finds the
 * earlier variable and checks its mode. It then either gives an unsized array the type of the new
 * declaration or, when the types are the same, hands over to requalify for the qualifiers. Errors
 * are reported along the way, and the earlier variable is still returned after them.
 */
#include "compiler/glsl/hir/redeclaration.h"

#include "compiler/glsl/hir/selection.h"

namespace brelind {
namespace {

bool is_fixed_function_color(std::string_view name) {
  constexpr std::string_view names[] = {"gl_FrontColor",         "gl_BackColor", "gl_FrontSecondaryColor",
                                        "gl_BackSecondaryColor", "gl_Color",     "gl_SecondaryColor"};
  return std::ranges::count(names, name);
}

void redeclare_frag_depth(const hir_site& at, ir_variable& earlier, const ir_variable& declared) {
  at.error_if(earlier.used && earlier.declaration_kind == ir_var_declared_implicitly,
              "the first redeclaration of gl_FragDepth must appear before any use of gl_FragDepth");
  // The first layout is free because the earlier one is still NONE. After that, every
  // redeclaration has to repeat it: depth_greater followed by depth_less is an error, and so is
  // leaving the layout out.
  at.error_if(earlier.depth_layout != FRAG_DEPTH_LAYOUT_NONE && earlier.depth_layout != declared.depth_layout,
              "gl_FragDepth: depth layout is declared here as '%s, but it was previously declared as '%s'",
              ir_depth_layout_string(declared.depth_layout), ir_depth_layout_string(earlier.depth_layout));
  earlier.depth_layout = declared.depth_layout;
}

// False when the language does not let this variable be redeclared.
bool requalify(const hir_site& at, ir_variable& earlier, const ir_variable& declared) {
  const glsl_parse_state& state = at.state;
  const std::string_view name = declared.name;
  const bool is_builtin = earlier.declaration_kind == ir_var_declared_implicitly;
  const bool has_separate_shaders =
      state.ARB_separate_shader_objects_enable || state.EXT_separate_shader_objects_enable || state.is_version(0, 310);
  // Accepted without copying anything from `declared` to `earlier`.
  if (name == "gl_FragCoord" && (state.ARB_fragment_coord_conventions_enable || state.is_version(150, 0))) return true;
  if (name == "gl_Layer" && state.NV_viewport_array2_enable && is_builtin) return true;
  if (is_fixed_function_color(name) && state.is_version(130, 0)) {
    earlier.interpolation = declared.interpolation;
  } else if (name == "gl_FragDepth" && state.has_conservative_depth()) {
    redeclare_frag_depth(at, earlier, declared);
  } else if (name == "gl_LastFragData" && declared.mode == ir_var_auto && state.has_framebuffer_fetch()) {
    earlier.precision = declared.precision;
    earlier.memory_coherent = declared.memory_coherent;
  } else if ((name == "gl_Position" || name == "gl_PointSize") && state.is_version(0, 300) && has_separate_shaders) {
    at.error_if(earlier.used, "the first redeclaration of %s must appear before any use", declared.name);
  } else {
    // Also reached by a name listed above whose version or extension condition failed.
    return is_builtin && state.constants.allow_glsl_builtin_variable_redeclaration;
  }
  return true;
}

}  // namespace

ir_variable* resolve_redeclaration(const hir_site& at, const ir_variable& declared, bool allow_any_builtin) {
  const glsl_parse_state& state = at.state;
  const char* name = declared.name;
  ir_variable* earlier = state.symbols.get_variable(name);
  // Inside a function, a name from an outer scope is hidden rather than redeclared, so only a
  // match in the current scope counts.
  if (!earlier || (state.current_function && !state.symbols.name_declared_this_scope(name))) return nullptr;

  // Two changes of mode are tolerated: a system value may be redeclared as a shader input, and
  // gl_LastFragData may be redeclared with no storage qualifier.
  const bool keeps_mode = earlier->mode == declared.mode ||
                          (earlier->mode == ir_var_system_value && declared.mode == ir_var_shader_in) ||
                          (declared.mode == ir_var_auto && std::string_view(name) == "gl_LastFragData");
  at.error_if(earlier->declaration_kind == ir_var_declared_implicitly && !keeps_mode,
              "redeclaration cannot change qualification of `%s'", name);

  if (earlier->type->is_unsized_array() && earlier->type->array_element == declared.type->array_element) {
    const unsigned length = declared.type->length;
    check_builtin_array_size(at, name, length);
    // After a[3] has been used, the highest access is 3, so a[3] as a declaration fails (3 >= 3)
    // and a[4] is accepted.
    at.error_if(length && earlier->max_array_access >= int(length), "array size must be > %u due to previous access",
                earlier->max_array_access);
    earlier->type = declared.type;
  } else if (earlier->type != declared.type) {
    at.error("redeclaration of `%s' has incorrect type", name);
  } else {
    // requalify stands first because it also copies qualifiers; with the operands swapped,
    // `allow_any_builtin` would skip that update.
    at.error_if(!requalify(at, *earlier, declared) && !allow_any_builtin, "`%s' redeclared", name);
  }
  return earlier;
}

}  // namespace brelind
