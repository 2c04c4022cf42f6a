// What a zarn screen tells the state tracker: the capability record, the per-stage and compute limits, the device's
// identity and memory, damage regions. Everything derives from the device information read at creation.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/screen/screen_caps.h"
#include "drivers/zarn/shader/shader.h"
#include "pipe/interface/limits.h"
#include "util/threads/queue_fence.h"

namespace brelind {
namespace {

// This is the largest int, and get_shader_param returns int, so the value reads as having no
// limit.
constexpr int unlimited_instructions = 0x7FFFFFFF;
constexpr unsigned max_per_stage_slots = 32;  // samplers, views, buffers and images of one stage
constexpr unsigned max_io_vectors = 64;
constexpr unsigned vec4_components = 4;
constexpr uint32_t gl_max_views = 6;  // GL_MAX_VIEWS_OVR: the views of a multiview framebuffer that GL allows
constexpr uint32_t large_component_limit = 131;  // above it, a limit of 32 vectors is reported
constexpr unsigned max_compile_threads = 4;      // the compile queue's size
constexpr uint64_t compute_copy_texels = 4096;   // larger CPU copies go faster through a compute shader

// Driver ids whose fragment inputs are reported as 32 vectors.
constexpr uint32_t fragment_inputs_32_drivers[] = {5, 6};

// Subgroup operations and stages, as Vulkan numbers them.
constexpr VkSubgroupFeatureFlags subgroup_vote = VK_SUBGROUP_FEATURE_VOTE_BIT;
constexpr VkSubgroupFeatureFlags subgroup_ballot = VK_SUBGROUP_FEATURE_BALLOT_BIT;
// The ballot masks of ARB_shader_ballot hold one bit per invocation in a 64-bit integer. A device
// with subgroups of 128 would not fit, so it does not get shader_ballot whatever operations it
// supports.
constexpr uint32_t max_ballot_subgroup = 64;
// GL numbers its subgroup stages and features as Vulkan does, for the stages and features both have.
constexpr VkShaderStageFlags gl_subgroup_stages = VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT;
// Keeps the eight lowest feature bits, basic through quad. Operations that Vulkan extensions add
// above them, such as the partitioned ones at 0x100, are masked out before the value reaches GL.
constexpr VkSubgroupFeatureFlags gl_subgroup_features = 0xFF;

// Primitive masks by vorl_prim bit.
constexpr uint32_t prim_bit(vorl_prim prim) { return 1u << prim; }
// Line loops and polygons are left out along with the two quad types, since Vulkan has no topology
// for any of the four.
constexpr uint32_t prims_without_quads =
    PIPE_ALL_PRIM_MODES & ~(prim_bit(VORL_PRIM_LINE_LOOP) | prim_bit(VORL_PRIM_QUADS) | prim_bit(VORL_PRIM_QUAD_STRIP) |
                            prim_bit(VORL_PRIM_POLYGON));
// The topologies on which Vulkan accepts primitive restart without an extension. Lists and patches
// need VK_EXT_primitive_topology_list_restart, so this is the fallback that fill_limit_caps uses
// when the device lacks it.
constexpr uint32_t strips_and_fan = prim_bit(VORL_PRIM_LINE_STRIP) | prim_bit(VORL_PRIM_TRIANGLE_STRIP) |
                                    prim_bit(VORL_PRIM_TRIANGLE_FAN) | prim_bit(VORL_PRIM_LINE_STRIP_ADJACENCY) |
                                    prim_bit(VORL_PRIM_TRIANGLE_STRIP_ADJACENCY);
// The masks leave here as plain bits, so their values are pinned: 0x7C7B lacks bits 2, 7, 8 and 9
// below its top bit 14, and 0x2868 is bits 3, 5, 6, 11 and 13. A renumbering of vorl_prim that
// moves a primitive into or out of these positions stops the build.
static_assert(prims_without_quads == 0x7C7B && strips_and_fan == 0x2868);

// Border-colour quirks by what VK_EXT_custom_border_color and VK_EXT_border_color_swizzle leave to the frontend.
constexpr uint32_t border_needs_format_and_order = PIPE_BORDER_COLOR_NEEDS_FORMAT | PIPE_BORDER_COLOR_ALPHA_NOT_LAST;

// SPIR-V packs the major version into bits 16 to 23 and the minor into bits 8 to 15, so 0x10500 is
// 1.5 and versions can be compared as plain integers.
constexpr uint32_t spirv_1_5 = 0x10500, spirv_1_6 = 0x10600;
// The floor for the smallest line width and point size, so that a device range starting at 0 is
// not passed on as a size of 0.
constexpr float min_clamped_width = 0.01f;
constexpr float fixed_granularity = 0.1f;
constexpr uint32_t sparse_buffer_page = 65536;
constexpr uint32_t max_viewports = 16;
constexpr uint32_t max_vertex_buffers = 32;
constexpr uint32_t min_map_alignment = 256;
constexpr uint32_t glsl_level = 460;
constexpr uint32_t min_interleaved_components = 64;
constexpr uint32_t max_stream_output_components = 128;

// Counts the levels of a full mip chain: 4096 has a bit width of 13, for the sizes 4096 down to 1.
// A dimension that is no power of two counts as the power below it, so 3000 gives 12 levels, as
// 2048 does. A dimension of 0 is taken as 1 and gives one level.
uint32_t log2_levels(uint32_t dimension) { return std::bit_width(std::max(dimension, 1u)); }

uint32_t clamp_to_int(uint64_t value) { return value > 0x7FFFFFFF ? 0x80000000u : uint32_t(value); }

bool driver_in(uint32_t driver, std::span<const uint32_t> list) {
  return std::find(list.begin(), list.end(), driver) != list.end();
}

// Vulkan splits shader stores and atomics three ways: compute needs no feature bit, fragment has
// one of its own, and the stages before rasterisation share another. get_shader_param relies on
// this to report 0 storage buffers for a stage that may not write them.
bool stage_may_store(const zarn_screen& screen, gl_shader_stage stage) {
  const VkPhysicalDeviceFeatures& f = screen.info.feats.features;
  if (stage == VORL_SHADER_COMPUTE) return true;
  if (stage == VORL_SHADER_FRAGMENT) return f.fragmentStoresAndAtomics;
  return f.vertexPipelineStoresAndAtomics;
}

// Converts the device's per-stage limits, which Vulkan mostly gives in scalar components, into the
// vec4 slots that the state tracker counts. Compute has no inputs of this kind and falls to the
// default of 0.
int max_inputs(const zarn_screen& screen, gl_shader_stage stage) {
  const VkPhysicalDeviceLimits& l = screen.info.props.limits;
  // Holds the result to 32 vectors. 64 components give 16, 128 to 131 give 32 by integer division,
  // and anything larger skips the division and gives 32 as well, so a device with 256 components
  // is not reported as having 64 vectors.
  const auto vectors_or_32 = [](uint32_t components) {
    return components > large_component_limit ? 32 : int(components / vec4_components);
  };
  switch (stage) {
    // Vertex inputs are counted in attributes, which are whole vectors already, so there is no
    // division by 4.
    case VORL_SHADER_VERTEX: return int(std::min(l.maxVertexInputAttributes, max_per_stage_slots));
    case VORL_SHADER_TESS_CTRL:
      return int(std::min(l.maxTessellationControlPerVertexInputComponents / vec4_components, max_io_vectors));
    case VORL_SHADER_TESS_EVAL: return vectors_or_32(l.maxTessellationEvaluationInputComponents);
    case VORL_SHADER_GEOMETRY: return vectors_or_32(l.maxGeometryInputComponents);
    case VORL_SHADER_FRAGMENT:
      // For these driver ids the device's own limit is not consulted at all: 256 components would
      // otherwise give 64 vectors, but here the answer stays 32.
      if (driver_in(zarn_driverid(&screen), fragment_inputs_32_drivers)) return 32;
      return int(std::min(l.maxFragmentInputComponents / vec4_components, max_io_vectors));
    default: return 0;
  }
}

// The counterpart of max_inputs, with one shared cap at the end instead of a rule per stage: 128
// components become 32 vectors, while 512 would become 128 and are held to 64.
int max_outputs(const zarn_screen& screen, gl_shader_stage stage) {
  const VkPhysicalDeviceLimits& l = screen.info.props.limits;
  uint32_t vectors = 0;
  switch (stage) {
    case VORL_SHADER_VERTEX: vectors = l.maxVertexOutputComponents / vec4_components; break;
    case VORL_SHADER_TESS_CTRL: vectors = l.maxTessellationControlPerVertexOutputComponents / vec4_components; break;
    case VORL_SHADER_TESS_EVAL: vectors = l.maxTessellationEvaluationOutputComponents / vec4_components; break;
    case VORL_SHADER_GEOMETRY: vectors = l.maxGeometryOutputComponents / vec4_components; break;
    // Colour attachments are whole vectors, so unlike the component limits above they are not
    // divided.
    case VORL_SHADER_FRAGMENT: vectors = l.maxColorAttachments; break;
    default: return 0;
  }
  return int(std::min(vectors, max_io_vectors));
}

// Tells whether the device can run a stage. get_shader_param uses it for the instruction limit,
// where 0 marks the stage as absent; the other limits are answered without asking it.
bool stage_present(const zarn_screen& screen, gl_shader_stage stage) {
  const VkPhysicalDeviceFeatures& f = screen.info.feats.features;
  switch (stage) {
    case VORL_SHADER_VERTEX:
    case VORL_SHADER_FRAGMENT:
    case VORL_SHADER_COMPUTE: return true;
    // maintenance2 is required besides the feature bit. It is what lets a pipeline choose the
    // origin of the tessellation domain, which is lower left in GL but upper left by default in
    // Vulkan.
    case VORL_SHADER_TESS_CTRL:
    case VORL_SHADER_TESS_EVAL: return f.tessellationShader && screen.info.have_KHR_maintenance2;
    case VORL_SHADER_GEOMETRY: return f.geometryShader;
    default: return false;
  }
}

// Answers one limit at a time from the device information, without changing the screen. A
// parameter that the switch does not name gets 0, so a new capability stays off until a case is
// added for it.
int get_shader_param(pipe_screen* pscreen, gl_shader_stage stage, pipe_shader_cap param) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  const zarn_device_info& info = screen.info;
  const VkPhysicalDeviceLimits& l = info.props.limits;
  const VkPhysicalDeviceFeatures& f = info.feats.features;
  switch (param) {
    // The instruction limit doubles as the presence test for a stage: a device without geometry
    // shaders answers 0 here and unlimited for the stages it has.
    case PIPE_SHADER_CAP_MAX_INSTRUCTIONS: return stage_present(screen, stage) ? unlimited_instructions : 0;
    case PIPE_SHADER_CAP_MAX_ALU_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_TEX_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_TEX_INDIRECTIONS:
    case PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH:
    case PIPE_SHADER_CAP_MAX_TEMPS: return unlimited_instructions;
    case PIPE_SHADER_CAP_MAX_INPUTS: return max_inputs(screen, stage);
    case PIPE_SHADER_CAP_MAX_OUTPUTS: return max_outputs(screen, stage);
    case PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE:
      return int(clamp_to_int(std::min(
          {zarn_smallest_heap_size(&screen), zarn_max_buffer_size(&screen), uint64_t(l.maxUniformBufferRange)})));
    case PIPE_SHADER_CAP_MAX_CONST_BUFFERS:
      return int(std::min(l.maxPerStageDescriptorUniformBuffers, max_per_stage_slots));
    case PIPE_SHADER_CAP_CONT_SUPPORTED:
    case PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR:
    case PIPE_SHADER_CAP_INDIRECT_CONST_ADDR:
    case PIPE_SHADER_CAP_INTEGERS: return 1;
    // Half floats in shaders may be announced by the Vulkan 1.2 feature structure or by the older
    // extension's structure. The extension's is read only when the extension is present.
    case PIPE_SHADER_CAP_FP16:
      return info.feats12.shaderFloat16 ||
             (info.have_KHR_shader_float16_int8 && info.KHR_shader_float16_int8_feats.shaderFloat16);
    case PIPE_SHADER_CAP_INT16: return f.shaderInt16;
    // Samplers and views get the same answer, the smallest of both device limits and 32. With 16
    // samplers and 1000 sampled images, both capabilities report 16.
    case PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS:
    case PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS:
      return int(
          std::min({l.maxPerStageDescriptorSamplers, l.maxPerStageDescriptorSampledImages, max_per_stage_slots}));
    case PIPE_SHADER_CAP_MAX_SHADER_BUFFERS:
      return stage_may_store(screen, stage) ? int(std::min(l.maxPerStageDescriptorStorageBuffers, max_per_stage_slots))
                                            : 0;
    // Each IR is a bit at the position of its enum value, not the enum value itself, so the
    // accepted ones can be combined.
    case PIPE_SHADER_CAP_SUPPORTED_IRS: return 1 << PIPE_SHADER_IR_TGSI | 1 << PIPE_SHADER_IR_NIR;
    // Without both features the stage gets no images at all: the extended formats cover image
    // formats outside Vulkan's mandatory set, and writing without a format is needed for image
    // stores whose shader declares none.
    case PIPE_SHADER_CAP_MAX_SHADER_IMAGES:
      return f.shaderStorageImageExtendedFormats && f.shaderStorageImageWriteWithoutFormat
                 ? int(std::min(l.maxPerStageDescriptorStorageImages, max_per_stage_slots))
                 : 0;
    default: return 0;
  }
}

// Writes the values when `data` is given; returns their size either way.
template <typename T>
int answer(void* data, std::initializer_list<T> values) {
  // Callers may ask for the size first with a null pointer, then allocate and ask again. The copy
  // is not bounded by the caller's buffer size, so the buffer must hold all the values: three
  // uint64_t, 24 bytes, for a grid or block size.
  if (data) std::memcpy(data, values.begin(), values.size() * sizeof(T));
  return int(values.size() * sizeof(T));
}

// The integer type given to answer is part of the contract, since the caller reads raw bytes.
// Sizes, counts of threads and dimensions go out as uint64_t; address bits, compute units, image
// support and subgroup sizes go out as uint32_t. The IR argument is ignored, and an unnamed
// parameter writes nothing and returns 0.
int get_compute_param(pipe_screen* pscreen, pipe_shader_ir, pipe_compute_cap param, void* data) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  const VkPhysicalDeviceLimits& l = screen.info.props.limits;
  switch (param) {
    case PIPE_COMPUTE_CAP_ADDRESS_BITS: return answer<uint32_t>(data, {64});
    case PIPE_COMPUTE_CAP_IR_TARGET: {
      // An array rather than a pointer, so sizeof counts the characters and the terminator: 4
      // bytes are copied and 4 is returned.
      static constexpr char target[] = "nir";
      if (data) std::memcpy(data, target, sizeof target);
      return sizeof target;
    }
    case PIPE_COMPUTE_CAP_GRID_DIMENSION: return answer<uint64_t>(data, {3});
    case PIPE_COMPUTE_CAP_MAX_GRID_SIZE:
      return answer<uint64_t>(
          data, {l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
    case PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE:
      return answer<uint64_t>(
          data, {l.maxComputeWorkGroupSize[0], l.maxComputeWorkGroupSize[1], l.maxComputeWorkGroupSize[2]});
    case PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK:
    case PIPE_COMPUTE_CAP_MAX_VARIABLE_THREADS_PER_BLOCK:
      return answer<uint64_t>(data, {l.maxComputeWorkGroupInvocations});
    case PIPE_COMPUTE_CAP_MAX_GLOBAL_SIZE: return answer<uint64_t>(data, {screen.total_device_memory});
    case PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE: return answer<uint64_t>(data, {l.maxComputeSharedMemorySize});
    case PIPE_COMPUTE_CAP_MAX_MEM_ALLOC_SIZE: return answer<uint64_t>(data, {screen.device_memory_clamp});
    case PIPE_COMPUTE_CAP_MAX_COMPUTE_UNITS:
    case PIPE_COMPUTE_CAP_IMAGES_SUPPORTED: return answer<uint32_t>(data, {1});
    case PIPE_COMPUTE_CAP_SUBGROUP_SIZES: return answer<uint32_t>(data, {screen.info.props11.subgroupSize});
    default: return 0;
  }
}

// The pointer refers to the screen's own string, so it stays valid only while the screen lives and
// that string is unchanged. The same holds for get_device_vendor.
const char* get_name(pipe_screen* pscreen) { return zarn_screen_of(pscreen)->renderer.c_str(); }
const char* get_vendor(pipe_screen*) { return "Vorl"; }
const char* get_device_vendor(pipe_screen* pscreen) { return zarn_screen_of(pscreen)->vendor.c_str(); }
const char* get_conformance_version(pipe_screen*) { return "v0000-00-00-00"; }

// The 1.1 structure once Vulkan 1.2 is in use, else the extension's.
void get_device_uuid(pipe_screen* pscreen, char* uuid) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  const bool core = screen.vk_version >= VK_API_VERSION_1_2;
  // The identifier is raw bytes with no terminator, so the caller's buffer must have room for
  // PIPE_UUID_SIZE bytes and must not be treated as a string.
  std::memcpy(uuid, core ? screen.info.props11.deviceUUID : screen.info.deviceid_props.deviceUUID, PIPE_UUID_SIZE);
}

void get_driver_uuid(pipe_screen* pscreen, char* uuid) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  const bool core = screen.vk_version >= VK_API_VERSION_1_2;
  std::memcpy(uuid, core ? screen.info.props11.driverUUID : screen.info.deviceid_props.driverUUID, PIPE_UUID_SIZE);
}

