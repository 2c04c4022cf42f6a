// Making and destroying zarn contexts: the operation table, the per-context caches and dummy objects, the first
// batch, and wrapping by the threaded context. A context is made fully or not at all: every failure destroys what
// was made, and destruction tolerates a half-made record.
#include <memory>
#include <new>

#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/draw.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/render/render_pass.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "drivers/zarn/zarn.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/ddebug/ddebug.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/flags.h"
#include "pipe/interface/screen.h"
#include "pipe/trace/trace.h"
#include "util/memory/slab_pool.h"

namespace brelind {

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

constexpr uint32_t dummy_buffer_bytes = 4;

// The count lives in the shader key, because the tessellation control variant depends on it, and
// in the pipeline state and context as well. All the copies have to change together. It is
// narrowed to eight bits, so it must fit 0 to 255.
void set_patch_vertices(pipe_context* pipe, unsigned patch_vertices) {
  const auto count = uint8_t(patch_vertices);
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  // A reference, so that the comparison and the store below serve both key layouts: the compact
  // key where the screen uses optimal keys, else the full key of the tessellation control stage.
  uint8_t& key = screen->optimal_keys
                     ? ctx->gfx_pipeline_state.shader_keys_optimal.tcs_bits
                     : ctx->gfx_pipeline_state.shader_keys.key[ZARN_STAGE_TESS_CTRL].key.tcs.patch_vertices;
  // A repeated count must cost nothing: no variant lookup, no command and no new pipeline. The
  // keys start at 1 in init_initial_state, so a first call with 1 also ends here, and init_context
  // has recorded 1 in the first batch's command buffers where the count is dynamic and the context
  // is an ordinary one.
  if (key == count) return;
  key = count;
  ctx->mark_dirty(zarn_dirty::tess_ctrl_key);
  ctx->gfx_pipeline_state.dyn_state2.vertices_per_patch = count;
  ctx->patch_vertices = count;
  // With the dynamic state the count is a command in the current batch and existing pipelines stay
  // usable. Without it the count is baked into the pipeline, so the state is marked dirty to have
  // another one chosen.
  if (screen->info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints)
    VK_CALL(screen->vk, vkCmdSetPatchControlPointsEXT)(ctx->bs->main_cmdbuf, count);
  else
    ctx->gfx_pipeline_state.dirty = true;
}

// Does nothing, but is installed all the same, so that the operation table has an entry to call.
void set_clip_state(pipe_context*, const pipe_clip_state&) {}
void set_polygon_stipple(pipe_context*, const pipe_poly_stipple&) {}  // the frontend emulates stipple

}  // namespace

// Answers for the threaded context whether a map would have to wait. Only the usage flags and the
// buffer object's last recorded uses are looked at. Nothing is flushed or waited for, and no
// reference is taken, so the caller must keep the resource alive during the call.
bool zarn_tc_is_resource_busy(pipe_screen* pscreen, pipe_resource* pres, uint32_t usage) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_resource* res = zarn_resource_of(pres);
  // An unsynchronized map of an object that does not allow such access, or of a swapchain image,
  // counts as busy whatever the GPU is doing. Other unsynchronized maps go on to the ordinary
  // tests.
  if (usage & PIPE_MAP_UNSYNCHRONIZED) {
    if (!res->obj->unsync_access || res->swapchain) return true;
  }
  const auto busy = [&](const zarn_bo_usage& use) {
    return !zarn_screen_usage_check_completion(screen, use.u.load(std::memory_order_acquire));
  };
  zarn_bo* bo = res->obj->bo.get();
  // A write conflicts with earlier reads and writes, a read only with earlier writes. A buffer
  // that the GPU is still reading, with no write pending, is busy for PIPE_MAP_WRITE but not for
  // PIPE_MAP_READ. With both flags set the stricter write test decides, as it comes first.
  if (usage & PIPE_MAP_WRITE) return busy(bo->reads) || busy(bo->writes);
  if (usage & PIPE_MAP_READ) return busy(bo->writes);
  return false;
}

