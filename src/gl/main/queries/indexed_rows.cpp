// The rows of the indexed state queries: for each name, how many indices it has, whether the index or the name is
// tested first, and where the value of an index lives.
#include "gl/main/queries/state_query.h"
#include "gl/main/queries/state_readers.h"
#include "gl/main/state/enable.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/textures/sampler_object.h"
#include "gl/records/textures/texture_object.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using namespace state_queries;

using index_bound = unsigned (*)(const gl_context& ctx);
using indexed_reader = void (*)(gl_context& ctx, unsigned index, query_value& value);

struct indexed_row {
  GLenum pname;
  index_bound bound;
  indexed_reader read;
  query_condition exists = nullptr;
  bool index_first = false;        // the index is tested before availability
  bool bad_index_is_enum = false;  // GL_INVALID_ENUM rather than GL_INVALID_VALUE
};

template <auto Member>
unsigned limit_bound(const gl_context& ctx) {
  return ctx.consts.*Member;
}
template <unsigned N>
unsigned fixed_bound(const gl_context&) {
  return N;
}
unsigned texture_units_bound(const gl_context& ctx) {
  return std::max(ctx.consts.max_combined_texture_image_units, ctx.consts.max_texture_coord_units);
}
constexpr index_bound viewports = limit_bound<&context_constants::max_viewports>;
constexpr index_bound draw_buffers = limit_bound<&context_constants::max_draw_buffers>;

void indexed_viewport(gl_context& ctx, unsigned index, query_value& value) {
  const viewport_attrib& viewport = ctx.viewports[index];
  value.set(std::array{viewport.x, viewport.y, viewport.width, viewport.height});
}

void indexed_depth_range(gl_context& ctx, unsigned index, query_value& value) {
  value.set_reals(query_kind::normalized, {ctx.viewports[index].near, ctx.viewports[index].far}, sizeof(double));
}

void indexed_scissor(gl_context& ctx, unsigned index, query_value& value) {
  const scissor_rect& rect = ctx.scissor.rects[index];
  value.set(std::array{rect.x, rect.y, rect.width, rect.height});
}

template <bool Transposed>
void indexed_texture_matrix(gl_context& ctx, unsigned index, query_value& value) {
  value.set_matrix(ctx.matrices.texture[index].top.m, Transposed);
}

template <GLenum16 blend_function::* Member>
void indexed_blend(gl_context& ctx, unsigned index, query_value& value) {
  value.set(ctx.color.blend[index].*Member);
}

void indexed_blend_enable(gl_context& ctx, unsigned index, query_value& value) {
  value.set(bool(ctx.color.blend_enabled & bit(index)));
  value.kind = query_kind::integer;
}

void indexed_color_mask(gl_context& ctx, unsigned index, query_value& value) {
  const unsigned mask = color_mask_of(ctx.color, index);
  value.set_integers(query_kind::integer, {mask & 1, mask >> 1 & 1, mask >> 2 & 1, mask >> 3 & 1});
}

template <gl_texture_index Index>
void indexed_texture_binding(gl_context& ctx, unsigned index, query_value& value) {
  value.set(ctx.texture.units[index].current_tex[Index]->name);
}

void indexed_sampler_binding(gl_context& ctx, unsigned index, query_value& value) {
  const ref<gl_sampler_object>& sampler = ctx.texture.units[index].sampler;
  value.set(sampler ? sampler->name : 0);
}

// Offsets and sizes keep their 64 bits, in the 64-bit and the byte queries; a binding without a buffer answers 0, and
// so does a range not yet given (held as -1).
template <auto Bindings>
void indexed_buffer_name(gl_context& ctx, unsigned index, query_value& value) {
  value.set(buffer_name((ctx.buffers.*Bindings)[index].buffer));
}
template <auto Bindings>
void indexed_buffer_start(gl_context& ctx, unsigned index, query_value& value) {
  value.set_integers(query_kind::integer, {std::max<int64_t>((ctx.buffers.*Bindings)[index].offset, 0)},
                     sizeof(GLintptr));
}
template <auto Bindings>
void indexed_buffer_size(gl_context& ctx, unsigned index, query_value& value) {
  value.set_integers(query_kind::integer, {std::max<int64_t>((ctx.buffers.*Bindings)[index].size, 0)},
                     sizeof(GLsizeiptr));
}

