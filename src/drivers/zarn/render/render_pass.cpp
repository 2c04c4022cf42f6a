// Classic render passes on imageless framebuffers, for devices without dynamic rendering and for framebuffer fetch
// without local reads. A pass is described by a key of attachment formats, samples, load behaviour and layouts; equal
// keys share one VkRenderPass, and passes that pipelines cannot tell apart share one pipeline-state id.
#include <cstring>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/render_pass.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "util/format/queries.h"
#include "util/hash/hash.h"

namespace brelind {

// Turns the bound framebuffer state into a recorded Vulkan render pass. zarn_begin_render_pass
// builds a key from the surfaces, pending clears and pass usage, finds or makes the pass, updates
// the pipeline state, then finds the framebuffer and its Vulkan object and passes the image views
// when recording the begin command. The attachment order is a contract between the pass
// description, the framebuffer key and the view list: used colour slots, depth/stencil, colour
// resolves, depth/stencil resolve. The caches hang off the context's targets, so they must be set
// up before the first pass begins, and zarn_end_render_pass closes what was begun.
zarn_context::~zarn_context() = default;

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }
// The cast relies on the surface having been made as a zarn_ctx_surface with its pipe_surface part
// at the start. An empty slot's null stays null, which callers test.
zarn_ctx_surface* ctx_surface(pipe_surface* surface) { return reinterpret_cast<zarn_ctx_surface*>(surface); }

// A texture that reports 0 samples counts as 1. With a transient the larger count wins: a
// single-sampled image drawn through a 4-sample transient gives 4, since the transient is what the
// pass renders to.
uint32_t surface_samples(zarn_ctx_surface* surface) {
  unsigned samples = std::max<unsigned>(surface->base.texture->nr_samples, 1);
  if (surface->transient) samples = std::max<unsigned>(samples, surface->transient->base.texture->nr_samples);
  return samples;
}

// For depth/stencil records only, where the second flag means a stencil clear; on a colour record
// the same flag means framebuffer fetch.
bool zs_written(const zarn_rp_attachment& zs) { return zs.clear_color || zs.second || zs.needs_write; }

// The record's layout, and the stages and access of the pass's use of the attachment. The access covers reads and
// writes whatever the load operation and the pass's writes: the dependencies made from it belong to the pass's
// compatibility, which passes that differ only in load operations must keep, so that their pipelines serve each
// other.
VkImageLayout attachment_layout(const zarn_rp_attachment& record, bool color, VkPipelineStageFlags* stages,
                                VkAccessFlags* access) {
  if (color) {
    *stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    return record.layout;
  }
  *stages = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  *access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  return record.layout;
}

// A clear wins over invalid contents, so an image never written but fully cleared still gets
// CLEAR. Only without a clear does validity choose between DONT_CARE and LOAD.
VkAttachmentLoadOp load_op(bool clear, bool invalid) {
  return clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : invalid ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD;
}