// Installed together with get_device_node_mask, and only with the Win32 external memory extension.
// The LUID and the node mask are how Windows names an adapter and the nodes within it.
void get_device_luid(pipe_screen* pscreen, char* luid) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  const bool core = screen.info.have_vulkan12;
  std::memcpy(luid, core ? screen.info.props11.deviceLUID : screen.info.deviceid_props.deviceLUID, PIPE_LUID_SIZE);
}

uint32_t get_device_node_mask(pipe_screen* pscreen) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  return screen.info.have_vulkan12 ? screen.info.props11.deviceNodeMask : screen.info.deviceid_props.deviceNodeMask;
}

disk_cache* get_disk_shader_cache(pipe_screen* pscreen) { return zarn_screen_of(pscreen)->disk_cache; }

void get_sample_pixel_grid(pipe_screen* pscreen, unsigned sample_count, unsigned* width, unsigned* height) {
  const zarn_screen& screen = *zarn_screen_of(pscreen);
  // Turns a sample count into an index into the grid table, one entry per power of two: 0 and 1
  // give 0, 2 gives 1, 4 gives 2 and 8 gives 3. Subtracting 1 first is what keeps a power of two
  // from landing one entry too high.
  const unsigned index = std::bit_width(std::max(sample_count, 1u) - 1);
  // A count beyond the table yields a grid of 0 by 0 instead of a read past the array's end.
  const VkExtent2D grid =
      index < std::size(screen.sample_location_grid_sizes) ? screen.sample_location_grid_sizes[index] : VkExtent2D{};
  *width = grid.width;
  *height = grid.height;
}