void indexed_feedback_name(gl_context& ctx, unsigned index, query_value& value) {
  value.set(buffer_name(ctx.transform_feedback.current->bindings[index].buffer));
}
void indexed_feedback_start(gl_context& ctx, unsigned index, query_value& value) {
  value.set_integers(query_kind::integer, {int64_t(ctx.transform_feedback.current->bindings[index].offset)},
                     sizeof(int64_t));
}
void indexed_feedback_size(gl_context& ctx, unsigned index, query_value& value) {
  value.set_integers(query_kind::integer, {int64_t(ctx.transform_feedback.current->bindings[index].requested_size)},
                     sizeof(int64_t));
}

template <auto Member>
void indexed_image(gl_context& ctx, unsigned index, query_value& value) {
  value.set(ctx.image_units[index].*Member);
}
void indexed_image_name(gl_context& ctx, unsigned index, query_value& value) {
  const ref<gl_texture_object>& texture = ctx.image_units[index].texture;
  value.set(texture ? texture->name : 0);
}

template <auto Member>
void indexed_limit(gl_context& ctx, unsigned index, query_value& value) {
  value.set((ctx.consts.*Member)[index]);
}

void indexed_divisor(gl_context& ctx, unsigned index, query_value& value) {
  value.set(bound_vao(ctx).bindings[VERT_ATTRIB_GENERIC0 + index].instance_divisor);
}
void indexed_binding_offset(gl_context& ctx, unsigned index, query_value& value) {
  value.set_integers(query_kind::integer, {int64_t(bound_vao(ctx).bindings[VERT_ATTRIB_GENERIC0 + index].offset)});
}
void indexed_binding_stride(gl_context& ctx, unsigned index, query_value& value) {
  value.set(bound_vao(ctx).bindings[VERT_ATTRIB_GENERIC0 + index].stride);
}
void indexed_binding_buffer(gl_context& ctx, unsigned index, query_value& value) {
  value.set(buffer_name(bound_vao(ctx).bindings[VERT_ATTRIB_GENERIC0 + index].buffer));
}

void indexed_window_rectangle(gl_context& ctx, unsigned index, query_value& value) {
  const scissor_rect& rect = ctx.scissor.window_rects[index];
  value.set(std::array{rect.x, rect.y, rect.width, rect.height});
}

void indexed_sample_mask(gl_context& ctx, unsigned, query_value& value) {
  value.set(GLint(ctx.multisample.sample_mask_value));
}

template <unsigned Component>
void indexed_swizzle(gl_context& ctx, unsigned index, query_value& value) {
  value.set(GLenum(ctx.viewports[index].swizzle[Component]));
}

template <query_reader Read>
void indexed_identifier(gl_context& ctx, unsigned, query_value& value) {
  Read(ctx, GL_NONE, "", value);
}

void with_unit(gl_context& ctx, unsigned& active, unsigned unit, GLenum pname, query_value& value) {
  const unsigned saved = std::exchange(active, unit);
  value.set(is_enabled(ctx, pname));
  active = saved;
}

template <GLenum Pname>
void indexed_texture_enable(gl_context& ctx, unsigned index, query_value& value) {
  with_unit(ctx, ctx.texture.current_unit, index, Pname, value);
  value.kind = query_kind::integer;
}

void indexed_texcoord_array(gl_context& ctx, unsigned index, query_value& value) {
  with_unit(ctx, ctx.array.client_active_texture, index, GL_TEXTURE_COORD_ARRAY, value);
  value.kind = query_kind::integer;
}

bool texture_3d_binding(const gl_context& ctx) { return ctx.is_desktop() || ctx.extensions[OES_texture_3D]; }
bool desktop(const gl_context& ctx) { return ctx.is_desktop(); }
template <gl_extension Flag>
bool desktop_with(const gl_context& ctx) {
  return ctx.is_desktop() && ctx.extensions[Flag];
}
bool memory_objects(const gl_context& ctx) { return ctx.has(EXT_memory_object) || ctx.has(EXT_semaphore); }
bool win32_memory_objects(const gl_context& ctx) {
  return ctx.has(EXT_memory_object_win32) || ctx.has(EXT_semaphore_win32);
}