// Describes the pass that the current state asks for, and reports in clear_mask which pending full
// clears its load operations will perform. Each mask bit is set from a flag stored in the key, so
// equal keys come with equal masks.
zarn_render_pass_key build_key(zarn_context* ctx, uint32_t* clear_mask) {
  zarn_screen* screen = screen_of(ctx);
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const bool flushing = ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_render_pass_key key;
  // Keys are hashed and compared as raw bytes, so fields that a record leaves alone, such as
  // needs_write on a colour or the padding, must hold zero or equal passes would miss each other
  // in the cache.
  std::memset(&key, 0, sizeof key);
  *clear_mask = 0;
  key.color_count = fb.nr_cbufs;
  // rast_samples holds the count less one: 3 stands for 4 samples.
  const unsigned samples = ctx->gfx_pipeline_state.rast_samples + 1;
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    zarn_rp_attachment& record = key.attachments[i];
    zarn_ctx_surface* surface = ctx_surface(fb.cbufs[i].get());
    if (!surface || !surface->surface) {
      // An empty slot keeps its record so that later colours keep their slot numbers. The format
      // is only a filler: no attachment description is made from an unused record, and the
      // pipeline state replaces it with VK_FORMAT_UNDEFINED.
      record = {.format = VK_FORMAT_R8G8B8A8_UNORM, .samples = samples, .unused = 1};
      continue;
    }
    const zarn_resource* res = zarn_resource_of(surface->base.texture.get());
    record.format = surface->surface->ivci.format;
    record.samples = surface_samples(surface);
    record.clear_color = zarn_fb_clear_is_full(ctx, i);
    record.invalid = !res->valid;
    // With tracking on, and outside a clear flush, the recorded usage of the whole pass decides
    // which colours are fetched; otherwise the currently bound outputs do.
    record.second = ctx->track_renderpasses && !flushing ? (ctx->targets.pass_usage->cbuf_fbfetch >> i) & 1
                                                         : (ctx->targets.fbfetch_outputs >> i) & 1;
    record.feedback_loop = (ctx->targets.feedback_loops >> i) & 1;
    record.layout = zarn_attachment_layout(ctx, res, i);
    if (surface->transient) {
      record.resolve = 1;
      key.color_resolves++;
    }
    if (record.clear_color) *clear_mask |= ZARN_CLEAR_COLOR0 << i;
  }
  key.count = fb.nr_cbufs;
  // get_framebuffer repeats this condition. The two must stay the same, or the framebuffer would
  // have a different number of attachments from the pass.
  if (fb.zsbuf && (flushing || zarn_pass_uses_zs(*ctx->targets.pass_usage))) {
    zarn_ctx_surface* surface = ctx_surface(fb.zsbuf.get());
    const zarn_resource* res = zarn_resource_of(surface->base.texture.get());
    // The record goes right after all colour slots, empty ones included, so it is found at index
    // color_count.
    zarn_rp_attachment& record = key.attachments[key.count++];
    key.has_zs = 1;
    record.format = surface->surface->ivci.format;
    record.samples = surface_samples(surface);
    const bool full = zarn_fb_clear_is_full(ctx, zarn_depth_stencil_slot);
    // The first clear record is read only when the slot's clear is full. Its aspects then decide
    // separately whether depth and stencil are cleared on load, so a depth-only clear leaves
    // stencil to be loaded or discarded.
    const uint8_t aspects = full ? ctx->targets.fb_clears[zarn_depth_stencil_slot].front().aspects : 0;
    record.clear_color = (aspects & ZARN_CLEAR_ASPECT_DEPTH) != 0;
    record.second = (aspects & ZARN_CLEAR_ASPECT_STENCIL) != 0;
    // Without usage tracking, or while clears are flushed, nothing tells whether the pass writes
    // depth or stencil, so a write is assumed. With tracking, a transient, a pending clear or a
    // recorded clear or write sets the flag.
    record.needs_write = surface->transient || (ctx->targets.clears_enabled & zarn_clear_depth_stencil_bits) ||
                         (ctx->track_renderpasses && !flushing
                              ? ctx->targets.pass_usage->zsbuf_clear || ctx->targets.pass_usage->zsbuf_clear_partial ||
                                    ctx->targets.pass_usage->zsbuf_write_fs || ctx->targets.pass_usage->zsbuf_write_dsa
                              : true);
    record.invalid = !res->valid;
    record.feedback_loop = (ctx->targets.feedback_loops >> zarn_depth_stencil_slot) & 1;
    record.layout = zarn_attachment_layout(ctx, res, zarn_depth_stencil_slot);
    if (surface->transient) {
      record.resolve = 1;
      key.zs_resolve = 1;
    }
    if (record.clear_color) *clear_mask |= ZARN_CLEAR_DEPTH;
    if (record.second) *clear_mask |= ZARN_CLEAR_STENCIL;
  }
  (void)screen;
  return key;
}

// An attachment that the pass stores, in one layout throughout; only depth/stencil loads and stores stencil, whose
// clear the record's second flag asks for.
VkAttachmentDescription2 attachment_description(const zarn_rp_attachment& record, VkImageLayout layout,
                                                bool depth_stencil) {
  // The sample count can be cast straight to the flag type because Vulkan's sample bits have the
  // value of the count they name, 4 samples being bit value 4. Using one layout at both ends means
  // that the pass makes no layout transition of its own.
  return {.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2,
          .format = record.format,
          .samples = VkSampleCountFlagBits(record.samples),
          .loadOp = load_op(record.clear_color, record.invalid),
          .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
          .stencilLoadOp = depth_stencil ? load_op(record.second, record.invalid) : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
          .stencilStoreOp = depth_stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
          .initialLayout = layout,
          .finalLayout = layout};
}