bool is_compute_copy_faster(pipe_screen*, pipe_format, pipe_format, unsigned width, unsigned height, unsigned depth,
                            bool cpu) {
  // Widening the first factor makes the whole product 64-bit, so large boxes do not wrap to a
  // small number. The bound is exclusive: 64 by 64 by 1 is 4096 texels and stays on the CPU, while
  // 65 by 64 gives 4160 and goes to compute. A copy that the CPU is not doing answers false.
  return cpu && uint64_t(width) * height * depth > compute_copy_texels;
}

// A compute state is its program, finished once the precompile that it was marked for is; another shader is
// finished when its own precompile and the cache jobs of every graphics program that uses it are.
bool is_parallel_shader_compilation_finished(pipe_screen*, shader_handle handle, gl_shader_stage stage) {
  if (stage == VORL_SHADER_COMPUTE) {
    const auto* comp = driver_cast<zarn_compute_program>(handle);
    return !comp->can_precompile || comp->cache_fence.is_signalled();
  }
  auto* zs = driver_cast<zarn_shader>(handle);
  // Tested before the lock is taken, so polling a shader whose own precompile is still running
  // costs no lock.
  if (!zs->precompile_fence.is_signalled()) return false;
  // The set of programs is walked under the shader's lock, because programs that use the shader
  // may be added or removed meanwhile. The fences are only polled, so the lock is not held across
  // a wait.
  std::lock_guard guard(zs->lock);
  return std::all_of(zs->programs.begin(), zs->programs.end(), [](const auto& entry) {
    // Compute programs in the set do not hold up the answer. An empty set gives true, so a shader
    // that no program uses yet is finished once its own precompile is.
    return entry.first->is_compute || entry.first->cache_fence.is_signalled();
  });
}

