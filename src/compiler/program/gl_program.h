// One shader stage that can be bound: a stage of a linked program, an assembly program, or one generated from
// fixed-function state. The compilers fill it in, and the state tracker makes the driver's shaders from it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "compiler/program/instruction.h"
#include "compiler/program/parameter_list.h"
#include "compiler/program/shader_program_data.h"
#include "compiler/program/texture_index.h"
#include "compiler/types/shader_info.h"
#include "pipe/interface/shader.h"
#include "util/memory/ref.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

struct ati_fragment_shader;
struct nir_shader;
struct shader_program;
struct st_variant;

// A bindless uniform holds a handle, or is `bound` to a unit like an ordinary one.
struct bindless_sampler {
  uint8_t unit = 0;
  bool bound = false;
  gl_texture_index target{};
  constant_value* data = nullptr;  // the handle, in the parameter list
};

struct bindless_image {
  uint8_t unit = 0;
  bool bound = false;
  uint32_t access = 0;  // gl_access_qualifier
  constant_value* data = nullptr;
};

enum class program_fog_mode : uint8_t { none, linear, exp, exp2 };

// What only ARB vertex and fragment programs have.
struct assembly_program {
  std::string source;
  GLenum16 format = GL_PROGRAM_FORMAT_ASCII_ARB;
  std::vector<program_instruction> instructions;   // the last is END
  std::vector<std::array<float, 4>> local_params;  // empty until first used
  unsigned num_temporaries = 0, num_parameters = 0, num_attributes = 0, num_address_regs = 0;
  unsigned num_alu_instructions = 0, num_tex_instructions = 0, num_tex_indirections = 0;
  uint32_t indirect_register_files = 0;  // bit n for register_file n
  program_fog_mode fog = program_fog_mode::none;
  bool position_invariant = false;
};

// What only the stages of linked programs have.
struct linked_stage_resources {
  ref<shader_program_data> data;

  // The stage's own blocks and buffers, in the order of its slots. They lie in `data`.
  std::vector<buffer_block*> uniform_blocks, storage_blocks;
  std::vector<atomic_buffer*> atomic_buffers;
  uint32_t storage_blocks_written = 0;  // a mask

  std::array<uint8_t, MAX_IMAGE_UNIFORMS> image_units{};
  std::array<uint32_t, MAX_IMAGE_UNIFORMS> image_access{};  // gl_access_qualifier

  std::vector<bindless_sampler> bindless_samplers;
  std::vector<bindless_image> bindless_images;
  bool has_bound_bindless_sampler = false, has_bound_bindless_image = false;

  std::vector<subroutine_function> subroutine_functions;
  uniform_location_table subroutine_uniform_remap_table;
  unsigned num_subroutine_uniforms = 0;
  unsigned num_subroutine_types = 0;
  unsigned max_subroutine_function_index = 0;

  std::unique_ptr<linked_transform_feedback> transform_feedback;  // in the last stage before the rasteriser
};

// Made with make_ref, and shared by the contexts of a share group.
struct gl_program : ref_counted<gl_program> {
  gl_program(gl_shader_stage stage, GLuint name, bool is_assembly);
  ~gl_program();

  gl_shader_stage stage() const { return info.stage; }

  GLuint name;      // of the assembly program, or of the GLSL program that this is a stage of
  GLenum16 target;  // GL_VERTEX_PROGRAM_ARB and its like
  bool is_assembly;
  std::string label;

  shader_info info{};        // copied from `nir` whenever that has changed; `name` and `label` are not kept alive
  tree_ptr<nir_shader> nir;  // the root of a tree of its own; the first variant takes it over
  parameter_list parameters;
  uint64_t dual_slot_inputs = 0;
  unsigned glsl_version = 0;          // times 100; 0 unless it is a linked stage
  bool writes_no_point_size = false;  // as the application wrote it

  // Masks and arrays are indexed by sampler, except `textures_used`.
  uint32_t samplers_used = 0, shadow_samplers = 0, external_samplers_used = 0;
  uint32_t integer_samplers = 0, unsigned_samplers = 0;  // those that read ivec4, and uvec4
  std::array<uint8_t, MAX_SAMPLERS> sampler_units{};
  std::array<gl_texture_index, MAX_SAMPLERS> sampler_targets{};
  std::array<uint16_t, MAX_COMBINED_TEXTURE_IMAGE_UNITS> textures_used{};  // by unit: bit n for gl_texture_index n

  assembly_program arb;
  linked_stage_resources linked;
  struct shader_program* shader_program = nullptr;  // what this was linked from; not counted
  ati_fragment_shader* ati_fs = nullptr;            // what this was generated from; not counted

  // The state tracker's.
  st_variant* variants = nullptr;
  void (*release_variants)(gl_program& program) = nullptr;  // set with the first variant; the destructor calls it
  uint64_t affected_states = 0;                             // the atoms that binding this makes dirty
  std::vector<uint8_t> serialized_nir;                      // the source of the variants after the first
  std::vector<uint8_t> cache_blob;                          // its part of a program binary or cache entry
  bool skip_psiz_in_xfb = false;                            // the point size output was added, and is not captured

  // The state tracker's, of vertex programs.
  uint32_t vert_attrib_mask = 0;
};

// GL_VERTEX_PROGRAM_ARB for the vertex stage, and so on.
GLenum program_target_for_stage(gl_shader_stage stage);

// Appends the entries of `state_list` to the program's parameters, sorted so that related state lies together.
// The state operands of the program's instructions index `state_list` before, and the parameters afterwards;
// relatively addressed ones index the parameters all along. A state that the parameters already hold (in a
// relatively addressed array) is read from there.
void merge_state_parameters(gl_program& program, const parameter_list& state_list);

}  // namespace brelind
