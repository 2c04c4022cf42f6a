// zarn_shader: the driver's object for one NIR shader. The compiler fills it, programs group shaders, and the
// variants and pipelines of a program are made from it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/types/shader_info.h"
#include "drivers/zarn/compiler/nir_to_spirv.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/auxiliary/live_shader_cache.h"
#include "util/byte_stream.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct nir_shader;
struct nir_variable;
struct nir_shader_compiler_options;
struct tgsi_token;
struct zarn_gfx_lib_cache;
void ref_acquire(const zarn_gfx_lib_cache* cache);
void ref_release(const zarn_gfx_lib_cache* cache);
struct zarn_gfx_program;
struct zarn_program;
struct zarn_shader_key;

// Stages in zarn's numbering: bit n of a stage mask is stage n.
enum zarn_stage : uint8_t {
  ZARN_STAGE_VERTEX = 0,
  ZARN_STAGE_TESS_CTRL = 1,
  ZARN_STAGE_TESS_EVAL = 2,
  ZARN_STAGE_GEOMETRY = 3,
  ZARN_STAGE_FRAGMENT = 4,
  ZARN_STAGE_COMPUTE = 5,
  ZARN_GFX_STAGES = 5,
  ZARN_STAGES = 6,
};

// A compiled stage: a shader module or a shader object. A null handle means that compilation failed.
struct zarn_shader_object {
  union {
    VkShaderModule module;
    VkShaderEXT shader_object;
  };
  std::vector<uint32_t> spirv;

  zarn_shader_object() : module(VK_NULL_HANDLE) {}
};

// A separately compiled shader's own Vulkan objects, or those that a separable program made from its SPIR-V. The
// shader holds its own; each program holds what it draws with, and a batch holds the programs that it recorded, so
// the last reference, which destroys the objects, goes only once no command buffer that may use them can still run.
// Filled when made, read-only afterwards.
struct zarn_precompiled_objects : ref_counted<zarn_precompiled_objects> {
  explicit zarn_precompiled_objects(zarn_screen* screen) : screen(screen) {}
  zarn_precompiled_objects(const zarn_precompiled_objects&) = delete;
  ~zarn_precompiled_objects();

  zarn_screen* screen;
  zarn_shader_object object;            // a VkShaderEXT where the screen uses shader objects, else a VkShaderModule
  VkPipeline library = VK_NULL_HANDLE;  // the one-stage pipeline library, without shader objects
  // The shader's SPIR-V, kept where the screen uses shader objects: shader objects bound together must have been
  // made with the same descriptor-set layouts, so each separable program makes its own in its layouts.
  std::unique_ptr<spirv_shader> spirv;
};

// One binding of a descriptor class.
struct zarn_shader_binding {
  int32_t resource_index = 0;  // the GL resource index
  int32_t vk_binding = 0;
  int32_t descriptor_type = 0;  // VkDescriptorType
  uint8_t array_size = 0;
};

inline constexpr unsigned zarn_max_bindings_per_class = 160;
inline constexpr unsigned zarn_generated_gs_primitives = 15;  // by GL primitive kind
inline constexpr unsigned zarn_generated_gs_variants = 4;     // by output class, and the drawn outlines

// One descriptor-buffer template entry: where its sources lie in the context's descriptor record, and their size.
struct zarn_db_template_entry {
  uint16_t stride = 0;
  uint16_t db_size = 0;
  uint32_t count = 0;
  uint64_t offset = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_SAMPLER;
};

// A separable shader's own descriptor layout, for programs built from precompiled stages. In descriptor-buffer
// mode one entry per binding, in the order of `bindings`, and the layout's size and binding offsets.
struct zarn_shader_precompile {
  VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<zarn_db_template_entry> db_entries;
  uint32_t db_size = 0;
  std::vector<uint32_t> db_offset;
};

// Sampler or image units by the integer sampled type that a shader declares for them; every other unit reads floats.
// A view must be of the numeric type that its reader declares.
struct zarn_sampled_types {
  uint32_t sint = 0;
  uint32_t uint = 0;
  bool operator==(const zarn_sampled_types&) const = default;
};

// The format that a shader declares at each image unit that the masks above hold; PIPE_FORMAT_NONE where it declares
// none, or no image. Without null descriptors an empty unit reads a dummy of that format.
using zarn_image_formats = std::array<pipe_format, std::numeric_limits<decltype(zarn_sampled_types::sint)>::digits>;

// Image units of the images that a shader declares without a format, by whether it may store to them and load from
// them. A view there needs the format features for that access without a format, or a variant that declares its
// format.
struct zarn_formatless_images {
  uint32_t stores = 0;
  uint32_t loads = 0;
};