// The attachments, references and dependencies of a single-subpass render pass, gathered from its key.
struct render_pass_builder {
  const zarn_screen* screen;
  // Held by reference, so the key must outlive the builder.
  const zarn_render_pass_key& key;
  bool input_attachments = false;
  std::vector<VkAttachmentDescription2> descriptions;
  std::vector<VkAttachmentReference2> colors, inputs, resolves;
  VkAttachmentReference2 zs_ref{.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2};
  VkAttachmentReference2 zs_resolve_ref{.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2};
  // Once filled in, it points at zs_resolve_ref in the same object, so a copy of the builder would
  // still point into the original.
  VkSubpassDescriptionDepthStencilResolve zs_resolve{.sType =
                                                         VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE};
  VkPipelineStageFlags stages = 0;
  VkAccessFlags access = 0;
  std::vector<VkAttachmentDescription2> resolve_descriptions;
  std::vector<std::pair<unsigned, VkImageLayout>> resolve_slots;  // colour reference, layout
  std::vector<VkSubpassDependency2> dependencies;

  void add_color(unsigned slot);
  void add_depth_stencil();
  void add_resolves();
  void add_dependencies();
  VkRenderPass create() const;
};

// Adds exactly one entry to colors and one to resolves whatever the slot holds, so both are
// indexed by slot and have the equal length that Vulkan expects. An empty slot adds no
// description, so attachment numbers can lag behind slot numbers.
void render_pass_builder::add_color(unsigned slot) {
  const zarn_rp_attachment& record = key.attachments[slot];
  const VkAttachmentReference2 unused{.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2,
                                      .attachment = VK_ATTACHMENT_UNUSED};
  if (record.unused) {
    colors.push_back(unused);
    resolves.push_back(unused);
    return;
  }
  VkPipelineStageFlags record_stages;
  VkAccessFlags record_access;
  const VkImageLayout layout = attachment_layout(record, true, &record_stages, &record_access);
  const VkAttachmentDescription2 description = attachment_description(record, layout, false);
  const VkAttachmentReference2 ref{.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2,
                                   .attachment = uint32_t(descriptions.size()),
                                   .layout = layout,
                                   .aspectMask = VK_IMAGE_ASPECT_COLOR_BIT};
  descriptions.push_back(description);
  colors.push_back(ref);
  access |= record_access;
  // A fetched colour is referenced twice, as output and as input attachment, under the same
  // attachment number. Its fragment shader reads then have to be part of the stages and access
  // that the dependencies cover.
  if (record.second) {
    inputs.push_back(ref);
    input_attachments = true;
    stages |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    access |= VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
  } else {
    stages |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  }
  // The resolve target has the same format and layout but one sample, and its old contents need no
  // load because the resolve overwrites them. It is set aside here, as its attachment number is
  // known only after the depth/stencil attachment has been added.
  if (record.resolve) {
    VkAttachmentDescription2 resolve = description;
    resolve.samples = VK_SAMPLE_COUNT_1_BIT;
    resolve.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    resolve_descriptions.push_back(resolve);
    resolve_slots.emplace_back(slot, layout);
  }
  // A placeholder that add_resolves replaces for the slots that resolve.
  resolves.push_back(unused);
}

void render_pass_builder::add_depth_stencil() {
  // The record index counts empty slots but the attachment number does not: with three colour
  // slots of which one is empty, the record is number 3 and the attachment number 2.
  const zarn_rp_attachment& record = key.attachments[key.color_count];
  VkPipelineStageFlags record_stages;
  VkAccessFlags record_access;
  const VkImageLayout layout = attachment_layout(record, false, &record_stages, &record_access);
  const VkAttachmentDescription2 description = attachment_description(record, layout, true);
  zs_ref = {.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2,
            .attachment = uint32_t(descriptions.size()),
            .layout = layout,
            .aspectMask = 0};
  descriptions.push_back(description);
  stages |= record_stages;
  access |= record_access;
  if (record.resolve) {
    VkAttachmentDescription2 resolve = description;
    resolve.samples = VK_SAMPLE_COUNT_1_BIT;
    resolve.loadOp = resolve.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    // Pushed after the colours' resolves and without an entry in resolve_slots; add_resolves
    // relies on finding it at the back.
    resolve_descriptions.push_back(resolve);
  }
}

