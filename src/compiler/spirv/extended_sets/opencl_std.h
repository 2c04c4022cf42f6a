// The OpenCL.std extended instruction set of kernels: single NIR operations, short sequences, and calls of the
// functions of the OpenCL library shader that the caller supplies, found by their mangled names.
#pragma once

#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

// Translates one instruction of the set; `w` is the whole OpExtInst.
bool vtn_opencl_std_instruction(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w);

// OpGroupAsyncCopy, a call of the library's strided copy, and OpGroupWaitEvents, a workgroup barrier.
void vtn_opencl_group_async_instruction(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_opencl_group_async_opcodes[] = {spv_op::OpGroupAsyncCopy, spv_op::OpGroupWaitEvents};
inline constexpr vtn_body_family vtn_opencl_group_async_family{vtn_opencl_group_async_instruction,
                                                               vtn_opencl_group_async_opcodes};

}  // namespace brelind
