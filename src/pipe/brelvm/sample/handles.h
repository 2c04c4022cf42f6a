// Textures and images behind handles: the descriptor points to functions that the driver generated for its keys.
// This is both sides of that call. The functions work on vectors of the native length.
#pragma once

#include "pipe/brelvm/sample/keys.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

// The places in descriptor_function_table::image_functions: loads, stores, the swap, then each other atomic operation;
// then the same for multisample images.
inline constexpr unsigned BRELVM_FIRST_ATOMIC_FUNCTION = 4;
// Every read-modify-write operation that shaders ask for, the wrapping increment and decrement last among them.
inline constexpr unsigned BRELVM_IMAGE_OP_COUNT = BRELVM_FIRST_ATOMIC_FUNCTION + LLVMAtomicRMWBinOpUDecWrap + 1;
inline constexpr unsigned BRELVM_IMAGE_FUNCTION_COUNT = 2 * BRELVM_IMAGE_OP_COUNT;
unsigned brelvm_image_function_index(image_op img_op, LLVMAtomicRMWBinOp op, bool multisample);

// Each defines an exported function for a descriptor's table. One that samples what the keys do not support gives
// zeros, fully resident.
void brelvm_define_sample_function(jit_module_state& state, const char* name, const static_sampler_unit& keys,
                                   sample_key key, bool supported = true);
void brelvm_define_size_function(jit_module_state& state, const char* name, const static_texture_key& key,
                                 bool samples_only);
void brelvm_define_image_function(jit_module_state& state, const char* name, const static_texture_key& key,
                                  unsigned index);

// Each calls through the descriptor of the request's handle if any lane is active, and gives zeros if none is, if the
// handle names no descriptor, or if the table has no function there.
brelvm_texels brelvm_sample_through_handle(jit_module_state& state, brelvm_sample_params params);
jit_vec4 brelvm_size_through_handle(jit_module_state& state, const brelvm_size_query_params& params);
brelvm_texels brelvm_image_op_through_handle(jit_module_state& state, brelvm_image_params params);

}  // namespace brelind