// What a depth/stencil/alpha state does to the depth/stencil attachment, added to the threaded context's record of
// the pass. Run on the application's thread; the state is immutable.
void zarn_tc_parse_dsa(depth_stencil_alpha_handle handle, tc_pass_usage* usage) {
  const pipe_depth_stencil_alpha_state& dsa = driver_cast<zarn_depth_stencil_alpha_state>(handle)->base;
  // Either face is enough. An enabled stencil test counts as both a read and a write below,
  // without looking at its operations or write masks, so the record may claim more than the state
  // does but not less.
  const bool stencil = dsa.stencil[0].enabled || dsa.stencil[1].enabled;
  // The fields are only ever added to, since several states can be bound during one pass and the
  // record must cover them all. Depth writes with the stencil test off set the write flag alone,
  // unless the depth test is on too.
  usage->zsbuf_write_dsa |= dsa.depth_writemask || stencil;
  usage->zsbuf_read_dsa |= dsa.depth_enabled || stencil;
}

// What a fragment shader does to the attachments: depth or stencil written, attachments read by framebuffer fetch.
void zarn_tc_parse_fs(fs_handle handle, tc_pass_usage* usage) {
  const zarn_shader& fs = *driver_cast<zarn_shader>(handle);
  usage->zsbuf_write_fs |= (fs.info.outputs_written & zarn_fs_depth_stencil_outputs) != 0;
  // One bit for each attachment slot. The low eight are the colour buffers, and the bit at
  // zarn_depth_stencil_slot is the depth/stencil attachment. A value of 0b101 adds colour buffers
  // 0 and 2 to cbuf_fbfetch, and the shift then picks out the depth/stencil bit alone.
  const uint16_t fetched = zarn_fbfetch_slots(fs);
  usage->cbuf_fbfetch |= uint8_t(fetched);
  usage->zsbuf_fbfetch |= (fetched >> zarn_depth_stencil_slot) & 1;
}