// Resolve targets follow the colour and depth/stencil attachments.
void render_pass_builder::add_resolves() {
  // resolve_slots and the front of resolve_descriptions run in parallel. With two multisampled
  // colours and a multisampled depth/stencil, attachments 0 to 2 are rendered to, 3 and 4 take the
  // colour resolves and 5 the depth/stencil resolve.
  for (size_t r = 0; r < resolve_slots.size(); r++) {
    resolves[resolve_slots[r].first] = {.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2,
                                        .attachment = uint32_t(descriptions.size()),
                                        .layout = resolve_slots[r].second,
                                        .aspectMask = VK_IMAGE_ASPECT_COLOR_BIT};
    descriptions.push_back(resolve_descriptions[r]);
  }
  if (!key.zs_resolve) return;
  zs_resolve_ref = {.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2,
                    .attachment = uint32_t(descriptions.size()),
                    .layout = zs_ref.layout};
  descriptions.push_back(resolve_descriptions.back());
  // Depth and stencil cannot be averaged: the first sample is kept.
  zs_resolve.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  // Taking the same mode for both aspects means that the device need not support independent depth
  // and stencil resolve modes.
  zs_resolve.stencilResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  zs_resolve.pDepthStencilResolveAttachment = &zs_resolve_ref;
}

// Before the pass, within it for input attachments, and after it.
void render_pass_builder::add_dependencies() {
  const bool sync2 = zarn_uses_synchronization2(screen);
  // Without synchronisation 2 the dependencies take the colour output stage too, beside the depth tests' stages
  // that a depth/stencil attachment's access needs.
  if (!sync2) stages |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // Reached with no stages when synchronisation 2 is in use and the pass has no attachments, for
  // instance only empty slots. The dependencies still get a real stage to name.
  if (!stages) stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  const VkDependencyFlags dependency_flags = sync2 ? VK_DEPENDENCY_BY_REGION_BIT : 0;
  dependencies.push_back({.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2,
                          .srcSubpass = VK_SUBPASS_EXTERNAL,
                          .dstSubpass = 0,
                          .srcStageMask = stages,
                          .dstStageMask = stages,
                          .srcAccessMask = 0,
                          .dstAccessMask = access,
                          .dependencyFlags = dependency_flags});
  // Vulkan allows a pipeline barrier inside a subpass only if the pass declares a matching
  // dependency of the subpass on itself. This one lets fragment shaders read, as input
  // attachments, what earlier draws of the pass wrote. It must be by region, as both sides are
  // framebuffer-space stages.
  if (input_attachments)
    dependencies.push_back({.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2,
                            .srcSubpass = 0,
                            .dstSubpass = 0,
                            .srcStageMask = stages,
                            .dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            .srcAccessMask = access,
                            .dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                            .dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT});
  dependencies.push_back({.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2,
                          .srcSubpass = 0,
                          .dstSubpass = VK_SUBPASS_EXTERNAL,
                          .srcStageMask = stages,
                          .dstStageMask = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                          .srcAccessMask = access,
                          .dstAccessMask = 0,
                          .dependencyFlags = dependency_flags});
}

