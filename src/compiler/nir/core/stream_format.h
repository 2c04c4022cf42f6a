// What the writer and the reader of serialised shaders agree on. A stream is its length, a checksum and a payload of
// variable-length numbers, in which objects are named by their order of appearance. The plain fields of each record
// are listed once, here, for both directions.
#pragma once

#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/xfb_description.h"

namespace brelind {

// After each block of a control-flow list.
enum class nir_stream_node : uint8_t { end, branch, loop, loop_with_continue, count };

// Variable data is stored as its difference from the variable before, which is mostly zero.
using nir_variable_words = std::array<uint32_t, sizeof(nir_variable_data) / sizeof(uint32_t)>;

// `Stream` writes or reads: `fields(...)` numbers, and `bounded(field, count)` an enumerator below a count.

template <typename Stream>
void nir_stream_shader(Stream& s, auto& shader) {
  s.fields(shader.num_inputs, shader.num_uniforms, shader.num_outputs, shader.scratch_size, shader.global_mem_size);
}

template <typename Stream>
void nir_stream_function(Stream& s, auto& function) {
  s.fields(function.is_entrypoint, function.is_exported, function.should_inline, function.dont_inline,
           function.is_global_code_wrapper, function.is_subroutine, function.subroutine_index);
  for (auto& size : function.workgroup_size) s.fields(size);
}

template <typename Stream>
void nir_stream_parameter(Stream& s, auto& param) {
  s.fields(param.num_components, param.bit_size, param.is_return, param.no_implicit_conversion, param.param_convergent,
           param.direction);
}

template <typename Stream>
void nir_stream_loop(Stream& s, auto& loop) {
  s.fields(loop.control, loop.partially_unrolled, loop.has_divergent_continue, loop.has_divergent_break);
}

template <typename Stream>
void nir_stream_tex(Stream& s, auto& tex) {
  s.bounded(tex.op, nir_num_texops);
  s.bounded(tex.sampler_dim, GLSL_SAMPLER_DIM_SUBPASS_MS + 1);
  s.bounded(tex.gather_component, 4);
  s.fields(tex.dest_type, tex.coord_components, tex.is_array, tex.is_shadow, tex.is_new_style_shadow, tex.is_sparse,
           tex.layer_has_derivative, tex.is_gather_implicit_lod, tex.texture_non_uniform, tex.sampler_non_uniform,
           tex.texture_index, tex.sampler_index, tex.backend_flags);
  if (tex.op == nir_texop_tg4)
    for (auto& offset : tex.tg4_offsets) s.fields(offset[0], offset[1]);
  for (auto& src : tex.src) s.bounded(src.src_type, nir_num_tex_src_types);
}

template <typename Stream>
void nir_stream_intrinsic(Stream& s, auto& instr) {
  s.bounded(instr.num_components, NIR_MAX_COMPONENTS + 1);
  for (unsigned i = 0; i < instr.info().num_indices; i++) s.fields(instr.const_index[i]);
}

template <typename Stream>
void nir_stream_deref(Stream& s, auto& deref) {
  s.fields(deref.modes);
  if (deref.has_index()) s.fields(deref.in_bounds);
  if (deref.deref_type == nir_deref_type_struct) s.fields(deref.field_index);
  if (deref.deref_type == nir_deref_type_cast) s.fields(deref.ptr_stride, deref.align_mul, deref.align_offset);
}

// The outputs must already have their count.
template <typename Stream>
void nir_stream_xfb(Stream& s, auto& xfb) {
  s.bounded(xfb.buffers_written, 1u << MAX_XFB_BUFFERS);
  s.fields(xfb.streams_written);
  for (unsigned i = 0; i < MAX_XFB_BUFFERS; i++)
    s.fields(xfb.buffers[i].stride, xfb.buffers[i].varying_count, xfb.buffer_to_stream[i]);
  for (auto& output : xfb.outputs) {
    s.bounded(output.buffer, MAX_XFB_BUFFERS);
    s.fields(output.offset, output.location, output.high_16bits, output.component_mask, output.component_offset);
  }
}

}  // namespace brelind
