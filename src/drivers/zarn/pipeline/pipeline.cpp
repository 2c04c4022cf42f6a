// Full graphics pipelines, library parts and their links, compute pipelines and pipeline layouts: the create-info
// structures filled from the pipeline state, with the dynamic states of the device's level.
#include "drivers/zarn/pipeline/pipeline.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "compiler/types/primitive.h"
#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/draw.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/render/render_pass.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "util/debug/debug_callback.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/hash/hash.h"
#include "util/numeric/bits.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

// Turns the tracked draw and dispatch state into Vulkan create-info structures and creates
// pipelines from them: whole graphics pipelines, library parts with their link, and compute
// pipelines. What zarn_pipeline_dynamic_states lists for a pipeline part is left to the draw, and
// the rest is baked in from the state. Each graphics path ends in create_graphics, which returns a
// null handle on failure. The structures point at one another and at locals of the creating
// function, so they must all live until the Vulkan call returns. Compute goes through
// zarn_get_compute_pipeline, which searches the program's cached pipelines before it creates one.
constexpr char log_tag[] = "VORL";
// The patch size baked into separately built stage libraries, which are made before any draw state
// is known. It is within the limit that Vulkan guarantees on every device with tessellation
// shaders, and it has no effect where the patch size is dynamic.
constexpr uint32_t separate_patch_control_points = 32;

const zarn_device_info& info_of(const zarn_screen* screen) { return screen->info; }
bool has_eds1(const zarn_screen* s) { return s->info.have_EXT_extended_dynamic_state; }
bool has_eds2(const zarn_screen* s) { return s->info.have_EXT_extended_dynamic_state2; }
bool has_eds3(const zarn_screen* s) { return s->info.have_EXT_extended_dynamic_state3; }
// The extension alone does not promise this state: the patch size is an optional feature within
// it, so both are asked. Where this is false, the patchControlPoints baked into the pipeline
// count.
bool has_patch_control_points(const zarn_screen* s) {
  return s->info.have_EXT_extended_dynamic_state2 &&
         s->info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints;
}
// Extended dynamic state 3 has a feature bit for each state, so the extension being present says
// nothing about this one.
bool has_dynamic_stipple_enable(const zarn_screen* s) {
  return s->info.EXT_extended_dynamic_state3_feats.extendedDynamicState3LineStippleEnable;
}
bool descriptor_buffer_flag() { return zarn_descriptor_buffer_mode(); }

// Every pipeline here takes this flag, the library parts as well as their links, because Vulkan
// wants linked libraries to agree on whether they use descriptor buffers.
VkPipelineCreateFlags descriptor_flags() {
  return descriptor_buffer_flag() ? VkPipelineCreateFlags(VK_PIPELINE_CREATE_DESCRIPTOR_BUFFER_BIT_EXT) : 0;
}

// The feedback-loop flags, or the dynamic state that replaces them.
VkPipelineCreateFlags feedback_loop_flags(const zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                          zarn_warning_path path) {
  // With this extension zarn_pipeline_dynamic_states adds the feedback-loop enable to the full and
  // fragment-output parts, so the draw sets it and the pipeline needs no flag.
  if (screen->info.have_EXT_attachment_feedback_loop_dynamic_state) return 0;
  // Tested before the layout extension, so that a device without it is warned about only when a
  // state really has a feedback loop.
  if (!state.feedback_loop && !state.feedback_loop_zs) return 0;
  if (!screen->info.have_EXT_attachment_feedback_loop_layout) {
    zarn_warn_missing_feature(path, "EXT_attachment_feedback_loop_layout");
    return 0;
  }
  // Colour and depth/stencil loops are independent bits, and a state with both sets both.
  VkPipelineCreateFlags flags = 0;
  if (state.feedback_loop) flags |= VK_PIPELINE_CREATE_COLOR_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
  if (state.feedback_loop_zs) flags |= VK_PIPELINE_CREATE_DEPTH_STENCIL_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
  return flags;
}

// Tells the topologies for which primitive restart needs the list-restart extension. Patch lists
// are not counted here: the caller tests for them by themselves and refuses restart on them even
// with that extension.
bool is_list_topology(VkPrimitiveTopology topology) {
  switch (topology) {
    case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
    case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST:
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY:
    case VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY: return true;
    default: return false;
  }
}

