// The module-level part of a SPIR-V module: extensions, imports, the memory model, entry points, execution modes,
// names, decorations, types, constants and variables. Each call appends one instruction to its own section, so
// the translator may call them in any order. Types and constants that may be shared are written once; arrays,
// structures and function types, which may carry decorations of their own, are new on every call. Emitters that
// need a capability add it.
#pragma once

#include <array>
#include <string_view>

#include "drivers/zarn/spirv/builder.h"

namespace brelind {

uint32_t spirv_builder_type_void(spirv_builder& b);
uint32_t spirv_builder_type_bool(spirv_builder& b);
uint32_t spirv_builder_type_int(spirv_builder& b, unsigned width);
uint32_t spirv_builder_type_uint(spirv_builder& b, unsigned width);
uint32_t spirv_builder_type_float(spirv_builder& b, unsigned width);
uint32_t spirv_builder_type_vector(spirv_builder& b, uint32_t component_type, unsigned count);
uint32_t spirv_builder_type_matrix(spirv_builder& b, uint32_t column_type, unsigned columns);
// `sampled` is 1 for a sampled image and 2 for a storage image, as in OpTypeImage.
uint32_t spirv_builder_type_image(spirv_builder& b, uint32_t sampled_type, spv_dim dim, bool depth, bool arrayed,
                                  bool multisampled, uint32_t sampled, spv_image_format format);
uint32_t spirv_builder_type_sampler(spirv_builder& b);
uint32_t spirv_builder_type_sampled_image(spirv_builder& b, uint32_t image_type);
uint32_t spirv_builder_type_pointer(spirv_builder& b, spv_storage_class storage_class, uint32_t type);
uint32_t spirv_builder_type_array(spirv_builder& b, uint32_t element_type, uint32_t length_id);
uint32_t spirv_builder_type_runtime_array(spirv_builder& b, uint32_t element_type);
uint32_t spirv_builder_type_struct(spirv_builder& b, std::span<const uint32_t> member_types);
uint32_t spirv_builder_type_function(spirv_builder& b, uint32_t return_type, std::span<const uint32_t> parameters);
// The result of a sparse image instruction: a 32-bit unsigned residency code and the texel.
uint32_t spirv_builder_type_sparse_result(spirv_builder& b, uint32_t texel_type);

uint32_t spirv_builder_const_bool(spirv_builder& b, bool value);
uint32_t spirv_builder_const_int(spirv_builder& b, unsigned width, int64_t value);
uint32_t spirv_builder_const_uint(spirv_builder& b, unsigned width, uint64_t value);
uint32_t spirv_builder_const_float(spirv_builder& b, unsigned width, double value);
// At most eight constituents.
uint32_t spirv_builder_const_composite(spirv_builder& b, uint32_t type, std::span<const uint32_t> constituents);
// A specialisation constant whose default value is 1.
uint32_t spirv_builder_spec_const_uint(spirv_builder& b, unsigned width);
// Goes to the function section, so it must be made before the first function (where SPIR-V still allows it).
uint32_t spirv_builder_spec_const_composite(spirv_builder& b, uint32_t type, std::span<const uint32_t> constituents);

// Function-storage variables go to the start of the entry function's first block.
uint32_t spirv_builder_emit_var(spirv_builder& b, uint32_t pointer_type, spv_storage_class storage_class);

void spirv_builder_emit_extension(spirv_builder& b, std::string_view name);
uint32_t spirv_builder_import(spirv_builder& b, std::string_view name);
void spirv_builder_emit_mem_model(spirv_builder& b, spv_addressing_model addressing, spv_memory_model memory);
void spirv_builder_emit_entry_point(spirv_builder& b, spv_execution_model model, uint32_t function,
                                    std::string_view name, std::span<const uint32_t> interface);
void spirv_builder_emit_exec_mode(spirv_builder& b, uint32_t entry, spv_execution_mode mode);
// Returns the index of the literal inside `execution_modes`, for spirv_builder_get_words to make a module index.
uint32_t spirv_builder_emit_exec_mode_literal(spirv_builder& b, uint32_t entry, spv_execution_mode mode,
                                              uint32_t literal);
void spirv_builder_emit_exec_mode_literal3(spirv_builder& b, uint32_t entry, spv_execution_mode mode,
                                           const std::array<uint32_t, 3>& literals);
void spirv_builder_emit_exec_mode_id3(spirv_builder& b, uint32_t entry, spv_execution_mode mode,
                                      const std::array<uint32_t, 3>& ids);
void spirv_builder_emit_source(spirv_builder& b, spv_source_language language, uint32_t version);
void spirv_builder_emit_name(spirv_builder& b, uint32_t target, std::string_view name);

void spirv_builder_emit_decoration_args(spirv_builder& b, uint32_t target, spv_decoration decoration,
                                        std::span<const uint32_t> literals);
void spirv_builder_emit_decoration(spirv_builder& b, uint32_t target, spv_decoration decoration);
void spirv_builder_emit_member_offset(spirv_builder& b, uint32_t structure, uint32_t member, uint32_t offset);

// The decorations that take one literal.
template <spv_decoration decoration>
void spirv_builder_emit_literal_decoration(spirv_builder& b, uint32_t target, uint32_t value) {
  const uint32_t literal[] = {value};
  spirv_builder_emit_decoration_args(b, target, decoration, literal);
}
inline constexpr auto spirv_builder_emit_specid = spirv_builder_emit_literal_decoration<spv_decoration::SpecId>;
inline constexpr auto spirv_builder_emit_array_stride =
    spirv_builder_emit_literal_decoration<spv_decoration::ArrayStride>;
inline constexpr auto spirv_builder_emit_builtin = spirv_builder_emit_literal_decoration<spv_decoration::BuiltIn>;
inline constexpr auto spirv_builder_emit_stream = spirv_builder_emit_literal_decoration<spv_decoration::Stream>;
inline constexpr auto spirv_builder_emit_location = spirv_builder_emit_literal_decoration<spv_decoration::Location>;
inline constexpr auto spirv_builder_emit_component = spirv_builder_emit_literal_decoration<spv_decoration::Component>;
inline constexpr auto spirv_builder_emit_index = spirv_builder_emit_literal_decoration<spv_decoration::Index>;
inline constexpr auto spirv_builder_emit_binding = spirv_builder_emit_literal_decoration<spv_decoration::Binding>;
inline constexpr auto spirv_builder_emit_descriptor_set =
    spirv_builder_emit_literal_decoration<spv_decoration::DescriptorSet>;
inline constexpr auto spirv_builder_emit_offset = spirv_builder_emit_literal_decoration<spv_decoration::Offset>;
inline constexpr auto spirv_builder_emit_xfb_buffer = spirv_builder_emit_literal_decoration<spv_decoration::XfbBuffer>;
inline constexpr auto spirv_builder_emit_xfb_stride = spirv_builder_emit_literal_decoration<spv_decoration::XfbStride>;
inline constexpr auto spirv_builder_emit_rounding_mode =
    spirv_builder_emit_literal_decoration<spv_decoration::FPRoundingMode>;
inline constexpr auto spirv_builder_emit_input_attachment_index =
    spirv_builder_emit_literal_decoration<spv_decoration::InputAttachmentIndex>;

}  // namespace brelind