VkRenderPass render_pass_builder::create() const {
  // The resolve array is passed only when some colour resolves, and then holds an entry for each
  // colour slot, unused ones included. The rasterisation-order flag, where the extension exists,
  // makes input attachment reads see the results of earlier overlapping fragments without a
  // barrier between them.
  const VkSubpassDescription2 subpass{
      .sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2,
      .pNext = key.zs_resolve ? &zs_resolve : nullptr,
      .flags = input_attachments && screen->info.have_EXT_rasterization_order_attachment_access
                   ? VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT
                   : VkSubpassDescriptionFlags(0),
      .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
      .inputAttachmentCount = uint32_t(inputs.size()),
      .pInputAttachments = inputs.data(),
      .colorAttachmentCount = uint32_t(colors.size()),
      .pColorAttachments = colors.data(),
      .pResolveAttachments = key.color_resolves ? resolves.data() : nullptr,
      .pDepthStencilAttachment = key.has_zs ? &zs_ref : nullptr};
  const VkRenderPassCreateInfo2 info{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2,
                                     .attachmentCount = uint32_t(descriptions.size()),
                                     .pAttachments = descriptions.data(),
                                     .subpassCount = 1,
                                     .pSubpasses = &subpass,
                                     .dependencyCount = uint32_t(dependencies.size()),
                                     .pDependencies = dependencies.data()};
  VkRenderPass pass = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk, vkCreateRenderPass2)(screen->dev, &info, nullptr, &pass);
  // A failure is logged and returned as a null handle. get_render_pass then stores nothing, so the
  // next begin with the same key tries again.
  if (result != VK_SUCCESS) {
    zarn_log_vk_failure("vkCreateRenderPass2", result);
    return VK_NULL_HANDLE;
  }
  return pass;
}

// Runs the builder's steps in the order their attachment numbers depend on. input_attachments goes
// in as a starting value and comes back true if a colour is fetched.
VkRenderPass create_vk_render_pass(zarn_screen* screen, const zarn_render_pass_key& key, bool* input_attachments) {
  render_pass_builder build{.screen = screen, .key = key, .input_attachments = *input_attachments};
  for (unsigned i = 0; i < key.color_count; i++) build.add_color(i);
  if (key.has_zs) build.add_depth_stencil();
  build.add_resolves();
  build.add_dependencies();
  *input_attachments = build.input_attachments;
  return build.create();
}

// Reduces a pass key to what pipelines depend on and returns a small id for it. Layouts and
// feedback loops are left out, so two passes that differ only in those get the same id and
// switching between them does not dirty the pipeline.
uint16_t pipeline_state_id(zarn_context* ctx, const zarn_render_pass_key& key, bool input_attachments) {
  zarn_rp_pipeline_state state;
  // The state is hashed and compared as bytes, like the pass key, so its padding must be zero.
  std::memset(&state, 0, sizeof state);
  state.count = key.count;
  state.input_attachments = input_attachments;
  for (unsigned i = 0; i < key.count; i++) {
    const zarn_rp_attachment& record = key.attachments[i];
    const bool color = i < key.color_count;
    // The input flag is limited to colours, because on the depth/stencil record the second flag
    // stands for a stencil clear.
    state.attachments[i] = {.format = record.unused ? VK_FORMAT_UNDEFINED : record.format,
                            .samples = record.samples,
                            .resolve = record.resolve,
                            .input = uint8_t(color && record.second)};
    if (i < key.color_count && !key.attachments[i].clear_color && !key.attachments[i].invalid) state.color_read = 1;
  }
  if (key.has_zs) {
    const zarn_rp_attachment& zs = key.attachments[key.color_count];
    state.zs_read = !zs.clear_color && !zs.second;
    state.zs_write = zs_written(zs);
  }
  state.color_resolves = key.color_resolves;
  state.zs_resolve = key.zs_resolve;
  auto& states = ctx->targets.render_pass_cache->states;
  // The id offered is the number of states known before the insertion: the first state gets 0, the
  // next new one 1. A known state keeps its old id, since try_emplace then leaves the entry alone.
  return states.try_emplace(state, uint16_t(states.size())).first->second;
}

// Looks the key up and creates the pass on a miss; null means that Vulkan could not create it. On
// a hit clear_mask is not needed, as the stored one was derived from an equal key.
zarn_render_pass* get_render_pass(zarn_context* ctx, const zarn_render_pass_key& key, uint32_t clear_mask) {
  auto& passes = ctx->targets.render_pass_cache->passes;
  if (auto found = passes.find(key); found != passes.end()) return found->second.get();
  bool input_attachments = false;
  const VkRenderPass vk_pass = create_vk_render_pass(screen_of(ctx), key, &input_attachments);
  if (!vk_pass) return nullptr;
  auto pass = std::make_unique<zarn_render_pass>();
  pass->pass = vk_pass;
  pass->key = key;
  pass->clear_mask = clear_mask;
  pass->pipeline_state = pipeline_state_id(ctx, key, input_attachments);
  // The map owns the pass through a unique_ptr, so its address survives rehashing. That matters
  // because the pipeline state keeps the pointer and framebuffers use it as the key of their
  // objects.
  return passes.emplace(key, std::move(pass)).first->second.get();
}