// The multisample state of a full pipeline or a fragment-output library; `sample_mask` must outlive the use.
VkPipelineMultisampleStateCreateInfo multisample_state(const zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                                       const VkSampleMask* sample_mask, bool with_blend,
                                                       zarn_warning_path path) {
  VkPipelineMultisampleStateCreateInfo ms{.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The state stores the sample count less one: 0 gives 1 sample and 3 gives
  // VK_SAMPLE_COUNT_4_BIT, whose value is 4. The cast is valid only if the sum is a power of two.
  ms.rasterizationSamples = VkSampleCountFlagBits(state.rast_samples + 1);
  // Only the pointer is stored. A null pointer means that no sample is masked out, which the
  // fragment-output library passes when the mask is dynamic.
  ms.pSampleMask = sample_mask;
  // The chained structure is a static constant because the returned state keeps a pointer to it
  // after this function has ended.
  if (state.sample_locations_enabled && has_eds1(screen) && screen->info.have_EXT_sample_locations) {
    // The locations themselves are dynamic, recorded by the draw.
    static constexpr VkPipelineSampleLocationsStateCreateInfoEXT programmed{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT, .sampleLocationsEnable = VK_TRUE};
    ms.pNext = &programmed;
  }
  // Forced per-sample interpolation goes before min_samples: a fraction of 1.0 makes the fragment
  // shader run for each covered sample, whatever minimum the state asks for.
  if (state.force_persample_interp) {
    ms.sampleShadingEnable = VK_TRUE;
    ms.minSampleShading = 1.0f;
  } else if (state.min_samples > 0) {
    ms.sampleShadingEnable = VK_TRUE;
    ms.minSampleShading = std::min(float(state.rast_samples + 1) / float(state.min_samples + 1), 1.0f);
  }
  // The fragment-output library passes with_blend as false when the alpha states are dynamic, and
  // a state may have no blend state at all; in both cases the two alpha enables stay off.
  if (with_blend && state.blend_state) {
    ms.alphaToCoverageEnable = state.blend_state->alpha_to_coverage;
    if (state.blend_state->alpha_to_one) {
      // Vulkan forbids enabling alpha-to-one without the device feature, so the request is dropped
      // with a warning and the pipeline is still created.
      if (screen->info.feats.features.alphaToOne)
        ms.alphaToOneEnable = VK_TRUE;
      else
        zarn_warn_missing_feature(path, "alphaToOne");
    }
  }
  return ms;
}

// The format in which a vertex shader that declares `declared` at `location` reads an attribute of `format`: the same
// bits, of the shader's numeric type, which Vulkan requires of a pipeline's vertex input; GL leaves the values of
// such a mismatch undefined. A format with no counterpart of that type stays.
pipe_format read_as_declared(pipe_format format, const zarn_sampled_types& declared, unsigned location) {
  // The first channel speaks for the whole format, which holds because formats that are not arrays
  // of equal channels are returned unchanged just below.
  const format_description& desc = pixel_format_description(format);
  const format_channel& channel = desc.channel[0];
  constexpr unsigned widest_counterpart = 32;
  // Packed formats with unequal channels and channels wider than 32 bits keep their format, as no
  // array format of the other numeric type is looked up for them.
  if (!desc.is_array || channel.size > widest_counterpart) return format;
  const bool as_sint = declared.sint & bit(location), as_uint = declared.uint & bit(location);
  pipe_format as = format;
  // A declared integer input needs a pure integer format of the same sign and width. For example,
  // four unsigned normalized 8-bit channels read by a signed input become four signed 8-bit
  // integers. If a location had both bits set, signed would win. A location with neither bit is
  // treated as float: there an 8-bit pure integer becomes its non-integer counterpart, so that a
  // stored 7 reads as 7.0.
  if (as_sint || as_uint) {
    const format_type type = as_sint ? FORMAT_TYPE_SIGNED : FORMAT_TYPE_UNSIGNED;
    if (!channel.pure_integer || channel.type != type)
      as = format_of_array(type, channel.size, desc.channel_count, false, true);
  } else if (channel.pure_integer) {
    // Integers of 32 bits are read as floats of those bits: no scaled format has them.
    as = channel.size == widest_counterpart
             ? format_of_array(FORMAT_TYPE_FLOAT, channel.size, desc.channel_count, false, false)
             : format_of_array(channel.type, channel.size, desc.channel_count, false, false);
  }
  // The lookup can find no matching format; the attribute then keeps the one it came with.
  return as == PIPE_FORMAT_NONE ? format : as;
}

// Fills the vertex-input state from the elements' Vulkan block; the strides come from the state through the
// binding map unless they are dynamic. The descriptions are this creation's own copies.
struct vertex_input {
  // Copies, so that the two methods below can retype and drop attributes for one program without
  // changing the shared vertex elements.
  VkVertexInputBindingDescription bindings[PIPE_MAX_ATTRIBS];
  VkVertexInputAttributeDescription attribs[PIPE_MAX_ATTRIBS];
  VkPipelineVertexInputDivisorStateCreateInfoEXT divisors{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT};
  // Once filled, this points into the arrays of the same object. A copied or moved vertex_input
  // would still point at the old one, so it must stay where it was built until the pipeline
  // exists.
  VkPipelineVertexInputStateCreateInfo info{.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};

  explicit vertex_input(const zarn_gfx_pipeline_state& state) {
    const zarn_vertex_elements_vk* elements = state.element_state;
    // Without vertex elements both counts stay zero, which is a valid input state for a shader
    // that fetches nothing.
    if (!elements) return;
    // The strides are the elements' own, and the elements are in the pipeline's key.
    std::copy_n(elements->bindings, elements->num_bindings, bindings);
    info.vertexBindingDescriptionCount = elements->num_bindings;
    info.pVertexBindingDescriptions = bindings;
    std::copy_n(elements->attribs, elements->num_attribs, attribs);
    info.vertexAttributeDescriptionCount = elements->num_attribs;
    info.pVertexAttributeDescriptions = attribs;
    // Chained only when there are divisors, since Vulkan does not accept the structure with a
    // count of zero. Unlike the descriptions, the divisors are not copied, so the elements must
    // outlive the creation.
    if (elements->num_divisors) {
      divisors.vertexBindingDivisorCount = elements->num_divisors;
      divisors.pVertexBindingDivisors = elements->divisors;
      info.pNext = &divisors;
    }
  }

  // Each attribute in the numeric type that the vertex shader declares at its location, where the device fetches it.
  void read_as_declared_by(zarn_screen* screen, const zarn_shader& vs, const zarn_vertex_elements_vk& elements) {
    // Reads elements.formats[i] for attribs[i], so it relies on the two arrays still being in
    // step. It must therefore run before keep_declared_by, which closes the gaps in attribs but
    // not in the formats.
    for (uint32_t i = 0; i < info.vertexAttributeDescriptionCount; ++i) {
      const pipe_format as = read_as_declared(elements.formats[i], vs.input_types, attribs[i].location);
      if (as == elements.formats[i]) continue;
      // The retyped format is used only if the device can fetch vertices in it; otherwise the
      // attribute keeps its own format and with it the mismatch of types.
      const zarn_format_props* props = zarn_format_props_of(screen, as);
      if (props && (props->buffer_features & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT))
        attribs[i].format = zarn_get_format(screen, as);
    }
  }

  // Only the attributes at locations that the program's vertex shader declares: the draws bind one for each
  // attribute that the front end saw read, also where the shader's reads of it have gone since.
  void keep_declared_by(const zarn_gfx_program& prog, const zarn_vertex_elements_vk& elements) {
    // Locations in split_locations are kept even where the program's vertex_inputs lacks them.
    const uint32_t kept = prog.vertex_inputs | elements.split_locations;
    // Moves the kept attributes to the front in their old order. With locations 0, 1 and 2
    // described and only 0 and 2 kept, the array starts with those two and the count becomes 2.
    // The bindings are left alone, so the remaining attributes still refer to valid binding
    // numbers.
    const auto dropped = std::remove_if(attribs, attribs + info.vertexAttributeDescriptionCount,
                                        [&](const VkVertexInputAttributeDescription& attrib) {
                                          const uint32_t at = zarn_slot_range(attrib.location, 1);
                                          return at && !(kept & at);  // beyond the mask it stays
                                        });
    info.vertexAttributeDescriptionCount = uint32_t(dropped - attribs);
  }
};

// Every colour attachment needs its blend state: without a bound blend state they write all channels unblended.
void fill_color_blend(const zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                      VkPipelineColorBlendStateCreateInfo& blend) {
  // Static, because the blend structure keeps a pointer to this array after the function returns.
  // It has an entry for each attachment the clamped count below can reach.
  static constexpr auto unblended = [] {
    std::array<VkPipelineColorBlendAttachmentState, PIPE_MAX_COLOR_BUFS> all{};
    for (auto& attachment : all)
      attachment.colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    return all;
  }();
  // Inside a render-pass object its colour attachments count, the depth/stencil one left out.
  const uint32_t colors =
      state.render_pass ? state.render_pass->key.color_count : state.rendering_info.colorAttachmentCount;
  // The clamp keeps Vulkan from reading past the end of the unblended array, which has
  // PIPE_MAX_COLOR_BUFS entries.
  blend.attachmentCount = std::min(colors, uint32_t(PIPE_MAX_COLOR_BUFS));
  if (const zarn_blend_state_vk* b = state.blend_state) {
    blend.pAttachments = b->attachments;
    // Without the feature the operation is left out, as Vulkan forbids enabling it; the screen warned of that.
    blend.logicOpEnable = b->logicop_enable && screen->info.feats.features.logicOp;
    blend.logicOp = b->logicop_func;
  } else {
    blend.pAttachments = unblended.data();
  }
}

// Relies on the stage numbers following the order of Vulkan's stage bits, in which vertex is bit 0
// and fragment is bit 4. A reordered stage enumeration would silently mislabel the shaders.
VkShaderStageFlagBits stage_bit(unsigned stage) { return VkShaderStageFlagBits(1u << stage); }

// One stage record per present stage; a stage without a handle passes its SPIR-V inline.
struct stage_list {
  // The stage records point into inline_code of the same object, so a stage_list must not be
  // copied or moved between its construction and the pipeline call.
  VkPipelineShaderStageCreateInfo stages[ZARN_GFX_STAGES];
  VkShaderModuleCreateInfo inline_code[ZARN_GFX_STAGES];
  uint32_t count = 0;

  stage_list(const zarn_shader_object* objs, uint32_t stage_mask) {
    for (unsigned s = 0; s < ZARN_GFX_STAGES; ++s) {
      if (!(stage_mask & (1u << s))) continue;
      // The output is packed while the objects are indexed by stage: count runs over the present
      // stages only, s over all of them. A mask with just the vertex and fragment stages gives two
      // adjacent records, taken from objs at those two stage numbers.
      VkPipelineShaderStageCreateInfo& stage = stages[count];
      stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
               .stage = stage_bit(s),
               .module = objs[s].module,
               .pName = "main"};
      // Vulkan takes the code chained to the stage record in place of a module on devices with
      // graphics pipeline libraries. The SPIR-V is not copied, so the shader object must keep it
      // until the pipeline is created.
      if (!objs[s].module && !objs[s].spirv.empty()) {
        inline_code[count] = {.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                              .codeSize = objs[s].spirv.size() * sizeof(uint32_t),
                              .pCode = objs[s].spirv.data()};
        stage.pNext = &inline_code[count];
      }
      ++count;
    }
  }
};

