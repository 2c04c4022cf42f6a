// Everything that can qualify a declaration, in one record: storage, interpolation, precision, memory and layout.
// Also the rules for merging two such records, and for evaluating the expressions that layouts carry.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/glsl/parse/location.h"
#include "compiler/types/glsl_type.h"
#include "khronos/gl.h"

namespace brelind {

struct ast_expression;
struct ast_layout_expression;
struct ast_node;
struct ast_subroutine_list;
struct glsl_parse_state;

// clang-format off
enum class qualifier : uint8_t {
  invariant, precise,
  constant, attribute, varying, in, out, centroid, sample, patch, uniform, buffer, shared_storage,
  smooth, flat, noperspective,
  origin_upper_left, pixel_center_integer,
  explicit_align, explicit_location, explicit_index, explicit_component, explicit_binding, explicit_offset,
  depth_type,
  std140, std430, shared, packed, column_major, row_major,
  prim_type, max_vertices,
  local_size_x, local_size_y, local_size_z, local_size_variable,
  early_fragment_tests, explicit_image_format,
  coherent, volatile_, restrict_, read_only, write_only,
  invocations,
  // `stream` and `xfb_buffer` say that there is a value, perhaps the default of outputs; `explicit_` that it was written.
  stream, explicit_stream, explicit_xfb_offset, xfb_buffer, explicit_xfb_buffer, xfb_stride, explicit_xfb_stride,
  num_views, vertex_spacing, ordering, point_mode, vertices, subroutine, blend_support, post_depth_coverage,
  pixel_interlock_ordered, pixel_interlock_unordered, sample_interlock_ordered, sample_interlock_unordered,
  inner_coverage, bindless_sampler, bindless_image, bound_sampler, bound_image, non_coherent, derivative_group,
  viewport_relative,
};
// clang-format on

// Written as `qualifier::in | qualifier::out`.
class qualifier_set {
 public:
  constexpr qualifier_set() = default;
  constexpr qualifier_set(qualifier flag) : bits_(bits{1} << unsigned(flag)) {}

  constexpr explicit operator bool() const { return bits_ != 0; }
  constexpr bool operator==(const qualifier_set&) const = default;
  constexpr qualifier_set operator~() const { return qualifier_set(~bits_); }
  constexpr qualifier_set& operator|=(qualifier_set other) { return *this = qualifier_set(bits_ | other.bits_); }
  constexpr qualifier_set& operator&=(qualifier_set other) { return *this = qualifier_set(bits_ & other.bits_); }
  friend constexpr qualifier_set operator|(qualifier_set a, qualifier_set b) { return a |= b; }
  friend constexpr qualifier_set operator&(qualifier_set a, qualifier_set b) { return a &= b; }

 private:
  // Packed so that the records which hold a set need no more than pointer alignment.
  using bits [[gnu::aligned(8)]] = unsigned __int128;
  constexpr explicit qualifier_set(bits value) : bits_(value) {}
  bits bits_ = 0;
};

constexpr qualifier_set operator|(qualifier a, qualifier b) { return qualifier_set(a) | qualifier_set(b); }

namespace qualifiers {
using enum qualifier;
inline constexpr qualifier_set interpolation = smooth | flat | noperspective;
inline constexpr qualifier_set storage = constant | attribute | varying | in | out | uniform | buffer | shared_storage;
inline constexpr qualifier_set auxiliary_storage = centroid | sample | patch;
inline constexpr qualifier_set memory = coherent | volatile_ | restrict_ | read_only | write_only;
inline constexpr qualifier_set block_packing = std140 | std430 | shared | packed;
inline constexpr qualifier_set matrix_layout = column_major | row_major;
inline constexpr qualifier_set local_size = local_size_x | local_size_y | local_size_z;
inline constexpr qualifier_set interlock =
    pixel_interlock_ordered | pixel_interlock_unordered | sample_interlock_ordered | sample_interlock_unordered;
inline constexpr qualifier_set bindless = bindless_sampler | bindless_image | bound_sampler | bound_image;
// The layouts of variables and blocks; those of a whole stage do not count.
inline constexpr qualifier_set layout = origin_upper_left | pixel_center_integer | explicit_align | explicit_location |
                                        explicit_index | explicit_component | explicit_binding | explicit_offset |
                                        depth_type | block_packing | matrix_layout | explicit_image_format |
                                        explicit_stream | explicit_xfb_offset | explicit_xfb_buffer |
                                        explicit_xfb_stride | num_views | bindless;
}  // namespace qualifiers

// A value means something only while its flag is set.
struct ast_type_qualifier {
  // Whether any of these is set.
  constexpr bool has(qualifier_set any) const { return bool(flags & any); }
  constexpr bool has_all(qualifier_set all) const { return (flags & all) == all; }
  constexpr void set(qualifier_set added) { flags |= added; }
  constexpr void clear(qualifier_set removed) { flags &= ~removed; }

