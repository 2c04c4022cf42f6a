// NIR variables: named storage of some mode, which instructions reach through derefs.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "compiler/nir/core/constant.h"
#include "compiler/types/glsl_type.h"
#include "util/containers/intrusive_list.h"
#include "util/format/pipe_format.h"

namespace brelind {

// Names the piece of GL state that feeds a built-in uniform.
using nir_state_token = std::array<int16_t, 4>;

enum nir_declaration_mode : uint8_t { nir_var_declared_normally, nir_var_declared_implicitly, nir_var_hidden };

// Set in `stream` when its low byte holds a two-bit stream number for each component.
constexpr unsigned NIR_STREAM_PACKED = 1u << 8;

// Everything about a variable but its type, name and initialiser. It has no padding, so that equal records have
// equal bytes.
struct nir_variable_data {
  nir_variable_mode mode = nir_var_none;

  uint32_t read_only : 1 = 0;
  uint32_t centroid : 1 = 0;
  uint32_t sample : 1 = 0;
  uint32_t patch : 1 = 0;
  uint32_t invariant : 1 = 0;
  uint32_t explicit_invariant : 1 = 0;  // declared so, not inherited
  uint32_t ray_query : 1 = 0;
  uint32_t precision : 2 = GLSL_PRECISION_NONE;
  uint32_t interpolation : 3 = INTERP_MODE_NONE;
  uint32_t component : 2 = 0;  // first component within the slot
  uint32_t compact : 1 = 0;    // an array of scalars that takes one component, not one slot, an element
  uint32_t fb_fetch_output : 1 = 0;
  uint32_t bindless : 1 = 0;
  uint32_t bound : 1 = 0;
  uint32_t per_view : 1 = 0;
  uint32_t per_primitive : 1 = 0;
  uint32_t per_vertex : 1 = 0;
  uint32_t declaration_mode : 2 = nir_var_declared_normally;
  uint32_t depth_layout : 3 = 0;
  uint32_t matrix_layout : 2 = 0;
  uint32_t xfb_buffer : 2 = 0;
  uint32_t used : 1 = 0;  // read or written in the source text
  uint32_t assigned : 1 = 0;

  uint32_t explicit_binding : 1 = 0;
  uint32_t explicit_location : 1 = 0;
  uint32_t explicit_offset : 1 = 0;
  uint32_t explicit_xfb_buffer : 1 = 0;
  uint32_t explicit_xfb_stride : 1 = 0;
  uint32_t has_initializer : 1 = 0;
  uint32_t implicit_initializer : 1 = 0;
  uint32_t implicit_sized_array : 1 = 0;
  uint32_t from_ssbo_unsized_array : 1 = 0;
  uint32_t from_named_ifc_block : 1 = 0;
  uint32_t always_active_io : 1 = 0;  // must survive although no stage of this program uses it
  uint32_t is_xfb : 1 = 0;
  uint32_t is_xfb_only : 1 = 0;
  uint32_t must_be_shader_input : 1 = 0;  // operand of an interpolation function
  uint32_t cannot_coalesce : 1 = 0;
  uint32_t aliased_shared_memory : 1 = 0;
  uint32_t stream : 9 = 0;
  uint32_t descriptor_set : 5 = 0;
  uint32_t unused_bits : 2 = 0;

  gl_access_qualifier access = ACCESS_NONE;
  uint32_t index = 0;  // of a fragment output: 1 for the second source of dual-source blending
  uint32_t binding = 0;
  int32_t location = 0;
  uint32_t driver_location = 0;
  uint32_t offset = 0;  // bytes, in the atomic-counter or transform-feedback buffer
  uint32_t alignment = 0;
  int32_t max_array_access = 0;
  uint16_t xfb_stride = 0;
  pipe_format image_format = PIPE_FORMAT_NONE;

  // A sampler described in the shader itself (an OpenCL literal sampler), which no binding supplies.
  uint32_t sampler_inline : 1 = 0;
  uint32_t sampler_addressing_mode : 3 = 0;  // 0 none, 1 clamp to edge, 2 clamp, 3 repeat, 4 mirrored repeat
  uint32_t sampler_normalized_coordinates : 1 = 0;
  uint32_t sampler_filter_linear : 1 = 0;  // otherwise nearest
  uint32_t sampler_unused_bits : 26 = 0;
};

// A child of its shader in the tree allocator; the name and the arrays are children of the variable.
struct nir_variable : list_node<> {
  const glsl_type* type = nullptr;
  const char* name = nullptr;
  nir_variable_data data;
  unsigned index = 0;                    // from the last numbering of its list
  std::span<nir_variable_data> members;  // of an interface block whose members are qualified separately
  std::span<int> max_ifc_array_access;   // for each field of interface_type
  std::span<nir_state_token> state_slots;
  nir_constant* constant_initializer = nullptr;
  nir_variable* pointer_initializer = nullptr;
  const glsl_type* interface_type = nullptr;
  const char* node_name = nullptr;  // of a work-graph payload: the node that it is sent to
};

}  // namespace brelind
