/*
 * Constructs variable declarations and supplies the text that messages need about them. The
 * constructor settles the mode first, because the choice of name depends on it, and then looks
 * through any arrays of the type for a block. For a block it calls `init_interface_type`, which
 * prepares the table of accesses by member.
 */
#include "compiler/glsl/ir/variable.h"

#include <algorithm>
#include <cstring>

namespace brelind {
namespace {

constexpr char temporary_name[] = "compiler_temp";

}  // namespace

constinit std::atomic<bool> temporaries_allocate_names = false;

ir_variable::ir_variable(const glsl_type* type, const char* given_name, ir_variable_mode given_mode) : type(type) {
  mode = given_mode;
  if (mode == ir_var_temporary) declaration_kind = ir_var_hidden;

  // While names are off, a temporary drops even a name that it was given, so it needs no
  // allocation. Other names of up to 15 characters fit in `short_name_` with their terminator, and
  // `name` then points into the object itself; a plain memberwise copy would still point into the
  // original.
  if (mode == ir_var_temporary && (!given_name || !temporaries_allocate_names.load(std::memory_order_relaxed)))
    name = temporary_name;
  else if (!given_name)
    name = "";
  else if (std::strlen(given_name) < sizeof short_name_)
    name = std::strcpy(short_name_, given_name);
  else
    name = allocated_or_throw(tree_strdup(this, given_name));

  if (type && glsl_type_strip_arrays(type)->is_interface()) init_interface_type(glsl_type_strip_arrays(type));
}

void ir_variable::init_interface_type(const glsl_type* block) {
  interface_type = block;
  max_ifc_array_access = is_interface_instance() ? tree_new_array<int>(this, block->length) : std::span<int>();
  // -1 stands for a member not indexed yet. Without an instance the span is empty, and this does
  // nothing.
  std::ranges::fill(max_ifc_array_access, -1);
}

const char* ir_variable_mode_string(const ir_variable* variable) {
  switch (variable->mode) {
    case ir_var_auto: return variable->read_only ? "global constant" : "global variable";
    case ir_var_uniform: return "uniform";
    case ir_var_shader_storage: return "buffer";
    case ir_var_shader_in:
    case ir_var_system_value: return "shader input";
    case ir_var_shader_out: return "shader output";
    case ir_var_function_in:
    case ir_var_const_in: return "function input";
    case ir_var_function_out: return "function output";
    case ir_var_function_inout: return "function inout";
    case ir_var_temporary: return "compiler temporary";
    default: return "invalid variable";
  }
}

const char* ir_depth_layout_string(gl_frag_depth_layout layout) {
  static constexpr const char* names[] = {"", "depth_any", "depth_greater", "depth_less", "depth_unchanged"};
  return layout < std::size(names) ? names[layout] : "";
}

void ir_variable_set_extension_warning(ir_variable* variable, std::string_view extension) {
  // Stores the literal, not the caller's view, which may be shorter-lived and need not end in a
  // null.
  variable->extension_warning = nullptr;
  for (const char* known : {"GL_ARB_shader_stencil_export", "GL_AMD_shader_stencil_export"})
    if (extension == known) variable->extension_warning = known;
}

}  // namespace brelind
