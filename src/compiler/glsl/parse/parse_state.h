// The state of compiling one shader: its language version and extensions, its syntax tree and names, the layouts it has
// declared, the working state of the translation to IR, and the info log.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/glsl/parse/ast_node.h"
#include "compiler/glsl/parse/context.h"
#include "compiler/glsl/parse/extension_table.h"
#include "compiler/glsl/parse/qualifier.h"
#include "compiler/glsl/parse/symbol_table.h"

namespace brelind {

// The innermost loops and switches around a statement that is being translated; defined in glsl/hir.
struct hir_loop;
struct hir_switch;

struct glsl_version_entry {
  unsigned version;      // times 100
  unsigned api_version;  // the context version that it belongs to, times 10
  bool is_es;
};

// An xfb_stride that some declaration gave. It is evaluated after translation, when named constants have values.
struct xfb_stride_declaration {
  glsl_location location;
  ast_expression* buffer;  // null: buffer 0
  ast_expression* stride;
};

// A block of the tree allocator (see glsl_parse_state_create), and the parent of the IR while that is being made.
// Extensions are tested through the inherited flags, such as `ARB_gpu_shader5_enable`; limits and the switches of
// application profiles are read from `constants`.
struct glsl_parse_state : glsl_extension_flags {
  glsl_parse_state(const glsl_context& context, gl_shader_stage shader_stage);
  glsl_parse_state(const glsl_parse_state&) = delete;
  glsl_parse_state& operator=(const glsl_parse_state&) = delete;

  unsigned effective_version() const { return forced_version ? forced_version : version; }
  // Whether the shader has at least the version given for its language; 0 is never reached.
  bool is_version(unsigned desktop, unsigned es) const {
    const unsigned required = is_es ? es : desktop;
    return required && effective_version() >= required;
  }

  bool has_420pack() const { return ARB_shading_language_420pack_enable || is_version(420, 0); }
  bool has_420pack_or_es31() const { return ARB_shading_language_420pack_enable || is_version(420, 310); }
  bool has_arrays_of_arrays() const { return ARB_arrays_of_arrays_enable || is_version(430, 310); }
  bool has_atomic_counters() const { return ARB_shader_atomic_counters_enable || is_version(420, 310); }
  bool has_compute_shader() const { return ARB_compute_shader_enable || is_version(430, 310); }
  bool has_conservative_depth() const {
    return AMD_conservative_depth_enable || ARB_conservative_depth_enable || EXT_conservative_depth_enable ||
           is_version(420, 0);
  }
  bool has_double() const { return ARB_gpu_shader_fp64_enable || is_version(400, 0); }
  bool has_enhanced_layouts() const { return ARB_enhanced_layouts_enable || is_version(440, 0); }
  bool has_framebuffer_fetch() const {
    return EXT_shader_framebuffer_fetch_enable || EXT_shader_framebuffer_fetch_non_coherent_enable;
  }
  bool has_geometry_shader() const {
    return OES_geometry_shader_enable || EXT_geometry_shader_enable || is_version(150, 320);
  }
  bool has_image_load_store() const {
    return ARB_shader_image_load_store_enable || EXT_shader_image_load_store_enable || is_version(420, 310);
  }
  bool has_int64() const { return ARB_gpu_shader_int64_enable || AMD_gpu_shader_int64_enable; }
  bool has_shader_io_blocks() const {
    return OES_shader_io_blocks_enable || EXT_shader_io_blocks_enable || has_geometry_shader() ||
           OES_tessellation_shader_enable || EXT_tessellation_shader_enable;
  }
  bool has_shader_storage_buffers() const { return ARB_shader_storage_buffer_object_enable || is_version(430, 310); }
  bool has_tessellation_shader() const {
    return ARB_tessellation_shader_enable || OES_tessellation_shader_enable || EXT_tessellation_shader_enable ||
           is_version(400, 320);
  }
  bool has_uniform_buffers() const { return ARB_uniform_buffer_object_enable || is_version(140, 300); }
  bool has_vertex_streams() const { return ARB_gpu_shader5_enable || is_version(400, 0); }
  bool has_implicit_conversions() const {
    return EXT_shader_implicit_conversions_enable || is_version(constants.allow_glsl_120_subset_in_110 ? 110 : 120, 0);
  }
  bool has_implicit_int_to_uint_conversion() const {
    return EXT_shader_implicit_conversions_enable || ARB_gpu_shader5_enable || VORL_shader_integer_functions_enable ||
           is_version(400, 0);
  }

  // Null when the context does not accept that version.
  const glsl_version_entry* find_version(unsigned number, bool es) const;
  // Whether variables of this mode start as zero.
  bool zero_initializes(ir_variable_mode mode) const;
  // Frees the syntax tree, its names and the layouts that point into it, once the IR and the shader's layout have
  // been made from them: the IR copies every name it keeps. The parser must not run again on this state.
  void release_syntax_tree();

