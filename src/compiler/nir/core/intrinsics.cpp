#include "compiler/nir/core/intrinsics.h"

#include <initializer_list>

namespace brelind {
namespace {

// The vocabulary of intrinsic_list.inc.
namespace row_words {

#define NIR_INDEX(name, type) constexpr nir_index_kind name = nir_index_##name;
#include "compiler/nir/core/index_list.inc"

constexpr int8_t sized = 0, any = -1;
constexpr int any_size = 0;
constexpr int like(int src) { return -1 - src; }
enum freedom { pinned, removable, pure };

struct result {
  uint8_t components;
  int bit_sizes;
};

constexpr nir_intrinsic_info effect(const char* name, std::initializer_list<int8_t> srcs,
                                    std::initializer_list<nir_index_kind> indices) {
  nir_intrinsic_info row = {.name = name, .bit_size_src = -1};
  for (int8_t components : srcs) row.src_components[row.num_srcs++] = components;
  for (nir_index_kind kind : indices) {
    row.indices[row.num_indices++] = kind;
    row.index_map[kind] = row.num_indices;
  }
  return row;
}

constexpr nir_intrinsic_info value(nir_intrinsic_info row, result dest, freedom level) {
  row.has_dest = true;
  row.dest_components = dest.components;
  if (dest.bit_sizes < 0)
    row.bit_size_src = int8_t(-1 - dest.bit_sizes);
  else
    row.dest_bit_sizes = uint8_t(dest.bit_sizes);
  row.can_eliminate = level != pinned;
  row.can_reorder = level == pure;
  return row;
}

#define BRACED(...) {__VA_ARGS__}
#define NIR_EFFECT(name, srcs, indices) effect(#name, BRACED srcs, BRACED indices),
#define NIR_VALUE(name, srcs, dest, indices, level) \
  value(effect(#name, BRACED srcs, BRACED indices), BRACED dest, level),
constexpr std::array<nir_intrinsic_info, nir_num_intrinsics> rows = {
#include "compiler/nir/core/intrinsic_list.inc"
};

}  // namespace row_words

struct system_value_load {
  gl_system_value value;
  nir_intrinsic_op intrinsic;
};

constexpr system_value_load system_value_loads[] = {
    {SYSTEM_VALUE_SUBGROUP_SIZE, nir_intrinsic_load_subgroup_size},
    {SYSTEM_VALUE_SUBGROUP_INVOCATION, nir_intrinsic_load_subgroup_invocation},
    {SYSTEM_VALUE_SUBGROUP_EQ_MASK, nir_intrinsic_load_subgroup_eq_mask},
    {SYSTEM_VALUE_SUBGROUP_GE_MASK, nir_intrinsic_load_subgroup_ge_mask},
    {SYSTEM_VALUE_SUBGROUP_GT_MASK, nir_intrinsic_load_subgroup_gt_mask},
    {SYSTEM_VALUE_SUBGROUP_LE_MASK, nir_intrinsic_load_subgroup_le_mask},
    {SYSTEM_VALUE_SUBGROUP_LT_MASK, nir_intrinsic_load_subgroup_lt_mask},
    {SYSTEM_VALUE_NUM_SUBGROUPS, nir_intrinsic_load_num_subgroups},
    {SYSTEM_VALUE_SUBGROUP_ID, nir_intrinsic_load_subgroup_id},
    {SYSTEM_VALUE_VERTEX_ID, nir_intrinsic_load_vertex_id},
    {SYSTEM_VALUE_INSTANCE_ID, nir_intrinsic_load_instance_id},
    {SYSTEM_VALUE_VERTEX_ID_ZERO_BASE, nir_intrinsic_load_vertex_id_zero_base},
    {SYSTEM_VALUE_BASE_VERTEX, nir_intrinsic_load_base_vertex},
    {SYSTEM_VALUE_FIRST_VERTEX, nir_intrinsic_load_first_vertex},
    {SYSTEM_VALUE_IS_INDEXED_DRAW, nir_intrinsic_load_is_indexed_draw},
    {SYSTEM_VALUE_BASE_INSTANCE, nir_intrinsic_load_base_instance},
    {SYSTEM_VALUE_DRAW_ID, nir_intrinsic_load_draw_id},
    {SYSTEM_VALUE_INVOCATION_ID, nir_intrinsic_load_invocation_id},
    {SYSTEM_VALUE_FRAG_COORD, nir_intrinsic_load_frag_coord},
    {SYSTEM_VALUE_PIXEL_COORD, nir_intrinsic_load_pixel_coord},
    {SYSTEM_VALUE_POINT_COORD, nir_intrinsic_load_point_coord},
    {SYSTEM_VALUE_LINE_COORD, nir_intrinsic_load_line_coord},
    {SYSTEM_VALUE_FRONT_FACE, nir_intrinsic_load_front_face},
    {SYSTEM_VALUE_FRONT_FACE_FSIGN, nir_intrinsic_load_front_face_fsign},
    {SYSTEM_VALUE_SAMPLE_ID, nir_intrinsic_load_sample_id},
    {SYSTEM_VALUE_SAMPLE_POS, nir_intrinsic_load_sample_pos},
    {SYSTEM_VALUE_SAMPLE_POS_OR_CENTER, nir_intrinsic_load_sample_pos_or_center},
    {SYSTEM_VALUE_SAMPLE_MASK_IN, nir_intrinsic_load_sample_mask_in},
    {SYSTEM_VALUE_LAYER_ID, nir_intrinsic_load_layer_id},
    {SYSTEM_VALUE_HELPER_INVOCATION, nir_intrinsic_load_helper_invocation},
    {SYSTEM_VALUE_COLOR0, nir_intrinsic_load_color0},
    {SYSTEM_VALUE_COLOR1, nir_intrinsic_load_color1},
    {SYSTEM_VALUE_TESS_COORD, nir_intrinsic_load_tess_coord},
    {SYSTEM_VALUE_VERTICES_IN, nir_intrinsic_load_patch_vertices_in},
    {SYSTEM_VALUE_PRIMITIVE_ID, nir_intrinsic_load_primitive_id},
    {SYSTEM_VALUE_TESS_LEVEL_OUTER, nir_intrinsic_load_tess_level_outer},
    {SYSTEM_VALUE_TESS_LEVEL_INNER, nir_intrinsic_load_tess_level_inner},
    {SYSTEM_VALUE_TESS_LEVEL_OUTER_DEFAULT, nir_intrinsic_load_tess_level_outer_default},
    {SYSTEM_VALUE_TESS_LEVEL_INNER_DEFAULT, nir_intrinsic_load_tess_level_inner_default},
    {SYSTEM_VALUE_LOCAL_INVOCATION_ID, nir_intrinsic_load_local_invocation_id},
    {SYSTEM_VALUE_LOCAL_INVOCATION_INDEX, nir_intrinsic_load_local_invocation_index},
    {SYSTEM_VALUE_GLOBAL_INVOCATION_ID, nir_intrinsic_load_global_invocation_id},
    {SYSTEM_VALUE_BASE_GLOBAL_INVOCATION_ID, nir_intrinsic_load_base_global_invocation_id},
    {SYSTEM_VALUE_GLOBAL_INVOCATION_INDEX, nir_intrinsic_load_global_invocation_index},
    {SYSTEM_VALUE_WORKGROUP_ID, nir_intrinsic_load_workgroup_id},
    {SYSTEM_VALUE_BASE_WORKGROUP_ID, nir_intrinsic_load_base_workgroup_id},
    {SYSTEM_VALUE_WORKGROUP_INDEX, nir_intrinsic_load_workgroup_index},
    {SYSTEM_VALUE_NUM_WORKGROUPS, nir_intrinsic_load_num_workgroups},
    {SYSTEM_VALUE_WORKGROUP_SIZE, nir_intrinsic_load_workgroup_size},
    {SYSTEM_VALUE_GLOBAL_GROUP_SIZE, nir_intrinsic_load_global_size},
    {SYSTEM_VALUE_WORK_DIM, nir_intrinsic_load_work_dim},
    {SYSTEM_VALUE_VIEW_INDEX, nir_intrinsic_load_view_index},
    {SYSTEM_VALUE_MESH_VIEW_COUNT, nir_intrinsic_load_mesh_view_count},
    {SYSTEM_VALUE_FRAG_SHADING_RATE, nir_intrinsic_load_frag_shading_rate},
    {SYSTEM_VALUE_FULLY_COVERED, nir_intrinsic_load_fully_covered},
    {SYSTEM_VALUE_SHADER_INDEX, nir_intrinsic_load_shader_index},
};

}  // namespace

constinit const std::array<nir_intrinsic_info, nir_num_intrinsics> nir_intrinsic_infos = row_words::rows;

const char* const nir_index_names[nir_num_index_kinds] = {
#define NIR_INDEX(name, type) #name,
#include "compiler/nir/core/index_list.inc"
};

nir_intrinsic_op nir_intrinsic_for_system_value(unsigned system_value) {
  for (const auto& [value, intrinsic] : system_value_loads)
    if (value == system_value) return intrinsic;
  return nir_num_intrinsics;
}

gl_system_value nir_system_value_from_intrinsic(nir_intrinsic_op op) {
  if (op == nir_intrinsic_load_barycentric_model) return SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL;
  if (op == nir_intrinsic_load_tess_coord_xy) return SYSTEM_VALUE_TESS_COORD;
  for (const auto& [value, intrinsic] : system_value_loads)
    if (intrinsic == op) return value;
  return SYSTEM_VALUE_MAX;
}

}  // namespace brelind
