// The translation of one NIR shader, already lowered for Vulkan and out of SSA form, into a SPIR-V module for
// zarn. It reads only the shader, the per-shader options below and two facts about the device.
#pragma once

#include <cstdint>
#include <memory>

#include "compiler/nir/core/opcodes.h"
#include "drivers/zarn/spirv/builder.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct nir_shader;

// Bits of zarn_spirv_emit_info::float_control_support.
enum zarn_float_control_support : uint8_t {
  ZARN_FLOAT_FLUSH_FP16 = 1u << 0,  // denormals may be flushed to zero, per width
  ZARN_FLOAT_FLUSH_FP32 = 1u << 1,
  ZARN_FLOAT_FLUSH_FP64 = 1u << 2,
  ZARN_FLOAT_PRESERVE_FP16 = 1u << 3,  // denormals may be preserved, per width
  ZARN_FLOAT_PRESERVE_FP32 = 1u << 4,
  ZARN_FLOAT_PRESERVE_FP64 = 1u << 5,
  ZARN_FLOAT_INDEPENDENT_FP32 = 1u << 6,  // 32-bit controls are set apart from the other widths
  ZARN_FLOAT_INDEPENDENT_ALL = 1u << 7,   // every width is set on its own
  ZARN_FLOAT_FLUSH_ANY = ZARN_FLOAT_FLUSH_FP16 | ZARN_FLOAT_FLUSH_FP32 | ZARN_FLOAT_FLUSH_FP64,
};

// The per-shader options of the translation.
struct zarn_spirv_emit_info {
  bool uses_sparse = false;  // sparse residency is available
  bool vulkan_memory_model = false;
  bool workgroup_explicit_layout = false;
  bool skip_const_type_inference = false;  // constants are unsigned whatever their uses
  uint8_t float_control_support = 0;       // zarn_float_control_support bits
  uint32_t bindless_set = 0;               // the descriptor set of the bindless samplers
};

// What the translation needs of the device.
struct zarn_spirv_target {
  uint32_t spirv_version = 0x00010000;  // major << 16 | minor << 8
  bool demote_to_helper = false;        // shaderDemoteToHelperInvocation
};

inline constexpr uint32_t zarn_spirv_version(unsigned major, unsigned minor) { return major << 16 | minor << 8; }

// The module, or null when the shader holds what cannot be translated (the reason goes to standard error) or
// memory runs out. The caller may rewrite the word at `patch_word` (a tessellation control shader's output vertex
// count) in place.
std::unique_ptr<spirv_shader> nir_to_spirv(nir_shader& shader, const zarn_spirv_emit_info& info,
                                           const zarn_spirv_target& target);

// Whether the translation has a form for the ALU opcode; every other opcode must be lowered before it.
bool nir_to_spirv_translates(nir_op op);

// Whether a storage image of the format can be declared with it: the formats that GL's image units take.
bool nir_to_spirv_declares_image_format(pipe_format format);

}  // namespace brelind