// Finds or makes the framebuffer for the bound surfaces. The key holds the properties of the
// images rather than their views, so surfaces with equal properties share one framebuffer and the
// views are supplied when a pass begins.
zarn_framebuffer* get_framebuffer(zarn_context* ctx) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const bool flushing = ctx->context_flags & ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_framebuffer_key key;
  // Cleared for the same reason as the pass key: bytes that are not set would take part in the
  // hash and the comparison.
  std::memset(&key, 0, sizeof key);
  key.width = std::max<uint32_t>(fb.width, 1);
  key.height = std::max<uint32_t>(fb.height, 1);
  // A layer count of 0 becomes 1, as width and height do, because Vulkan requires at least 1 for
  // each.
  key.layers = ctx->targets.dynamic_render.layerCount ? ctx->targets.dynamic_render.layerCount : 1;
  key.samples = ctx->gfx_pipeline_state.rast_samples + 1;
  std::vector<zarn_surface_attachment_info> resolves;
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    zarn_ctx_surface* surface = ctx_surface(fb.cbufs[i].get());
    if (!surface || !surface->surface) continue;  // an unused attachment
    // The transient takes the attachment's place and the surface's own image moves to the resolves
    // at the end, matching the numbering in add_resolves.
    if (surface->transient) {
      key.attachments[key.count++] = surface->transient->surface->attachment_info;
      resolves.push_back(surface->surface->attachment_info);
    } else {
      key.attachments[key.count++] = surface->surface->attachment_info;
    }
  }
  if (fb.zsbuf && (flushing || zarn_pass_uses_zs(*ctx->targets.pass_usage))) {
    zarn_ctx_surface* surface = ctx_surface(fb.zsbuf.get());
    if (surface->transient) {
      key.attachments[key.count++] = surface->transient->surface->attachment_info;
      resolves.push_back(surface->surface->attachment_info);
    } else {
      key.attachments[key.count++] = surface->surface->attachment_info;
    }
  }
  for (const zarn_surface_attachment_info& info : resolves) key.attachments[key.count++] = info;

  auto& framebuffers = ctx->targets.render_pass_cache->framebuffers;
  if (auto found = framebuffers.find(key); found != framebuffers.end()) return found->second.get();
  auto framebuffer = std::make_unique<zarn_framebuffer>();
  framebuffer->key = key;
  for (unsigned i = 0; i < key.count; i++) {
    // Taken from the stored key, not the local one: pViewFormats keeps pointing into this array
    // for as long as the framebuffer is cached, while the local key goes away on return.
    const zarn_surface_attachment_info& info = framebuffer->key.attachments[i];
    framebuffer->infos[i] = {.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENT_IMAGE_INFO,
                             .flags = info.flags,
                             .usage = info.usage,
                             .width = info.width,
                             .height = info.height,
                             .layerCount = info.layer_count,
                             .viewFormatCount = info.formats[1] ? 2u : 1u,
                             .pViewFormats = info.formats};
  }
  return framebuffers.emplace(key, std::move(framebuffer)).first->second.get();
}

