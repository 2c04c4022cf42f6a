// The declaration of a variable in GLSL IR: globals, locals, parameters and the compiler's temporaries.
// It stands in an instruction list before the first dereference of it.
#pragma once

#include <array>
#include <atomic>
#include <span>
#include <string_view>

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

enum ir_variable_mode : uint8_t {
  ir_var_auto,  // a global or local without a storage qualifier
  ir_var_uniform,
  ir_var_shader_storage,
  ir_var_shader_shared,
  ir_var_shader_in,
  ir_var_shader_out,
  ir_var_function_in,
  ir_var_function_out,
  ir_var_function_inout,
  ir_var_const_in,
  ir_var_system_value,
  ir_var_temporary,
};

enum ir_declaration_kind : uint8_t {
  ir_var_declared_normally,
  ir_var_declared_in_block,    // in a redeclared gl_PerVertex
  ir_var_declared_implicitly,  // a built-in that the shader has not redeclared
  ir_var_hidden,
};

// The piece of GL state behind one vec4 of a built-in uniform.
struct ir_state_slot {
  std::array<int16_t, 4> tokens;
};

// Set in `stream` when the low byte holds four 2-bit stream numbers instead of one.
inline constexpr unsigned ir_stream_packed = 1u << 31;

// The plain data of a variable.
struct ir_variable_qualifiers {
  ir_variable_mode mode = ir_var_auto;
  ir_declaration_kind declaration_kind = ir_var_declared_normally;
  glsl_interp_mode interpolation = INTERP_MODE_NONE;
  glsl_precision precision = GLSL_PRECISION_NONE;
  glsl_matrix_layout matrix_layout = GLSL_MATRIX_LAYOUT_INHERITED;
  gl_frag_depth_layout depth_layout = FRAG_DEPTH_LAYOUT_NONE;

  bool read_only = false;
  bool centroid = false;
  bool sample = false;
  bool patch = false;
  bool explicit_invariant = false;  // as written, where `invariant` may also have been propagated
  bool invariant = false;
  bool precise = false;
  bool used = false;  // an expression reads it
  bool assigned = false;
  bool has_initializer = false;
  bool implicit_initializer = false;     // the initializer is a zero that the compiler supplied
  bool must_be_shader_input = false;     // a parameter of an interpolation function
  bool no_implicit_conversion = false;   // a parameter that takes only its own type
  bool from_ssbo_unsized_array = false;  // the unsized last member of a buffer block
  bool fb_fetch_output = false;          // coherent when `memory_coherent` is set
  bool bindless = false;
  bool bound = false;

  bool memory_read_only = false;
  bool memory_write_only = false;
  bool memory_coherent = false;
  bool memory_volatile = false;
  bool memory_restrict = false;

  bool explicit_location = false;
  bool explicit_index = false;
  bool explicit_binding = false;
  bool explicit_component = false;
  bool explicit_xfb_buffer = false;
  bool explicit_xfb_offset = false;
  bool explicit_xfb_stride = false;

  uint8_t component = 0;
  uint8_t index = 0;  // the input of dual-source blending that a fragment output feeds
  pipe_format image_format = PIPE_FORMAT_NONE;
  uint16_t binding = 0;
  int location = -1;  // a slot, fragment result, system value or uniform location, by mode
  unsigned stream = 0;
  unsigned offset = 0;        // in bytes: of an atomic counter, or of an output in transform feedback
  int max_array_access = -1;  // the highest constant index used so far
  int xfb_buffer = -1;
  int xfb_stride = -1;
  const char* extension_warning = nullptr;  // the extension in "warn" mode that a use is reported for
};

// While clear, all temporaries share one name. Never cleared again once set.
extern std::atomic<bool> temporaries_allocate_names;

class ir_variable final : public ir_node<ir_type_variable>, public ir_variable_qualifiers {
 public:
  // The name is copied; a null name becomes the empty one. The type is null in the parser's placeholders.
  ir_variable(const glsl_type* type, const char* name, ir_variable_mode mode);

  ir_variable* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  // A named instance (or array of instances) of a block, as opposed to a member of a block without instance name.
  bool is_interface_instance() const { return interface_type && glsl_type_strip_arrays(type) == interface_type; }
  // A member or an instance of a uniform or storage block.
  bool is_in_buffer_block() const {
    return interface_type && (mode == ir_var_uniform || mode == ir_var_shader_storage);
  }
  bool is_in_shader_storage_block() const { return interface_type && mode == ir_var_shader_storage; }
  bool is_written_parameter() const { return mode == ir_var_function_out || mode == ir_var_function_inout; }
  // Sets `interface_type` and, for an instance, starts `max_ifc_array_access` afresh.
  void init_interface_type(const glsl_type* block);

  const glsl_type* type;
  const char* name;
  ir_constant* constant_value = nullptr;  // what a constant expression that names the variable sees
  ir_constant* constant_initializer = nullptr;
  const glsl_type* interface_type = nullptr;  // the block that it is a member or an instance of
  // Both are children of the variable.
  std::span<int> max_ifc_array_access;   // of an instance: `max_array_access` for each member
  std::span<ir_state_slot> state_slots;  // of a built-in uniform

 private:
  char short_name_[16];
};

// How messages name the variable's mode: "shader input".
const char* ir_variable_mode_string(const ir_variable* variable);
// "depth_any" and so on; empty for none.
const char* ir_depth_layout_string(gl_frag_depth_layout layout);
// Only the two stencil-export extensions warn of a variable's use; any other name clears the warning.
void ir_variable_set_extension_warning(ir_variable* variable, std::string_view extension);

}  // namespace brelind
