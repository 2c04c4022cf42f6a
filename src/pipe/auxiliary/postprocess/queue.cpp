/*
 * Builds a chain of full-screen filters from the options that are on and runs it over a frame,
 * each filter's output becoming the next one's input. Creation makes the shared quad, states and
 * pass-through vertex shader, then sets up one slot per filter that is on; the targets wait until
 * a run brings the frame's size. A run saves the context's bindings, sends the frame through the
 * slots and then reports what it disturbed. Within a pass the helpers share the program record:
 * input and output come first, then the framebuffer and states, then the quad, and the end of the
 * pass drops the views again.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/postprocess/queue_private.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/state_records.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// One row of the filter table. Slots refer to their row by its index, which the queue keeps in
// `filters`.
struct filter_desc {
  const char* name;
  // How many of the queue's inner targets the filter draws into between its input and output. The
  // queue makes the largest number that a filter in it asks for, and its filters share them.
  unsigned inner_temps;
  // Receives the option's value, which is not 0 here. A false result makes the creation of the
  // whole queue fail.
  bool (*init)(pp_queue& queue, unsigned slot, unsigned value);
  pp_run_function run;
  // Null when the filter owns nothing beyond its shaders, which pp_queue_destroy deletes itself.
  void (*free)(pp_queue& queue, unsigned slot);
};

// The row's index is also the index into the option values and names, and rows run from first to
// last, so moving a row changes all three.
constexpr filter_desc filter_table[pp_filter_count] = {
    {"pp_noblue", 0, pp_noblue_init, pp_single_pass_run, nullptr},
    {"pp_nogreen", 0, pp_nogreen_init, pp_single_pass_run, nullptr},
    {"pp_nored", 0, pp_nored_init, pp_single_pass_run, nullptr},
    {"pp_celshade", 0, pp_celshade_init, pp_single_pass_run, nullptr},
    {"pp_jimenezmlaa", 2, pp_mlaa_init_depth, pp_mlaa_run_depth, pp_mlaa_free},
    {"pp_jimenezmlaa_color", 2, pp_mlaa_init_color, pp_mlaa_run_color, pp_mlaa_free},
};

// A full-screen quad of (position, texture coordinate) vertices.
constexpr float quad_vertices[4][8] = {
    {1, 1, 0, 1, 1, 1, 0, 1},
    {-1, 1, 0, 1, 0, 1, 0, 1},
    {-1, -1, 0, 1, 0, 0, 0, 1},
    {1, -1, 0, 1, 1, 0, 0, 1},
};
// 8 floats of 4 bytes, so 32 bytes a vertex and 128 for the quad.
constexpr unsigned quad_vertex_size = sizeof quad_vertices[0];

// No bit here stands for vertex buffers, and the anti-aliasing passes set sampler views and
// constants on the pipe directly, past the cso context. Those bindings are left to the callback's
// mask below.
constexpr uint32_t saved_state =
    CSO_BIT_BLEND | CSO_BIT_DEPTH_STENCIL_ALPHA | CSO_BIT_FRAGMENT_SAMPLERS | CSO_BIT_FRAGMENT_SHADER |
    CSO_BIT_FRAMEBUFFER | CSO_BIT_GEOMETRY_SHADER | CSO_BIT_MIN_SAMPLES | CSO_BIT_RASTERIZER |
    CSO_BIT_RENDER_CONDITION | CSO_BIT_SAMPLE_MASK | CSO_BIT_STENCIL_REF | CSO_BIT_STREAM_OUTPUTS |
    CSO_BIT_TESS_CTRL_SHADER | CSO_BIT_TESS_EVAL_SHADER | CSO_BIT_VERTEX_ELEMENTS | CSO_BIT_VERTEX_SHADER |
    CSO_BIT_VIEWPORT | CSO_BIT_PAUSE_QUERIES | CSO_UNBIND_FS_SAMPLER_VIEWS | CSO_UNBIND_FS_IMAGE0 |
    CSO_UNBIND_VS_CONSTANTS | CSO_UNBIND_FS_CONSTANTS;
// The same mask is reported after each run, whichever filters ran.
constexpr uint32_t disturbed_bindings = CSO_DISTURBED_FS_SAMPLER_VIEWS | CSO_DISTURBED_FS_CONSTANTS |
                                        CSO_DISTURBED_VS_CONSTANTS | CSO_DISTURBED_VERTEX_BUFFERS;

// Makes what all filters share. Null means that the quad buffer or the pass-through shader could
// not be made; an allocation that throws is caught by the caller.
std::unique_ptr<pp_program> pp_init_prog(pipe_context& pipe, cso_binding_context& cso, void* st,
                                         pp_invalidate_callback invalidate) {
  pp_debug_print("Initializing program\n");
  auto prog = std::make_unique<pp_program>();
  pipe_screen& screen = *pipe.screen;
  prog->screen = &screen, prog->pipe = &pipe, prog->cso = &cso, prog->st = st, prog->invalidate = invalidate;

  // `adopt` takes over the reference that the creation returns.
  prog->quad_buffer = ref<pipe_resource>::adopt(screen.resource_create(&screen, {.target = PIPE_BUFFER,
                                                                                 .format = PIPE_FORMAT_R8_UNORM,
                                                                                 .width0 = sizeof quad_vertices,
                                                                                 .height0 = 1,
                                                                                 .depth0 = 1,
                                                                                 .array_size = 1,
                                                                                 .bind = PIPE_BIND_VERTEX_BUFFER}));
  if (!prog->quad_buffer) return nullptr;
  pipe.buffer_subdata(&pipe, prog->quad_buffer.get(), PIPE_MAP_WRITE, 0, sizeof quad_vertices, quad_vertices);

  // Source-over blending: with a source alpha of 0.25 the result is a quarter source and three
  // quarters destination. blend_enable is not set here; the last anti-aliasing pass turns it on
  // for its draw and off afterwards.
  prog->blend.rt[0] = {.rgb_func = PIPE_BLEND_ADD,
                       .rgb_src_factor = PIPE_BLENDFACTOR_SRC_ALPHA,
                       .rgb_dst_factor = PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                       .alpha_func = PIPE_BLEND_ADD,
                       .alpha_src_factor = PIPE_BLENDFACTOR_SRC_ALPHA,
                       .alpha_dst_factor = PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                       .colormask = PIPE_MASK_RGBA};
  prog->rasterizer = {
      .half_pixel_center = true, .bottom_edge_rule = true, .depth_clip_near = true, .depth_clip_far = true};
  prog->sampler_linear = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                          .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                          .wrap_r = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                          .min_img_filter = PIPE_TEX_FILTER_LINEAR,
                          .min_mip_filter = PIPE_TEX_MIPFILTER_NONE,
                          .mag_img_filter = PIPE_TEX_FILTER_LINEAR};
  // Differs from the linear sampler only in its image filters, so the clamping to the edge is
  // shared.
  prog->sampler_nearest = prog->sampler_linear;
  prog->sampler_nearest.min_img_filter = prog->sampler_nearest.mag_img_filter = PIPE_TEX_FILTER_NEAREST;
  // Position at byte 0 and texture coordinate at byte 16 of the 32-byte vertex, matching the
  // halves of each row of quad_vertices.
  for (unsigned i = 0; i < 2; ++i)
    prog->vertex_elements[i] = {.src_offset = uint16_t(i * quad_vertex_size / 2),
                                .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT,
                                .src_stride = quad_vertex_size};
  if (!screen.is_format_supported(&screen, PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_BUFFER, 1, 1, PIPE_BIND_VERTEX_BUFFER))
    pp_debug_print("Vertex buf format fail\n");

  // Position first, then generic 0, in the order of the two vertex elements.
  constexpr simple_varying outputs[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_GENERIC}};
  prog->pass_vs = simple_vs_passthrough(pipe, outputs);
  if (!prog->pass_vs) return nullptr;
  // Only the constant parts of the framebuffer; pp_queue_init_targets gives the size and
  // pp_bind_output the colour buffer.
  prog->framebuffer.nr_cbufs = 1;
  prog->framebuffer.layers = 1;
  return prog;
}

// Also serves to clean up after a partial allocation, since entries that are already null may be
// cleared again. The recorded framebuffer size stays, so targets_ready alone tells that the
// targets are gone.
void free_targets(pp_queue& queue) {
  for (auto& texture : queue.tmp) texture = nullptr;
  for (auto& texture : queue.inner_tmp) texture = nullptr;
  for (auto& surface : queue.tmp_surfaces) surface = nullptr;
  for (auto& surface : queue.inner_surfaces) surface = nullptr;
  queue.stencil_surface = nullptr;
  queue.stencil = nullptr;
  queue.targets_ready = false;
}

// Runs the filter of each slot, from the input through the temporaries to the output.
void dispatch(pp_queue& queue, pipe_resource& input, pipe_resource& output) {
  const unsigned n = queue.n_filters;
  if (n == 1) return queue.run_fns[0](queue, input, output, 0);
  pipe_resource& tmp0 = *queue.tmp[0];
  queue.run_fns[0](queue, input, tmp0, 0);
  if (n == 2) return queue.run_fns[1](queue, tmp0, output, 1);
  pipe_resource& tmp1 = *queue.tmp[1];
  // The middle filters alternate between the temporaries, so none reads the texture it draws into.
  // With four filters: slot 0 writes tmp0, slot 1 reads tmp0 and writes tmp1, slot 2 reads tmp1
  // and writes tmp0.
  for (unsigned i = 1; i + 1 < n; ++i) {
    if (i % 2)
      queue.run_fns[i](queue, tmp0, tmp1, i);
    else
      queue.run_fns[i](queue, tmp1, tmp0, i);
  }
  // An odd last slot finds its input in tmp0, an even one in tmp1: slot 3 of four filters reads
  // tmp0, slot 2 of three reads tmp1.
  const unsigned last = n - 1;
  queue.run_fns[last](queue, last % 2 ? tmp0 : tmp1, output, last);
}

}  // namespace

// Each row is named by hand: if pp_filter_count grows without another entry here, the new name is
// null.
const std::array<const char*, pp_filter_count> pp_filter_names = {
    filter_table[0].name, filter_table[1].name, filter_table[2].name,
    filter_table[3].name, filter_table[4].name, filter_table[5].name,
};

void pp_debug_print(const char* format, ...) {
  // The option is read at the first call and kept, so changing it later in the process has no
  // effect.
  static const bool enabled = debug_get_bool_option("PP_DEBUG", false);
  if (!enabled) return;
  va_list args;
  va_start(args, format);
  debug_vprintf(format, args);
  va_end(args);
}

namespace {

// Runs a step that allocates; memory running out there is told with `failure` and gives false.
template <class Step>
bool allocated(const char* failure, Step step) {
  // Only std::bad_alloc is turned into a result; other exceptions pass through to the caller.
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    pp_debug_print("%s", failure);
    return false;
  }
}

}  // namespace

pp_queue* pp_queue_create(pipe_context& pipe, const std::array<int, pp_filter_count>& values, cso_binding_context& cso,
                          void* st, pp_invalidate_callback invalidate) {
  pp_debug_print("Initializing the post-processing queue.\n");
  const unsigned count = unsigned(std::ranges::count_if(values, [](int value) { return value != 0; }));
  // With nothing on there is no queue at all, and null here is no error.
  if (!count) return nullptr;

  // Every per-filter list has its room before the first filter is set up, so only the filters' own steps allocate.
  std::unique_ptr<pp_queue> queue;
  if (!allocated("Unable to allocate memory for ppq.\n", [&] { queue = std::make_unique<pp_queue>(); }) ||
      !allocated("Unable to allocate memory for pp_queue.\n", [&] { queue->run_fns.reserve(count); }) ||
      !allocated("Unable to allocate memory for shaders and filter arrays.\n", [&] {
        queue->shaders.reserve(count);
        queue->filters.reserve(count);
      }))
    return nullptr;
  // Memory that runs out leaves no program, which is told below as any other failure to make one.
  try {
    queue->prog = pp_init_prog(pipe, cso, st, invalidate);
  } catch (const std::bad_alloc&) {
  }
  if (!queue->prog) {
    pp_debug_print("pp_init_prog returned NULL.\n");
    return nullptr;
  }
  // Slots are packed while `i` runs over the whole table: with only pp_nored and pp_jimenezmlaa
  // on, `filters` becomes {2, 4} and the anti-aliasing has slot 1.
  for (unsigned i = 0; i < pp_filter_count; ++i) {
    if (!values[i]) continue;
    const filter_desc& filter = filter_table[i];
    const unsigned slot = queue->n_filters;
    queue->run_fns.push_back(filter.run);
    queue->filters.push_back(i);
    queue->shaders.emplace_back();
    // A maximum, not a sum, because filters run one after another and can reuse the same inner
    // targets.
    queue->n_inner_tmp = std::max(queue->n_inner_tmp, filter.inner_temps);
    bool initialised = false;  // nor when memory runs out
    try {
      initialised = filter.init(*queue, slot, unsigned(values[i]));
    } catch (const std::bad_alloc&) {
    }
    if (!initialised) {
      pp_debug_print("Initialization for filter %u failed.\n", i);
      queue->n_filters = slot + 1;  // its shaders so far are deleted with the queue
      // `release` is needed because pp_queue_destroy takes ownership itself; otherwise the queue
      // would be deleted twice.
      pp_queue_destroy(queue.release());
      return nullptr;
    }
    // Every slot holds the same pass-through handle, which is why destruction must tell it apart
    // from the slot's own shaders.
    queue->shaders[slot].vertex[0] = queue->prog->pass_vs;
    queue->n_filters = slot + 1;
  }
  // Two filters need one texture between them; from three on, the middle ones need a second to
  // alternate with. A single filter uses its temporary only when input and output are the same
  // texture.
  queue->n_tmp = queue->n_filters < 3 ? 1 : 2;
  pp_debug_print("Queue successfully allocated. %u filter(s).\n", queue->n_filters);
  return queue.release();
}

// Accepts null, and also a queue whose last slot was only partly set up: handles that were not
// created are null and are skipped.
void pp_queue_destroy(pp_queue* queue_pointer) {
  const std::unique_ptr<pp_queue> queue(queue_pointer);
  if (!queue) return;
  free_targets(*queue);
  if (pp_program* prog = queue->prog.get()) {
    cso_binding_context& cso = *prog->cso;
    for (unsigned slot = 0; slot < queue->n_filters && slot < queue->shaders.size(); ++slot) {
      pp_filter_shaders& shaders = queue->shaders[slot];
      // The shared pass-through shader is passed over here and deleted once after the loop.
      for (vs_handle& shader : shaders.vertex)
        if (shader && shader != prog->pass_vs) cso.delete_shader(VORL_SHADER_VERTEX, std::exchange(shader, {}));
      for (fs_handle& shader : shaders.fragment)
        if (shader) cso.delete_shader(VORL_SHADER_FRAGMENT, std::exchange(shader, {}));
      // Goes through `filters` because a slot's number is not its row in the table.
      if (const auto free = filter_table[queue->filters[slot]].free) free(*queue, slot);
    }
    if (prog->pass_vs) cso.delete_shader(VORL_SHADER_VERTEX, prog->pass_vs);
  }
  pp_debug_print("Queue taken down.\n");
}

void pp_queue_init_targets(pp_queue& queue, unsigned width, unsigned height) {
  // The size is not compared here, so a caller that wants another size must free the targets
  // first, as pp_queue_run does.
  if (queue.targets_ready) return;
  pp_program& prog = *queue.prog;
  pipe_screen& screen = *prog.screen;
  pipe_context& pipe = *prog.pipe;
  pp_debug_print("Initializing FBOs, size %ux%u\n", width, height);
  pp_debug_print("Requesting %u temps and %u inner temps\n", queue.n_tmp, queue.n_inner_tmp);

  pipe_resource templ = {.target = PIPE_TEXTURE_2D,
                         .format = PIPE_FORMAT_B8G8R8A8_UNORM,
                         .width0 = width,
                         .height0 = uint16_t(height),
                         .depth0 = 1,
                         .array_size = 1,
                         .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW};
  prog.surface_format = templ.format;
  // An unsupported format is only reported; whether the targets can be used is decided by the
  // creation below.
  if (!screen.is_format_supported(&screen, templ.format, templ.target, 1, 1, PIPE_BIND_RENDER_TARGET))
    pp_debug_print("Temp buffers' format fail\n");
  // Reads `templ` by reference, so the changes to its format and binding further down apply to the
  // stencil target.
  const auto make = [&](ref<pipe_resource>& texture, ref<pipe_surface>& surface) {
    texture = ref<pipe_resource>::adopt(screen.resource_create(&screen, templ));
    if (texture)
      surface =
          ref<pipe_surface>::adopt(pipe.create_surface(&pipe, texture.get(), util_surface_template(texture->format)));
    return texture && surface;
  };
  for (unsigned i = 0; i < queue.n_tmp; ++i)
    if (!make(queue.tmp[i], queue.tmp_surfaces[i]))
      return free_targets(queue), pp_debug_print("Failed to allocate temp buffers!\n");
  for (unsigned i = 0; i < queue.n_inner_tmp; ++i)
    if (!make(queue.inner_tmp[i], queue.inner_surfaces[i]))
      return free_targets(queue), pp_debug_print("Failed to allocate temp buffers!\n");

  // Made whichever filters are on. The two formats hold the same components in a different order,
  // and the second is tried when the first is not supported.
  templ.bind = PIPE_BIND_DEPTH_STENCIL;
  templ.format = PIPE_FORMAT_S8_UINT_Z24_UNORM;
  if (!screen.is_format_supported(&screen, templ.format, templ.target, 1, 1, templ.bind)) {
    templ.format = PIPE_FORMAT_Z24_UNORM_S8_UINT;
    if (!screen.is_format_supported(&screen, templ.format, templ.target, 1, 1, templ.bind))
      pp_debug_print("Temp Sbuffer format fail\n");
  }
  if (!make(queue.stencil, queue.stencil_surface))
    return free_targets(queue), pp_debug_print("Failed to allocate temp buffers!\n");

  // Recorded only once every target exists, so a failed attempt leaves the former size in place.
  prog.framebuffer.width = uint16_t(width), prog.framebuffer.height = uint16_t(height);
  // Maps -1..1 to 0..size: at a width of 800 both values are 400, so -1 lands on 0 and 1 on 800.
  prog.viewport.scale[0] = prog.viewport.translate[0] = float(width) / 2;
  prog.viewport.scale[1] = prog.viewport.translate[1] = float(height) / 2;
  queue.targets_ready = true;
}

void pp_queue_run(pp_queue& queue, pipe_resource& input, pipe_resource& output, pipe_resource* depth) {
  if (!queue.n_filters) return;
  pp_program& prog = *queue.prog;
  // The flag is tested beside the size because a failed allocation can leave a matching size
  // without targets. After such a failure the next run tries again.
  if (input.width0 != prog.framebuffer.width || input.height0 != prog.framebuffer.height || !queue.targets_ready) {
    pp_debug_print("Resizing the temp pp buffers\n");
    free_targets(queue);
    pp_queue_init_targets(queue, input.width0, input.height0);
  }
  // The filters draw into the temporaries, so without them the frame goes out unfiltered.
  if (!queue.targets_ready) return;

  pipe_resource* source = &input;
  // A lone filter would sample the texture it draws into, so it reads a copy instead. With more
  // filters the first writes to a temporary and only the last writes the output, so no copy is
  // needed.
  if (&input == &output && queue.n_filters == 1) {
    pp_copy(*prog.pipe, input, 0, 0, prog.framebuffer.width, prog.framebuffer.height, 0, *queue.tmp_surfaces[0], 0, 0,
            prog.framebuffer.width, prog.framebuffer.height);
    source = queue.tmp[0].get();
  }
  // Keeps both textures referenced until the run is over.
  const ref<pipe_resource> held_input(source), held_output(&output);
  {
    cso_binding_context& cso = *prog.cso;
    // The inner block ends this object's life before the callback below is called.
    const cso_saved_state saved(cso, saved_state);
    // Sets neutral values for state that the passes do not set themselves, so that the caller's
    // geometry or tessellation shaders, sample mask or render condition cannot affect the quads.
    cso.bind_sample_mask(~0u);
    cso.bind_min_samples(1);
    cso.bind_stream_outputs({}, {}, VORL_PRIM_POINTS);
    cso.bind_shader(VORL_SHADER_TESS_CTRL, {});
    cso.bind_shader(VORL_SHADER_TESS_EVAL, {});
    cso.bind_shader(VORL_SHADER_GEOMETRY, {});
    cso.bind_render_condition(nullptr, false, {});
    // Lent to the filters for this run only. When it is null, the depth-based anti-aliasing copies
    // its input instead.
    queue.depth.reset(depth);
    dispatch(queue, *source, output);
  }
  if (prog.st && prog.invalidate) prog.invalidate(prog.st, disturbed_bindings);
  queue.depth = nullptr;
}

void pp_bind_input(pp_queue& queue, pipe_resource& resource) {
  pipe_context& pipe = *queue.prog->pipe;
  queue.prog->view = ref<pipe_sampler_view>::adopt(
      pipe.create_sampler_view(&pipe, &resource, util_sampler_view_template(resource, resource.format)));
}

// Only records the new surface; it takes effect when pp_bind_framebuffer is called. pp_copy can
// already use it as its destination before that.
void pp_bind_output(pp_queue& queue, pipe_resource& resource) {
  pp_program& prog = *queue.prog;
  prog.surface_format = resource.format;
  prog.color_buffer =
      ref<pipe_surface>::adopt(prog.pipe->create_surface(prog.pipe, &resource, util_surface_template(resource.format)));
  prog.framebuffer.cbufs[0] = prog.color_buffer;
}

void pp_bind_framebuffer(pp_queue& queue) { queue.prog->cso->bind_framebuffer(queue.prog->framebuffer); }

// Clears colour alone, because the weights pass still needs the stencil marks that the edges pass
// left.
void pp_bind_framebuffer_clear(pp_queue& queue) {
  pp_bind_framebuffer(queue);
  pipe_context& pipe = *queue.prog->pipe;
  pipe.clear(&pipe, PIPE_CLEAR_COLOR0, nullptr, queue.prog->clear_color, 0, 0);
}

// A pass that needs another depth-stencil or blend state must bind it after this call, which would
// otherwise replace it.
void pp_bind_common_state(pp_queue& queue) {
  pp_program& prog = *queue.prog;
  cso_binding_context& cso = *prog.cso;
  cso.bind_blend(prog.blend);
  cso.bind_depth_stencil_alpha(prog.depth_stencil);
  cso.bind_rasterizer(prog.rasterizer);
  cso.bind_viewport(prog.viewport);
  cso.bind_vertex_elements(prog.vertex_elements);
}

// Relies on the vertex elements from pp_bind_common_state to read the buffer.
void pp_draw_quad(pp_queue& queue) {
  pp_program& prog = *queue.prog;
  util_draw_from_vertex_buffer(*prog.pipe, prog.cso, prog.quad_buffer, 0, VORL_PRIM_QUADS, 4);
}

// Drops the references to the pass's view and surface. The framebuffer bound in the context is not
// changed, so the next pass has to bind its own.
void pp_end_pass(pp_queue& queue) {
  pp_program& prog = *queue.prog;
  prog.framebuffer.cbufs[0] = nullptr;
  prog.color_buffer = nullptr;
  prog.view = nullptr;
}

// Takes corners, not sizes: x from 10 to 30 gives a box 20 wide. It reads level 0 and writes the
// level that the destination surface names; with rectangles of equal size, nearest filtering
// copies texel for texel.
void pp_copy(pipe_context& pipe, pipe_resource& source, unsigned x0, unsigned y0, unsigned x1, unsigned y1, unsigned z,
             pipe_surface& destination, unsigned dx0, unsigned dy0, unsigned dx1, unsigned dy1) {
  pipe_blit_info blit{};
  blit.src = {.resource = ref(&source),
              .level = 0,
              .box = box_3d(int(x0), int(y0), int(z), int(x1 - x0), int(y1 - y0), 1),
              .format = source.format};
  blit.dst = {.resource = destination.texture,
              .level = destination.u.tex.level,
              .box = box_2d(int(dx0), int(dy0), int(dx1 - dx0), int(dy1 - dy0)),
              .format = destination.format};
  blit.mask = PIPE_MASK_RGBA;
  blit.filter = PIPE_TEX_FILTER_NEAREST;
  pipe.blit(&pipe, blit);
}

namespace {

template <class Handle>
Handle create_filter_shader(pipe_context& pipe, create_shader_operation<Handle> create, const tgsi_tokens& tokens,
                            const char* name) {
  const Handle shader = create_shader_from_tokens(pipe, create, tokens);
  // Uses debug_printf, so the message does not depend on PP_DEBUG. The null handle is still
  // returned, and the filter's init has to check it.
  if (!shader) debug_printf("pp: Failed to translate a shader for %s\n", name);
  return shader;
}

}  // namespace

fs_handle pp_create_fragment_shader(pipe_context& pipe, const tgsi_tokens& tokens, const char* name) {
  return create_filter_shader(pipe, pipe.create_fs_state, tokens, name);
}

vs_handle pp_create_vertex_shader(pipe_context& pipe, const tgsi_tokens& tokens, const char* name) {
  return create_filter_shader(pipe, pipe.create_vs_state, tokens, name);
}

}  // namespace brelind
