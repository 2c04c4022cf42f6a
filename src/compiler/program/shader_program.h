// The GL program object: the attached shaders, the requests for the next link, and the stages of the last one.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_object.h"
#include "compiler/program/shader_program_data.h"

namespace brelind {

struct linked_shader {
  gl_shader_stage stage = VORL_SHADER_VERTEX;
  ref<gl_program> program;
  ref<spirv_shader_data> spirv_data;
  uint32_t shadow_samplers = 0;
  unsigned num_uniform_components = 0;           // of the default block
  unsigned num_combined_uniform_components = 0;  // with those of the uniform blocks
};

// Sorted, so that the same bindings always give the same cache key.
using binding_map = std::map<std::string, unsigned, std::less<>>;

struct uniform_location_range {
  unsigned start, count;
};

struct shader_program : shader_namespace_object {
  explicit shader_program(GLuint name = 0) : shader_namespace_object{.type = GL_SHADER_PROGRAM_VORL, .name = name} {}

  std::vector<ref<shader_object>> shaders;  // in the order of attachment

  // What the next link reads.
  bool separable = false;
  bool binary_retrievable_hint_pending = false;
  binding_map attribute_bindings;        // VERT_ATTRIB_GENERIC0 + index
  binding_map frag_data_bindings;        // FRAG_RESULT_DATA0 + colour number
  binding_map frag_data_index_bindings;  // 0 or 1
  GLenum16 xfb_buffer_mode = GL_INTERLEAVED_ATTRIBS;
  std::vector<std::string> xfb_varying_names;

  // What the last link left.
  ref<shader_program_data> data = make_ref<shader_program_data>();
  std::array<std::unique_ptr<linked_shader>, VORL_SHADER_STAGES> linked_shaders;  // null for absent stages
  gl_program* last_vert_program = nullptr;  // the last stage before the rasteriser
  unsigned glsl_version = 0;                // times 100
  bool is_es = false;
  bool binary_retrievable_hint = false;
  bool samplers_validated = false;  // no two samplers of different types use one texture unit
  std::array<unsigned, MAX_FEEDBACK_BUFFERS> xfb_buffer_stride{};  // bytes; 0: not declared
  uniform_location_table uniform_remap_table;

  // Held alone by a link or a binary load for as long as it replaces what the last link left, and shared by every
  // other command that reads it, so that another context of the group sees the old results or the new ones whole.
  // A holder of the shared lock waits for no other lock of the group.
  mutable std::shared_mutex link_lock;

  // Used while linking.
  unsigned num_explicit_uniform_locations = 0;
  std::vector<uniform_location_range> free_uniform_locations;  // the gaps between explicit ones, ascending
};

// Drops all that the last link left, and gives the program fresh, unlinked data.
void clear_shader_program_data(shader_program& program);

}  // namespace brelind