  constexpr bool has_interpolation() const { return has(qualifiers::interpolation); }
  constexpr bool has_storage() const { return has(qualifiers::storage); }
  constexpr bool has_auxiliary_storage() const { return has(qualifiers::auxiliary_storage); }
  constexpr bool has_memory() const { return has(qualifiers::memory); }
  constexpr bool has_layout() const { return has(qualifiers::layout); }
  constexpr bool is_subroutine_declaration() const { return has(qualifier::subroutine) && !subroutine_list; }

  qualifier_set flags;
  glsl_precision precision = GLSL_PRECISION_NONE;
  gl_frag_depth_layout depth_type = FRAG_DEPTH_LAYOUT_NONE;
  gl_tess_spacing vertex_spacing = TESS_SPACING_UNSPECIFIED;
  gl_derivative_group derivative_group = DERIVATIVE_GROUP_NONE;
  glsl_base_type image_base_type = GLSL_TYPE_VOID;  // void: any
  pipe_format image_format = PIPE_FORMAT_NONE;
  GLenum prim_type = 0;
  GLenum ordering = 0;  // GL_CW or GL_CCW

  ast_expression* align = nullptr;
  ast_expression* location = nullptr;
  ast_expression* index = nullptr;
  ast_expression* component = nullptr;
  ast_expression* binding = nullptr;
  ast_expression* offset = nullptr;  // of xfb_offset too
  ast_expression* stream = nullptr;
  ast_expression* xfb_buffer = nullptr;
  ast_expression* xfb_stride = nullptr;
  ast_expression* num_views = nullptr;

  // These may be given again by later statements, and must then agree.
  ast_layout_expression* invocations = nullptr;
  ast_layout_expression* max_vertices = nullptr;
  ast_layout_expression* vertices = nullptr;
  std::array<ast_layout_expression*, 3> local_size{};

  ast_subroutine_list* subroutine_list = nullptr;
};

enum class qualifier_merge_kind {
  plain,
  single_layout,     // neighbours inside one layout(...)
  multiple_layouts,  // two layout(...) groups
};

// Each of these reports its own errors, and is then false.

bool qualifier_merge(ast_type_qualifier& target, const glsl_location& location, glsl_parse_state& state,
                     const ast_type_qualifier& incoming, qualifier_merge_kind kind = qualifier_merge_kind::plain);

// For the statements `layout(...) in;` and `layout(...) out;`. A merge may make a node for the translation unit.
bool check_input_layout_qualifier(const ast_type_qualifier& layout, const glsl_location& location,
                                  glsl_parse_state& state);
bool check_output_layout_qualifier(const ast_type_qualifier& layout, const glsl_location& location,
                                   glsl_parse_state& state);
bool merge_input_layout_defaults(const ast_type_qualifier& layout, const glsl_location& location,
                                 glsl_parse_state& state, ast_node*& node);
bool merge_output_layout_defaults(const ast_type_qualifier& layout, const glsl_location& location,
                                  glsl_parse_state& state, ast_node*& node);

// Moves a stride from the record to the parse state's `xfb_strides`.
void record_xfb_buffer_default(ast_type_qualifier& layout, const glsl_location& location, glsl_parse_state& state);

// Reports "<message> '<name>': <flags>" for the flags outside `allowed`.
bool report_disallowed_qualifier_flags(const ast_type_qualifier& given, const glsl_location& location,
                                       glsl_parse_state& state, qualifier_set allowed, const char* message,
                                       const char* name);

// The value of a layout's expression, which must be a constant and not negative; 0 for a null expression.
bool eval_layout_constant(glsl_parse_state& state, const glsl_location& location, const char* name,
                          ast_expression* expression, unsigned& value);
// The one value of a layout that may have been given several times.
bool eval_layout_constant_list(const ast_layout_expression& layout, glsl_parse_state& state, const char* name,
                               unsigned& value, bool zero_allowed);

}  // namespace brelind