// Returns the Vulkan object of this framebuffer for the given pass, creating it on first use.
// Objects are kept per pass because Vulkan creates a framebuffer against a particular render pass.
// A failed creation returns null and is not stored, so a later call tries again.
VkFramebuffer framebuffer_get_vk(zarn_context* ctx, zarn_framebuffer* framebuffer, const zarn_render_pass* pass) {
  zarn_screen* screen = screen_of(ctx);
  if (auto found = framebuffer->objects.find(pass); found != framebuffer->objects.end()) return found->second;
  const VkFramebufferAttachmentsCreateInfo attachments{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENTS_CREATE_INFO,
                                                       .attachmentImageInfoCount = framebuffer->key.count,
                                                       .pAttachmentImageInfos = framebuffer->infos};
  const VkFramebufferCreateInfo create{.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
                                       .pNext = &attachments,
                                       .flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT,
                                       .renderPass = pass->pass,
                                       .attachmentCount = framebuffer->key.count,
                                       .width = framebuffer->key.width,
                                       .height = framebuffer->key.height,
                                       .layers = framebuffer->key.layers};
  VkFramebuffer object = VK_NULL_HANDLE;
  if (VK_CALL(screen->vk, vkCreateFramebuffer)(screen->dev, &create, nullptr, &object) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  framebuffer->objects.emplace(pass, object);
  return object;
}

}  // namespace

// Must run before the first pass begins: the lookups use the cache without checking that it
// exists.
bool zarn_init_render_pass_caches(zarn_context* ctx) {
  ctx->targets.render_pass_cache = std::make_unique<zarn_render_pass_cache>();
  return true;
}

// The cache holds plain Vulkan handles that nothing else frees, so they are destroyed before the
// maps are dropped. Vulkan requires that no pending command buffer still uses them. A second call
// finds no cache and returns.
void zarn_destroy_render_pass_caches(zarn_context* ctx) {
  if (!ctx->targets.render_pass_cache) return;
  zarn_screen* screen = screen_of(ctx);
  for (auto& [key, framebuffer] : ctx->targets.render_pass_cache->framebuffers)
    for (auto [pass, object] : framebuffer->objects)
      VK_CALL(screen->vk, vkDestroyFramebuffer)(screen->dev, object, nullptr);
  for (auto& [key, pass] : ctx->targets.render_pass_cache->passes)
    VK_CALL(screen->vk, vkDestroyRenderPass)(screen->dev, pass->pass, nullptr);
  ctx->targets.render_pass_cache.reset();
  // The pointer led into the cache just released.
  ctx->targets.framebuffer = nullptr;
}

// Equal keys yield the same pointer, so comparing pointers is enough to detect a change. The dirty
// flag makes the next begin restart the pass even when the render pass itself stays the same.
void zarn_update_framebuffer_object(zarn_context* ctx) {
  zarn_framebuffer* framebuffer = get_framebuffer(ctx);
  if (framebuffer != ctx->targets.framebuffer) ctx->mark_dirty(zarn_dirty::framebuffer_object);
  ctx->targets.framebuffer = framebuffer;
}