// The common end of every graphics path. It gives the pipeline or a null handle, so callers need
// only test the handle. A null cache_lock means that no lock is taken, and name_result chooses
// whether the error message names the Vulkan result.
VkPipeline create_graphics(zarn_screen* screen, const VkGraphicsPipelineCreateInfo& info, VkPipelineCache cache,
                           std::shared_mutex* cache_lock, bool name_result) {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult result;
  {
    // The scope ends right after the creation, so the handling of a lost device and the logging
    // below run without the cache lock. Without a mutex the lock object stays empty and releases
    // nothing.
    std::unique_lock<std::shared_mutex> lock;
    if (cache_lock) lock = std::unique_lock(*cache_lock);
    result = zarn_retry_vram([&] {
      return VK_CALL(screen->vk, vkCreateGraphicsPipelines)(screen->dev, cache, 1, &info, nullptr, &pipeline);
    });
  }
  if (result == VK_SUCCESS) return pipeline;
  // Not an error: this is the answer to the flag that zarn_create_gfx_pipeline_combined sets on
  // request, saying that the link would have needed a compile. Nothing is logged, and the caller
  // sees a null handle as for a failure.
  if (result == VK_PIPELINE_COMPILE_REQUIRED) return VK_NULL_HANDLE;
  // A lost device is passed on to the screen first and then logged like any other failure.
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  if (name_result)
    log_level(log_severity::error, log_tag, "ZARN: vkCreateGraphicsPipelines failed (%s)", vk_result_to_str(result));
  else
    log_level(log_severity::error, log_tag, "ZARN: vkCreateGraphicsPipelines failed");
  return VK_NULL_HANDLE;
}

// Whether the draws set the line mode, and with it say that rectangular lines are missing.
bool draws_set_line_mode(const zarn_screen* screen) {
  return zarn_screen_dynamic_state_level(screen) >= ZARN_DYNAMIC_STATE_EXTENDED3;
}

// The line state of a full pipeline; false when none is chained.
bool choose_line_state(zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                       VkPipelineRasterizationLineStateCreateInfoEXT& line) {
  // Without the extension the structure may not be chained at all, so the caller is told to leave
  // it out.
  if (!screen->info.have_EXT_line_rasterization) return false;
  // Smooth lines requested in the fragment shader's key leave out the line state. The key is read
  // only when the screen does not use optimal keys.
  if (!screen->optimal_keys && state.shader_keys.key[ZARN_STAGE_FRAGMENT].key.fs.smooth_lines) return false;
  // The stipple itself is dynamic state; the pipeline's own takes a valid factor all the same, which the validation
  // layer checks whatever the dynamic states say.
  constexpr uint16_t solid = 0xFFFF;
  line = {.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT,
          .lineStippleFactor = 1,
          .lineStipplePattern = solid};
  const VkPhysicalDeviceLineRasterizationFeaturesEXT& f = screen->info.line_rast_feats;
  const bool emulated = screen->driver_workarounds.no_linestipple;
  // For points and triangles no line mode is chosen: the zero-initialized structure keeps the
  // default mode, and only the stipple enable is carried over.
  if (state.rast_prim != ZARN_PRIM_LINES) {
    line.stippledLineEnable = state.dyn_state3.line_stipple_enable;
    return true;
  }
  struct mode_row {
    VkBool32 plain, stippled;
    const char *plain_name, *stippled_name;
    VkLineRasterizationModeEXT mode;
  };
  // Indexed directly by the state's line_mode, so the rows must stay in the order of the
  // ZARN_LINE_MODE values. The empty first row only fills the place of the default mode, which
  // returns before the lookup.
  const mode_row rows[] = {
      {},
      {f.rectangularLines, f.stippledRectangularLines, "rectangularLines", "stippledRectangularLines",
       VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT},
      {f.bresenhamLines, f.stippledBresenhamLines, "bresenhamLines", "stippledBresenhamLines",
       VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT},
      {f.smoothLines, f.stippledSmoothLines, "smoothLines", "stippledSmoothLines",
       VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT},
  };
  const unsigned requested = state.dyn_state3.line_mode;
  if (requested == ZARN_LINE_MODE_DEFAULT) return true;
  const mode_row& row = rows[requested];
  const bool stipple = state.dyn_state3.line_stipple_enable;
  // On a device without strictLines, missing Bresenham lines are not worth a warning; the line
  // state then silently keeps the default mode.
  const bool quiet_bresenham = requested == ZARN_LINE_MODE_BRESENHAM && !screen->info.props.limits.strictLines;
  // The device must support the mode in the form asked for, plain or stippled. Take stippled
  // rectangular lines where only rectangularLines is supported: with the no_linestipple workaround
  // the mode is used on the strength of the plain feature and stipple stays enabled; without it
  // the line state keeps the default mode unstippled, and the warning names
  // stippledRectangularLines.
  if (stipple ? row.stippled : row.plain) {
    line.lineRasterizationMode = row.mode;
    line.stippledLineEnable = stipple;
  } else if (stipple && emulated && row.plain) {
    line.lineRasterizationMode = row.mode;
    line.stippledLineEnable = VK_TRUE;
  } else if (!quiet_bresenham &&
             !(draws_set_line_mode(screen) && requested == ZARN_LINE_MODE_RECTANGULAR && !stipple)) {
    // Where the line mode is dynamic, the draw that switches to rectangular lines says that they are missing.
    zarn_warn_missing_feature(zarn_warning_path::full, stipple && !emulated ? row.stippled_name : row.plain_name);
  }
  return true;
}

}  // namespace

// Reports a feature at most once for each path over the life of the process, so it can be called
// on every pipeline creation without flooding the log. The same feature missed on two paths is
// reported twice.
void zarn_warn_missing_feature(zarn_warning_path path, const char* feature) {
  static std::mutex lock;
  static std::set<std::string> given[size_t(zarn_warning_path::count)];
  {
    std::lock_guard guard(lock);
    // insert says whether the name is new, which makes the test and the record one step under the
    // lock. The lock is released before the logging.
    if (!given[size_t(path)].insert(feature).second) return;
  }
  zarn_log_missing_feature(feature);
}

// Modes without a case of their own, patches among them, become patch lists.
VkPrimitiveTopology zarn_primitive_topology(uint8_t gl_prim_mode) {
  switch (gl_prim_mode) {
    case VORL_PRIM_POINTS: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case VORL_PRIM_LINES: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case VORL_PRIM_LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case VORL_PRIM_TRIANGLES: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case VORL_PRIM_TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case VORL_PRIM_TRIANGLE_FAN: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    // Quads have no Vulkan topology. A line with adjacency also carries four vertices per
    // primitive, so each quad arrives whole; it also means that zarn_topology_class_of puts quads
    // among the lines.
    case VORL_PRIM_QUADS:  // drawn as line lists with adjacency
    case VORL_PRIM_LINES_ADJACENCY: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
    case VORL_PRIM_LINE_STRIP_ADJACENCY: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
    case VORL_PRIM_TRIANGLES_ADJACENCY: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
    default: return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
  }
}

