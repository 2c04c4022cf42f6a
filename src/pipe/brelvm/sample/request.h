// What a shader asks of a texture or an image. Operands are 32-bit vectors, or scalars that every lane shares, and are
// read as floats or integers by their role whatever their type says. An operand that does not exist is zero.
#pragma once

#include <bit>

#include "pipe/brelvm/core/resources.h"
#include "pipe/interface/enums.h"

namespace brelind {

enum class sample_op : uint32_t { sample, fetch, gather, lod_query };
enum class lod_control : uint32_t { implicit, bias, explicit_lod, derivatives };
// Whether a bias or explicit lod may differ between lanes. brelvm_soa_sampler works this out from the operand.
enum class lod_property : uint32_t { scalar, per_element, per_quad };

// The shape of a request. Its word names cached functions and indexes the function tables of descriptors.
struct sample_key {
  bool shadow : 1 = false;  // a depth reference is passed
  bool offsets : 1 = false;
  sample_op op : 2 = sample_op::sample;
  lod_control lod : 2 = lod_control::implicit;
  lod_property property : 2 = lod_property::per_element;
  uint32_t gather_component : 2 = 0;
  bool fetch_ms : 1 = false;  // a sample index is passed
  bool residency : 1 = false;
  uint32_t unused : 20 = 0;

  static constexpr uint32_t count = 1 << 12;
  static sample_key from_word(uint32_t word) { return std::bit_cast<sample_key>(word); }
  uint32_t word() const { return std::bit_cast<uint32_t>(*this); }
};

struct brelvm_derivatives {
  std::array<jit_value, 3> ddx, ddy;
};

struct brelvm_sample_params {
  unsigned length = 0;  // of the vectors
  sample_key key;
  // s, t, then r or the layer of a 1-D or 2-D array, then the layer of a cube array. Integers for a fetch.
  jit_vec4 coords;
  jit_value depth_reference;
  std::array<jit_value, 3> offsets;
  jit_value ms_index;
  jit_value lod;  // a bias or a level; an integer for a fetch
  brelvm_derivatives derivs;

  // Where the texture is; only brelvm_soa_sampler reads these. Handles, if they exist, go before units.
  jit_resources_ptr resources;
  unsigned texture_index = 0, sampler_index = 0;
  jit_value texture_index_offset;  // a scalar added to both units
  brelvm_handle texture_resource, sampler_resource;
  jit_value exec_mask;  // needed with a handle
};

// Components come in float vectors, as their bits if they are integers.
struct brelvm_texels {
  jit_vec4 color;
  jit_value resident;  // a lane mask

  static brelvm_texels filled(jit_module_state& state, unsigned length, float value = 0) {
    const jit_value component = state.constant(jit_f32.lanes(length), value);
    return {{component, component, component, component}, state.constant(jit_i32.lanes(length), -1)};
  }
};

// Answered with four integer vectors: the extents, then the layers of an array, and in the last the levels.
struct brelvm_size_query_params {
  unsigned length = 0;
  pipe_texture_target target = PIPE_TEXTURE_2D;
  bool is_sviewinfo = false;  // levels beyond the view have size 0; with a lod, the number of levels is given
  bool samples_only = false;  // the first result is the number of samples
  bool ms = false;
  jit_value explicit_lod;

  jit_resources_ptr resources;
  unsigned texture_unit = 0;
  jit_value texture_unit_offset;  // a scalar
  brelvm_handle resource;
  jit_value exec_mask;                    // needed with a handle
  pipe_format format = PIPE_FORMAT_NONE;  // of an image handle
};

enum class image_op { load, sparse_load, store, atomic, atomic_compare_swap };

// An atomic operation gives the old value as its first component.
struct brelvm_image_params {
  unsigned length = 0;
  image_op img_op = image_op::load;
  LLVMAtomicRMWBinOp op = LLVMAtomicRMWBinOpXchg;
  pipe_texture_target target = PIPE_TEXTURE_2D;
  jit_value exec_mask;
  std::array<jit_value, 3> coords;  // the layer of a 1-D array is the third
  jit_value ms_index;               // exists only for a multisample image
  jit_vec4 indata;                  // what is stored, an atomic's operand, or what a swap expects to find
  jit_vec4 indata2;                 // what a swap stores

  jit_resources_ptr resources;
  unsigned image_index = 0;
  jit_value image_index_offset;  // a scalar
  brelvm_handle resource;
};

}  // namespace brelind