// Begins the pass that the current state needs, or carries on with the open one if nothing
// changed. Returns the clears that the load operations do not cover and that are still to be done
// explicitly. 0 is also returned when the open pass goes on or when a pass, framebuffer or view
// could not be had, so it does not by itself mean that a pass was begun.
uint16_t zarn_begin_render_pass(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_update_sample_locations(ctx);
  // A swapchain of another size, made when an image was acquired, gives the framebuffer and its object their size.
  if (zarn_refresh_swapchain_attachments(ctx)) zarn_check_swapchain_size(ctx);
  uint32_t clear_mask = 0;
  const zarn_render_pass_key key = build_key(ctx, &clear_mask);
  zarn_render_pass* pass = get_render_pass(ctx, key, clear_mask);
  if (!pass) return 0;
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  // Compares ids rather than passes, so a new pass with the same pipeline state keeps the current
  // pipeline usable.
  if (state.rp_state != pass->pipeline_state) {
    state.rp_state = pass->pipeline_state;
    state.dirty = true;
  }
  const bool changed = state.render_pass != pass || ctx->is_dirty(zarn_dirty::framebuffer_object);
  if (ctx->targets.in_rp && !changed) return 0;
  // Vulkan does not allow one render pass to begin inside another, so the open scope is closed
  // before anything of the new one is recorded.
  if (ctx->targets.in_rp) zarn_end_rendering(ctx);
  zarn_update_framebuffer_object(ctx);
  const VkFramebuffer framebuffer = framebuffer_get_vk(ctx, ctx->targets.framebuffer, pass);
  if (!framebuffer) return 0;
  // Set only after the old scope has ended, because zarn_end_render_pass resets this field.
  state.render_pass = pass;
  // The update above may itself have raised the flag. It is lowered only once the object exists,
  // so a failed creation leaves it up and the next call does not mistake the pass for unchanged.
  ctx->clear_dirty(zarn_dirty::framebuffer_object);

  // Views and clear values in attachment order; resolve targets last.
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  std::vector<VkImageView> views, resolve_views;
  VkClearValue clears[PIPE_MAX_COLOR_BUFS + 1] = {};
  uint16_t explicit_clears = 0;
  unsigned index = 0;
  // A multisampled transient renders in the attachment's place and resolves into the surface's own view.
  const auto add_attachment = [&](zarn_ctx_surface* surface, unsigned slot) {
    const VkImageView view = zarn_prep_fb_attachment(ctx, surface, slot);
    if (!view) return false;
    if (surface->transient) {
      views.push_back(surface->transient->surface->image_view);
      resolve_views.push_back(view);
    } else {
      views.push_back(view);
    }
    index++;
    return true;
  };
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    zarn_ctx_surface* surface = ctx_surface(fb.cbufs[i].get());
    if (!surface || !surface->surface) continue;
    const unsigned bit = ZARN_CLEAR_COLOR0 << i;
    // Clear values are indexed by attachment number, not by slot: if slot 0 is empty and slot 1 is
    // cleared, the colour goes into clears[0]. The four words are copied as raw bits, which suits
    // float and integer formats alike.
    if (pass->clear_mask & bit) std::copy_n(ctx->targets.fb_clears[i].front().color.ui, 4, clears[index].color.uint32);
    if (zarn_fb_clear_needs_explicit(ctx, i)) explicit_clears |= bit;
    if (!add_attachment(surface, i)) return 0;
  }
  if (key.has_zs) {
    zarn_ctx_surface* surface = ctx_surface(fb.zsbuf.get());
    // Both values are filled in even if only one aspect is cleared; the load operations of the
    // pass decide which of them is used.
    if (pass->clear_mask & zarn_clear_depth_stencil_bits) {
      const zarn_clear_record& first = ctx->targets.fb_clears[zarn_depth_stencil_slot].front();
      clears[index].depthStencil = {first.depth, first.stencil};
    }
    if (zarn_fb_clear_needs_explicit(ctx, zarn_depth_stencil_slot))
      explicit_clears |= ctx->targets.clears_enabled & zarn_clear_depth_stencil_bits;
    if (!add_attachment(surface, zarn_depth_stencil_slot)) return 0;
  }
  // Appending the resolve views gives the numbering of add_resolves, with the depth/stencil
  // resolve last because its surface was added last.
  views.insert(views.end(), resolve_views.begin(), resolve_views.end());

  const VkRenderPassAttachmentBeginInfo attachments{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO,
                                                    .attachmentCount = uint32_t(views.size()),
                                                    .pAttachments = views.data()};
  VkRect2D area{{0, 0}, {ctx->targets.framebuffer->key.width, ctx->targets.framebuffer->key.height}};
  // The clear value count leaves out the resolve targets. They come after the others and load with
  // DONT_CARE, so Vulkan reads no clear value for them.
  const VkRenderPassBeginInfo begin{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                    .pNext = &attachments,
                                    .renderPass = pass->pass,
                                    .framebuffer = framebuffer,
                                    .renderArea = area,
                                    .clearValueCount = index,
                                    .pClearValues = clears};
  VK_CALL(screen->vk, vkCmdBeginRenderPass)(ctx->bs->main_cmdbuf, &begin, VK_SUBPASS_CONTENTS_INLINE);
  ctx->targets.in_rp = true;
  ctx->clear_dirty(zarn_dirty::framebuffer_scope);
  return explicit_clears;
}

// Records the end into the command buffer that zarn_begin_render_pass uses. Resetting the pass
// pointer makes the next begin see a change, so even the same pass is begun anew.
void zarn_end_render_pass(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  VK_CALL(screen->vk, vkCmdEndRenderPass)(ctx->bs->main_cmdbuf);
  ctx->gfx_pipeline_state.render_pass = nullptr;
}

}  // namespace brelind