void set_max_shader_compiler_threads(pipe_screen* pscreen, unsigned count) {
  // A request for 0 threads still leaves one, since a queue without threads would leave its jobs
  // waiting, and a request for 16 is held to 4.
  zarn_screen_of(pscreen)->compile_queue.adjust_thread_count(std::clamp(count, 1u, max_compile_threads));
}

// Sums the heaps into device memory and staging memory by their device-local flag, in KiB. With
// the budget extension it asks the driver afresh, so the available figures follow current use;
// without it they equal the totals.
void query_memory_info(pipe_screen* pscreen, pipe_memory_info* out) {
  zarn_screen& screen = *zarn_screen_of(pscreen);
  *out = {};
  // Zero-initialised apart from sType, and it must outlive the query, which writes into it through
  // the pNext chain.
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{.sType =
                                                       VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
  const auto get2 = VK_CALL(screen.vk_physical, vkGetPhysicalDeviceMemoryProperties2);
  // Both conditions are needed: without the extension the structure must not be chained, and
  // without the entry point there is nothing to call.
  const bool with_budget = screen.info.have_EXT_memory_budget && get2;
  // Starts from the properties read at creation, so the loop has heaps to go through even when the
  // live query is not made.
  VkPhysicalDeviceMemoryProperties memory = screen.info.mem_props;
  if (with_budget) {
    VkPhysicalDeviceMemoryProperties2 props{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2,
                                            .pNext = &budget};
    get2(screen.pdev, &props);
    memory = props.memoryProperties;
  }
  constexpr uint64_t kib = 1024;
  for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
    const uint64_t size = memory.memoryHeaps[i].size;
    // The driver's usage figure is an estimate and may exceed the heap. Clipping it keeps the
    // unsigned subtraction below from wrapping: 9 GiB used of an 8 GiB heap leaves 0 available
    // rather than an enormous number.
    const uint64_t used = with_budget ? std::min(budget.heapUsage[i], size) : 0;
    // Decides which pair of totals this heap adds to. An 8 GiB device-local heap adds 8388608 KiB
    // to the device total, and heaps of the same kind accumulate.
    const bool device = memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    (device ? out->total_device_memory : out->total_staging_memory) += uint32_t(size / kib);
    (device ? out->avail_device_memory : out->avail_staging_memory) += uint32_t((size - used) / kib);
  }
}

// Reduces the rectangles to a single bounding box, flips it into image space, clips it to the
// resource and stores it there. Two small rectangles in opposite corners therefore damage the
// whole surface.
void set_damage_region(pipe_screen*, pipe_resource* pres, std::span<const pipe_box> rects) {
  zarn_resource* res = zarn_resource_of(pres);
  // No rectangles means no restriction. The box stored earlier is left in place, so use_damage has
  // to be checked before it is read.
  if (rects.empty()) {
    res->use_damage = false;
    return;
  }
  // The bounds start inverted, so the first rectangle replaces all four. That is sound only
  // because the empty list has returned already.
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (const pipe_box& rect : rects) {
    x0 = std::min(x0, rect.x);
    y0 = std::min(y0, rect.y);
    x1 = std::max(x1, rect.x + rect.width);
    y1 = std::max(y1, rect.y + rect.height);
  }
  const int32_t width = int32_t(res->width0), height = int32_t(res->height0);
  // GL's origin is the bottom left, the image's the top left.
  const int32_t top = height - y1, bottom = height - y0;
  // Clamps both ends to the surface before taking the difference, so a rectangle that hangs over
  // an edge is cut. One that lies wholly outside collapses to offset 0 and extent 0, never a
  // negative extent.
  const auto clip = [](int32_t lo, int32_t hi, int32_t size, int32_t& offset, int32_t& extent) {
    lo = std::clamp(lo, 0, size);
    hi = std::clamp(hi, 0, size);
    if (hi <= lo) lo = hi = 0;
    offset = lo;
    extent = hi - lo;
  };
  pipe_box box{.depth = 1};
  clip(x0, x1, width, box.x, box.width);
  // Flipping swaps the edges, so the GL top becomes the lower image coordinate. On a surface 100
  // high, a rectangle at y 10 with height 20 spans 10 to 30, which becomes top 70 and bottom 90,
  // stored as y 70 and height 20.
  clip(top, bottom, height, box.y, box.height);
  res->damage = box;
  // A box that covers the whole surface restricts nothing, so it is treated as no damage. A box
  // clipped to nothing differs from the full one and stays in use.
  res->use_damage = box != pipe_box{0, 0, 0, width, height, 1};
}