constexpr index_bound uniform_bindings = limit_bound<&context_constants::max_uniform_buffer_bindings>;
constexpr index_bound storage_bindings = limit_bound<&context_constants::max_shader_storage_buffer_bindings>;
constexpr index_bound atomic_bindings = limit_bound<&context_constants::max_atomic_buffer_bindings>;
constexpr index_bound feedback_buffers = limit_bound<&context_constants::max_transform_feedback_buffers>;
constexpr index_bound image_units = limit_bound<&context_constants::max_image_units>;
constexpr index_bound generic_attribs = [](const gl_context& ctx) {
  return ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs;
};

constexpr indexed_row indexed_rows[] = {
    {GL_DEPTH_RANGE, viewports, indexed_depth_range},
    {GL_VIEWPORT, viewports, indexed_viewport},
    {GL_SCISSOR_BOX, viewports, indexed_scissor},
    {GL_TEXTURE_MATRIX, fixed_bound<NUM_TEXTURE_MATRIX_STACKS>, indexed_texture_matrix<false>, nullptr, false, true},
    {GL_TRANSPOSE_TEXTURE_MATRIX, fixed_bound<NUM_TEXTURE_MATRIX_STACKS>, indexed_texture_matrix<true>, nullptr, false,
     true},
    {GL_BLEND_SRC, draw_buffers, indexed_blend<&blend_function::src_rgb>, flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND_SRC_RGB, draw_buffers, indexed_blend<&blend_function::src_rgb>, flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND_DST, draw_buffers, indexed_blend<&blend_function::dst_rgb>, flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND_DST_RGB, draw_buffers, indexed_blend<&blend_function::dst_rgb>, flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND_SRC_ALPHA, draw_buffers, indexed_blend<&blend_function::src_alpha>, flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND_DST_ALPHA, draw_buffers, indexed_blend<&blend_function::dst_alpha>, flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND_EQUATION_RGB, draw_buffers, indexed_blend<&blend_function::equation_rgb>, flag<ARB_draw_buffers_blend>,
     true},
    {GL_BLEND_EQUATION_ALPHA, draw_buffers, indexed_blend<&blend_function::equation_alpha>,
     flag<ARB_draw_buffers_blend>, true},
    {GL_BLEND, draw_buffers, indexed_blend_enable, flag<EXT_draw_buffers2>, true},
    {GL_COLOR_WRITEMASK, draw_buffers, indexed_color_mask, flag<EXT_draw_buffers2>, true},
    {GL_TEXTURE_GEN_S, texture_units_bound, indexed_texture_enable<GL_TEXTURE_GEN_S>, nullptr, false, true},
    {GL_TEXTURE_GEN_T, texture_units_bound, indexed_texture_enable<GL_TEXTURE_GEN_T>, nullptr, false, true},
    {GL_TEXTURE_GEN_R, texture_units_bound, indexed_texture_enable<GL_TEXTURE_GEN_R>, nullptr, false, true},
    {GL_TEXTURE_GEN_Q, texture_units_bound, indexed_texture_enable<GL_TEXTURE_GEN_Q>, nullptr, false, true},
    {GL_TEXTURE_1D, texture_units_bound, indexed_texture_enable<GL_TEXTURE_1D>, nullptr, false, true},
    {GL_TEXTURE_2D, texture_units_bound, indexed_texture_enable<GL_TEXTURE_2D>, nullptr, false, true},
    {GL_TEXTURE_3D, texture_units_bound, indexed_texture_enable<GL_TEXTURE_3D>, nullptr, false, true},
    {GL_TEXTURE_RECTANGLE, texture_units_bound, indexed_texture_enable<GL_TEXTURE_RECTANGLE>, nullptr, false, true},
    {GL_TEXTURE_CUBE_MAP, texture_units_bound, indexed_texture_enable<GL_TEXTURE_CUBE_MAP>, nullptr, false, true},
    {GL_TEXTURE_COORD_ARRAY, limit_bound<&context_constants::max_texture_coord_units>, indexed_texcoord_array, nullptr,
     false, true},
    {GL_TEXTURE_BINDING_1D, texture_units_bound, indexed_texture_binding<TEXTURE_1D_INDEX>, desktop},
    {GL_TEXTURE_BINDING_2D, texture_units_bound, indexed_texture_binding<TEXTURE_2D_INDEX>},
    {GL_TEXTURE_BINDING_CUBE_MAP, texture_units_bound, indexed_texture_binding<TEXTURE_CUBE_INDEX>},
    {GL_TEXTURE_BINDING_3D, texture_units_bound, indexed_texture_binding<TEXTURE_3D_INDEX>, texture_3d_binding},
    {GL_TEXTURE_BINDING_RECTANGLE, texture_units_bound, indexed_texture_binding<TEXTURE_RECT_INDEX>,
     desktop_with<NV_texture_rectangle>},
    {GL_TEXTURE_BINDING_1D_ARRAY, texture_units_bound, indexed_texture_binding<TEXTURE_1D_ARRAY_INDEX>,
     desktop_with<EXT_texture_array>},
    {GL_TEXTURE_BINDING_2D_ARRAY, texture_units_bound, indexed_texture_binding<TEXTURE_2D_ARRAY_INDEX>,
     [](const gl_context& ctx) { return desktop_with<EXT_texture_array>(ctx) || ctx.is_es(30); }},
    {GL_TEXTURE_BINDING_BUFFER, texture_units_bound, indexed_texture_binding<TEXTURE_BUFFER_INDEX>,
     [](const gl_context& ctx) { return ctx.has(ARB_texture_buffer_object) || ctx.has(OES_texture_buffer); }},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, texture_units_bound, indexed_texture_binding<TEXTURE_CUBE_ARRAY_INDEX>,
     [](const gl_context& ctx) { return ctx.has(ARB_texture_cube_map_array) || ctx.has(OES_texture_cube_map_array); }},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, texture_units_bound, indexed_texture_binding<TEXTURE_2D_MULTISAMPLE_INDEX>,
     desktop_with<ARB_texture_multisample>},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, texture_units_bound,
     indexed_texture_binding<TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX>, desktop_with<ARB_texture_multisample>},
    {GL_SAMPLER_BINDING, texture_units_bound, indexed_sampler_binding,
     [](const gl_context& ctx) { return ctx.is_desktop(33); }},
    {GL_VERTEX_BINDING_DIVISOR, generic_attribs, indexed_divisor,
     [](const gl_context& ctx) { return desktop_with<ARB_instanced_arrays>(ctx) || ctx.is_es(31); }},
    {GL_VERTEX_BINDING_OFFSET, generic_attribs, indexed_binding_offset,
     [](const gl_context& ctx) { return ctx.is_desktop() || ctx.is_es(31); }},
    {GL_VERTEX_BINDING_STRIDE, generic_attribs, indexed_binding_stride,
     [](const gl_context& ctx) { return ctx.is_desktop() || ctx.is_es(31); }},
    {GL_VERTEX_BINDING_BUFFER, generic_attribs, indexed_binding_buffer,
     [](const gl_context& ctx) { return !ctx.is_es() || ctx.is_es(31); }},
    {GL_UNIFORM_BUFFER_BINDING, uniform_bindings, indexed_buffer_name<&buffer_state::uniform_bindings>,
     flag<ARB_uniform_buffer_object>, true},
    {GL_UNIFORM_BUFFER_START, uniform_bindings, indexed_buffer_start<&buffer_state::uniform_bindings>,
     flag<ARB_uniform_buffer_object>, true},
    {GL_UNIFORM_BUFFER_SIZE, uniform_bindings, indexed_buffer_size<&buffer_state::uniform_bindings>,
     flag<ARB_uniform_buffer_object>, true},
    {GL_SHADER_STORAGE_BUFFER_BINDING, storage_bindings, indexed_buffer_name<&buffer_state::shader_storage_bindings>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_SHADER_STORAGE_BUFFER_START, storage_bindings, indexed_buffer_start<&buffer_state::shader_storage_bindings>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_SHADER_STORAGE_BUFFER_SIZE, storage_bindings, indexed_buffer_size<&buffer_state::shader_storage_bindings>,
     es_or_exposed<31, ARB_shader_storage_buffer_object>},
    {GL_ATOMIC_COUNTER_BUFFER_BINDING, atomic_bindings, indexed_buffer_name<&buffer_state::atomic_bindings>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_ATOMIC_COUNTER_BUFFER_START, atomic_bindings, indexed_buffer_start<&buffer_state::atomic_bindings>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_ATOMIC_COUNTER_BUFFER_SIZE, atomic_bindings, indexed_buffer_size<&buffer_state::atomic_bindings>,
     es_or_exposed<31, ARB_shader_atomic_counters>},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, feedback_buffers, indexed_feedback_name, flag<EXT_transform_feedback>, true},
    {GL_TRANSFORM_FEEDBACK_BUFFER_START, feedback_buffers, indexed_feedback_start, flag<EXT_transform_feedback>, true},
    {GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, feedback_buffers, indexed_feedback_size, flag<EXT_transform_feedback>, true},
    {GL_IMAGE_BINDING_NAME, image_units, indexed_image_name, es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_IMAGE_BINDING_LEVEL, image_units, indexed_image<&gl_image_unit::level>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_IMAGE_BINDING_LAYERED, image_units, indexed_image<&gl_image_unit::layered>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_IMAGE_BINDING_LAYER, image_units, indexed_image<&gl_image_unit::layer>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_IMAGE_BINDING_ACCESS, image_units, indexed_image<&gl_image_unit::access>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_IMAGE_BINDING_FORMAT, image_units, indexed_image<&gl_image_unit::format>,
     es_or_exposed<31, ARB_shader_image_load_store>},
    {GL_SAMPLE_MASK_VALUE, fixed_bound<1>, indexed_sample_mask, flag<ARB_texture_multisample>, true},
    {GL_WINDOW_RECTANGLE_EXT, limit_bound<&context_constants::max_window_rectangles>, indexed_window_rectangle,
     flag<EXT_window_rectangles>},
    {GL_MAX_COMPUTE_WORK_GROUP_COUNT, fixed_bound<3>, indexed_limit<&context_constants::max_compute_work_group_count>,
     es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_WORK_GROUP_SIZE, fixed_bound<3>, indexed_limit<&context_constants::max_compute_work_group_size>,
     es_or_exposed<31, ARB_compute_shader>},
    {GL_MAX_COMPUTE_VARIABLE_GROUP_SIZE_ARB, fixed_bound<3>,
     indexed_limit<&context_constants::max_compute_variable_group_size>, flag<ARB_compute_variable_group_size>},
    {GL_VIEWPORT_SWIZZLE_X_NV, viewports, indexed_swizzle<0>, flag<NV_viewport_swizzle>},
    {GL_VIEWPORT_SWIZZLE_Y_NV, viewports, indexed_swizzle<1>, flag<NV_viewport_swizzle>},
    {GL_VIEWPORT_SWIZZLE_Z_NV, viewports, indexed_swizzle<2>, flag<NV_viewport_swizzle>},
    {GL_VIEWPORT_SWIZZLE_W_NV, viewports, indexed_swizzle<3>, flag<NV_viewport_swizzle>},
    {GL_NUM_DEVICE_UUIDS_EXT, fixed_bound<~0u>, indexed_identifier<constant<1>>, memory_objects},
    {GL_DEVICE_UUID_EXT, fixed_bound<1>, indexed_identifier<identifier<gl_get_device_uuid, GL_UUID_SIZE_EXT>>,
     memory_objects},
    {GL_DRIVER_UUID_EXT, fixed_bound<1>, indexed_identifier<identifier<gl_get_driver_uuid, GL_UUID_SIZE_EXT>>,
     memory_objects},
    {GL_DEVICE_LUID_EXT, fixed_bound<1>, indexed_identifier<identifier<gl_get_device_luid, GL_LUID_SIZE_EXT>>,
     win32_memory_objects},
    {GL_DEVICE_NODE_MASK_EXT, fixed_bound<1>, indexed_identifier<device_node_mask>},
};

}  // namespace

bool lookup_indexed_state_value(gl_context& ctx, GLenum pname, GLuint index, const char* caller, query_value& value) {
  const indexed_row* row = std::ranges::find(indexed_rows, pname, &indexed_row::pname);
  if (row == std::end(indexed_rows))
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(pname));
  const auto check_index = [&]() -> bool {
    if (index < row->bound(ctx)) return true;
    return gl_refuse(ctx, row->bad_index_is_enum ? GL_INVALID_ENUM : GL_INVALID_VALUE, "%s(pname=%s)", caller,
                     gl_enum_name(pname));
  };
  const auto check_exists = [&]() -> bool {
    if (!row->exists || row->exists(ctx)) return true;
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(pname));
  };
  if (row->index_first ? !check_index() || !check_exists() : !check_exists() || !check_index()) return false;
  row->read(ctx, index, value);
  return true;
}

}  // namespace brelind
