// The records in which the linker describes a program to the GL API: its uniforms, blocks, inputs and outputs,
// transform feedback and subroutines, and the resource list that enumerates them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/program/gl_maxima.h"
#include "compiler/program/parameter_list.h"
#include "compiler/types/glsl_type.h"
#include "khronos/gl.h"

namespace brelind {

// A name with what queries ask of it over and over. The resources of SPIR-V programs have empty ones.
struct resource_name {
  resource_name() = default;
  explicit resource_name(std::string name)
      : string(std::move(name)), last_bracket(int(string.rfind('['))), ends_in_index_zero(string.ends_with("[0]")) {}

  std::string string;
  int last_bracket = -1;  // the position of the last '[', or -1
  bool ends_in_index_zero = false;
};

// Where one stage keeps the first sampler, image, atomic buffer or subroutine of a uniform.
struct opaque_slot {
  uint16_t index = 0;
  bool active = false;
};

// A copy of a uniform's values in the parameter list of one stage.
struct uniform_driver_copy {
  uint8_t element_stride;  // bytes between array elements
  uint8_t vector_stride;   // bytes between matrix columns
  bool integers_as_floats;
  constant_value* data;
};

inline constexpr unsigned UNMAPPED_UNIFORM_LOCATION = ~0u;

// One active uniform or buffer variable of a basic type, or one array of them.
struct uniform_storage {
  resource_name name;                                   // of an array, without "[0]"
  const glsl_type* type = nullptr;                      // of one element
  unsigned array_elements = 0;                          // 0: not an array
  unsigned remap_location = UNMAPPED_UNIFORM_LOCATION;  // of the first element
  uint32_t active_stage_mask = 0;
  std::array<opaque_slot, VORL_SHADER_STAGES> opaque;

  // Uniforms of the default block. With packed driver storage, only the copies of plain values are kept current.
  constant_value* storage = nullptr;  // in shader_program_data::uniform_data_slots
  std::vector<uniform_driver_copy> driver_copies;

  // Members of blocks, and atomic counters. Offsets and strides are in bytes; -1 where they do not apply.
  int block_index = -1;
  int atomic_buffer_index = -1;
  int offset = -1, array_stride = -1, matrix_stride = -1;
  bool row_major = false;
  bool is_shader_storage = false;
  unsigned top_level_array_size = 0, top_level_array_stride = 0;

  bool hidden = false;  // made by the compiler, and not listed
  bool builtin = false;
  bool is_bindless = false;
  unsigned num_compatible_subroutines = 0;

  // The number of elements, one for a uniform that is not an array.
  unsigned element_count() const { return std::max(array_elements, 1u); }
};

// Indexed by location. Every element of an array has an entry, and an unused location is null.
using uniform_location_table = std::vector<uniform_storage*>;

// The entry of an explicit location whose uniform is not active: setting it does nothing, and is no error.
inline uniform_storage* const inactive_explicit_location = reinterpret_cast<uniform_storage*>(~uintptr_t{0});

struct buffer_block_member {
  std::string name;        // "Block[2].member"
  std::string index_name;  // "Block.member", as the member's uniform is named
  const glsl_type* type = nullptr;
  unsigned offset = 0;
  bool row_major = false;
};

// A uniform block or shader storage block, or one element of an array of them.
struct buffer_block {
  resource_name name;
  std::vector<buffer_block_member> members;
  unsigned binding = 0;
  unsigned size = 0;  // bytes, a multiple of 16
  uint8_t stage_mask = 0;
  unsigned linearized_array_index = 0;
  glsl_interface_packing packing{};
  bool row_major = false;  // the default of its matrices
};

struct atomic_buffer {
  std::vector<unsigned> uniforms;  // its counters, as indices into shader_program_data::uniforms
  unsigned binding = 0;
  unsigned minimum_size = 0;  // bytes
  uint8_t stage_mask = 0;
};

// An input or output of the program.
struct shader_variable {
  resource_name name;
  const glsl_type* type = nullptr;
  // The block that it is a member of, in the array dimensions of the block's instance (the type above has none).
  const glsl_type* interface_type = nullptr;
  const glsl_type* outermost_struct_type = nullptr;  // the structure that it is a member of
  int location = -1;
  uint8_t component = 0;
  uint8_t index = 0;  // of a fragment output, for dual-source blending
  bool patch = false;
  bool explicit_location = false;
  uint32_t mode = 0;  // a nir_variable_mode
  glsl_interp_mode interpolation = INTERP_MODE_NONE;
  glsl_precision precision = GLSL_PRECISION_NONE;
};

// Components of one output slot that are captured together.
struct transform_feedback_output {
  unsigned output_register;  // a varying slot
  unsigned output_buffer;
  unsigned num_components;
  unsigned stream;
  unsigned dst_offset;  // in 32-bit words
  unsigned component_offset;
};

struct transform_feedback_varying {
  resource_name name;
  GLenum16 type = GL_NONE;
  int buffer_index = 0;
  int size = 0;    // array elements
  int offset = 0;  // bytes
};

struct transform_feedback_buffer {
  unsigned binding;
  unsigned num_varyings;
  unsigned stride;  // in 32-bit words
  unsigned stream;
};

struct linked_transform_feedback {
  std::vector<transform_feedback_output> outputs;
  std::vector<transform_feedback_varying> varyings;
  std::array<transform_feedback_buffer, MAX_FEEDBACK_BUFFERS> buffers{};
  unsigned active_buffers = 0;  // a mask
};

struct subroutine_function {
  resource_name name;
  int index = 0;
  std::vector<const glsl_type*> compatible_types;
};

// An entry of the list that the program interface queries walk.
struct program_resource {
  // The record that the interface has: uniform_storage for uniforms, buffer variables and subroutine uniforms,
  // shader_variable for inputs and outputs, and for each of the others the one that is named like it.
  template <class Record>
  const Record& as() const {
    return *static_cast<const Record*>(data);
  }

  GLenum16 interface;  // GL_UNIFORM, GL_PROGRAM_INPUT...
  const void* data;
  uint8_t stage_mask;
};

}  // namespace brelind
