// The lowering steps of zarn's shader creation and variant compile that more than one file runs: buffer access by
// bit size, the IO-variable queries, transform-feedback decoration and the rewrites of textures and images.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "compiler/nir/core/shader.h"
#include "drivers/zarn/shader/shader.h"

namespace brelind {

struct nir_builder;

// The buffer variables of each kind by bit-size slot (bit size / 16: 8 → 0, 16 → 1, 32 → 2, 64 → 4).
inline constexpr unsigned zarn_bo_bit_size_slots = 5;
struct zarn_buffer_vars {
  std::array<nir_variable*, zarn_bo_bit_size_slots> uniform_0{};  // the default uniform block
  std::array<nir_variable*, zarn_bo_bit_size_slots> ubos{};       // the other uniform blocks
  std::array<nir_variable*, zarn_bo_bit_size_slots> ssbos{};
  int32_t first_ubo = 0;  // the lowest block index that "ubos" element 0 stands for, less one
  int32_t first_ssbo = 0;
};

inline constexpr unsigned zarn_bo_slot(unsigned bit_size) { return bit_size / 16; }

// Fills the shader's used-buffer masks and the info's textures-used bits; true when an SSBO size is queried.
bool zarn_scan_buffer_usage(zarn_shader& zs, nir_shader* nir);
// Replaces the declared UBO and SSBO variables by the generic word arrays "uniform_0@32", "ubos@32", "ssbos@32".
void zarn_merge_buffer_blocks(zarn_shader& zs, nir_shader* nir, bool needs_size);
// Offset-based buffer access to deref access on the buffer variable of the access's bit size.
void zarn_lower_buffer_access(const zarn_screen& screen, const zarn_shader& zs, nir_shader* nir);
zarn_buffer_vars zarn_gather_bo_variables(const zarn_shader& zs, const nir_shader* nir);
// Drops loads and stores at constant offsets past a sized buffer variable; loads read zero there.
bool zarn_remove_bo_out_of_bounds(nir_shader* nir, const zarn_buffer_vars& vars);

// The number of slots an IO variable occupies (four compact floats to a built-in slot).
unsigned zarn_io_variable_slot_count(const nir_shader* nir, const nir_variable& var);
// The first variable of `modes` at exactly `location` whose components hold `component`; with `point_size_explicit`
// a point-size variable counts only with an explicit location.
nir_variable* zarn_find_io_variable_at(nir_shader* nir, nir_variable_mode modes, unsigned location, unsigned component,
                                       bool point_size_explicit);
// The slot-based IO intrinsics that zarn rebuilds variables for, by what they do.
enum class zarn_io_access : uint8_t { input_load, output_load, output_store };
std::optional<zarn_io_access> zarn_io_access_of(nir_intrinsic_op op);
// Clip and cull distances and tessellation levels: compact arrays, whose components are elements.
bool zarn_is_compact_slot(unsigned location);
// The type of an IO variable at one vertex: the element type of per-vertex IO.
const glsl_type* zarn_io_type(const nir_shader* nir, const nir_variable& var);
// A scalar or vector of 32-bit components or narrower, which takes one component of its slot for each of its own.
bool zarn_is_narrow_vector(const glsl_type* type);

// Creates the input or output variables of a shader whose IO is lowered, from its slot masks and its IO intrinsics;
// the intrinsics stay, for zarn_lowered_io_to_vars_callback to rewrite.
void zarn_rebuild_io_variables(nir_shader* nir, nir_variable_mode mode, zarn_shader& zs);
// The 32-bit components that a struct variable has at `slot`, the variable starting at `location`.
unsigned zarn_io_variable_components_at(const nir_variable& var, unsigned slot, unsigned location);
// A slot-based input load, output load or output store becomes access of the IO variable that covers its slot and
// component; false for other instructions and for an access that no variable covers.
bool zarn_lowered_io_to_vars_callback(nir_builder& b, nir_intrinsic_instr& intr);
// Per block, single-component IO accesses of one slot that lie side by side become one vector access; the
// accesses merged away join `merged`, for the caller to remove.
bool zarn_vectorize_io_callback(nir_builder& b, nir_intrinsic_instr& intr, std::set<nir_instr*>& merged);
// Runs zarn_vectorize_io_callback over a graphics shader and removes what it merged.
bool zarn_vectorize_io(nir_shader* nir);

// The generic outputs of a separate vertex, evaluation or geometry shader declared over their whole slots, so that
// every input that a separate next stage declares there has an output; the components that the shader does not
// write read 0. Outputs that share a slot, are captured or are read back stay as they are.
void zarn_widen_separate_outputs(nir_shader* nir);

bool zarn_variable_has_deref(const nir_shader* nir, const nir_variable& var);
// Reads of an input that no earlier stage writes become zero (alpha 1 for a fragment colour).
void zarn_zero_input_reads(nir_shader* nir, const nir_variable& var);

// Decorates the outputs that the transform-feedback description captures; a partial capture gets an output of its
// own, so that the neighbours of the captured components are not written to the buffer.
void zarn_decorate_xfb_outputs(zarn_shader& zs, nir_shader* nir, bool point_size_explicit);

// The IO locations of a separate shader: one function of the slot, so that producer and consumer agree. Generic
// slots take the first `generic_locations` locations (the screen's max_varyings, which GL's generic varyings stay
// under), the other slots the ones after them, and patch slots the top of the first `patch_locations` (the screen's
// max_shader_patch_varyings) downwards, so that all fit in the device's locations.
void zarn_assign_separate_io_locations(nir_shader* nir, nir_variable_mode mode, unsigned generic_locations,
                                       unsigned patch_locations);
// The locations that a shader gets before it is linked with its neighbours: every generic slot, and no range of
// patch locations, so that the patch slots follow every per-vertex location.
inline constexpr unsigned zarn_all_generic_locations = VARYING_SLOT_VAR31 - VARYING_SLOT_VAR0 + 1;
inline constexpr unsigned zarn_unlinked_patch_locations = 0;

// The first binding number of each descriptor kind when all kinds of a separately compiled shader share one set.
std::array<uint32_t, ZARN_DESCRIPTOR_BASE_TYPES> zarn_descriptor_shader_get_binding_offsets(const zarn_shader& zs);
// The set layout, binding copy and (without shader objects) pipeline layout of a separately compiled shader, kept
// in its precompile record; false when Vulkan refuses one.
bool zarn_descriptor_shader_init(zarn_screen* screen, zarn_shader* zs);
void zarn_descriptor_shader_deinit(zarn_screen* screen, zarn_shader* zs);

// Arrays of arrays of samplers and images become flat arrays.
bool zarn_flatten_sampler_arrays(nir_shader* nir);
// Shader inputs and outputs of sampler or image type carry their handles as two 32-bit integers.
bool zarn_lower_bindless_io(nir_shader* nir);
// Multisampled image variables become 2D ones, for devices without multisampled storage images.
bool zarn_lower_ms_images(nir_shader* nir);
// One-dimensional shadow samplers become 2D ones, for devices that cannot create 1D depth images.
bool zarn_lower_1d_shadow(const zarn_screen& screen, nir_shader* nir);
// Bindless texture and image access goes through one array per resource type in the bindless set.
bool zarn_lower_bindless(nir_shader* nir, zarn_bindless_vars& vars, uint32_t bindless_set);

// Locals that hold 64-bit values become 32-bit storage, for devices without 64-bit integers or floats.
bool zarn_split_64bit_temporaries(nir_shader* nir, bool doubles_only);

// Texture results take the bit size of the sampled type; with `zs`, legacy shadow lookups of which only the first
// component is read become new-style ones.
bool zarn_rewrite_tex_result_types(nir_shader* nir, zarn_shader* zs);
// Records the fragment shader's samplers read with legacy (four-component) shadow comparison, where a component
// other than the first is read.
void zarn_scan_legacy_shadow(zarn_shader& zs, nir_shader* nir);

}  // namespace brelind