// Vulkan's dynamic topology may generally change only within the class the pipeline was created
// with, so a pipeline can be shared by topologies of one class. For example, a triangle list and a
// triangle fan share one, a line list and a triangle list do not. The default takes all triangle
// forms, those with adjacency included.
zarn_topology_class zarn_topology_class_of(VkPrimitiveTopology topology) {
  switch (topology) {
    case VK_PRIMITIVE_TOPOLOGY_POINT_LIST: return ZARN_TOPOLOGY_CLASS_POINTS;
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY:
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY: return ZARN_TOPOLOGY_CLASS_LINES;
    case VK_PRIMITIVE_TOPOLOGY_PATCH_LIST: return ZARN_TOPOLOGY_CLASS_PATCHES;
    default: return ZARN_TOPOLOGY_CLASS_TRIANGLES;
  }
}

bool zarn_line_stipple_is_dynamic(const zarn_screen* screen) {
  const VkPhysicalDeviceLineRasterizationFeaturesEXT& f = screen->info.line_rast_feats;
  // One stippled mode is enough: the pattern is the same state for all of them, and
  // choose_line_state checks the particular mode.
  const bool stipples = f.stippledRectangularLines || f.stippledBresenhamLines || f.stippledSmoothLines;
  return screen->info.have_EXT_line_rasterization && stipples && !screen->driver_workarounds.no_linestipple;
}