namespace {

// The make_fence hook given to tc_context_wrap. The fence is made from the batch's token and
// stored in the caller's slot as a driver fence.
void tc_make_fence(pipe_context* pipe, tc_batch_token* token, fence_handle** slot) {
  store_driver_fence(slot, zarn_tc_fence_create_with_token(zarn_context_of(pipe), token));
}

// Reads ctx->flags and the screen, so both must be set first. It has to run before anything in
// init_context that calls through the table, such as buffer_subdata or the shader statistics
// setup.
void install_operations(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  ctx->destroy = zarn_context_destroy;
  ctx->flush = zarn_flush;
  ctx->texture_barrier = zarn_texture_barrier;
  if (screen->info.have_KHR_maintenance1) ctx->resource_commit = zarn_resource_commit;
  // The qualified name selects the operation pointer in the base pipe_context.
  ctx->pipe_context::memory_barrier = zarn_memory_barrier;

  ctx->set_stencil_ref = zarn_set_stencil_ref;
  ctx->set_sample_mask = zarn_set_sample_mask;
  ctx->set_min_samples = zarn_set_min_samples;
  ctx->set_clip_state = set_clip_state;
  ctx->set_polygon_stipple = set_polygon_stipple;
  ctx->set_inlinable_constants = zarn_set_inlinable_constants;
  ctx->set_scissor_states = zarn_set_scissor_states;
  ctx->set_viewport_states = zarn_set_viewport_states;
  ctx->set_patch_vertices = set_patch_vertices;
  ctx->set_debug_callback = zarn_set_debug_callback;
  ctx->get_sample_position = util_default_sample_position;
  ctx->get_device_reset_status = zarn_get_device_reset_status;

  ctx->set_framebuffer_state = zarn_set_framebuffer_state;
  ctx->evaluate_depth_buffer = zarn_evaluate_depth_buffer;
  ctx->flush_resource = zarn_flush_resource;

  ctx->clear = zarn_clear;
  ctx->clear_render_target = zarn_clear_render_target;
  ctx->clear_depth_stencil = zarn_clear_depth_stencil;
  ctx->clear_texture = zarn_clear_texture;
  ctx->clear_buffer = zarn_clear_buffer;
  ctx->resource_copy_region = zarn_resource_copy_region;
  ctx->blit = zarn_blit;
  ctx->emit_string_marker = zarn_emit_string_marker;

  ctx->create_fence_fd = zarn_create_fence_fd;
  ctx->fence_server_sync = zarn_fence_server_sync;
  ctx->fence_server_signal = zarn_fence_server_signal;

  zarn_context_query_init(ctx);
  zarn_context_resource_init(ctx);
  zarn_context_surface_init(ctx);
  zarn_init_state_functions(ctx);
  zarn_context_bindings_init(ctx);
  zarn_program_init(ctx);
  // A copy-only context gets no draw functions. Its variant tables are not filled here, which is
  // why init_context tests an entry before copying it into the base.
  if (!(ctx->flags & ZARN_CONTEXT_COPY_ONLY)) zarn_init_draw_functions(ctx);
}

// Fills in plain values only and allocates nothing. The dirty marks make the first draw or
// dispatch set up everything, because no earlier state exists to compare with.
void init_initial_state(zarn_context* ctx, uint32_t flags) {
  zarn_screen* screen = screen_of(ctx);
  ctx->flags = flags;
  ctx->gfx_pipeline_state.dirty = true;
  // These index the draw_vbo, draw_state and launch_grid tables, from which init_context takes the
  // functions that it installs at the end.
  ctx->draw_variant = 1;
  ctx->grid_variant = 1;
  ctx->patch_vertices = 1;
  ctx->gfx_pipeline_state.uses_dynamic_stride =
      screen->info.have_EXT_extended_dynamic_state || screen->info.have_EXT_vertex_input_dynamic_state;
  ctx->mark_dirty(zarn_dirty::sample_mask);  // the first draw sets it
  ctx->gfx_pipeline_state.shader_rast_prim = ZARN_PRIM_UNKNOWN;
  ctx->gfx_pipeline_state.rast_prim = ZARN_PRIM_UNKNOWN;
  ctx->gfx_pipeline_state.gfx_prim_mode = ZARN_PRIM_UNKNOWN;
  ctx->compute_pipeline_state.dirty = true;
  ctx->mark_dirty(zarn_dirty::framebuffer_scope);
  ctx->mark_dirty(zarn_dirty::render_pass);
  ctx->mark_dirty(zarn_dirty::framebuffer_object);
  // Every sample is enabled until the frontend sets a mask.
  ctx->gfx_pipeline_state.sample_mask = ~0u;

  ctx->mark_dirty(zarn_dirty::last_vertex_stage);
  if (screen->optimal_keys) {
    // The patch count in the key starts at 1 to agree with ctx->patch_vertices above.
    // set_patch_vertices compares against this key alone, so a different start value would make it
    // skip or repeat work.
    ctx->gfx_pipeline_state.shader_keys_optimal.tcs_bits = 1;
  } else {
    ctx->gfx_pipeline_state.shader_keys.key[ZARN_STAGE_TESS_CTRL].key.tcs.patch_vertices = 1;
    constexpr uint32_t key_sizes[ZARN_GFX_STAGES] = {1, 1, 1, 8, sizeof(zarn_fs_key)};  // by zarn_stage
    // The context's keys are what variants are chosen by; the pipeline state's, what its pipelines were made with.
    for (unsigned stage = 0; stage < ZARN_GFX_STAGES; stage++)
      ctx->shaders.shader_keys[stage].size = ctx->gfx_pipeline_state.shader_keys.key[stage].size = key_sizes[stage];
    // Where robustImageAccess2 is emulated, a robust context's shaders read zero past an image's last level.
    if (screen->driver_workarounds.lower_robust_image_access2 && (flags & ZARN_CONTEXT_ROBUST_BUFFER_ACCESS)) {
      // The stage keys are set in the context's copy, by which variants are chosen, so the first
      // variants compiled already carry the guard. The compute key also needs its size set here,
      // as the loop above covers only the graphics stages.
      auto& keys = ctx->shaders.shader_keys;
      keys[ZARN_STAGE_VERTEX].key.vs.flags.guard_texel_fetch = 1;
      keys[ZARN_STAGE_TESS_EVAL].key.vs.flags.guard_texel_fetch = 1;
      keys[ZARN_STAGE_GEOMETRY].key.gs.flags.guard_texel_fetch = 1;
      keys[ZARN_STAGE_FRAGMENT].key.fs.guard_texel_fetch = 1;
      ctx->shaders.compute_key.key.cs.guard_texel_fetch = 1;
      ctx->shaders.compute_key.size = sizeof(zarn_cs_key);
    }
  }
  ctx->mark_dirty(zarn_dirty::tess_ctrl_key);
  if (screen->driver_workarounds.lower_robust_image_access2) ctx->compute_pipeline_state.key.size = 4;
  ctx->gfx_pipeline_state.feedback_loop = screen->driver_workarounds.always_feedback_loop;
  ctx->gfx_pipeline_state.feedback_loop_zs = screen->driver_workarounds.always_feedback_loop_zs;

  // Each pointer starts at the first of its side's barrier sets. They point into the context
  // itself, so the record cannot be copied or moved.
  for (unsigned side = 0; side < 2; side++) ctx->current_barriers[side] = &ctx->need_barriers[side][0];
}

void init_rendering_records(zarn_context* ctx) {
  for (auto& cache : ctx->targets.rendering_info_cache) cache = std::make_unique<zarn_rendering_info_cache>();
  // Fields not named are zeroed: there is no image view, and loadOp is VK_ATTACHMENT_LOAD_OP_LOAD,
  // whose value is 0. The record is thus valid for an empty slot before any framebuffer is set.
  for (VkRenderingAttachmentInfo& attachment : ctx->targets.dynamic_attachments)
    attachment = {.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO,
                  .imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  .resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  .storeOp = VK_ATTACHMENT_STORE_OP_STORE};
  // The attachment count stays zero here; only the pointer to the context's own array is fixed.
  // The same holds for the pipeline rendering info below, whose format pointer refers to the array
  // in this very state: a copy of the state would still point at the original's formats.
  ctx->targets.dynamic_render = {.sType = VK_STRUCTURE_TYPE_RENDERING_INFO,
                                 .pColorAttachments = ctx->targets.dynamic_attachments};
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  state.rendering_info = {.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
                          .pColorAttachmentFormats = state.rendering_formats};
  // The context owns a pass record of its own, so pass_usage is valid even where no threaded
  // context supplies one.
  ctx->targets.own_pass_usage = std::make_unique<tc_pass_usage>();
  zarn_reset_pass_usage(*ctx->targets.own_pass_usage);
  ctx->targets.pass_usage = ctx->targets.own_pass_usage.get();
}

ref<pipe_resource> create_dummy_buffer(zarn_screen* screen, uint32_t bind) {
  return zarn_create_buffer(screen, dummy_buffer_bytes, bind);
}

// Stops at the first failure and leaves what was made in place, for zarn_context_destroy to
// release.
bool create_dummy_objects(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  ctx->dummy_vertex_buffer = create_dummy_buffer(screen, PIPE_BIND_VERTEX_BUFFER | PIPE_BIND_SHADER_IMAGE);
  ctx->dummy_xfb_buffer = create_dummy_buffer(screen, PIPE_BIND_STREAM_OUTPUT);
  if (!ctx->dummy_vertex_buffer || !ctx->dummy_xfb_buffer) return false;
  // Empty texel-buffer slots read it where the device has no null descriptors.
  zarn_resource* vertices = zarn_resource_of(ctx->dummy_vertex_buffer.get());
  // R8G8B8A8_UNORM takes four bytes a texel, so the four-byte buffer gives a view of exactly one
  // texel. A smaller dummy_buffer_bytes would leave the view without a whole one.
  ctx->dummy_bufferview = zarn_buffer_view_get(
      ctx, vertices, zarn_buffer_view_info(screen, vertices, PIPE_FORMAT_R8G8B8A8_UNORM, 0, dummy_buffer_bytes));
  return ctx->dummy_bufferview != nullptr;
}

// Binds a state in which any shader compiles, and opens rendering, for shader statistics without an application.
void bind_shaderdb_state(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  // With dynamic vertex input the layout is not part of a bound state object, so no elements are
  // needed. Otherwise every attribute slot gets a format, whichever ones a shader reads.
  if (!screen->info.have_EXT_vertex_input_dynamic_state) {
    pipe_vertex_element elements[PIPE_MAX_ATTRIBS] = {};
    for (pipe_vertex_element& element : elements) element.src_format = PIPE_FORMAT_R8G8B8_UNORM;
    ctx->shaderdb_elements = ctx->create_vertex_elements_state(ctx, elements);
    ctx->bind_vertex_elements_state(ctx, ctx->shaderdb_elements);
  }
  ctx->set_sample_mask(ctx, ~0u);
  const zarn_ctx_surface* dummy = zarn_dummy_surface(ctx, 0);
  pipe_framebuffer_state fb{};
  // The size follows the dummy surface, or is 1 by 1 if that could not be had. No attachment is
  // put into the framebuffer here.
  fb.width = dummy ? dummy->base.width : 1;
  fb.height = dummy ? dummy->base.height : 1;
  fb.layers = 1;
  fb.samples = 1;
  ctx->set_framebuffer_state(ctx, fb);
  ctx->shaderdb_dsa = ctx->create_depth_stencil_alpha_state(ctx, {});
  ctx->bind_depth_stencil_alpha_state(ctx, ctx->shaderdb_dsa);
  ctx->shaderdb_rasterizer = ctx->create_rasterizer_state(ctx, {});
  ctx->bind_rasterizer_state(ctx, ctx->shaderdb_rasterizer);
  zarn_batch_begin_rendering(ctx);
}

// The states of bind_shaderdb_state, unbound where the application has not replaced them.
void release_shaderdb_state(zarn_context* ctx) {
  if (ctx->shaderdb_elements) {
    // A state must not be deleted while it is bound, and binding null unconditionally would throw
    // away what the application bound in its place. So each of the three is compared with the
    // current binding first. A null handle means that bind_shaderdb_state never made it, and it is
    // passed over.
    if (vertex_elements_handle::of(ctx->vertex_input.elements) == ctx->shaderdb_elements)
      ctx->bind_vertex_elements_state(ctx, nullptr);
    ctx->delete_vertex_elements_state(ctx, ctx->shaderdb_elements);
  }
  if (ctx->shaderdb_dsa) {
    if (depth_stencil_alpha_handle::of(ctx->fixed.depth_stencil_alpha) == ctx->shaderdb_dsa)
      ctx->bind_depth_stencil_alpha_state(ctx, nullptr);
    ctx->delete_depth_stencil_alpha_state(ctx, ctx->shaderdb_dsa);
  }
  if (ctx->shaderdb_rasterizer) {
    if (rasterizer_handle::of(ctx->fixed.rasterizer) == ctx->shaderdb_rasterizer)
      ctx->bind_rasterizer_state(ctx, nullptr);
    ctx->delete_rasterizer_state(ctx, ctx->shaderdb_rasterizer);
  }
}

// Builds the context in an order that the later steps depend on: screen and flags, operations,
// caches, descriptors, then the first batch and what is recorded into it. It returns false or
// throws std::bad_alloc at the first failure and undoes nothing itself; zarn_context_create
// destroys the partial record in both cases.
bool init_context(zarn_context* ctx, zarn_screen* screen, void* priv, uint32_t flags) {
  const bool copy_only = flags & ZARN_CONTEXT_COPY_ONLY;
  // Comes before all else because zarn_context_destroy reaches the screen through this pointer,
  // even for a context whose setup failed at once.
  ctx->screen = screen;
  ctx->priv = priv;
  init_initial_state(ctx, flags);
  install_operations(ctx);

  ctx->transfer_pool = std::make_unique<slab_child_pool>(*screen->transfer_pool);
  ctx->transfer_pool_unsync = std::make_unique<slab_child_pool>(*screen->transfer_pool);
  ctx->own_uploader = std::make_unique<upload_mgr>(*ctx);
  // Both names refer to the one uploader that own_uploader holds. Destruction clears them and
  // frees it once.
  ctx->stream_uploader = ctx->const_uploader = ctx->own_uploader.get();

  if (!copy_only) {
    ctx->blitter = std::make_unique<blitter_context>(*ctx);
    if (screen->driver_workarounds.blit_rect_quirk) ctx->blitter->adjust_rectangle = zarn_blit_draw_rectangle;
  }
  if (!zarn_init_render_pass_caches(ctx)) return false;
  init_rendering_records(ctx);

  if (!copy_only) {
    // Copy-only contexts skip this block, so their di stays null. Destruction uses that pointer to
    // decide whether there are barriers, bindings and descriptors to deal with.
    if (!create_dummy_objects(ctx)) return false;
    ctx->di = std::make_unique<zarn_context_descriptors>();
    if (!zarn_descriptors_init(ctx)) return false;
  }
  if (!(flags & ZARN_CONTEXT_NO_BINDLESS) && !copy_only) {
    for (unsigned index = 0; index < std::size(ctx->bindless); index++) {
      ctx->bindless[index] = std::make_unique<zarn_bindless_records>();
      if (!ctx->bindless[index]->allocate_infos(index)) return false;
    }
    zarn_context_bindless_init(ctx);
  }

  // Failure shows only as a null ctx->bs. Everything below that records commands or uploads data
  // needs this batch, so it cannot be moved up.
  zarn_start_batch(ctx);
  if (!ctx->bs) return false;
  ctx->invalidate_descriptor_state =
      screen->compact_descriptors ? zarn_invalidate_descriptors_compact : zarn_invalidate_descriptors;

  if (!copy_only && !(flags & ZARN_CONTEXT_NO_BINDLESS)) {
    // New buffer memory has no defined contents. Clearing all four bytes makes a read through a
    // dummy buffer return zero.
    const uint8_t zeros[dummy_buffer_bytes] = {};
    for (pipe_resource* buffer : {ctx->dummy_vertex_buffer.get(), ctx->dummy_xfb_buffer.get()})
      ctx->buffer_subdata(ctx, buffer, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, 0, dummy_buffer_bytes, zeros);
    if (screen->info.have_EXT_color_write_enable) zarn_set_color_write_enables(ctx);
    if (screen->info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints)
      for (VkCommandBuffer cmdbuf : {ctx->bs->main_cmdbuf, ctx->bs->reordered_cmdbuf})
        VK_CALL(screen->vk, vkCmdSetPatchControlPointsEXT)(cmdbuf, 1);
  }
  if (!copy_only) {
    // A shader may read a slot that nothing was ever bound to.
    zarn_write_empty_descriptors(ctx);
    // Relaxed order is enough for a plain count that publishes no other data. The counted flag
    // records that this context was added, so one that failed earlier is not subtracted on
    // destruction.
    screen->num_contexts.fetch_add(1, std::memory_order_relaxed);
    ctx->counted = true;
  }

  // The tables in zarn_context hide the base members of the same name, hence the qualified names:
  // the base pointer is what callers use, the table is what it is chosen from. A null entry leaves
  // the base pointer as it was.
  if (ctx->draw_vbo[ctx->draw_variant]) ctx->pipe_context::draw_vbo = ctx->draw_vbo[ctx->draw_variant];
  if (ctx->draw_state[ctx->draw_variant]) ctx->pipe_context::draw_vertex_state = ctx->draw_state[ctx->draw_variant];
  if (ctx->launch_grid[ctx->grid_variant]) ctx->pipe_context::launch_grid = ctx->launch_grid[ctx->grid_variant];

  ctx->no_reorder = (zarn_debug & ZARN_DEBUG_NOREORDER) && !(flags & ZARN_CONTEXT_NO_BINDLESS);
  if ((zarn_debug & ZARN_DEBUG_SHADERDB) && !copy_only) bind_shaderdb_state(ctx);
  return true;
}

// Batch states outlive the context: they go back to the screen's free list for the next one.
void hand_back_batch_states(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  intrusive_list<zarn_batch_state> states;
  states.splice_back(ctx->free_batch_states);
  states.splice_back(ctx->batch_states);
  // The current state goes in behind the free and the submitted ones, because the loop below
  // clears them in list order and it has to be the last.
  if (ctx->bs) states.push_back(*ctx->bs);
  for (zarn_batch_state& bs : states) zarn_clear_batch_state(ctx, &bs);
  ctx->bs = nullptr;
  ctx->last_batch_state = nullptr;
  // Clearing is done before the lock is taken, so other contexts wait only for the detaching and
  // the splice. Each state loses its link to this context before it joins the shared list, since
  // another context may take it as soon as the lock is released.
  std::lock_guard lock(screen->free_batch_states_lock);
  for (zarn_batch_state& bs : states) {
    zarn_batch_descriptor_leave_context(ctx, &bs);
    bs.ctx = nullptr;
  }
  screen->free_batch_states.splice_back(states);
}

}  // namespace