// GL offers linear filtering of 32-bit float textures as one capability, so a single format that
// can be sampled but not filtered, in either tiling, turns it off for all five.
bool float_formats_filter_linearly(zarn_screen& screen) {
  constexpr VkFormat float_formats[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                        VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_D32_SFLOAT};
  // A tiling that cannot be sampled at all passes, because there is nothing to filter there. This
  // keeps a device without three-component float textures from losing the capability.
  const auto filters = [](VkFormatFeatureFlags features) {
    return !(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) ||
           (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
  };
  for (VkFormat format : float_formats) {
    VkFormatProperties props{};
    VK_CALL(screen.vk_physical, vkGetPhysicalDeviceFormatProperties)(screen.pdev, format, &props);
    if (!filters(props.linearTilingFeatures) || !filters(props.optimalTilingFeatures)) return false;
  }
  return true;
}

// The cases run from most work for the frontend to least certain: if a custom border colour needs
// its format named, both format and order are reported and the swizzle extension is not looked at.
// Otherwise the swizzle quirk is added only when the swizzle extension is present and does not
// take the swizzle from the image.
uint32_t border_color_quirks(const zarn_device_info& info) {
  if (!info.EXT_custom_border_color_feats.customBorderColorWithoutFormat) return border_needs_format_and_order;
  if (!info.have_EXT_border_color_swizzle || info.EXT_border_color_swizzle_feats.borderColorSwizzleFromImage)
    return PIPE_BORDER_COLOR_ALPHA_NOT_LAST;
  return PIPE_BORDER_COLOR_ALPHA_NOT_LAST | PIPE_BORDER_COLOR_NEEDS_SWIZZLE;
}

// Whether semaphores go out to and come in from Linux sync files, which native fence descriptors are.
// GL's programmable locations apply to every multisampled framebuffer, so the device must take them at each count
// that it can render with (single-sampled rendering uses the pixel centre).
bool takes_every_multisample_location(const zarn_screen& screen) {
  const VkPhysicalDeviceLimits& l = screen.info.props.limits;
  // Gathers the counts usable for colour, depth, stencil or attachmentless rendering, so a count
  // that just one of them allows still has to be covered.
  const VkSampleCountFlags rendered = (l.framebufferColorSampleCounts | l.framebufferDepthSampleCounts |
                                       l.framebufferStencilSampleCounts | l.framebufferNoAttachmentsSampleCounts) &
                                      ~VkSampleCountFlags(VK_SAMPLE_COUNT_1_BIT);
  // True when no rendered count is left uncovered. With rendering at 2, 4 and 8 samples (0xE) and
  // locations at 2 and 4 (0x6), the bit 0x8 remains and the answer is false.
  return (rendered & ~screen.sample_location_counts) == 0;
}

// The semaphore extension alone does not promise this handle type, so the physical device is asked
// about it directly. fill_feature_caps evaluates this last, after the instance and device
// extensions that it depends on have been found.
bool has_sync_file_semaphores(zarn_screen& screen) {
  const auto query = VK_CALL(screen.vk_physical, vkGetPhysicalDeviceExternalSemaphoreProperties);
  if (!query) return false;
  const VkPhysicalDeviceExternalSemaphoreInfo info{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO,
                                                   .handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
  VkExternalSemaphoreProperties props{.sType = VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
  query(screen.pdev, &info, &props);
  // Import and export are separate bits, and native fences need both: one to hand a fence out as a
  // descriptor and one to wait on a descriptor that came in.
  constexpr VkExternalSemaphoreFeatureFlags both =
      VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
  return (props.externalSemaphoreFeatures & both) == both;
}

// Turns features and extensions into yes-or-no capabilities. It also reads screen state that must
// be set by then: timestamp_valid_bits, spirv_version, sample_location_counts, driver_workarounds
// and resource_from_user_memory. A value filled in later would leave the matching capability wrong
// for the screen's lifetime.
void fill_feature_caps(zarn_screen& screen, screen_caps& caps) {
  const zarn_device_info& info = screen.info;
  const VkPhysicalDeviceFeatures& f = info.feats.features;
  const bool instance_memory_caps = screen.shared_instance->extensions.have_KHR_external_memory_capabilities;
  const bool instance_semaphore_caps = screen.shared_instance->extensions.have_KHR_external_semaphore_capabilities;

  caps.texture_filter_anisotropic = f.samplerAnisotropy;
  caps.occlusion_query2 = f.occlusionQueryPrecise;
  caps.draw_buffers_blend = caps.draw_buffers2 = caps.blend_equation_separate = f.independentBlend;
  caps.depth_clamp = info.have_EXT_depth_clip_enable;
  caps.shader_stencil_export = info.have_EXT_shader_stencil_export;
  caps.instanced_arrays = info.have_EXT_vertex_attribute_divisor;
  caps.transform_feedback2 = caps.transform_feedback3 = info.have_EXT_transform_feedback;
  // Base instance and the draw parameters share one source: the core feature bit counts only with
  // Vulkan 1.2, while the extension is enough by itself.
  caps.base_instance = caps.shader_draw_parameters =
      (info.have_vulkan12 && info.feats11.shaderDrawParameters) || info.have_KHR_shader_draw_parameters;
  // In Vulkan, zero valid bits means that the queue cannot write timestamps, so neither timer
  // queries nor elapsed-time queries can be offered.
  caps.timer_query = caps.query_time_elapsed = screen.timestamp_valid_bits != 0;
  caps.texture_cube_map_array = f.imageCubeArray;
  caps.sample_shading = f.sampleRateShading;
  caps.polygon_offset_clamp = f.depthBiasClamp;
  // Each query counts one statistic; queries of all of them at once are not offered.
  caps.pipeline_statistics_query_2 = f.pipelineStatisticsQuery;
  caps.depth_bounds_test = f.depthBounds;
  caps.cull_distance = f.shaderCullDistance;
  caps.shader_image_load_formatted = f.shaderStorageImageReadWithoutFormat;
  caps.image_store_formatted = f.shaderStorageImageWriteWithoutFormat;
  caps.multi_draw_indirect = f.multiDrawIndirect;
  caps.indirect_draw_count = caps.indirect_parameters = info.have_KHR_draw_indirect_count;
  const VkPhysicalDeviceSubgroupProperties& subgroup = info.subgroup;
  const bool compute_subgroups = subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT;
  // The core route needs vote operations and compute support together, because the operations mask
  // says nothing about which stages may use them. The older extension is accepted without those
  // checks.
  caps.shader_group_vote =
      (info.have_vulkan11 && (subgroup.supportedOperations & subgroup_vote) && compute_subgroups) ||
      info.have_EXT_shader_subgroup_vote;
  caps.shader_ballot = info.props11.subgroupSize <= max_ballot_subgroup &&
                       ((info.have_vulkan11 && (subgroup.supportedOperations & subgroup_ballot)) ||
                        info.have_EXT_shader_subgroup_ballot);
  caps.texture_mirror_clamp_to_edge =
      info.have_KHR_sampler_mirror_clamp_to_edge || (info.have_vulkan12 && info.feats12.samplerMirrorClampToEdge);
  // GL robustness covers image access as well as buffers, so the buffer feature is not enough: the
  // device must also have robustImageAccess2 or the workaround that lowers it must be on.
  caps.robust_buffer_access_behavior = f.robustBufferAccess && (info.rb2_feats.robustImageAccess2 ||
                                                                screen.driver_workarounds.lower_robust_image_access2);
  // Float atomics are reported only when addition works on buffers and on shared memory, since a
  // single capability stands for both. The 64-bit integer atomics below follow the same rule.
  caps.shader_atomic_float = info.have_EXT_shader_atomic_float &&
                             info.EXT_shader_atomic_float_feats.shaderBufferFloat32AtomicAdd &&
                             info.EXT_shader_atomic_float_feats.shaderSharedFloat32AtomicAdd;
  caps.shader_atomic_int64 = info.have_KHR_shader_atomic_int64 &&
                             info.KHR_shader_atomic_int64_feats.shaderBufferInt64Atomics &&
                             info.KHR_shader_atomic_int64_feats.shaderSharedInt64Atomics;
  caps.compute_shader_derivatives = info.have_NV_compute_shader_derivatives;
  caps.sample_locations = info.have_EXT_sample_locations && info.have_EXT_extended_dynamic_state &&
                          takes_every_multisample_location(screen);
  caps.fragment_shader_interlock = info.have_EXT_fragment_shader_interlock;
  caps.shader_clock = info.have_KHR_shader_clock;
  // SPIR-V 1.6 took demotion into core, so a device on that version qualifies without the
  // extension.
  caps.demote_to_helper_invocation =
      screen.spirv_version >= spirv_1_6 || info.have_EXT_shader_demote_to_helper_invocation;
  caps.post_depth_coverage = info.have_EXT_post_depth_coverage;
  caps.pinned_memory = screen.resource_from_user_memory != nullptr;  // with a device that imports host memory
  caps.memory_object =
      instance_memory_caps && (info.have_KHR_external_memory_fd || info.have_KHR_external_memory_win32);
  caps.semaphore = info.have_KHR_external_semaphore_fd || info.have_KHR_external_semaphore_win32;
  // The order matters: the query to the device is reached only once both the instance extension
  // and the descriptor extension are known to be there.
  caps.native_fence_fd =
      instance_semaphore_caps && info.have_KHR_external_semaphore_fd && has_sync_file_semaphores(screen);
  // In descriptor buffer mode, bindless needs more than one buffer binding of both the general and
  // the sampler kind; a device limited to one of either is refused. In the other modes descriptor
  // indexing is enough.
  caps.bindless_texture =
      info.have_EXT_descriptor_indexing && (zarn_descriptor_mode != ZARN_DESCRIPTOR_MODE_DB ||
                                            (info.EXT_descriptor_buffer_props.maxDescriptorBufferBindings > 1 &&
                                             info.EXT_descriptor_buffer_props.maxSamplerDescriptorBufferBindings > 1));
  // Writing the layer and viewport index outside geometry shaders became core in SPIR-V 1.5, but
  // as two separate features, so without the extension both must be present.
  caps.vs_layer_viewport = caps.tes_layer_viewport =
      info.have_EXT_shader_viewport_index_layer ||
      (screen.spirv_version >= spirv_1_5 && info.feats12.shaderOutputLayer && info.feats12.shaderOutputViewportIndex);
  caps.texture_float_linear = float_formats_filter_linearly(screen);
  caps.texture_filter_minmax = caps.texture_filter_minmax_arb =
      info.feats12.samplerFilterMinmax || info.have_EXT_sampler_filter_minmax;
  caps.shader_integer_functions2 = info.have_INTEL_shader_integer_functions2;
  caps.string_marker = screen.shared_instance->extensions.have_EXT_debug_utils;
  caps.framebuffer_fetch_coherent = info.have_EXT_rasterization_order_attachment_access;
  caps.multisampled_render_to_texture = screen.vk_version >= VK_API_VERSION_1_2;
  caps.unified_memory = info.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  caps.sparse_texture_full_array_cube_mipmaps = f.sparseResidencyImage2D;
  caps.sparse_texture2 = f.sparseResidency2Samples && f.shaderResourceResidency;
  // Builds on sparse_texture2, which must be assigned first, as it is on the line above.
  caps.sparse_texture_clamp = caps.sparse_texture2 && f.shaderResourceMinLod;
  caps.doubles = true;  // through the software library where the device has no doubles
  caps.occlusion_query = true;
}

// Features that every Vulkan device gives, or that zarn emulates.
void fill_constant_caps(screen_caps& caps) {
  // Collects addresses so that one loop sets the whole list. A flag that appeared here and in the
  // list of false ones below would end up false, since that loop runs second.
  for (bool* flag :
       {&caps.texture_non_power_of_two, &caps.texture_swizzle, &caps.primitive_restart, &caps.draw_instanced,
        &caps.seamless_cube_map, &caps.seamless_cubemap_per_texture, &caps.conditional_render,
        &caps.conditional_render_inverted, &caps.texture_barrier, &caps.color_buffer_float,
        &caps.quads_follow_provoking_vertex, &caps.texture_multisample, &caps.texture_buffer_object,
        &caps.framebuffer_object, &caps.texture_query_lod, &caps.derivative_control, &caps.texture_view,
        &caps.clip_control, &caps.texture_half_float_linear, &caps.shader_texture_image_samples, &caps.copy_image,
        &caps.query_buffer_object, &caps.meminfo, &caps.gpu_shader_int64, &caps.transform_feedback_overflow_query,
        &caps.shader_texture_lod, &caps.standard_derivatives, &caps.gl_spirv, &caps.compute,
        &caps.framebuffer_no_attachments, &caps.enhanced_layouts,
        // Vulkan's own conventions and freedoms.
        &caps.mixed_colorbuffer_formats, &caps.mixed_color_depth_bits, &caps.fs_coord_origin_upper_left,
        &caps.fs_coord_pixel_center_half_integer, &caps.primitive_restart_fixed_index, &caps.invalidate_buffer,
        &caps.sampler_view_target, &caps.clear_scissored, &caps.shader_image_load_store, &caps.shader_samples_identical,
        &caps.texture_shadow_lod, &caps.buffer_storage, &caps.tg4_component_in_swizzle, &caps.packed_stream_output,
        // The point coordinate is the rasteriser's own, which the fragment key flips for a lower-left origin.
        &caps.point_coord_is_system_value,
        // Textures are sampled through their variables, as SPIR-V names them.
        &caps.samplers_as_derefs,
        // What the state tracker lowers for zarn.
        &caps.emulate_nonfixed_restart_index,
        // Every submission's result tells of a lost device, so GL may ask each context whether it was reset.
        &caps.device_reset_status_query,
        // Maps from another thread than the context's copy on the screen's own copy context, under its lock, so the
        // GL thread may upload while the worker draws.
        &caps.map_unsynchronized_thread_safe})
    *flag = true;
  // Fixed-function state that zarn's pipelines do not have: the state tracker compiles it into the shaders.
  for (bool* flag : {&caps.flatshade, &caps.alpha_test, &caps.two_sided_color, &caps.gl_clamp, &caps.texture_rect,
                     &caps.vertex_color_clamped, &caps.fragment_color_clamped, &caps.fs_coord_origin_lower_left,
                     &caps.fs_coord_pixel_center_integer, &caps.throttle})
    *flag = false;
  caps.point_size = PIPE_POINT_SIZE_SHADER_ALWAYS;
  // These zeros are written out because screen_caps_init has filled the record before, and its
  // value would otherwise stay in place.
  caps.max_clip_distances = 0;
  caps.texture_transfer_modes = 0;
  caps.max_window_rectangles = 0;
  caps.max_combined_hw_atomic_counters = 0;
  caps.max_combined_hw_atomic_counter_buffers = 0;
  caps.texture_upload_memory_budget = 0;
  caps.glsl_feature_level = caps.glsl_feature_level_compatibility = glsl_level;
  caps.max_texture_gather_components = 4;
  caps.min_map_buffer_alignment = min_map_alignment;
  caps.max_framebuffer_fetch_targets = 1;
  caps.max_vertex_buffers = max_vertex_buffers;
}

// Line widths and point sizes: the device's range when it has more than one size, else exactly 1.
void set_size_range(bool ranged, const float (&range)[2], float granularity, float& min, float& min_smooth, float& max,
                    float& max_smooth, float& step) {
  // A device without the ranged feature gets exactly 1, as Vulkan then allows no other size. With
  // a range of 0 to 8, the minimum becomes 0.01 and the maximum stays 8. The smooth and plain
  // limits are the same.
  min = min_smooth = ranged ? std::max(range[0], min_clamped_width) : 1.0f;
  max = max_smooth = ranged ? range[1] : 1.0f;
  // Without a range there is no step to speak of, but a nonzero one is still reported.
  step = ranged ? granularity : fixed_granularity;
}

// Drops stages that GL's subgroup query has no bit for, such as mesh and ray tracing stages, which
// VK_SHADER_STAGE_ALL_GRAPHICS does not include.
uint32_t subgroup_stages(const zarn_device_info& info) { return info.subgroup.supportedStages & gl_subgroup_stages; }

// Fills the numeric limits from the device's. Several sparse limits are taken from values assigned
// earlier in this function, so those assignments must stay ahead of them.
void fill_limit_caps(zarn_screen& screen, screen_caps& caps) {
  const zarn_device_info& info = screen.info;
  const VkPhysicalDeviceFeatures& f = info.feats.features;
  const VkPhysicalDeviceLimits& l = info.props.limits;
  // Every buffer that a GL limit promises must be one that the device makes.
  const uint64_t largest_buffer = std::min(zarn_smallest_heap_size(&screen), zarn_max_buffer_size(&screen));

  // GL gives one size to textures, renderbuffers, framebuffers and viewports, and zarn makes every image of a
  // renderable format an attachment: each must be one that the device can render to in full.
  const uint32_t rendered =
      std::min({l.maxFramebufferWidth, l.maxFramebufferHeight, l.maxViewportDimensions[0], l.maxViewportDimensions[1]});
  // GL applies the same maximum to 1D textures, so the 1D limit joins the minimum. With 16384 for
  // both image limits but viewports up to 8192, the result is 8192.
  caps.max_texture_2d_size = std::min({l.maxImageDimension1D, l.maxImageDimension2D, rendered});
  caps.max_texture_3d_levels = log2_levels(std::min(l.maxImageDimension3D, rendered));
  caps.max_texture_cube_levels = log2_levels(std::min(l.maxImageDimensionCube, rendered));
  caps.max_texture_array_layers = l.maxImageArrayLayers;
  // An element takes at least one byte, so the largest buffer in bytes also bounds the element
  // count. The narrowing is exact because zarn_smallest_heap_size does not go above UINT32_MAX.
  caps.max_texel_buffer_elements = uint32_t(std::min<uint64_t>(l.maxTexelBufferElements, largest_buffer));
  caps.max_shader_buffer_size = uint32_t(std::min<uint64_t>(largest_buffer, l.maxStorageBufferRange));
  caps.min_texel_offset = l.minTexelOffset;
  caps.max_texel_offset = int32_t(l.maxTexelOffset);
  caps.min_texture_gather_offset = l.minTexelGatherOffset;
  caps.max_texture_gather_offset = int32_t(l.maxTexelGatherOffset);
  caps.constant_buffer_offset_alignment = uint32_t(l.minUniformBufferOffsetAlignment);
  caps.shader_buffer_offset_alignment = uint32_t(l.minStorageBufferOffsetAlignment);
  caps.texture_buffer_offset_alignment = uint32_t(l.minTexelBufferOffsetAlignment);
  caps.max_render_targets = l.maxColorAttachments;
  // Without dual-source blending the attachment limit in the properties is not usable, so 0 is
  // reported instead.
  caps.max_dual_source_render_targets = f.dualSrcBlend ? l.maxFragmentDualSrcAttachments : 0;
  if (info.have_EXT_transform_feedback) {
    const VkPhysicalDeviceTransformFeedbackPropertiesEXT& xfb = info.EXT_transform_feedback_props;
    caps.max_stream_output_buffers = xfb.maxTransformFeedbackBuffers;
    caps.max_vertex_streams = xfb.maxTransformFeedbackStreams;
    // The stride is in bytes and a component takes 4, so a stride of 256 gives 64 components and
    // 2048 gives 512, held to 128. The lower bound of 4 keeps at least one vector.
    const uint32_t components = std::clamp(xfb.maxTransformFeedbackBufferDataStride / vec4_components, vec4_components,
                                           max_stream_output_components);
    caps.max_stream_output_separate_components = components;
    // The interleaved limit is raised to at least 64, the minimum that GL requires, while the
    // separate one keeps the computed value.
    caps.max_stream_output_interleaved_components = std::max(components, min_interleaved_components);
  } else {
    caps.max_stream_output_buffers = 0;
    caps.max_vertex_streams = 0;
  }
  caps.max_viewports = std::min(l.maxViewports, max_viewports);
  caps.viewport_subpixel_bits = l.viewportSubPixelBits;
  caps.rasterizer_subpixel_bits = l.subPixelPrecisionBits;
  caps.max_geometry_output_vertices = l.maxGeometryOutputVertices;
  caps.max_geometry_total_output_components = l.maxGeometryTotalOutputComponents;
  caps.max_geometry_shader_invocations = l.maxGeometryShaderInvocations;
  caps.max_shader_patch_varyings = l.maxTessellationControlPerPatchOutputComponents / vec4_components;
  // Reports half of the device's vertex output vectors, at most 16: 64 components give 8, and 128
  // or more give 16. The rest is not offered to GL.
  caps.max_varyings = l.maxVertexOutputComponents > 127 ? 16 : l.maxVertexOutputComponents / 8;
  caps.max_vertex_attrib_stride = l.maxVertexInputBindingStride;
  caps.max_vertex_element_src_offset = l.maxVertexInputAttributeOffset;
  // Rounded up, because a truncated period would claim a finer timer than the device has: 52.08 ns
  // becomes 53.
  caps.timer_resolution = uint32_t(std::ceil(l.timestampPeriod));
  caps.query_timestamp_bits = screen.timestamp_valid_bits;
  caps.vendor_id = info.props.vendorID;
  caps.device_id = info.props.deviceID;
  // Adds up the device-local heaps in 64 bits and converts to MiB only after the loop, so small
  // heaps are not rounded away one by one.
  uint64_t device_local = 0;
  for (uint32_t i = 0; i < info.mem_props.memoryHeapCount; ++i)
    if (info.mem_props.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      device_local += info.mem_props.memoryHeaps[i].size;
  caps.video_memory = uint32_t(device_local >> 20);
  // Every view that a GL framebuffer may have must fit in the device's view mask.
  caps.multiview =
      info.have_vulkan13 && info.feats11.multiview && info.props11.maxMultiviewViewCount >= gl_max_views ? 2 : 0;
  // Sharing needs all three extensions: descriptors for the memory, the dma-buf handle type, and
  // the foreign queue family for handing ownership to users outside Vulkan. Import and export are
  // offered together or not at all.
  caps.dmabuf =
      info.have_KHR_external_memory_fd && info.have_EXT_external_memory_dma_buf && info.have_EXT_queue_family_foreign
          ? PIPE_DMABUF_IMPORT | PIPE_DMABUF_EXPORT
          : 0;
  caps.vertex_input_alignment =
      info.have_EXT_legacy_vertex_attributes ? PIPE_VERTEX_INPUT_ALIGNMENT_NONE : PIPE_VERTEX_INPUT_ALIGNMENT_ELEMENT;
  caps.border_color_quirks = border_color_quirks(info);
  caps.sparse_buffer_page_size = f.sparseResidencyBuffer ? sparse_buffer_page : 0;
  caps.max_sparse_texture_size = f.sparseResidencyImage2D ? caps.max_texture_2d_size : 0;
  // Turns levels back into a size: 12 levels give 1 << 11, which is 2048. Since the level count
  // rounded down, a device limit of 3000 also gives 2048.
  caps.max_sparse_3d_texture_size = f.sparseResidencyImage3D ? 1u << (caps.max_texture_3d_levels - 1) : 0;
  caps.max_sparse_array_texture_layers = f.sparseResidencyImage2D ? caps.max_texture_array_layers : 0;

  caps.shader_subgroup_size = info.props11.subgroupSize;
  caps.shader_subgroup_supported_stages = subgroup_stages(info);
  caps.shader_subgroup_supported_features = info.subgroup.supportedOperations & gl_subgroup_features;
  caps.shader_subgroup_quad_all_stages = info.subgroup.quadOperationsInAllStages;

  set_size_range(f.wideLines, l.lineWidthRange, l.lineWidthGranularity, caps.min_line_width, caps.min_line_width_smooth,
                 caps.max_line_width, caps.max_line_width_smooth, caps.line_width_granularity);
  set_size_range(f.largePoints, l.pointSizeRange, l.pointSizeGranularity, caps.min_point_size,
                 caps.min_point_size_smooth, caps.max_point_size, caps.max_point_size_smooth,
                 caps.point_size_granularity);
  // With anisotropic filtering off, 1 is the neutral value; the limit in the properties applies
  // only when the feature is enabled.
  caps.max_texture_anisotropy = f.samplerAnisotropy ? l.maxSamplerAnisotropy : 1.0f;
  caps.max_texture_lod_bias = l.maxSamplerLodBias;

  // Quads would need a generated geometry shader, which zarn does not make: the draw converts them.
  caps.supported_prim_modes = prims_without_quads;
  // With the extension, lists may restart too, but patches have a feature bit of their own and are
  // taken out of the mask when it is missing. primitive_restart_for_patches below repeats that
  // condition, so the two agree.
  if (info.have_EXT_primitive_topology_list_restart)
    caps.supported_restart_prim_modes = info.EXT_primitive_topology_list_restart_feats.primitiveTopologyPatchListRestart
                                            ? prims_without_quads
                                            : prims_without_quads & ~prim_bit(VORL_PRIM_PATCHES);
  else
    caps.supported_restart_prim_modes = strips_and_fan;
  caps.primitive_restart_for_patches = info.have_EXT_primitive_topology_list_restart &&
                                       info.EXT_primitive_topology_list_restart_feats.primitiveTopologyPatchListRestart;
}

}  // namespace

// Finds the smallest memory heap behind the device-local kinds of memory that zarn allocates from,
// since a buffer may end up in any of them. Heaps of 8 GiB and 256 MiB give 256 MiB.
uint64_t zarn_smallest_heap_size(const zarn_screen* screen) {
  uint64_t smallest = UINT64_MAX;
  for (unsigned heap = ZARN_HEAP_DEVICE_LOCAL; heap <= ZARN_HEAP_DEVICE_LOCAL_VISIBLE; ++heap)
    for (unsigned i = 0; i < screen->heap_count[heap]; ++i) {
      const uint8_t type = screen->heap_map[heap][i];
      // Empty slots of the map hold this marker, which must be skipped before it is used as an
      // index into the memory types.
      if (type == zarn_no_memory_type) continue;
      const uint32_t heap_index = screen->info.mem_props.memoryTypes[type].heapIndex;
      smallest = std::min(smallest, screen->info.mem_props.memoryHeaps[heap_index].size);
    }
  // Capping at UINT32_MAX lets callers narrow the result to 32 bits without losing high bits: a
  // single heap of 8 GiB gives 4294967295. The same value comes out if no usable type was found.
  return std::min<uint64_t>(smallest, UINT32_MAX);
}

uint64_t zarn_max_buffer_size(const zarn_screen* screen) {
  // Written where the device lists the extension or has Vulkan 1.3, else left at 0.
  const uint64_t named = screen->info.KHR_maintenance4_props.maxBufferSize;
  // An unreported limit becomes the largest value, so it drops out of the minimum that callers
  // take. Returned as 0, it would make every such minimum 0.
  return named ? named : UINT64_MAX;
}

// The order is part of the result: defaults first, then the fixed values, then features and limits
// from the device, where later steps overwrite earlier ones. It must run after the device
// information, the memory heap map and the threaded flag are set, as they are all read here.
void zarn_init_screen_caps(zarn_screen* screen) {
  screen_caps_init(screen, !screen->is_cpu);
  screen_caps& caps = screen->caps;
  fill_constant_caps(caps);
  fill_feature_caps(*screen, caps);
  fill_limit_caps(*screen, caps);
  // Behind the threaded context a shader that one context lets go of would be destroyed on that context's driver
  // thread, while another context's thread may still replay the draws that its application recorded with it. Each
  // context then keeps shaders of its own, released in its own order; equal shaders are still one zarn_shader.
  caps.shareable_shaders = !screen->threaded;
  // A buffer that stays mapped under draws is written without a flush, so its memory must be coherent: stream
  // buffers take host-visible coherent memory where the device has it, and device-local memory where it has none.
  const VkPhysicalDeviceMemoryProperties& memory = screen->info.mem_props;
  constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Both properties must belong to the same memory type; one that is host-visible and another that
  // is coherent do not add up.
  caps.draw_with_mapped_buffers =
      std::any_of(memory.memoryTypes, memory.memoryTypes + memory.memoryTypeCount,
                  [](const VkMemoryType& type) { return (type.propertyFlags & coherent) == coherent; });
}

// Fills the screen's table of entry points with the functions above. It reads the instance and
// device extensions, so these must be known before it is called.
void zarn_screen_queries_init(zarn_screen* screen) {
  screen->get_name = get_name;
  screen->get_vendor = get_vendor;
  screen->get_device_vendor = get_device_vendor;
  screen->get_conformance_version = get_conformance_version;
  screen->get_shader_param = get_shader_param;
  screen->get_compute_param = get_compute_param;
  screen->get_sample_pixel_grid = get_sample_pixel_grid;
  screen->is_compute_copy_faster = is_compute_copy_faster;
  screen->query_memory_info = query_memory_info;
  screen->get_disk_shader_cache = get_disk_shader_cache;
  screen->set_max_shader_compiler_threads = set_max_shader_compiler_threads;
  screen->is_parallel_shader_compilation_finished = is_parallel_shader_compilation_finished;
  screen->set_damage_region = set_damage_region;
  screen->flush_frontbuffer = zarn_flush_frontbuffer;
  // The UUIDs serve to match devices and drivers when memory is shared, so they are offered only
  // with the instance extension that defines them. Otherwise the two pointers are left as they
  // were.
  if (screen->shared_instance->extensions.have_KHR_external_memory_capabilities) {
    screen->get_driver_uuid = get_driver_uuid;
    screen->get_device_uuid = get_device_uuid;
  }
  if (screen->info.have_KHR_external_memory_win32) {
    screen->get_device_luid = get_device_luid;
    screen->get_device_node_mask = get_device_node_mask;
  }
}

}  // namespace brelind