  template <typename Node, typename... Args>
  Node* new_node(const glsl_location& location, Args&&... args) {
    Node* node = linear_new<Node>(node_arena, std::forward<Args>(args)...);
    node->location = location;
    return node;
  }

  const glsl_context& ctx;
  const context_constants& constants;
  const context_extensions& ext_flags;  // what the driver supports, whatever the shader has enabled
  const gl_api api;
  const gl_shader_stage stage;

  // The language.
  std::vector<glsl_version_entry> versions;  // those that the context accepts
  unsigned version = 110;
  unsigned forced_version = 0;
  unsigned api_version = 20;
  bool is_es = false;
  bool compat_profile = true;

  bool error = false;
  bool warnings_enabled = true;
  std::string info_log;

  linear_context* node_arena;  // syntax-tree nodes and names
  std::vector<ast_node*> top_level;
  glsl_symbol_table symbols;

  // Layouts of the whole shader, as the parser merged them.
  ast_type_qualifier default_uniform_qualifier;
  ast_type_qualifier default_buffer_qualifier;
  ast_type_qualifier in_qualifier;
  ast_type_qualifier out_qualifier;
  std::vector<xfb_stride_declaration> xfb_strides;
  bool all_invariant = false;
  bool bindless_sampler = false, bindless_image = false, bound_sampler = false, bound_image = false;
  bool early_fragment_tests = false, inner_coverage = false, post_depth_coverage = false;
  bool pixel_interlock_ordered = false, pixel_interlock_unordered = false;
  bool sample_interlock_ordered = false, sample_interlock_unordered = false;
  bool cs_local_size_variable = false;
  gl_derivative_group derivative_group = DERIVATIVE_GROUP_NONE;
  uint32_t advanced_blend_modes = 0;  // bit n: gl_advanced_blend_mode n
  uint32_t view_mask = 0;

  // What the translation has learnt about the shader so far.
  bool gs_input_prim_set = false;
  bool tcs_vertices_set = false;
  bool cs_local_size_set = false;
  std::array<unsigned, 3> cs_local_size{};
  unsigned gs_input_size = 0;    // of the first sized input array; 0: none yet
  unsigned tcs_output_size = 0;  // of the first sized output array; 0: none yet
  unsigned clip_distance_size = 0, cull_distance_size = 0;
  bool fragcoord_redeclared = false, fragcoord_origin_upper_left = false, fragcoord_pixel_center_integer = false;
  bool fragcoord_used = false;
  bool layer_redeclared = false, layer_viewport_relative = false;
  bool uses_builtin_functions = false;
  std::array<unsigned, MAX_COMBINED_ATOMIC_BUFFERS> atomic_counter_offsets{};  // the next free one, by binding
  // Layout values and array sizes that failed to evaluate. A qualifier shared by several declarators or merged from
  // the stage defaults is evaluated once for each, and reports its fault only the first time; a failed size leaves
  // its dimension unsized, which the rules on unsized arrays then know not to report.
  std::unordered_set<const ast_expression*> failed_constant_expressions;
  std::vector<const glsl_type*> user_structures;
  std::vector<ir_function*> subroutine_types;
  std::vector<ir_function*> subroutine_functions;

  // Where the translation stands.
  ir_list* top_level_ir = nullptr;
  ir_function_signature* current_function = nullptr;
  bool found_return = false, found_begin_interlock = false, found_end_interlock = false;
  hir_loop* current_loop = nullptr;
  hir_switch* current_switch = nullptr;
};

// `ctx` must outlive the state.
tree_ptr<glsl_parse_state> glsl_parse_state_create(const glsl_context& ctx, gl_shader_stage stage);

// Both append a line to the info log and tell the debug output. An error fails the compile, but stops nobody.
[[gnu::format(printf, 3, 4)]] void glsl_error(const glsl_location& location, glsl_parse_state& state,
                                              const char* format, ...);
[[gnu::format(printf, 3, 4)]] void glsl_warning(const glsl_location& location, glsl_parse_state& state,
                                                const char* format, ...);

// `state.is_version(desktop, es)`; when false, reports the message with the versions that are required.
[[gnu::format(printf, 5, 6)]] bool glsl_check_version(glsl_parse_state& state, unsigned desktop, unsigned es,
                                                      const glsl_location& location, const char* format, ...);
// "GLSL 4.50" or "GLSL ES 3.00".
std::string glsl_version_text(bool is_es, unsigned version);

// `profile` is empty when the directive has none.
void glsl_process_version_directive(glsl_parse_state& state, const glsl_location& location, unsigned version,
                                    std::string_view profile);
// False after an error.
bool glsl_process_extension_directive(const char* name, const glsl_location& name_location, const char* behaviour,
                                      const glsl_location& behaviour_location, glsl_parse_state& state);
// The extensions that a shader of that version may enable.
std::vector<std::string_view> glsl_extension_macros(const glsl_parse_state& state, unsigned version, bool is_es);

}  // namespace brelind