pipe_context* zarn_context_create(pipe_screen* pscreen, void* priv, uint32_t flags) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  auto* ctx = new (std::nothrow) zarn_context;  // zarn_context_destroy takes it back
  if (!ctx) return nullptr;
  bool made = false;
  // Allocations with std::make_unique throw, while other steps return false. Both outcomes are
  // brought to the one flag, so there is a single path for cleaning up.
  try {
    made = init_context(ctx, screen, priv, flags);
  } catch (const std::bad_alloc&) {
    made = false;
  }
  if (!made) {
    zarn_context_destroy(ctx);
    return nullptr;
  }

  // The masked flags must equal ZARN_CONTEXT_PREFER_THREADED exactly: it has to be set and
  // ZARN_CONTEXT_NO_BINDLESS clear. With both set, the masked value holds both bits, the
  // comparison fails, and the bare context is returned, as it also is when the screen is not
  // threaded.
  if ((flags & (ZARN_CONTEXT_NO_BINDLESS | ZARN_CONTEXT_PREFER_THREADED)) != ZARN_CONTEXT_PREFER_THREADED ||
      !screen->threaded)
    return ctx;
  const tc_wrap_options options{
      .make_fence = tc_make_fence,
      .resource_busy = zarn_tc_is_resource_busy,
      .driver_signals_flush = !screen->driver_workarounds.track_renderpasses,
      .direct_reset_status = true,
      .direct_texture_subdata = screen->info.have_EXT_host_image_copy,
      .track_render_passes = screen->driver_workarounds.track_renderpasses,
      .depth_state_parse = zarn_tc_parse_dsa,
      .fragment_shader_parse = zarn_tc_parse_fs,
  };
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* wrapped = tc_context_wrap(ctx, *screen->transfer_pool, zarn_replace_buffer_storage, &options, &wrapper);
  // The wrapping call can hand back ctx itself. Only a distinct, non-null result has a wrapper to
  // store and configure.
  if (wrapped && wrapped != ctx) {
    ctx->tc = wrapper;
    ctx->track_renderpasses = screen->driver_workarounds.track_renderpasses;
    tc_set_mapped_bytes_limit(wrapper, 4);
    ctx->set_context_param = zarn_set_context_param;
  }
  return wrapped;
}

