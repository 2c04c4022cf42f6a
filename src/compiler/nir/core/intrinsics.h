// The intrinsics (intrinsic_list.inc): everything that is neither arithmetic nor texturing, with the shapes of
// their sources and results and the constant indices (index_list.inc) that they carry.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "compiler/nir/core/opcodes.h"
#include "compiler/types/system_values.h"
#include "util/format/pipe_format.h"

namespace brelind {

enum nir_intrinsic_op : uint16_t {
#define NIR_VALUE(name, ...) nir_intrinsic_##name,
#define NIR_EFFECT(name, ...) nir_intrinsic_##name,
#include "compiler/nir/core/intrinsic_list.inc"
  nir_num_intrinsics  // also stands for "no intrinsic"
};

enum nir_index_kind : uint8_t {
#define NIR_INDEX(name, type) nir_index_##name,
#include "compiler/nir/core/index_list.inc"
  nir_num_index_kinds
};

constexpr unsigned NIR_INTRINSIC_MAX_SRCS = 11;
constexpr unsigned NIR_INTRINSIC_MAX_INDICES = 8;

// The alignment of an offset that is known exactly.
constexpr unsigned NIR_ALIGN_MUL_MAX = 1u << 30;

// The element offsets offset0 and offset1 of load_shared2_amd and store_shared2_amd: each at most this many
// elements from the offset source, counted in elements, or in steps of NIR_SHARED2_ST64_ELEMENTS with st64.
constexpr unsigned NIR_SHARED2_MAX_OFFSET = 255;
constexpr unsigned NIR_SHARED2_ST64_ELEMENTS = 64;

// Which slots a lowered input or output access touches, and how they are used.
struct nir_io_semantics {
  uint32_t location : 7 = 0;   // varying slot, fragment result or vertex attribute
  uint32_t num_slots : 6 = 0;  // reachable through the offset source
  uint32_t dual_source_blend_index : 1 = 0;
  uint32_t fb_fetch_output : 1 = 0;
  uint32_t fb_fetch_coherent : 1 = 0;
  uint32_t gs_streams : 8 = 0;  // two bits a component
  uint32_t medium_precision : 1 = 0;
  uint32_t per_view : 1 = 0;
  uint32_t high_16bits : 1 = 0;
  uint32_t invariant : 1 = 0;
  uint32_t high_dvec2 : 1 = 0;        // upper half of a dual-slot vertex input
  uint32_t no_varying : 1 = 0;        // the next stage does not read it
  uint32_t no_sysval_output : 1 = 0;  // fixed function does not read it
  uint32_t interp_explicit_strict : 1 = 0;

  bool operator==(const nir_io_semantics&) const = default;
};

// Transform-feedback capture of two components: io_xfb describes x and y, io_xfb2 z and w.
struct nir_io_xfb {
  struct capture {
    uint8_t num_components : 4 = 0;  // captured together, starting at this one
    uint8_t buffer : 4 = 0;
    uint8_t offset = 0;  // in 32-bit words
  } out[2];
};

// The swizzle_mask index. quad_swizzle_amd: for each lane of the quad from the lowest, the lane it reads, in a
// field of its own. masked_swizzle_amd: the invocation read is ((id & and) | or) ^ xor within 32 invocations,
// the three masks in fields from the lowest.
struct nir_swizzle_mask_layout {
  unsigned field_bits;
  unsigned fields;
  constexpr uint32_t field_limit() const { return 1u << field_bits; }
  constexpr uint32_t limit() const { return 1u << (field_bits * fields); }  // every valid mask is below it
  constexpr uint32_t field(uint32_t mask, unsigned i) const { return (mask >> (i * field_bits)) & (field_limit() - 1); }
};
constexpr nir_swizzle_mask_layout nir_quad_swizzle_layout = {.field_bits = 2, .fields = 4};
constexpr nir_swizzle_mask_layout nir_masked_swizzle_layout = {.field_bits = 5, .fields = 3};

// The resource_access_intel index of resource_intel: how the resource is reached.
enum nir_resource_access_intel : uint32_t {
  NIR_RESOURCE_INTEL_BINDLESS = 1u << 0,
  NIR_RESOURCE_INTEL_PUSHABLE = 1u << 1,
  NIR_RESOURCE_INTEL_SAMPLER = 1u << 2,
  NIR_RESOURCE_INTEL_NON_UNIFORM = 1u << 3,
  NIR_RESOURCE_INTEL_SAMPLER_EMBEDDED = 1u << 4,
};

// What rq_load reads from a ray query: of the candidate or the committed intersection, or of the ray itself.
enum nir_ray_query_value : uint8_t {
  nir_ray_query_value_intersection_type,
  nir_ray_query_value_intersection_t,
  nir_ray_query_value_intersection_instance_custom_index,
  nir_ray_query_value_intersection_instance_id,
  nir_ray_query_value_intersection_instance_sbt_index,
  nir_ray_query_value_intersection_geometry_index,
  nir_ray_query_value_intersection_primitive_index,
  nir_ray_query_value_intersection_barycentrics,
  nir_ray_query_value_intersection_front_face,
  nir_ray_query_value_intersection_object_ray_direction,
  nir_ray_query_value_intersection_object_ray_origin,
  nir_ray_query_value_intersection_object_to_world,  // a column, chosen by the column index
  nir_ray_query_value_intersection_world_to_object,
  nir_ray_query_value_intersection_candidate_aabb_opaque,
  nir_ray_query_value_tmin,
  nir_ray_query_value_flags,
  nir_ray_query_value_world_ray_direction,
  nir_ray_query_value_world_ray_origin,
  nir_ray_query_value_intersection_triangle_vertex_positions,  // a vertex, chosen by the column index
  nir_num_ray_query_values
};

// Every index is stored as one 32-bit word.
template <typename T>
constexpr uint32_t nir_index_encode(T value) {
  if constexpr (std::is_class_v<T>)
    return std::bit_cast<uint32_t>(value);
  else
    return static_cast<uint32_t>(value);
}

template <typename T>
constexpr T nir_index_decode(uint32_t word) {
  if constexpr (std::is_class_v<T>)
    return std::bit_cast<T>(word);
  else
    return static_cast<T>(word);
}

struct nir_intrinsic_info {
  const char* name;
  uint8_t num_srcs;
  int8_t src_components[NIR_INTRINSIC_MAX_SRCS];  // 0: the instruction's num_components; -1: any
  bool has_dest;
  uint8_t dest_components;  // 0: the instruction's num_components
  uint8_t dest_bit_sizes;   // the allowed sizes or-ed together; 0: any
  int8_t bit_size_src;      // the source whose bit size the result has, or -1
  uint8_t num_indices;
  nir_index_kind indices[NIR_INTRINSIC_MAX_INDICES];
  uint8_t index_map[nir_num_index_kinds];  // position plus one; 0 when absent
  bool can_eliminate;
  bool can_reorder;
};

extern const std::array<nir_intrinsic_info, nir_num_intrinsics> nir_intrinsic_infos;
extern const char* const nir_index_names[nir_num_index_kinds];

// nir_num_intrinsics when nothing loads the value.
nir_intrinsic_op nir_intrinsic_for_system_value(unsigned system_value);
// SYSTEM_VALUE_MAX when the intrinsic loads none.
gl_system_value nir_system_value_from_intrinsic(nir_intrinsic_op intrinsic);

}  // namespace brelind