// Decides what the draw must set and what the pipeline fixes. A state listed here makes Vulkan
// ignore the value in the create info, and the draw must then record it before drawing. A state
// added here without a matching command in the draw is undefined when drawing, so both sides have
// to change together.
void zarn_pipeline_dynamic_states(const zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                  zarn_pipeline_part part, zarn_dynamic_states& out) {
  const bool eds1 = has_eds1(screen), eds3 = has_eds3(screen);
  const bool stipple_emulated = screen->driver_workarounds.no_linestipple;
  const bool dynamic_input = screen->info.have_EXT_vertex_input_dynamic_state;
  // A dynamic stride has a meaning only when some attribute is fetched, so an empty set of
  // elements does not ask for it.
  const bool attribs = state.element_state && state.element_state->num_attribs > 0;
  const bool full = part == zarn_pipeline_part::full;

  // Added as a whole. A full pipeline takes it only with extended dynamic state; the separate
  // stage library takes it without asking, since it is built with no depth or stencil state to
  // fall back on.
  const auto depth_stencil_group = [&] {
    for (VkDynamicState s :
         {VK_DYNAMIC_STATE_DEPTH_BOUNDS, VK_DYNAMIC_STATE_DEPTH_BOUNDS_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
          VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
          VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_OP, VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
          VK_DYNAMIC_STATE_FRONT_FACE})
      out.add(s);
  };
  const auto rasterizer_group = [&] {
    for (VkDynamicState s :
         {VK_DYNAMIC_STATE_DEPTH_CLAMP_ENABLE_EXT, VK_DYNAMIC_STATE_DEPTH_CLIP_ENABLE_EXT,
          VK_DYNAMIC_STATE_POLYGON_MODE_EXT, VK_DYNAMIC_STATE_PROVOKING_VERTEX_MODE_EXT,
          VK_DYNAMIC_STATE_DEPTH_CLIP_NEGATIVE_ONE_TO_ONE_EXT, VK_DYNAMIC_STATE_LINE_RASTERIZATION_MODE_EXT})
      out.add(s);
    // When the stipple is emulated, neither its enable nor its pattern is made dynamic, so the
    // draw has no stipple to record.
    if (!stipple_emulated) {
      if (has_dynamic_stipple_enable(screen)) out.add(VK_DYNAMIC_STATE_LINE_STIPPLE_ENABLE_EXT);
      out.add(VK_DYNAMIC_STATE_LINE_STIPPLE_EXT);
    }
  };
  const auto output_group = [&] {
    out.add(VK_DYNAMIC_STATE_SAMPLE_MASK_EXT);
    out.add(VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT);
    // Without a blend state only the sample mask and sample count become dynamic here; the blend
    // states are not listed.
    if (!state.blend_state) return;
    out.add(VK_DYNAMIC_STATE_LOGIC_OP_EXT);
    out.add(VK_DYNAMIC_STATE_LOGIC_OP_ENABLE_EXT);
    out.add(VK_DYNAMIC_STATE_ALPHA_TO_COVERAGE_ENABLE_EXT);
    // Left out where the device lacks the feature, in line with the static path, which does not
    // enable it either.
    if (screen->info.feats.features.alphaToOne) out.add(VK_DYNAMIC_STATE_ALPHA_TO_ONE_ENABLE_EXT);
    // These three are recorded for each colour attachment, so they are listed only when there is
    // one.
    if (state.rendering_info.colorAttachmentCount) {
      out.add(VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT);
      out.add(VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT);
      out.add(VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT);
    }
  };

  switch (part) {
    case zarn_pipeline_part::full:
    case zarn_pipeline_part::shaders:
      out.add(VK_DYNAMIC_STATE_LINE_WIDTH);
      out.add(VK_DYNAMIC_STATE_DEPTH_BIAS);
      // Blend constants belong to the fragment-output part of a pipeline, so the shader library
      // leaves them to the output library, which lists them itself.
      if (full) out.add(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
      out.add(VK_DYNAMIC_STATE_STENCIL_REFERENCE);
      if (!full) {
        // A separate stage library is linked under any state: everything it can leave open is dynamic.
        out.add(VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT);
        out.add(VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT);
        depth_stencil_group();
        out.add(VK_DYNAMIC_STATE_CULL_MODE);
        out.add(VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE);
        if (has_patch_control_points(screen)) out.add(VK_DYNAMIC_STATE_PATCH_CONTROL_POINTS_EXT);
        rasterizer_group();
        return;
      }
      // With extended dynamic state the number of viewports is dynamic too; without it only their
      // values are, and the count is baked in from the state. The viewport structure of the full
      // pipeline follows the same choice and must stay in step with it.
      if (eds1) {
        out.add(VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT);
        out.add(VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT);
        depth_stencil_group();
        out.add(VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY);
        out.add(VK_DYNAMIC_STATE_CULL_MODE);
        if (state.sample_locations_enabled) out.add(VK_DYNAMIC_STATE_SAMPLE_LOCATIONS_EXT);
      } else {
        out.add(VK_DYNAMIC_STATE_VIEWPORT);
        out.add(VK_DYNAMIC_STATE_SCISSOR);
      }
      // A fully dynamic vertex input already includes the strides, so the stride state is only the
      // second choice. The callers pass no vertex-input structure in the first case.
      if (dynamic_input)
        out.add(VK_DYNAMIC_STATE_VERTEX_INPUT_EXT);
      else if (eds1 && state.uses_dynamic_stride && attribs)
        out.add(VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE);
      if (has_eds2(screen)) {
        out.add(VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE);
        out.add(VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE);
        if (has_patch_control_points(screen)) out.add(VK_DYNAMIC_STATE_PATCH_CONTROL_POINTS_EXT);
      }
      if (eds3) {
        // The rasterizer states need only the extension, the output states also the screen's
        // have_full_ds3. Without that, blending and multisampling are baked into the full
        // pipeline.
        rasterizer_group();
        if (screen->have_full_ds3) output_group();
      }
      if (screen->info.have_EXT_color_write_enable) out.add(VK_DYNAMIC_STATE_COLOR_WRITE_ENABLE_EXT);
      // With extended dynamic state 3 the rasterizer group has already dealt with the stipple.
      // Adding it again would break Vulkan's rule that a dynamic state is listed once.
      if (!eds3 && zarn_line_stipple_is_dynamic(screen)) out.add(VK_DYNAMIC_STATE_LINE_STIPPLE_EXT);
      if (screen->info.have_EXT_attachment_feedback_loop_dynamic_state)
        out.add(VK_DYNAMIC_STATE_ATTACHMENT_FEEDBACK_LOOP_ENABLE_EXT);
      return;
    case zarn_pipeline_part::vertex_input:
      if (dynamic_input)
        out.add(VK_DYNAMIC_STATE_VERTEX_INPUT_EXT);
      else if (state.uses_dynamic_stride && attribs)
        out.add(VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE);
      // Topology and restart are dynamic without a test, so this part presumes a device that has
      // both dynamic states. One input library then serves each topology of its class.
      out.add(VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY);
      out.add(VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE);
      return;
    case zarn_pipeline_part::fragment_output:
      out.add(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
      if (eds1 && state.sample_locations_enabled) out.add(VK_DYNAMIC_STATE_SAMPLE_LOCATIONS_EXT);
      if (screen->info.have_EXT_color_write_enable) out.add(VK_DYNAMIC_STATE_COLOR_WRITE_ENABLE_EXT);
      // Matches zarn_create_gfx_pipeline_output, which under the same condition passes neither a
      // blend structure nor a sample mask.
      if (screen->have_full_ds3) output_group();
      if (screen->info.have_EXT_attachment_feedback_loop_dynamic_state)
        out.add(VK_DYNAMIC_STATE_ATTACHMENT_FEEDBACK_LOOP_ENABLE_EXT);
      return;
  }
}

// Bakes the whole state into one pipeline for the program. Static fields are filled in even where
// the state is dynamic, because Vulkan ignores them there. With optimize false the driver is asked
// to skip optimization, for a quicker creation and a slower pipeline.
VkPipeline zarn_create_gfx_pipeline(zarn_screen* screen, zarn_gfx_program* prog, const zarn_shader_object* objs,
                                    const zarn_gfx_pipeline_state& state, const uint8_t* binding_map,
                                    VkPrimitiveTopology topology, bool optimize) {
  const zarn_device_info& info = info_of(screen);
  const bool dynamic_input = info.have_EXT_vertex_input_dynamic_state;
  vertex_input input(state);
  // Only static vertex input can be adapted to the shader here; with dynamic input the draw
  // supplies it. The types are changed before attributes are dropped, while the attributes still
  // line up with the elements' formats.
  if (!dynamic_input && state.element_state && prog->shaders[ZARN_STAGE_VERTEX]) {
    input.read_as_declared_by(screen, *prog->shaders[ZARN_STAGE_VERTEX], *state.element_state);
    input.keep_declared_by(*prog, *state.element_state);
  }

  VkPipelineInputAssemblyStateCreateInfo assembly{.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                                                  .topology = topology};
  // With extended dynamic state 2 the draw sets restart. Otherwise it is baked in where the
  // topology allows: a triangle strip gets it, a triangle list gets it only with the list-restart
  // extension, and a patch list gets an error in the log and a pipeline without restart.
  if (!has_eds2(screen) && state.dyn_state2.primitive_restart) {
    const bool list = is_list_topology(topology);
    if (topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST || (list && !info.have_EXT_primitive_topology_list_restart))
      log_level(log_severity::error, log_tag, "zarn: restart_index set with unsupported primitive topology %s\n",
                vk_primitive_topology_to_str(topology));
    else
      assembly.primitiveRestartEnable = VK_TRUE;
  }

  // Vulkan wants the two tessellation stages together, so the tessellation state is passed only
  // when the program has both.
  const bool tessellation =
      (prog->stages_present & (1u << ZARN_STAGE_TESS_CTRL)) && (prog->stages_present & (1u << ZARN_STAGE_TESS_EVAL));
  // GL puts the origin of the tessellation domain at the lower left, Vulkan by default at the
  // upper left. Without this the generated triangles would come out mirrored, with their winding
  // reversed.
  VkPipelineTessellationDomainOriginStateCreateInfo domain{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO,
      .domainOrigin = VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT};
  VkPipelineTessellationStateCreateInfo tess{.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO,
                                             .pNext = &domain,
                                             .patchControlPoints = state.dyn_state2.vertices_per_patch};

  VkPipelineViewportStateCreateInfo viewport{.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // When the viewport and scissor counts are dynamic, Vulkan requires both to be zero here, so
  // they are filled in only without that state. The viewports themselves are dynamic either way
  // and are never passed.
  if (!has_eds1(screen)) viewport.viewportCount = viewport.scissorCount = state.dyn_state1.num_viewports;
  VkPipelineViewportDepthClipControlCreateInfoEXT clip_control{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT, .negativeOneToOne = VK_TRUE};
  // Chained for GL's usual clip volume, where depth runs from -w to w. With clip_halfz it runs
  // from 0 to w, which is what Vulkan does by default.
  if (info.have_EXT_depth_clip_control && !state.dyn_state3.clip_halfz) viewport.pNext = &clip_control;

  VkPipelineRasterizationStateCreateInfo raster{.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.depthClampEnable = state.dyn_state3.depth_clamp;
  raster.rasterizerDiscardEnable = state.dyn_state2.rasterizer_discard;
  raster.polygonMode = VkPolygonMode(state.dyn_state3.polygon_mode);
  raster.cullMode = state.dyn_state1.cull_mode;
  raster.frontFace = VkFrontFace(state.dyn_state1.front_face);
  // Always enabled, because the bias values are dynamic: a draw that wants none records zeros, and
  // no second pipeline is needed for it.
  raster.depthBiasEnable = VK_TRUE;
  raster.lineWidth = 1.0f;
  // Puts a structure at the head of the chain and keeps what was there behind it. With all three
  // present the order is line, provoking vertex, depth clip; Vulkan does not care about the order.
  // Each chained local has to stay in scope until the creation.
  const auto chain = [](auto& head, auto& next) {
    next.pNext = head.pNext;
    head.pNext = &next;
  };
  VkPipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT,
      .depthClipEnable = state.dyn_state3.depth_clip};
  if (info.have_EXT_depth_clip_enable)
    chain(raster, depth_clip);
  else
    zarn_warn_missing_feature(zarn_warning_path::full, "VK_EXT_depth_clip_enable");
  VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT,
      .provokingVertexMode = VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT};
  // Vulkan takes the first vertex as the provoking one by default, so only the last-vertex
  // convention needs the structure.
  if (info.have_EXT_provoking_vertex && state.dyn_state3.pv_last) chain(raster, provoking);
  VkPipelineRasterizationLineStateCreateInfoEXT line{};
  const bool has_line = choose_line_state(screen, state, line);
  if (has_line) chain(raster, line);

  // A named local, since the multisample state keeps its address until the pipeline is created.
  const VkSampleMask sample_mask = state.sample_mask;
  VkPipelineMultisampleStateCreateInfo ms =
      multisample_state(screen, state, &sample_mask, true, zarn_warning_path::full);
  // Coverage from alpha needs the first colour's alpha, which a shader that writes only later colours lacks.
  if (!zarn_fs_writes_color0(prog->shaders[ZARN_STAGE_FRAGMENT])) ms.alphaToCoverageEnable = VK_FALSE;

  VkPipelineDepthStencilStateCreateInfo zs{.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // Without a depth/stencil state the structure stays zeroed, which turns the depth, bounds and
  // stencil tests and the depth writes off.
  if (const zarn_depth_stencil_alpha_vk* dsa = state.dyn_state1.depth_stencil_alpha_state) {
    zs.depthTestEnable = dsa->hw.depth_test;
    zs.depthCompareOp = dsa->hw.depth_compare_op;
    zs.depthBoundsTestEnable = dsa->hw.depth_bounds_test;
    zs.minDepthBounds = dsa->hw.min_depth_bounds;
    zs.maxDepthBounds = dsa->hw.max_depth_bounds;
    zs.stencilTestEnable = dsa->hw.stencil_test;
    zs.front = dsa->hw.stencil_front;
    zs.back = dsa->hw.stencil_back;
    zs.depthWriteEnable = dsa->hw.depth_write;
  }

  VkPipelineColorBlendStateCreateInfo blend{.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  if (state.rast_attachment_order)
    blend.flags = VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT;
  fill_color_blend(screen, state, blend);

  zarn_dynamic_states dynamic;
  zarn_pipeline_dynamic_states(screen, state, zarn_pipeline_part::full, dynamic);
  const VkPipelineDynamicStateCreateInfo dynamic_info = dynamic.info();

  VkPipelineCreateFlags flags = descriptor_flags() | feedback_loop_flags(screen, state, zarn_warning_path::full);
  // Vulkan allows reading statistics, as zarn_print_pipeline_stats does, only from pipelines
  // created with this flag.
  if (zarn_debug_has(ZARN_DEBUG_SHADERDB)) flags |= VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
  if (!optimize) flags |= VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT;

  // A pipeline that discards its primitives for good has no fragment shader state, so no fragment shader.
  const bool discards = !has_eds2(screen) && state.dyn_state2.rasterizer_discard;
  const stage_list stages(objs, discards ? prog->stages_present & ~(1u << ZARN_STAGE_FRAGMENT) : prog->stages_present);
  // Copied so that the format pointer can be set to the array in this very state; the pointer held
  // in the state is not relied on.
  VkPipelineRenderingCreateInfo rendering = state.rendering_info;
  rendering.pColorAttachmentFormats = state.rendering_formats;
  // A render-pass object and dynamic rendering exclude each other: the rendering information is
  // chained only when there is no render pass, and the render-pass handle is null otherwise. The
  // optional parts, vertex input and tessellation, are passed as null when they do not apply.
  const VkGraphicsPipelineCreateInfo create{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                            .pNext = state.render_pass ? nullptr : &rendering,
                                            .flags = flags,
                                            .stageCount = stages.count,
                                            .pStages = stages.stages,
                                            .pVertexInputState = dynamic_input ? nullptr : &input.info,
                                            .pInputAssemblyState = &assembly,
                                            .pTessellationState = tessellation ? &tess : nullptr,
                                            .pViewportState = &viewport,
                                            .pRasterizationState = &raster,
                                            .pMultisampleState = &ms,
                                            .pDepthStencilState = &zs,
                                            .pColorBlendState = &blend,
                                            .pDynamicState = &dynamic_info,
                                            .layout = prog->layout,
                                            .renderPass = state.render_pass ? state.render_pass->pass : VK_NULL_HANDLE,
                                            .subpass = 0};
  return create_graphics(screen, create, prog->pipeline_cache, &prog->pipeline_cache_lock, true);
}

// Makes the vertex-input library, which holds only attribute layout and topology. No layout, stage
// or render target is needed for it, so it can be linked with the shaders of different programs.
VkPipeline zarn_create_gfx_pipeline_input(zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                          const uint8_t* binding_map, VkPrimitiveTopology topology) {
  const bool dynamic_input = screen->info.have_EXT_vertex_input_dynamic_state;
  const VkGraphicsPipelineLibraryCreateInfoEXT library{
      .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT,
      .flags = VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT};
  // No shader is known here, so the attributes keep the elements' own formats and none are
  // dropped, unlike in the full pipeline.
  vertex_input input(state);
  const VkPipelineInputAssemblyStateCreateInfo assembly{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, .topology = topology};
  zarn_dynamic_states dynamic;
  zarn_pipeline_dynamic_states(screen, state, zarn_pipeline_part::vertex_input, dynamic);
  const VkPipelineDynamicStateCreateInfo dynamic_info = dynamic.info();
  const VkGraphicsPipelineCreateInfo create{
      .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
      .pNext = &library,
      .flags = zarn_pipeline_create_library | zarn_pipeline_create_retain_lto | descriptor_flags(),
      .pVertexInputState = dynamic_input ? nullptr : &input.info,
      .pInputAssemblyState = &assembly,
      .pDynamicState = &dynamic_info};
  return create_graphics(screen, create, VK_NULL_HANDLE, nullptr, true);
}

// Makes the fragment-output library: blending, multisampling and attachment formats. Its shaders
// are unknown, so the caller says through writes_color0 whether the first colour is written, which
// alpha-to-coverage depends on.
VkPipeline zarn_create_gfx_pipeline_output(zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                           bool writes_color0) {
  VkPipelineRenderingCreateInfo rendering = state.rendering_info;
  rendering.pColorAttachmentFormats = state.rendering_formats;
  // Both structures must hang from the pipeline: the library one says which part this is, and the
  // rendering one behind it gives the attachment formats that this part is built for.
  const VkGraphicsPipelineLibraryCreateInfoEXT library{
      .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT,
      .pNext = &rendering,
      .flags = VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT};
  const bool full_ds3 = screen->have_full_ds3;
  const VkSampleMask sample_mask = state.sample_mask;
  // With all output states dynamic neither the mask nor the blend-derived alpha enables are baked
  // in, and no missing alpha-to-one is reported on this path.
  VkPipelineMultisampleStateCreateInfo ms = multisample_state(screen, state, full_ds3 ? nullptr : &sample_mask,
                                                              !full_ds3, zarn_warning_path::fragment_output);
  if (!writes_color0) ms.alphaToCoverageEnable = VK_FALSE;
  VkPipelineColorBlendStateCreateInfo blend{.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  fill_color_blend(screen, state, blend);
  // The attachment-order flag has no dynamic counterpart here, so it travels only with a blend
  // structure that is passed to Vulkan.
  if (state.rast_attachment_order)
    blend.flags = VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT;
  zarn_dynamic_states dynamic;
  zarn_pipeline_dynamic_states(screen, state, zarn_pipeline_part::fragment_output, dynamic);
  const VkPipelineDynamicStateCreateInfo dynamic_info = dynamic.info();
  // With all blend states dynamic the blend structure is left out. The feedback-loop flags are
  // given to this part too, since it describes the attachments.
  const VkGraphicsPipelineCreateInfo create{
      .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
      .pNext = &library,
      .flags = zarn_pipeline_create_library | zarn_pipeline_create_retain_lto | descriptor_flags() |
               feedback_loop_flags(screen, state, zarn_warning_path::fragment_output),
      .pMultisampleState = &ms,
      .pColorBlendState = full_ds3 ? nullptr : &blend,
      .pDynamicState = &dynamic_info};
  return create_graphics(screen, create, VK_NULL_HANDLE, nullptr, true);
}

// Builds shaders into a library before any draw state exists. Everything outside the shaders is
// either dynamic or a fixed value chosen here, so that the result can be linked under different
// states.
VkPipeline zarn_create_gfx_pipeline_separate(zarn_screen* screen, const zarn_shader_object* objs, uint32_t stage_mask,
                                             VkPipelineLayout layout, VkPipelineCache cache) {
  // The attachment formats stay empty: Vulkan reads them for the fragment-output part, while the
  // shader parts look only at the view mask, which is zero here.
  VkPipelineRenderingCreateInfo rendering{.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  VkGraphicsPipelineLibraryFlagsEXT parts = 0;
  // The vertex bit stands for the whole group of stages before rasterization, as a pipeline with
  // tessellation or geometry shaders in that group has a vertex shader too. A mask with both
  // vertex and fragment gives one library that covers both parts.
  if (stage_mask & (1u << ZARN_STAGE_VERTEX)) parts |= VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT;
  if (stage_mask & (1u << ZARN_STAGE_FRAGMENT)) parts |= VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT;
  const VkGraphicsPipelineLibraryCreateInfoEXT library{
      .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT, .pNext = &rendering, .flags = parts};
  // Zero counts, as Vulkan requires when the viewport and scissor counts are dynamic, which the
  // shader part always makes them.
  const VkPipelineViewportStateCreateInfo viewport{.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  const VkPipelineDepthStencilStateCreateInfo zs{.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  const VkPipelineRasterizationStateCreateInfo raster{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO, .depthBiasEnable = VK_TRUE};
  // An empty state is enough because the shader part of the dynamic states depends on the screen
  // alone: it returns before any branch that looks at blend, sample locations or attachments.
  const zarn_gfx_pipeline_state no_state{};
  zarn_dynamic_states dynamic;
  zarn_pipeline_dynamic_states(screen, no_state, zarn_pipeline_part::shaders, dynamic);
  const VkPipelineDynamicStateCreateInfo dynamic_info = dynamic.info();
  const bool tessellation = (stage_mask & (1u << ZARN_STAGE_TESS_CTRL)) && (stage_mask & (1u << ZARN_STAGE_TESS_EVAL));
  const VkPipelineTessellationDomainOriginStateCreateInfo domain{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO,
      .domainOrigin = VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT};
  const VkPipelineTessellationStateCreateInfo tess{.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO,
                                                   .pNext = &domain,
                                                   .patchControlPoints = separate_patch_control_points};
  // Without the dynamic patch size the library keeps its fixed 32 control points whatever the draw
  // uses, hence the warning. The library is created all the same.
  if (tessellation && !has_patch_control_points(screen))
    zarn_warn_missing_feature(zarn_warning_path::separate, "extendedDynamicState2PatchControlPoints");
  const stage_list stages(objs, stage_mask);
  VkPipelineCreateFlags flags = zarn_pipeline_create_library | descriptor_flags();
  // Only a library that holds several stages keeps the information for link-time optimization; a
  // single-stage one is meant for the quick, unoptimized link.
  if (stages.count > 1) flags |= zarn_pipeline_create_retain_lto;
  const VkGraphicsPipelineCreateInfo create{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                            .pNext = &library,
                                            .flags = flags,
                                            .stageCount = stages.count,
                                            .pStages = stages.stages,
                                            .pTessellationState = tessellation ? &tess : nullptr,
                                            .pViewportState = &viewport,
                                            .pRasterizationState = &raster,
                                            .pDepthStencilState = &zs,
                                            .pDynamicState = &dynamic_info,
                                            .layout = layout};
  // The cache is the caller's, and no lock is taken around its use here.
  return create_graphics(screen, create, cache, nullptr, false);
}

// Links library parts into a pipeline. The states come from the parts, so the create info holds
// little more than the list, the flags and the program's layout.
VkPipeline zarn_create_gfx_pipeline_combined(zarn_screen* screen, zarn_gfx_program* prog, VkPipeline input,
                                             std::span<const VkPipeline> libraries, VkPipeline output, bool optimized,
                                             bool fail_on_compile_required) {
  VkPipeline all[2 + ZARN_GFX_STAGES];
  uint32_t count = 0;
  if (input) all[count++] = input;
  // The bound keeps one place free for the output library, which is added last. With an input
  // library there is room for one library per graphics stage; further ones would be left out.
  for (VkPipeline library : libraries)
    if (count < std::size(all) - 1) all[count++] = library;
  if (output) all[count++] = output;
  const VkPipelineLibraryCreateInfoKHR linked{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR, .libraryCount = count, .pLibraries = all};
  VkPipelineCreateFlags flags = descriptor_flags();
  // The driver then returns at once instead of compiling, and create_graphics turns that into a
  // null handle without a log entry.
  if (fail_on_compile_required) flags |= VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  // Either a full optimization across the parts or the quickest possible link. The optimized link
  // is valid only for parts that were created with their link-time information retained.
  flags |= optimized ? VkPipelineCreateFlags(VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT)
                     : VkPipelineCreateFlags(VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);
  // With neither end the parts hold just shaders, which cannot be drawn with, so the result is
  // itself a library that a later link completes with an input and an output.
  if (!input && !output) flags |= zarn_pipeline_create_library;
  const VkGraphicsPipelineCreateInfo create{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                            .pNext = &linked,
                                            .flags = flags,
                                            .layout = prog->layout};
  return create_graphics(screen, create, prog->pipeline_cache, &prog->pipeline_cache_lock, false);
}

VkPipeline zarn_create_compute_pipeline(zarn_screen* screen, zarn_compute_program* comp,
                                        const zarn_compute_pipeline_state* state) {
  // Specialization constants, packed without gaps in the order in which they are used; the map
  // entries tell Vulkan where each one lies.
  struct specialization_data {
    uint32_t words[4];
  } data{};
  VkSpecializationMapEntry entries[4];
  uint32_t count = 0;
  // Constants 1, 2 and 3 are the three axes of the workgroup size. A size of 8 by 4 by 1 with 256
  // for the shared memory gives the words 8, 4, 1, 256 at byte offsets 0, 4, 8 and 12.
  if (state && comp->use_local_size)
    for (uint32_t axis = 0; axis < 3; ++axis) {
      entries[count] = {axis + 1, uint32_t(count * sizeof(uint32_t)), sizeof(uint32_t)};
      data.words[count++] = state->local_size[axis];
    }
  // Constant 4 keeps its number but not its place: without a variable workgroup size it is the
  // first word, at offset 0.
  if (state && comp->has_variable_shared_mem) {
    entries[count] = {4, uint32_t(count * sizeof(uint32_t)), sizeof(uint32_t)};
    data.words[count++] = state->variable_shared_mem;
  }
  const VkSpecializationInfo specialization{
      .mapEntryCount = count, .pMapEntries = entries, .dataSize = count * sizeof(uint32_t), .pData = data.words};
  const VkComputePipelineCreateInfo create{.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
                                           .flags = descriptor_flags(),
                                           .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                                     .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                                                     .module = comp->curr ? comp->curr->obj.module : VK_NULL_HANDLE,
                                                     .pName = "main",
                                                     .pSpecializationInfo = count ? &specialization : nullptr},
                                           .layout = comp->layout};
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult result;
  {
    // The program's cache is locked only for the creation itself, as in create_graphics.
    std::unique_lock lock(comp->pipeline_cache_lock);
    result = zarn_retry_vram([&] {
      return VK_CALL(screen->vk, vkCreateComputePipelines)(screen->dev, comp->pipeline_cache, 1, &create, nullptr,
                                                           &pipeline);
    });
  }
  if (result == VK_SUCCESS) return pipeline;
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  log_level(log_severity::error, log_tag, "ZARN: vkCreateComputePipelines failed (%s)", vk_result_to_str(result));
  return VK_NULL_HANDLE;
}

// Finds or creates the pipeline for a dispatch, in order of cost: the one the state already holds,
// the program's base pipeline, the table by hash, and creation last.
VkPipeline zarn_get_compute_pipeline(zarn_screen* screen, zarn_compute_program* comp,
                                     zarn_compute_pipeline_state* state) {
  constexpr uint32_t fixed_size_hash = 1;  // every dispatch of a fixed-size program shares it
  // final_hash combines its parts by exclusive or, so the old size hash is taken out by applying
  // it a second time before the new one goes in. With M for the other parts, M^old^old^new is
  // M^new, and M need not be known here.
  if (state->dirty) {
    if (state->pipeline) state->final_hash ^= state->hash;
    state->hash = comp->use_local_size ? hash_data(state->local_size, sizeof state->local_size) : fixed_size_hash;
    state->final_hash ^= state->hash;
    state->dirty = false;
  } else if (!state->module_changed && state->pipeline) {
    return state->pipeline;
  }
  // Waits for the program's fence before its module, base pipeline and table are read below.
  comp->cache_fence.wait();
  const zarn_shader_module* module = comp->curr;
  // A module without inlined uniforms, sampler masks or image formats depends on nothing the state
  // could vary. Only such a module may use or become the base pipeline.
  const bool plain = module && !module->num_uniforms && !module->has_sampler_masks && !module->has_image_formats;
  if (comp->base_pipeline && !comp->use_local_size && plain) {
    state->pipeline = comp->base_pipeline;
    state->module_changed = false;
    return state->pipeline;
  }

  // Settles hash collisions by comparing the values themselves. Shared memory and workgroup size
  // are compared only when the program lets them vary, so a leftover difference in an unused field
  // does not cause a second pipeline.
  const auto same = [&](const zarn_compute_pipeline_entry& entry) {
    if (entry.state.module != state->module) return false;
    if (comp->has_variable_shared_mem && entry.state.variable_shared_mem != state->variable_shared_mem) return false;
    return !comp->use_local_size ||
           std::equal(std::begin(state->local_size), std::end(state->local_size), entry.state.local_size);
  };
  const auto find = [&]() -> VkPipeline {
    // Different states may share one hash, so each entry under it is compared before one is
    // accepted.
    auto [first, last] = comp->pipelines.equal_range(state->final_hash);
    for (auto it = first; it != last; ++it)
      if (same(*it->second)) return it->second->pipeline;
    return VK_NULL_HANDLE;
  };
  VkPipeline pipeline = find();
  if (!pipeline) {
    std::lock_guard guard(comp->cache_lock);
    // Searched again under the lock, because another thread may have created the same pipeline
    // since the first look. Without this both would create and store one.
    pipeline = find();
    if (!pipeline) {
      pipeline = zarn_create_compute_pipeline(screen, comp, state);
      if (!pipeline) return VK_NULL_HANDLE;
      zarn_queue_pipeline_cache_save(screen, comp, false);
      // The first plain, fixed-size pipeline becomes the base pipeline and stays out of the table;
      // later calls reach it through the shortcut above, without hashing or searching.
      if (!comp->use_local_size && plain && !comp->base_pipeline) {
        comp->base_pipeline = pipeline;
      } else {
        // The entry keeps a copy of the state, so that later changes to the caller's state cannot
        // alter what this pipeline is matched against.
        auto entry = std::make_unique<zarn_compute_pipeline_entry>();
        entry->state = *state;
        entry->pipeline = pipeline;
        comp->pipelines.emplace(state->final_hash, std::move(entry));
      }
    }
  }
  // Remembered in the state, so that the next dispatch with nothing changed returns at the top.
  state->pipeline = pipeline;
  state->module_changed = false;
  return pipeline;
}

VkPipelineLayout zarn_pipeline_layout_create(zarn_screen* screen, const VkDescriptorSetLayout* dsl, unsigned num_dsl,
                                             bool is_compute, VkPipelineLayoutCreateFlags flags) {
  // One range covers the whole structure for all graphics stages. As every graphics layout has
  // this same range, the push constants do not stand in the way of layouts being compatible, which
  // Vulkan requires for descriptor sets to stay bound across a pipeline change.
  const VkPushConstantRange push{
      .stageFlags = VK_SHADER_STAGE_ALL_GRAPHICS, .offset = 0, .size = sizeof(zarn_gfx_push_constant)};
  const VkPipelineLayoutCreateInfo create{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                          .flags = flags,
                                          .setLayoutCount = num_dsl,
                                          .pSetLayouts = dsl,
                                          .pushConstantRangeCount = is_compute ? 0u : 1u,
                                          .pPushConstantRanges = is_compute ? nullptr : &push};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk, vkCreatePipelineLayout)(screen->dev, &create, nullptr, &layout);
  if (result == VK_SUCCESS) return layout;
  log_level(log_severity::error, log_tag, "vkCreatePipelineLayout failed (%s)", vk_result_to_str(result));
  return VK_NULL_HANDLE;
}

// Sends one message per executable of the pipeline to the debug callback. The pipeline must have
// been created with the capture-statistics flag, which zarn_create_gfx_pipeline sets under
// ZARN_DEBUG_SHADERDB.
void zarn_print_pipeline_stats(zarn_screen* screen, VkPipeline pipeline, const debug_callback* callback) {
  constexpr uint32_t max_reported_executables = 10;
  const VkPipelineInfoKHR pipeline_info{.sType = VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, .pipeline = pipeline};
  std::array<VkPipelineExecutablePropertiesKHR, max_reported_executables> executables;
  // Vulkan fills caller-owned structures and requires the type field of each to be set beforehand.
  executables.fill({.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
  // Goes in as the capacity of the array and comes back as the number written. A pipeline with
  // more executables than that has only the first ten reported.
  uint32_t count = max_reported_executables;
  VK_CALL(screen->vk, vkGetPipelineExecutablePropertiesKHR)(screen->dev, &pipeline_info, &count, executables.data());
  for (uint32_t e = 0; e < std::min(count, max_reported_executables); ++e) {
    const VkPipelineExecutableInfoKHR executable{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, .pipeline = pipeline, .executableIndex = e};
    uint32_t num_stats = 0;
    // The usual two calls: with a null array Vulkan returns only the number of statistics, and the
    // second call fills an array of that size.
    VK_CALL(screen->vk, vkGetPipelineExecutableStatisticsKHR)(screen->dev, &executable, &num_stats, nullptr);
    std::vector<VkPipelineExecutableStatisticKHR> stats;
    std::string text;
    // Statistics are only a debugging aid, so running out of memory while preparing them ends the
    // report with a log entry and does not reach the caller as an exception.
    try {
      stats.assign(num_stats, {.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR});
      text = string_printf("%s shader: ", executables[e].name);
    } catch (const std::bad_alloc&) {
      log_level(log_severity::error, log_tag, "ZARN: failed to allocate stats!");
      return;
    }
    VK_CALL(screen->vk, vkGetPipelineExecutableStatisticsKHR)(screen->dev, &executable, &num_stats, stats.data());
    // Bounded by both the returned count and the array, so no entry beyond the allocated ones is
    // read.
    for (uint32_t i = 0; i < std::min<size_t>(num_stats, stats.size()); ++i) {
      const VkPipelineExecutableStatisticKHR& stat = stats[i];
      // Builds a single line with the value before its name: statistics named A and B with values
      // 12 and 3 give the executable's name, then "shader: 12 A, 3 B".
      if (i) text += ", ";
      // The value is a union, and format tells which member Vulkan wrote; reading another would
      // print meaningless bits.
      switch (stat.format) {
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR:
          text += string_printf("%u %s", unsigned(stat.value.b32), stat.name);
          break;
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR:
          text += string_printf("%li %s", long(stat.value.i64), stat.name);
          break;
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR:
          text += string_printf("%lu %s", static_cast<unsigned long>(stat.value.u64), stat.name);
          break;
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR:
          text += string_printf("%g %s", stat.value.f64, stat.name);
          break;
        default: break;
      }
    }
    // The text is passed as an argument and not as the format, so that a percent sign in a
    // driver's statistic name is printed as it stands.
    debug_callback_message(callback, nullptr, debug_message_type::shader_info, "%s", text.c_str());
  }
}

}  // namespace brelind