// The live shader cache's head holds the count and the SHA-1 that is the shader's identity across contexts.
struct zarn_shader : live_shader {
  uint32_t hash = 0;                     // XORed into the context's graphics hash
  zarn_stage stage = ZARN_STAGE_VERTEX;  // a kernel counts as compute

  byte_writer serialized;  // the finished NIR; variants start from a copy
  shader_info info{};
  std::string name;           // info.name points here
  nir_shader* nir = nullptr;  // until precompiled

  // Read by the SPIR-V translation and the lowerings before it.
  struct {
    uint16_t so_stride[4] = {};       // transform feedback, per buffer
    uint32_t legacy_shadow_mask = 0;  // fragment samplers read with legacy shadow comparison
    zarn_spirv_emit_info emit;        // the device facts copied at allocation, and sparse use
  } spirv_info;

  // Per descriptor class (uniform buffers, sampler views, storage buffers, images).
  zarn_shader_binding bindings[ZARN_DESCRIPTOR_BASE_TYPES][zarn_max_bindings_per_class];
  size_t num_bindings[ZARN_DESCRIPTOR_BASE_TYPES] = {};
  uint32_t ubo_mask = 0;
  uint32_t ssbo_mask = 0;
  zarn_sampled_types sampled_types;
  zarn_sampled_types image_types;
  zarn_image_formats image_formats = {};
  zarn_formatless_images formatless_images;
  // Vertex: the input locations that the shader reads as signed or unsigned integers; it reads the others as floats.
  zarn_sampled_types input_types;
  uint64_t per_vertex_input_mask = 0;
  uint64_t per_vertex_output_mask = 0;
  uint64_t flat_input_mask = 0;  // fragment: the inputs that are flat-interpolated

  bool uses_bindless = false;
  bool can_inline = false;  // uniform inlining is allowed; a variant too large for it clears this
  bool needs_inlining = false;
  bool has_uniforms = false;       // uniform slot 0 is read
  bool has_edge_flags = false;     // a vertex shader writing the edge flag
  bool reads_framebuffer = false;  // fragment
  bool bindless = false;           // separable programs
  bool is_generated = false;

  queue_fence precompile_fence;
  simple_mutex lock;
  zarn_program_set programs;  // that use the shader, under `lock`
  std::vector<ref<zarn_gfx_lib_cache>> library_caches;
  ref<zarn_precompiled_objects> precompiled_objects;  // from allocation on
  zarn_shader_precompile precompiled;

  zarn_shader* parent = nullptr;                  // of a generated shader
  zarn_shader* generated_tcs = nullptr;           // of a tessellation-evaluation shader
  std::unique_ptr<spirv_shader> tcs_patch_spirv;  // of a generated tessellation-control shader
  uint32_t tcs_patch_vertices = 0;
  zarn_shader* generated_gs[zarn_generated_gs_primitives][zarn_generated_gs_variants] = {};
};

// Gives every uniform buffer, storage buffer, sampler and image variable its descriptor set and binding, fills
// the shader's binding tables, and moves bindless resources to one array per kind in the bindless set. Plain
// uniforms, which the default uniform block holds by now, leave the variable list.
// The bindless arrays, by kind: textures, texel buffers, images, storage texel buffers. The assignment fills them
// from bindless variables, and the bindless access rewrite adds those that are missing.
using zarn_bindless_vars = std::array<nir_variable*, 4>;
void zarn_assign_descriptor_bindings(zarn_shader& zs, nir_shader& nir, const zarn_screen& screen,
                                     zarn_bindless_vars* bindless = nullptr);

// Lifecycle. `zarn_shader_init` takes the NIR (the object owns it from then on) and gives the object its fixed
// properties; `zarn_shader_create` lowers it for Vulkan, fills the binding tables and masks and serialises it.
// Release detaches the shader from every program and destroys it once its precompile has finished.
zarn_shader* zarn_shader_init(zarn_screen* screen, nir_shader* nir);
void zarn_shader_create(zarn_screen* screen, zarn_shader* zs);
zarn_shader* zarn_shader_alloc_empty_tcs(zarn_screen* screen, unsigned vertices_out);
// Fills the empty control shader with one that passes the evaluation shader's inputs through and writes the
// default tessellation levels from the push constants; the shader object keeps it serialised.
void zarn_shader_build_passthrough_tcs(zarn_shader* tcs, const nir_shader* tes);
// `releaser`, when known, is the context whose delete released the shader; without one, no other thread may use
// a context of the screen meanwhile.
void zarn_shader_release(zarn_screen* screen, zarn_shader* zs, zarn_context* releaser = nullptr);
void zarn_shader_destroy(zarn_screen* screen, zarn_shader* zs);

