// Fills the records through which generated code reaches what is bound. An empty binding gives a record that is safe to
// use and reads as zero.
#pragma once

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state.h"

namespace brelind {

brelvm_jit_texture lp_jit_texture_from_view(const pipe_sampler_view* view);
brelvm_jit_sampler lp_jit_sampler_from_pipe(const pipe_sampler_state& sampler);
brelvm_jit_image lp_jit_image_from_pipe(const pipe_image_view& view);
// The size is in bytes.
brelvm_jit_buffer lp_jit_buffer_from_pipe(const pipe_shader_buffer& buffer);
// The size is in 32-bit words.
brelvm_jit_buffer lp_jit_buffer_from_pipe_const(const pipe_constant_buffer& buffer);

}  // namespace brelind
