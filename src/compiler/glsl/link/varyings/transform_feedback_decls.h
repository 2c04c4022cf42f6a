// The captured varyings of a GLSL program: the declarations taken from the application's names or from the shader's
// xfb qualifiers, the pieces of outputs that they can name, where each one is placed, and the records that describe
// the capture to the GL API and to the driver. The varying link runs these steps at its points.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/types/shader_enums.h"
#include "khronos/gl.h"

namespace brelind {

struct context_constants;
struct glsl_type;
struct context_extensions;
struct linked_shader;
struct linked_transform_feedback;
struct nir_shader;
struct nir_variable;
struct nir_xfb_description;
struct shader_program;
struct varying_consumer_inputs;
struct varying_match_list;

enum class xfb_lowered_builtin : uint8_t { none, clip_distance, cull_distance };

// A piece of an output that a declaration can name. Offsets count 32-bit components.
struct xfb_candidate {
  nir_variable* toplevel_var = nullptr;
  const glsl_type* type = nullptr;
  unsigned struct_offset_floats = 0;
  unsigned xfb_offset_floats = 0;
  int initial_location = -1;  // of the top-level variable after the first placement; -1 once it is found again
  int initial_location_frac = 0;
};

// Keys are the names that declarations use. Entries keep their addresses.
using xfb_candidate_table = std::unordered_map<std::string, xfb_candidate>;

struct xfb_decl {
  bool names_varying() const { return !next_buffer_separator && skip_components == 0; }

  std::string orig_name;
  std::string var_name;  // without the subscript
  bool is_subscripted = false;
  unsigned array_subscript = 0;
  xfb_lowered_builtin lowered_builtin = xfb_lowered_builtin::none;
  int location = -1;
  unsigned buffer = 0;
  unsigned offset = 0;  // bytes
  unsigned location_frac = 0;
  unsigned vector_elements = 0, matrix_columns = 0;
  GLenum type = GL_NONE;
  unsigned size = 0;
  unsigned skip_components = 0;
  bool next_buffer_separator = false;
  xfb_candidate* matched_candidate = nullptr;
  unsigned stream = 0;
};

struct xfb_declarations {
  std::vector<xfb_decl> decls;
  bool has_qualifiers = false;  // from the shader's layout, not from the application

  // The varying slots of the captured outputs, once they are matched.
  std::vector<int> captured_locations() const;
};

// From the last stage before the fragment stage. False after an error.
bool xfb_collect_declarations(const context_constants& constants, const context_extensions& extensions,
                              shader_program& program, gl_shader_stage first_stage, xfb_declarations& out);

void xfb_generate_candidates(xfb_candidate_table& candidates, nir_variable& output, gl_shader_stage producer_stage);

// Finds each declaration's candidate, marks the outputs as captured and lists the ones that only feedback reads.
bool xfb_match_declarations(const context_constants& constants, shader_program& program, xfb_declarations& decls,
                            xfb_candidate_table& candidates, varying_match_list& matches, linked_shader& producer,
                            const varying_consumer_inputs* inputs);

// After the first placement: where each candidate's variable went, so that the final one can find it again.
void xfb_remember_initial_locations(xfb_declarations& decls);
// In the final placement: the variable at each remembered place becomes the candidate's again.
void xfb_find_placed_variables(xfb_declarations& decls, nir_shader& producer);

// Where each declaration's values lie, in slots and components. False after an error.
bool xfb_place_declarations(const context_constants& constants, shader_program& program, xfb_declarations& decls,
                            const varying_match_list& matches);

// Fills the linked_transform_feedback of the last vertex-processing stage. False after an error.
bool xfb_record(const context_constants& constants, shader_program& program, xfb_declarations& decls);

// The driver's description of the capture; null when nothing is captured.
nir_xfb_description* xfb_info_to_nir(const linked_transform_feedback* record, nir_shader* shader);

}  // namespace brelind
