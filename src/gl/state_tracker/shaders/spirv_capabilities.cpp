/*
 * Works out which SPIR-V capabilities a context offers and names its SPIR-V extensions. The
 * filling function clears the caller's flag set and builds it anew from tables: one list is set
 * unconditionally, and the others are matched against GL extension flags, the subgroup feature
 * mask and the driver's SPIR-V extension flags. Two capabilities are decided by code of their own,
 * because one also depends on a limit and the other on a SPIR-V flag alone. The naming functions
 * index one string table by the same numbers as the driver's flags, so that table and its enum
 * must change together.
 */
#include "gl/state_tracker/shaders/spirv_capabilities.h"

#include <iterator>

namespace brelind {
namespace {

// Indexed by spirv_extension, so the order must be that of the enum. A name in the wrong place
// would still compile, and would be reported for another extension's flag.
constexpr const char* extension_names[] = {
    "SPV_KHR_16bit_storage", "SPV_KHR_device_group",           "SPV_KHR_multiview",
    "SPV_KHR_shader_ballot", "SPV_KHR_shader_draw_parameters", "SPV_KHR_storage_buffer_storage_class",
    "SPV_KHR_subgroup_vote", "SPV_KHR_variable_pointers",      "SPV_AMD_gcn_shader",
};
// Catches a value added to the enum without a name here. It compares lengths, not order.
static_assert(std::size(extension_names) == SPV_EXTENSION_COUNT);

// Capabilities that every context offers, and those that one extension flag gives.
constexpr spv_capability always[] = {
    spv_capability::Matrix,       spv_capability::Shader,
    spv_capability::Geometry,     spv_capability::GeometryPointSize,
    spv_capability::ClipDistance, spv_capability::ImageRect,
    spv_capability::SampledRect,  spv_capability::Sampled1D,
    spv_capability::Image1D,      spv_capability::SampledBuffer,
    spv_capability::ImageBuffer,  spv_capability::ImageMSArray,
    spv_capability::ImageQuery,
};

// The extension being on grants the capability. An extension that grants several has a row for
// each, as ARB_gpu_shader5 has five.
struct by_extension {
  gl_extension extension;
  spv_capability capability;
};

constexpr by_extension by_extensions[] = {
    {gl_extension::ARB_tessellation_shader, spv_capability::Tessellation},
    {gl_extension::ARB_tessellation_shader, spv_capability::TessellationPointSize},
    {gl_extension::ARB_gpu_shader_fp64, spv_capability::Float64},
    {gl_extension::ARB_gpu_shader_int64, spv_capability::Int64},
    {gl_extension::NV_shader_atomic_int64, spv_capability::Int64Atomics},
    {gl_extension::ARB_shader_atomic_counters, spv_capability::AtomicStorage},
    {gl_extension::ARB_gpu_shader5, spv_capability::ImageGatherExtended},
    {gl_extension::ARB_gpu_shader5, spv_capability::UniformBufferArrayDynamicIndexing},
    {gl_extension::ARB_gpu_shader5, spv_capability::SampledImageArrayDynamicIndexing},
    {gl_extension::ARB_gpu_shader5, spv_capability::InterpolationFunction},
    {gl_extension::ARB_gpu_shader5, spv_capability::GeometryStreams},
    {gl_extension::ARB_shader_image_load_store, spv_capability::StorageImageArrayDynamicIndexing},
    {gl_extension::ARB_shader_image_load_store, spv_capability::StorageImageExtendedFormats},
    {gl_extension::ARB_shader_image_load_store, spv_capability::StorageImageWriteWithoutFormat},
    {gl_extension::EXT_shader_image_load_formatted, spv_capability::StorageImageReadWithoutFormat},
    {gl_extension::ARB_shader_storage_buffer_object, spv_capability::StorageBufferArrayDynamicIndexing},
    {gl_extension::ARB_cull_distance, spv_capability::CullDistance},
    {gl_extension::ARB_texture_cube_map_array, spv_capability::ImageCubeArray},
    {gl_extension::ARB_texture_cube_map_array, spv_capability::SampledCubeArray},
    {gl_extension::ARB_sample_shading, spv_capability::SampleRateShading},
    {gl_extension::ARB_sparse_texture2, spv_capability::SparseResidency},
    {gl_extension::ARB_sparse_texture_clamp, spv_capability::MinLod},
    {gl_extension::ARB_derivative_control, spv_capability::DerivativeControl},
    {gl_extension::ARB_transform_feedback3, spv_capability::TransformFeedback},
    {gl_extension::ARB_viewport_array, spv_capability::MultiViewport},
    {gl_extension::ARB_post_depth_coverage, spv_capability::SampleMaskPostDepthCoverage},
    {gl_extension::ARB_shader_stencil_export, spv_capability::StencilExportEXT},
    {gl_extension::ARB_shader_clock, spv_capability::ShaderClockKHR},
    {gl_extension::ARB_shader_viewport_layer_array, spv_capability::ShaderViewportIndexLayerEXT},
    {gl_extension::NV_compute_shader_derivatives, spv_capability::ComputeDerivativeGroupQuadsKHR},
    {gl_extension::NV_compute_shader_derivatives, spv_capability::ComputeDerivativeGroupLinearKHR},
    {gl_extension::EXT_demote_to_helper_invocation, spv_capability::DemoteToHelperInvocation},
    {gl_extension::INTEL_shader_integer_functions2, spv_capability::IntegerFunctions2INTEL},
};

// By bit of the driver's GL_SUBGROUP_FEATURE_* mask, from bit 0.
constexpr spv_capability subgroup_features[] = {
    spv_capability::GroupNonUniform,           spv_capability::GroupNonUniformVote,
    spv_capability::GroupNonUniformArithmetic, spv_capability::GroupNonUniformBallot,
    spv_capability::GroupNonUniformShuffle,    spv_capability::GroupNonUniformShuffleRelative,
    spv_capability::GroupNonUniformClustered,  spv_capability::GroupNonUniformQuad,
};

// Capabilities that need both a GL extension and the driver's SPIR-V extension.
struct by_spirv_extension {
  gl_extension extension;
  // Indexes context_constants::spirv_extensions, which is separate from the GL extension flags
  // that `extension` indexes.
  spirv_extension spirv;
  spv_capability capability;
};

constexpr by_spirv_extension by_spirv_extensions[] = {
    {gl_extension::ARB_shader_ballot, SPV_KHR_shader_ballot, spv_capability::SubgroupBallotKHR},
    {gl_extension::ARB_shader_draw_parameters, SPV_KHR_shader_draw_parameters, spv_capability::DrawParameters},
    {gl_extension::ARB_shader_group_vote, SPV_KHR_subgroup_vote, spv_capability::SubgroupVoteKHR},
};

}  // namespace

void fill_spirv_capabilities(spirv_capability_flags& capabilities, const context_constants& constants,
                             const context_extensions& extensions) {
  // Without this, flags from an earlier fill would survive although their extension is now off.
  capabilities.clear();
  for (spv_capability capability : always) capabilities.set(capability);
  for (const by_extension& row : by_extensions)
    if (extensions[row.extension]) capabilities.set(row.capability);
  // The extension alone is not enough here: with max_image_samples at 0 or 1 there are no
  // multisample images to store to.
  if (extensions[gl_extension::ARB_shader_image_load_store] && constants.max_image_samples > 1)
    capabilities.set(spv_capability::StorageImageMultisample);
  // A mask of 0b1001 gives GroupNonUniform from bit 0 and GroupNonUniformBallot from bit 3. Bits
  // past the end of the table are ignored.
  for (unsigned bit = 0; bit < std::size(subgroup_features); ++bit)
    if (constants.subgroup_supported_features & (1u << bit)) capabilities.set(subgroup_features[bit]);
  for (const by_spirv_extension& row : by_spirv_extensions)
    if (extensions[row.extension] && constants.spirv_extensions[row.spirv]) capabilities.set(row.capability);
  // This one asks for no GL extension, so it stands outside the table whose rows need both.
  if (constants.spirv_extensions[SPV_KHR_variable_pointers]) capabilities.set(spv_capability::VariablePointers);
}

// The names are string literals, so the pointer stays valid and the caller frees nothing.
const char* spirv_extension_name(unsigned index) {
  return index < std::size(extension_names) ? extension_names[index] : "unknown";
}

// `n` counts down over the extensions that are on, since && skips the decrement for one that is
// off. With those at 1 and 4 on and n = 1, index 1 takes n to 0 and index 4 then returns
// "SPV_KHR_shader_draw_parameters".
const char* enabled_spirv_extension(const context_constants& constants, unsigned n) {
  for (unsigned i = 0; i < SPV_EXTENSION_COUNT; ++i)
    if (constants.spirv_extensions[i] && n-- == 0) return extension_names[i];
  return nullptr;
}

}  // namespace brelind