// Whether the device can run the shader: a compute shader's fixed workgroup and its shared variables within the
// device's limits, and on a CPU device the private and local variables of one invocation within the stack that it
// keeps for them. When not, says why in `error`, which may be null.
bool zarn_fits_the_device(const zarn_screen& screen, const nir_shader& nir, std::string* error);

// The live shader cache's callbacks: a new shader from a state (completed on the compile queue unless ZARN_DEBUG
// "nobgc"), and the release of the last reference. The cache is made with the screen.
live_shader* zarn_create_cached_shader(pipe_context* pipe, pipe_shader_state state);
void zarn_release_cached_shader(pipe_context* pipe, live_shader* shader);
void zarn_screen_init_shader_cache(zarn_screen* screen);

// The precompile of a separate shader: its own descriptor layout and a module or shader object without a key.
// The result carries no SPIR-V.
zarn_shader_object zarn_shader_compile_separate(zarn_screen* screen, zarn_shader* zs);

// Serialised NIR, which every variant and every program link starts from. The deserialised shader has no parent
// and the screen's compiler options.
void zarn_shader_serialize(const nir_shader* nir, byte_writer& out);
nir_shader* zarn_shader_deserialize(zarn_screen* screen, std::span<const uint8_t> bytes);
nir_shader* zarn_shader_deserialize_cached(zarn_screen* screen, const zarn_shader* zs);
bool zarn_shader_has_cube_sampler(const nir_shader* nir);

// One variant: consumes `nir` (a copy for this compile) and applies what `key` (may be null) asks for. `extra_data`
// is the zarn_zs_swizzle_key when the key swizzles depth and stencil in the shader. A null handle in the result
// means that the compile failed.
zarn_shader_object zarn_shader_compile_variant(zarn_screen* screen, bool can_use_shader_object, zarn_shader* zs,
                                               nir_shader* nir, const zarn_shader_key* key, const void* extra_data,
                                               zarn_gfx_program* program);

// The lowerings of one variant, without the back end: what zarn_shader_compile_variant does before it.
void zarn_shader_lower_variant(zarn_screen* screen, zarn_shader* zs, nir_shader* nir, const zarn_shader_key* key,
                               const void* extra_data);

// The translation of a finished variant, which the back end hands to Vulkan; null when it cannot be translated.
std::unique_ptr<spirv_shader> zarn_compile_nir_to_spirv(zarn_screen* screen, zarn_shader* zs, nir_shader* nir);

// The back end: finished NIR to SPIR-V to a VkShaderModule, or a VkShaderEXT when `separate` and the screen uses
// shader objects. The returned SPIR-V belongs to the caller, except a generated tessellation-control shader's,
// which the shader keeps so that a new patch size rewrites one word.
zarn_shader_object zarn_compile_nir_to_vk(zarn_screen* screen, zarn_shader* zs, nir_shader* nir, bool separate,
                                          zarn_gfx_program* program);
zarn_shader_object zarn_create_vk_shader(zarn_screen* screen, zarn_shader* zs, const spirv_shader* spirv, bool separate,
                                         zarn_gfx_program* program);
zarn_shader_object zarn_recreate_tcs_module_with_patch_size(zarn_screen* screen, zarn_shader* zs,
                                                            uint32_t patch_vertices, bool separate,
                                                            zarn_gfx_program* program);

// Gives the producer's outputs and the consumer's inputs matching driver locations, drops a point size and generic
// outputs that nobody reads and replaces reads of what the producer never writes.
void zarn_link_shader_io(zarn_screen* screen, nir_shader* producer, nir_shader* consumer);
// The locations of the inputs that the shader still accesses, as Vulkan counts them (a wide double vector takes two).
uint32_t zarn_declared_inputs(const nir_shader* nir);
// Inputs and outputs that nothing reads or writes become temporaries and are removed.
void zarn_remove_unused_io_variables(nir_shader* nir);

// The optimisation loop: runs the generic passes until none changes the shader. With `zs` it also drops constant
// out-of-bounds buffer accesses; with `shrink` it shrinks vectors.
void zarn_optimize_nir(nir_shader* nir, const zarn_shader* zs, bool shrink);

// The compiler options of the screen, filled once at screen creation, and the screen's finalisation and TGSI entry.
void zarn_screen_init_compiler_options(zarn_screen* screen);
const nir_shader_compiler_options* zarn_get_compiler_options(pipe_screen* screen, pipe_shader_ir ir,
                                                             gl_shader_stage stage);
std::string zarn_finalize_nir(pipe_screen* screen, nir_shader* nir);
nir_shader* zarn_tgsi_to_nir(pipe_screen* screen, const tgsi_token* tokens);

}  // namespace brelind