void zarn_context_destroy(pipe_context* pipe) {
  // Takes ownership at once, so the record is freed on return, after every step below has used it.
  // The steps test for what exists, as any of them may meet a context whose setup stopped early.
  const std::unique_ptr<zarn_context> owned(zarn_context_of(pipe));
  zarn_context* ctx = owned.get();
  zarn_screen* screen = screen_of(ctx);

  // The cache test keeps a context that failed before its render pass caches were made from going
  // through a framebuffer change.
  if (ctx->set_framebuffer_state && ctx->targets.render_pass_cache) zarn_set_framebuffer_state(ctx, {});
  release_shaderdb_state(ctx);
  // Leaving the framebuffer, here or in the frontend's unbinding before, changed the tracked layouts of its images
  // in this batch and queued the barriers that bring those that other contexts sample back to the layout that their
  // descriptors name; this context's next draw would have recorded them. Both are submitted now: the batch is
  // otherwise handed back unsubmitted, and another context would meet its images in layouts other than tracked.
  if (ctx->bs && !screen->device_lost) {
    if (ctx->di) {
      zarn_update_barriers(ctx, false);
      zarn_update_barriers(ctx, true);
    }
    zarn_flush_and_wait_idle(ctx);
  }
  // Work still queued on the flush thread may submit to the Vulkan queue, so it is drained first;
  // waiting for the queue to go idle before that could miss a submission. Vulkan requires access
  // to a queue to be synchronized by the caller, hence queue_lock around the wait. A failed wait
  // is logged and destruction goes on.
  if (screen->flush_queue.is_initialized()) screen->flush_queue.finish();
  if (ctx->bs && !screen->device_lost) {
    std::lock_guard lock(screen->queue_lock);
    const VkResult result = VK_CALL(screen->vk, vkQueueWaitIdle)(screen->queue);
    if (result != VK_SUCCESS) zarn_log_vk_failure("vkQueueWaitIdle", result);
  }
  ctx->blitter.reset();
  if (ctx->null_fs) {
    // While it stands in, a bind only records the shader to restore: it is unbound as itself.
    if (ctx->null_fs_bound) {
      ctx->null_fs_bound = false;
      ctx->saved_fs = nullptr;
      ctx->bind_fs_state(ctx, nullptr);
    }
    ctx->delete_fs_state(ctx, fs_handle::of(ctx->null_fs));
  }
  // Before the dummy objects go: an emptied slot is written with them, and would make them again.
  if (ctx->di) zarn_unbind_all(ctx);

  // The view goes before the buffer that it looks into.
  ctx->dummy_bufferview = nullptr;
  ctx->dummy_vertex_buffer.reset();
  ctx->dummy_xfb_buffer.reset();
  for (zarn_ctx_surface*& surface : ctx->dummy_surface)
    if (surface) {
      zarn_ctx_surface_destroy(ctx, &surface->base);
      surface = nullptr;
    }

  zarn_context_release_programs(ctx);
  zarn_destroy_context_libraries(ctx);
  if (ctx->di) zarn_descriptors_deinit(ctx);

  // The others' queries hand their pools to the current state, so it is cleared last.
  hand_back_batch_states(ctx);
  ctx->bindless[0].reset();
  ctx->bindless[1].reset();
  zarn_destroy_render_pass_caches(ctx);
  if (ctx->queries) zarn_context_destroy_query_pools(ctx);
  zarn_destroy_context_libraries(ctx);

  // These are only aliases of own_uploader, cleared so that neither is left dangling after the
  // reset.
  ctx->stream_uploader = ctx->const_uploader = nullptr;
  ctx->own_uploader.reset();
  ctx->transfer_pool.reset();
  ctx->transfer_pool_unsync.reset();
  if (ctx->counted) screen->num_contexts.fetch_sub(1, std::memory_order_relaxed);
  ctx->di_global_bindings.clear();
}

zarn_context* zarn_tc_context_unwrap(pipe_context* pipe) {
  // Debugging wrappers sit above the threaded context or beneath it: each comes off, the threaded context once it has
  // run the calls that it holds, until nothing more does.
  for (pipe_context* outer = nullptr; pipe && pipe != outer;) {
    outer = pipe;
    pipe = ddebug_unwrap_context(trace_unwrap_context(tc_sync_and_unwrap(pipe)));
  }
  // The destroy pointer identifies the driver: a context whose operation is not
  // zarn_context_destroy belongs to something else and gives null, rather than a wrong cast. A
  // null argument skips the loop and also gives null.
  return pipe && pipe->destroy == zarn_context_destroy ? zarn_context_of(pipe) : nullptr;
}

}  // namespace brelind
