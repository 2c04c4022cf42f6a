/*
 * Draws, clears, dispatches and shares resources on a driver's screen, then compares pixels, query
 * results, fences or plane layouts with known values. util_run_test_list makes a graphics context
 * and then a compute-only one, and passes both along with a test_run, which turns each status into
 * a line for the caller's callback. Graphics tests build a graphics_setup, which binds common
 * state and clears the target, so each starts from the same picture whatever ran before. Tests
 * that check pixels end in probe_rect, which maps the texture and compares it with the expected
 * colours.
 */
#include "pipe/auxiliary/self_tests/self_tests.h"

#include <linux/sync_file.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/self_tests/shaders.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/tile.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/screen.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

using color = std::array<float, 4>;

// Width and height of the square render target. The corners of window_space_quad repeat this
// number as 256, so the two have to change together.
constexpr unsigned target_size = 256;
// The base that texture_barrier adds to in its single-sampled runs. It is further than the probe's
// tolerance from the colours the other graphics tests expect, so a quad that never reached the
// target fails them.
constexpr color clear_value = {0.1f, 0.1f, 0.1f, 0.1f};

// Eight floats, 32 bytes in all, with `generic` at byte 16; interleaved_elements depends on this
// layout.
struct vertex {
  float position[4], generic[4];
};
// Corners in clip space with w = 1, covering the whole viewport. The generic attribute runs from 0
// to 1 across the target in x and y, which the view tests use as the texture coordinate.
constexpr vertex fullscreen_quad[] = {{{-1, -1, 0, 1}, {0, 0, 0, 0}},
                                      {{-1, 1, 0, 1}, {0, 1, 0, 0}},
                                      {{1, 1, 0, 1}, {1, 1, 0, 0}},
                                      {{1, -1, 0, 1}, {1, 0, 0, 0}}};
// Corners given directly in pixels, for a vertex shader whose positions skip the viewport
// transform. The generic attribute is the same opaque red at every corner, so interpolation leaves
// it constant.
constexpr vertex window_space_quad[] = {{{0, 0, 0, 0}, {1, 0, 0, 1}},
                                        {{0, 256, 0, 0}, {1, 0, 0, 1}},
                                        {{256, 256, 0, 0}, {1, 0, 0, 1}},
                                        {{256, 0, 0, 0}, {1, 0, 0, 1}}};

// Element 0 feeds the position and element 1 the generic attribute, the same order as
// passthrough_outputs. Both step by one whole vertex, and offset 16 skips the four position
// floats.
constexpr std::array<pipe_vertex_element, 2> interleaved_elements = {{
    {.src_offset = 0, .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT, .src_stride = sizeof(vertex)},
    {.src_offset = 16, .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT, .src_stride = sizeof(vertex)},
}};

// Carries the screen and the output callback through the tests, so that result lines and free-form
// notes leave by the same route.
class test_run {
 public:
  test_run(pipe_screen& screen, function_ref<void(const char*)> report) : screen(screen), report_(report) {}

  // Formats the test's name, cutting it at 255 characters, and wraps it into the result line. The
  // attribute counts the hidden `this` as argument 1, hence 3 for the format and 4 for the first
  // value.
  void result(self_test_result status, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char name[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(name, sizeof name, format, args);
    va_end(args);
    // Indexed by the numeric value of self_test_result, so the words must stay in the enum's
    // order: pass, skip, fail.
    constexpr const char* words[] = {"pass", "skip", "fail"};
    const std::string line = std::string("Test(") + name + ") = " + words[unsigned(status)];
    // The text lives in a local string, so the callback may use the pointer only during the call.
    report_(line.c_str());
  }
  void note(const char* text) { report_(text); }

  pipe_screen& screen;

 private:
  function_ref<void(const char*)> report_;
};

// Makes a single-level, single-layer 2D texture that can be sampled and also rendered to, as depth
// or as colour according to the format. The result is empty when the driver makes none, so callers
// test it before use.
ref<pipe_resource> create_texture2d(pipe_screen& screen, unsigned width, unsigned height, pipe_format format,
                                    unsigned samples, uint32_t extra_bind = 0) {
  // A depth or stencil format cannot be a colour target, so the attachment bind follows from the
  // format; `extra_bind` adds uses such as shader images.
  const uint32_t bind = format_is_depth_or_stencil(format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET;
  return ref<pipe_resource>::adopt(
      screen.resource_create(&screen, {.target = PIPE_TEXTURE_2D,
                                       .format = format,
                                       .width0 = width,
                                       .height0 = uint16_t(height),
                                       .depth0 = 1,
                                       .array_size = 1,
                                       .nr_samples = uint8_t(samples),
                                       .nr_storage_samples = uint8_t(samples),
                                       .bind = PIPE_BIND_SAMPLER_VIEW | bind | extra_bind}));
}

// Every pixel of the texture is one of the colours, the first tried before the second.
bool probe_rect(test_run& run, pipe_context& pipe, pipe_resource& texture, std::span<const color> expected) {
  const unsigned width = texture.width0, height = texture.height0;
  // Widening before the multiplication keeps the pixel count from being computed in 32 bits.
  std::vector<color> pixels(size_t{width} * height);
  {
    // The mapping ends with this block, as the comparison needs only the converted floats. A
    // failed mapping counts as a failed probe, without a note.
    const scoped_mapping map(pipe, texture, 0, PIPE_MAP_READ, box_2d(0, 0, int(width), int(height)));
    if (!map) return false;
    tile_read_rgba(map.transfer(), map.data(), {0, 0, width, height}, texture.format, pixels.data());
  }
  // Each pass tests the whole texture against one colour. A picture that mixes two accepted
  // colours therefore fails, and an empty list of colours fails as well.
  for (size_t e = 0; e < expected.size(); ++e) {
    const color& want = expected[e];
    for (unsigned i = 0; i < pixels.size(); ++i) {
      bool differs = false;
      // A difference below 0.01 in every channel passes. For 8-bit channels that allows two steps,
      // 2/255 = 0.0078, but not three, 3/255 = 0.0118.
      for (unsigned c = 0; c < 4; ++c) differs |= std::fabs(pixels[i][c] - want[c]) >= 0.01f;
      if (!differs) continue;
      // A mismatch is final only for the last colour; before that, the first differing pixel just
      // moves on to the next candidate, so the note names the last colour.
      if (e + 1 < expected.size()) goto next_colour;
      {
        char text[256];
        // The index runs row by row, so with a width of 256, pixel 515 is reported as (3,2).
        std::snprintf(text, sizeof text,
                      "Probe color at (%i,%i),  Expected: %.3f, %.3f, %.3f, %.3f,  Got: %.3f, %.3f, %.3f, %.3f",
                      int(i % width), int(i / width), want[0], want[1], want[2], want[3], pixels[i][0], pixels[i][1],
                      pixels[i][2], pixels[i][3]);
        run.note(text);
        return false;
      }
    }
    return true;
  next_colour:;
  }
  return false;
}

// A context with its CSO context, and the render target bound and cleared with common state.
struct graphics_setup {
  pipe_context& pipe;
  cso_binding_context cso;
  ref<pipe_surface> surface;

  graphics_setup(pipe_context& pipe, pipe_resource& target) : pipe(pipe), cso(pipe) {
    // The surface is held by a member because the framebuffer uses it for as long as the setup
    // lives.
    surface = ref<pipe_surface>::adopt(pipe.create_surface(&pipe, &target, util_surface_template(target.format)));
    pipe_framebuffer_state framebuffer = {
        .width = uint16_t(target.width0), .height = target.height0, .layers = 1, .nr_cbufs = 1};
    framebuffer.cbufs[0] = surface;
    cso.bind_framebuffer(framebuffer);
    pipe_blend_state blend{};
    blend.rt[0].colormask = PIPE_MASK_RGBA;
    cso.bind_blend(blend);
    cso.bind_depth_stencil_alpha({});
    cso.bind_rasterizer(rasterizer());
    pipe_viewport_state viewport;
    // Maps clip space to the whole target: with a width of 256, scale and translate are both 128,
    // so x = -1 lands on 0 and x = 1 on 256. The y scale is positive, so y = -1 lands on row 0.
    viewport.scale[0] = viewport.translate[0] = float(target.width0) / 2;
    viewport.scale[1] = viewport.translate[1] = float(target.height0) / 2;
    viewport.scale[2] = 1;
    cso.bind_viewport(viewport);
    color_union value;
    std::copy(clear_value.begin(), clear_value.end(), value.f);
    // Clears after the framebuffer is bound, since the clear acts on the bound colour buffer 0.
    pipe.clear(&pipe, PIPE_CLEAR_COLOR0, nullptr, value, 0, 0);
  }
  // The destructor body runs before the members go, so state is unbound while the surface
  // reference is still held.
  ~graphics_setup() { cso.unbind_all(); }

  // The common rasterizer state, kept apart so that a test can take a copy, change one field and
  // bind it again.
  static pipe_rasterizer_state rasterizer() {
    return {.half_pixel_center = true, .bottom_edge_rule = true, .depth_clip_near = true, .depth_clip_far = true};
  }

  // Draws the vertices as quads with whatever shaders are bound; callers bind both a vertex and a
  // fragment shader first. Without an argument it covers the whole target.
  void draw_quad(std::span<const vertex> vertices = fullscreen_quad) {
    util_draw_user_vertices(cso, interleaved_elements, vertices.data(), VORL_PRIM_QUADS, unsigned(vertices.size()));
  }
};

// The vertex shader's outputs in the order of its inputs: attribute 0 becomes the position,
// attribute 1 the generic varying.
constexpr simple_varying passthrough_outputs[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_GENERIC}};

// Checks that geometry is still counted when rasterization is discarded. It looks at a query
// result rather than at pixels, so the target's contents play no part in the verdict.
self_test_result disabled_fragment_shader(pipe_context& pipe, pipe_resource& target) {
  graphics_setup setup(pipe, target);
  pipe_rasterizer_state rasterizer = graphics_setup::rasterizer();
  // Replaces the state bound by the setup with a copy that differs in this one field.
  rasterizer.rasterizer_discard = true;
  setup.cso.bind_rasterizer(rasterizer);
  const vs_handle vs = simple_vs_passthrough(pipe, passthrough_outputs);
  const fs_handle fs = simple_fs_empty(pipe);
  setup.cso.bind_shader(VORL_SHADER_VERTEX, vs);
  setup.cso.bind_shader(VORL_SHADER_FRAGMENT, fs);
  query_object* query = pipe.create_query(&pipe, PIPE_QUERY_PRIMITIVES_GENERATED, 0);
  query_result result{};
  bool done = false;
  // When no query can be made, `done` stays false and the test fails, but the shaders are still
  // deleted below.
  if (query) {
    pipe.begin_query(&pipe, query);
    setup.draw_quad();
    pipe.end_query(&pipe, query);
    // The `true` asks the driver to wait for the result, so one call is enough.
    done = pipe.get_query_result(&pipe, query, true, &result);
    pipe.destroy_query(&pipe, query);
  }
  setup.cso.delete_shader(VORL_SHADER_VERTEX, vs);
  setup.cso.delete_shader(VORL_SHADER_FRAGMENT, fs);
  // One quad is counted as two triangles, hence 2.
  return done && result.u64 == 2 ? self_test_result::pass : self_test_result::fail;
}

// Draws a quad whose positions are already in pixels and expects the whole target to turn red.
// Drivers without the capability skip the test before any state is made.
self_test_result window_space_position(test_run& run, pipe_context& pipe, pipe_resource& target) {
  if (!run.screen.caps.vs_window_space_position) return self_test_result::skip;
  graphics_setup setup(pipe, target);
  const fs_handle fs = simple_fs_passthrough(pipe, TGSI_SEMANTIC_GENERIC, TGSI_INTERPOLATE_LINEAR, true);
  const vs_handle vs = simple_vs_passthrough(pipe, passthrough_outputs, {.window_space = true});
  setup.cso.bind_shader(VORL_SHADER_VERTEX, vs);
  setup.cso.bind_shader(VORL_SHADER_FRAGMENT, fs);
  setup.draw_quad(window_space_quad);
  const color red[] = {{1, 0, 0, 1}};
  const bool pass = probe_rect(run, pipe, target, red);
  setup.cso.delete_shader(VORL_SHADER_VERTEX, vs);
  setup.cso.delete_shader(VORL_SHADER_FRAGMENT, fs);
  return pass ? self_test_result::pass : self_test_result::fail;
}

// Draws a full-screen quad with the fragment shader and probes for the colours.
self_test_result draw_and_probe(test_run& run, pipe_context& pipe, pipe_resource& target, const tgsi_tokens& fs_tokens,
                                std::span<const color> expected, function_ref<void(graphics_setup&)> prepare) {
  graphics_setup setup(pipe, target);
  // Runs after the common state is bound and before the draw, so a caller's change to the bindings
  // is in force when the quad is drawn.
  prepare(setup);
  const fs_handle fs = create_shader_from_tokens(pipe, pipe.create_fs_state, fs_tokens);
  // Returning here leaves nothing to delete, as the vertex shader is made only afterwards; the
  // setup's destructor unbinds the rest.
  if (!fs) return self_test_result::fail;
  const vs_handle vs = simple_vs_passthrough(pipe, passthrough_outputs);
  setup.cso.bind_shader(VORL_SHADER_VERTEX, vs);
  setup.cso.bind_shader(VORL_SHADER_FRAGMENT, fs);
  setup.draw_quad();
  const bool pass = probe_rect(run, pipe, target, expected);
  setup.cso.delete_shader(VORL_SHADER_VERTEX, vs);
  setup.cso.delete_shader(VORL_SHADER_FRAGMENT, fs);
  return pass ? self_test_result::pass : self_test_result::fail;
}

// Samples slot 0 with no view bound and checks what the shader reads. The `buffer` flag picks a
// buffer or a 2D view for the shader and also decides which colours count as right.
void null_sampler_view(test_run& run, pipe_context& pipe, pipe_resource& target, bool buffer) {
  const char* target_name = buffer ? "BUFFER" : "2D";
  if (buffer && !run.screen.caps.texture_buffer_object)
    return run.result(self_test_result::skip, "%s: %s", "null_sampler_view", target_name);
  constexpr color opaque_black = {0, 0, 0, 1}, transparent = {0, 0, 0, 0};
  // A 2D read may give zeros with alpha 1 or with alpha 0, and either passes if the whole target
  // agrees. A buffer read must give zeros in all four channels.
  const std::vector<color> expected =
      buffer ? std::vector<color>{transparent} : std::vector<color>{opaque_black, transparent};
  const self_test_result status =
      draw_and_probe(run, pipe, target, self_test_view_fs_tokens(buffer), expected,
                     [&](graphics_setup&) { pipe.set_sampler_views(&pipe, VORL_SHADER_FRAGMENT, 0, {}, 1); });
  run.result(status, "%s: %s", "null_sampler_view", target_name);
}

// Draws with a shader that copies constant 0 to the colour while no constant buffer is bound, and
// expects zeros in every channel.
void constant_buffer(test_run& run, pipe_context& pipe, pipe_resource& target) {
  const tgsi_tokens tokens = self_test_constant_fs_tokens();
  const color transparent[] = {{0, 0, 0, 0}};
  // Checked here rather than left to draw_and_probe, so that a shader that could not be built gets
  // a note of its own.
  if (tokens.empty()) {
    run.note("Can't compile a fragment shader.");
    return run.result(self_test_result::fail, "util_test_constant_buffer");
  }
  run.result(draw_and_probe(run, pipe, target, tokens, transparent,
                            [&](graphics_setup&) { pipe.set_constant_buffer(&pipe, VORL_SHADER_FRAGMENT, 0, {}); }),
             "util_test_constant_buffer");
}

// Reads the render target through the sampler or by framebuffer fetch, adds to it and writes it back, twice with a
// barrier between; with several samples, each pair of samples starts from its own value.
void texture_barrier(test_run& run, pipe_context& pipe, bool fbfetch, unsigned samples) {
  const char* mode = fbfetch ? "FBFETCH" : "sampler";
  const auto report = [&](self_test_result status) {
    // Counts of 0 and 1 both mean single-sampled, so the line shows at least 1.
    run.result(status, "%s: %s, %u samples", "test_texture_barrier", mode, std::max(samples, 1u));
  };
  const screen_caps& caps = run.screen.caps;
  // Framebuffer fetch needs both capabilities, because that mode also issues a texture barrier
  // between its draws.
  if (!caps.texture_barrier || (fbfetch && !caps.max_framebuffer_fetch_targets)) return report(self_test_result::skip);
  const pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM;
  // Only multisampled runs ask about the format; it must work both as a render target and as a
  // sampled texture, since the test uses it as both at once.
  if (samples > 1 && !run.screen.is_format_supported(&run.screen, format, PIPE_TEXTURE_2D, samples, samples,
                                                     PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW))
    return report(self_test_result::skip);
  // Declared before the setup, so it is destroyed after it and outlives the state that refers to
  // it.
  const ref<pipe_resource> target = create_texture2d(run.screen, target_size, target_size, format, samples);
  if (!target) return report(self_test_result::fail);
  graphics_setup setup(pipe, *target);
  const vs_handle vs = simple_vs_passthrough(pipe, passthrough_outputs);
  setup.cso.bind_shader(VORL_SHADER_VERTEX, vs);

  if (samples > 1) {
    const fs_handle fill = simple_fs_passthrough(pipe, TGSI_SEMANTIC_GENERIC, TGSI_INTERPOLATE_LINEAR, true);
    setup.cso.bind_shader(VORL_SHADER_FRAGMENT, fill);
    // The values average 0.1 at each sample count: (0 + 0.2) / 2 for four samples and (0 + 0.2 +
    // 0.05 + 0.15) / 4 for eight. The resolved picture therefore matches the single-sampled one,
    // which starts from the clear value 0.1. Four entries cover at most eight samples.
    constexpr float pair_values[] = {0, 0.2f, 0.05f, 0.15f};
    for (unsigned pair = 0; pair < samples / 2; ++pair) {
      const float v = samples == 2 ? 0.1f : pair_values[pair];
      vertex quad[4];
      std::copy(std::begin(fullscreen_quad), std::end(fullscreen_quad), quad);
      // All corners get the same value in all four channels, so interpolation gives a flat colour.
      for (vertex& corner : quad) std::fill(std::begin(corner.generic), std::end(corner.generic), v);
      // Two mask bits per pair: pair 0 writes samples 0 and 1 (mask 3), pair 1 writes samples 2
      // and 3 (mask 12).
      setup.cso.bind_sample_mask(3u << (2 * pair));
      setup.draw_quad(quad);
    }
    // Without the full mask, the feedback draws would update only the last pair of samples.
    setup.cso.bind_sample_mask(~0u);
    setup.cso.delete_shader(VORL_SHADER_FRAGMENT, fill);
  }

  // Declared outside the branch so that the reference lasts until slot 0 is emptied near the end;
  // it stays empty for framebuffer fetch.
  ref<pipe_sampler_view> view;
  if (!fbfetch) {
    pipe_sampler_view templ = util_sampler_view_template(*target, format);
    view = ref<pipe_sampler_view>::adopt(pipe.create_sampler_view(&pipe, target.get(), templ));
    pipe_sampler_view* views[] = {view.get()};
    // The view shows the same texture that is bound as colour buffer 0, which is the feedback loop
    // that the barriers below make usable.
    pipe.set_sampler_views(&pipe, VORL_SHADER_FRAGMENT, 0, views, 0);
  }
  const fs_handle fs =
      create_shader_from_tokens(pipe, pipe.create_fs_state, self_test_feedback_fs_tokens(fbfetch, samples > 1));
  self_test_result status = self_test_result::fail;
  if (fs) {
    setup.cso.bind_shader(VORL_SHADER_FRAGMENT, fs);
    // Makes the fragment shader run once per sample, so that each sample reads and updates its own
    // value instead of sharing one.
    if (samples > 1) setup.cso.bind_min_samples(samples);
    const uint32_t barrier = fbfetch ? PIPE_TEXTURE_BARRIER_FRAMEBUFFER : PIPE_TEXTURE_BARRIER_SAMPLER;
    // The first barrier makes the clear or the fill visible to the shader's reads, the second the
    // first round's output. Without the second, round two could read old values and the sum would
    // fall short.
    for (unsigned round = 0; round < 2; ++round) {
      pipe.texture_barrier(&pipe, barrier);
      setup.draw_quad();
    }
    setup.cso.bind_min_samples(1);
    // The resolved picture.
    ref<pipe_resource> resolved = target;
    if (samples > 1) {
      resolved = create_texture2d(run.screen, target_size, target_size, format, 0);
      pipe_blit_info blit{};
      blit.src = {.resource = target, .box = box_2d(0, 0, target_size, target_size), .format = format};
      blit.dst = {.resource = resolved, .box = box_2d(0, 0, target_size, target_size), .format = format};
      blit.mask = PIPE_MASK_RGBA;
      pipe.blit(&pipe, blit);
    }
    // The base 0.1 plus two rounds of the shader's increments 0.1, 0.2, 0.3 and 0.4: 0.1 + 2 * 0.1
    // = 0.3, up to 0.1 + 2 * 0.4 = 0.9. The highest single sample reaches 0.2 + 0.8 = 1.0, so
    // nothing is clamped and the average holds.
    const color expected[] = {{0.3f, 0.5f, 0.7f, 0.9f}};
    if (resolved && probe_rect(run, pipe, *resolved, expected)) status = self_test_result::pass;
    setup.cso.delete_shader(VORL_SHADER_FRAGMENT, fs);
  }
  // Empties the slot before the view and the texture are released at the end of the function.
  pipe.set_sampler_views(&pipe, VORL_SHADER_FRAGMENT, 0, {}, 1);
  setup.cso.delete_shader(VORL_SHADER_VERTEX, vs);
  report(status);
}

// Fills a texture through image stores from a compute shader, then probes it. It runs without
// graphics_setup, since a dispatch needs neither a framebuffer nor a vertex stage.
void compute_clear_image(test_run& run, pipe_context& pipe) {
  const auto report = [&](self_test_result status) { run.result(status, "test_compute_clear_image_shader"); };
  const ref<pipe_resource> texture =
      create_texture2d(run.screen, target_size, target_size, PIPE_FORMAT_R8G8B8A8_UNORM, 0, PIPE_BIND_SHADER_IMAGE);
  const tgsi_tokens tokens = self_test_clear_image_cs_tokens();
  // A driver without the compute hook fails here rather than skips.
  if (!texture || tokens.empty() || !pipe.create_compute_state) return report(self_test_result::fail);
  const compute_handle shader =
      pipe.create_compute_state(&pipe, {.ir_type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data()});
  if (!shader) return report(self_test_result::fail);
  pipe.bind_compute_state(&pipe, shader);
  const pipe_image_view image = {.resource = texture,
                                 .format = texture->format,
                                 .access = PIPE_IMAGE_ACCESS_READ_WRITE,
                                 .shader_access = PIPE_IMAGE_ACCESS_READ_WRITE};
  pipe.set_shader_images(&pipe, VORL_SHADER_COMPUTE, 0, {&image, 1}, 0);
  pipe_grid_info grid{};
  // The block size must equal the one fixed in the shader's properties, so both sides take it from
  // the same constant.
  grid.block[0] = grid.block[1] = self_test_clear_block_size, grid.block[2] = 1;
  // The number of blocks along each side. target_size has to be a multiple of the block size, as
  // the division drops a remainder and the pixels beyond it would not be written.
  grid.grid[0] = grid.grid[1] = target_size / self_test_clear_block_size, grid.grid[2] = 1;
  pipe.launch_grid(&pipe, grid);
  // Image stores need an explicit barrier before other reads; here they must be visible to the
  // mapping inside probe_rect.
  pipe.memory_barrier(&pipe, ~0u);
  pipe.set_shader_images(&pipe, VORL_SHADER_COMPUTE, 0, {}, 1);
  // The shader is unbound before it is deleted, so the context is not left with a deleted state.
  pipe.bind_compute_state(&pipe, {});
  pipe.delete_compute_state(&pipe, shader);
  // Alpha is 0 here, matching the value the shader stores.
  const color red[] = {{1, 0, 0, 0}};
  report(probe_rect(run, pipe, *texture, red) ? self_test_result::pass : self_test_result::fail);
}

// Clears a texture to four random bytes, and with `copy` copies it into another before probing.
void compute_clear_texture(test_run& run, pipe_context& pipe, bool copy) {
  const char* name = copy ? "test_compute_resource_copy_region" : "test_compute_clear_texture";
  const pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM;
  const ref<pipe_resource> source = create_texture2d(run.screen, target_size, target_size, format, 0);
  // Without `copy` both references name the same texture, so the probe below serves both cases.
  const ref<pipe_resource> destination =
      copy ? create_texture2d(run.screen, target_size, target_size, format, 0) : source;
  if (!source || !destination || !pipe.clear_texture) return run.result(self_test_result::fail, "%s", name);
  // Seeded from the clock in seconds, so the colour changes between runs, while two calls within
  // one second use the same bytes.
  std::srand(unsigned(std::time(nullptr)));
  uint8_t bytes[4];
  for (uint8_t& byte : bytes) byte = uint8_t(std::rand() % 256);
  pipe.clear_texture(&pipe, source.get(), 0, box_2d(0, 0, target_size, target_size), bytes);
  if (copy)
    pipe.resource_copy_region(&pipe, destination.get(), 0, 0, 0, 0, source.get(), 0,
                              box_2d(0, 0, target_size, target_size));
  // Normalized 8-bit channels read back as byte / 255, so a byte of 51 is expected as 0.2.
  const color expected[] = {{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f}};
  run.result(probe_rect(run, pipe, *destination, expected) ? self_test_result::pass : self_test_result::fail, "%s",
             name);
}

// Retries a call that a signal or a busy kernel interrupted.
template <class Call>
int retried(Call call) {
  int result;
  // errno is looked at only after a negative result. A poll that times out returns 0 and is not
  // repeated; a repeated call starts its timeout afresh, which makes no difference for the
  // timeouts 0 and -1 used here.
  do result = call();
  while (result < 0 && (errno == EINTR || errno == EAGAIN));
  return result;
}

// Whether a sync file signals within `timeout_ms` (negative: however long it takes).
bool sync_file_signals(const unique_fd& file, int timeout_ms) {
  pollfd entry = {.fd = file.get(), .events = POLLIN};
  // poll also returns a positive count when it reports an error or an invalid descriptor, so the
  // returned events are checked as well. The order matters, as `revents` is filled in by the call
  // on the left.
  return retried([&] { return poll(&entry, 1, timeout_ms); }) > 0 && !(entry.revents & (POLLERR | POLLNVAL));
}

// Gives a new sync file that signals once both inputs have; the inputs stay open and owned by the
// caller. The result is empty when the kernel refuses the merge.
unique_fd merge_sync_files(const unique_fd& first, const unique_fd& second) {
  sync_merge_data merge = {.name = "test", .fd2 = second.get()};
  if (retried([&] { return ioctl(first.get(), SYNC_IOC_MERGE, &merge); }) < 0) return {};
  return unique_fd(merge.fence);
}

// Fences of two clears go out as sync files, come back merged, and gate a third clear; everything has signalled by
// the time the third clear's fence has.
self_test_result sync_file_fences(pipe_context& pipe) {
  pipe_screen& screen = *pipe.screen;
  // The caller runs this test only when the screen claims native fence support, so a missing hook
  // is a failure, not a skip.
  if (!pipe.clear_buffer || !pipe.clear_texture || !pipe.create_fence_fd || !pipe.fence_server_sync ||
      !screen.fence_get_fd)
    return self_test_result::fail;
  // One MiB of buffer and, at one byte per texel, four MiB of texture.
  constexpr uint32_t buffer_size = 1u << 20;
  constexpr unsigned texture_width = 4096, texture_height = 1024;
  const auto buffer = ref<pipe_resource>::adopt(screen.resource_create(&screen, {.target = PIPE_BUFFER,
                                                                                 .format = PIPE_FORMAT_R8_UNORM,
                                                                                 .width0 = buffer_size,
                                                                                 .height0 = 1,
                                                                                 .depth0 = 1,
                                                                                 .array_size = 1,
                                                                                 .bind = PIPE_BIND_VERTEX_BUFFER}));
  const ref<pipe_resource> texture = create_texture2d(screen, texture_width, texture_height, PIPE_FORMAT_R8_UNORM, 0);
  if (!buffer || !texture) return self_test_result::fail;

  pipe_fence buffer_fence(&screen), texture_fence(&screen);
  const uint32_t zero = 0, full = 0xFFFFFFFF;
  pipe.clear_buffer(&pipe, buffer.get(), 0, buffer_size, &zero, sizeof zero);
  // Each clear gets a flush of its own, and so a fence of its own. The flag asks for a fence that
  // can be exported as a file descriptor.
  pipe.flush(&pipe, buffer_fence.receive(), PIPE_FLUSH_FENCE_FD);
  pipe.clear_texture(&pipe, texture.get(), 0, box_2d(0, 0, texture_width, texture_height), &zero);
  pipe.flush(&pipe, texture_fence.receive(), PIPE_FLUSH_FENCE_FD);
  if (!buffer_fence || !texture_fence) return self_test_result::fail;

  const unique_fd buffer_file(screen.fence_get_fd(&screen, buffer_fence.get())),
      texture_file(screen.fence_get_fd(&screen, texture_fence.get()));
  if (!buffer_file || !texture_file) return self_test_result::fail;
  const unique_fd merged_file = merge_sync_files(buffer_file, texture_file);
  if (!merged_file) return self_test_result::fail;

  pipe_fence imported[3] = {pipe_fence(&screen), pipe_fence(&screen), pipe_fence(&screen)};
  // The descriptors stay owned by the unique_fd objects during the import, because they are polled
  // again at the end.
  const unique_fd* files[3] = {&buffer_file, &texture_file, &merged_file};
  for (unsigned i = 0; i < 3; ++i) {
    pipe.create_fence_fd(&pipe, imported[i].receive(), files[i]->get(), PIPE_FD_TYPE_NATIVE_SYNC);
    if (!imported[i]) return self_test_result::fail;
  }

  // Makes later work in this context wait for the merged fence on the device, so it has to come
  // before the third clear is recorded and flushed.
  pipe.fence_server_sync(&pipe, imported[2].get());
  pipe_fence final_fence(&screen);
  pipe.clear_buffer(&pipe, buffer.get(), 0, buffer_size, &full, sizeof full);
  pipe.flush(&pipe, final_fence.receive(), PIPE_FLUSH_FENCE_FD);
  if (!final_fence) return self_test_result::fail;
  const unique_fd final_file(screen.fence_get_fd(&screen, final_fence.get()));
  // The only unbounded wait in this test; the checks after it rely on it having finished.
  if (!final_file || !sync_file_signals(final_file, -1)) return self_test_result::fail;
  // The third clear waited for the merged fence, so the earlier files must have signalled already.
  // A timeout of 0 checks that without giving them more time.
  for (const unique_fd* file : files)
    if (!sync_file_signals(*file, 0)) return self_test_result::fail;

  for (const pipe_fence* fence :
       {&buffer_fence, &texture_fence, &imported[0], &imported[1], &imported[2], &final_fence})
    if (!fence->finish(0, &pipe)) return self_test_result::fail;
  return self_test_result::pass;
}

// The test asks for a resource per plane, chained by `next`: a driver that makes no NV12 texture, or keeps one as a
// single resource of planes, fails it.
self_test_result nv12(test_run& run, pipe_context& pipe) {
  pipe_screen& screen = run.screen;
  constexpr unsigned width = 2560, height = 1440;
  const ref<pipe_resource> texture = create_texture2d(screen, width, height, PIPE_FORMAT_NV12, 1);
  if (!texture) {
    run.note("resource_create failed");
    return self_test_result::fail;
  }
  const pipe_resource* chroma = texture->next.get();
  // The first resource must be the full-size one-channel luma plane, and the chained one the
  // two-channel chroma plane at half size each way, 1280 by 720 here.
  if (texture->format != PIPE_FORMAT_R8_UNORM || texture->width0 != width || texture->height0 != height ||
      texture->last_level != 0 || !chroma || chroma->format != PIPE_FORMAT_R8G8_UNORM || chroma->width0 != width / 2 ||
      chroma->height0 != height / 2 || chroma->usage != texture->usage) {
    run.note("incorrect pipe_resource fields");
    return self_test_result::fail;
  }
  struct plane_record {
    uint64_t handle, dma_buf, offset, stride, planes;
  };
  // An optional hook: without it, this part is left out and the test goes on to the handle export.
  if (screen.resource_get_param) {
    const auto read = [&](pipe_resource* resource, unsigned plane, plane_record& out) {
      const auto param = [&](pipe_resource_param which, uint64_t& value) {
        return screen.resource_get_param(&screen, &pipe, resource, plane, 0, 0, which, 0, &value);
      };
      return param(PIPE_RESOURCE_PARAM_HANDLE_TYPE_KMS, out.handle) &&
             param(PIPE_RESOURCE_PARAM_HANDLE_TYPE_FD, out.dma_buf) && param(PIPE_RESOURCE_PARAM_OFFSET, out.offset) &&
             param(PIPE_RESOURCE_PARAM_STRIDE, out.stride) && param(PIPE_RESOURCE_PARAM_NPLANES, out.planes);
    };
    plane_record records[3]{};
    // The chroma plane is read twice, as plane 1 of the first resource and as plane 0 of the
    // chained one; records 1 and 2 must then agree.
    if (!read(texture.get(), 0, records[0]) || !read(texture.get(), 1, records[1]) ||
        !read(texture->next.get(), 0, records[2])) {
      run.note("resource_get_param failed");
      return self_test_result::fail;
    }
    for (const plane_record& r : records) {
      // The descriptor from the query is the caller's to close. Values 0 to 2 are the standard
      // streams and all ones is no descriptor, so those are left alone.
      if (r.dma_buf != uint64_t(-1) && r.dma_buf > 2) close(int(r.dma_buf));
      if (!r.handle || !r.dma_buf || !r.stride || r.planes != 2) {
        run.note("resource_get_param returned incorrect values");
        return self_test_result::fail;
      }
    }
    // Both planes must share one buffer at different offsets, and the two routes to the chroma
    // plane must give the same handle, offset and stride.
    if (records[0].handle != records[1].handle || records[0].offset == records[1].offset ||
        records[1].handle != records[2].handle || records[1].offset != records[2].offset ||
        records[1].stride != records[2].stride) {
      run.note("resource_get_param returned incorrect values");
      return self_test_result::fail;
    }
  }
  if (!screen.resource_get_handle) return self_test_result::pass;
  winsys_handle handles[4]{};
  for (unsigned i = 0; i < 4; ++i) {
    // Entries 0 and 1 are planes 0 and 1 as KMS handles, entries 2 and 3 the same planes as file
    // descriptors.
    handles[i].type = i < 2 ? WINSYS_HANDLE_TYPE_KMS : WINSYS_HANDLE_TYPE_FD;
    handles[i].plane = i % 2;
    if (!screen.resource_get_handle(&screen, &pipe, texture.get(), &handles[i], 0)) {
      run.note("resource_get_handle failed");
      return self_test_result::fail;
    }
  }
  // Only the last two entries are file descriptors; KMS handles are not, and must not be passed to
  // close.
  for (unsigned i = 2; i < 4; ++i) close(int(handles[i].handle));
  // The two kinds of export must agree on each plane's offset and stride. The descriptor numbers
  // are not compared, as separate exports of one buffer may have different numbers.
  const bool right = handles[0].handle && handles[1].handle && handles[0].stride && handles[1].stride &&
                     handles[0].handle == handles[1].handle && handles[0].offset != handles[1].offset &&
                     handles[0].offset == handles[2].offset && handles[1].offset == handles[3].offset &&
                     handles[0].stride == handles[2].stride && handles[1].stride == handles[3].stride &&
                     handles[2].offset != handles[3].offset;
  if (!right) run.note("resource_get_handle returned incorrect values");
  return right ? self_test_result::pass : self_test_result::fail;
}

}  // namespace

// Makes the contexts one after the other and destroys each when its tests are done. Tests whose
// context or shared target cannot be made are left out and give no result line.
void util_run_test_list(pipe_screen& screen, function_ref<void(const char* line)> report) {
  test_run run(screen, report);
  if (pipe_context* pipe = screen.context_create(&screen, nullptr, 0)) {
    // Shared by the tests in this block; the setup in each one clears it again, so their order
    // does not matter.
    const ref<pipe_resource> target = create_texture2d(screen, target_size, target_size, PIPE_FORMAT_R8G8B8A8_UNORM, 0);
    if (target) {
      run.result(disabled_fragment_shader(*pipe, *target), "disabled_fragment_shader");
      run.result(window_space_position(run, *pipe, *target), "tgsi_vs_window_space_position");
      null_sampler_view(run, *pipe, *target, false);
      null_sampler_view(run, *pipe, *target, true);
      constant_buffer(run, *pipe, *target);
    }
    if (screen.caps.native_fence_fd) run.result(sync_file_fences(*pipe), "test_sync_file_fences");
    for (const bool fbfetch : {false, true})
      for (const unsigned samples : {1u, 2u, 4u, 8u}) texture_barrier(run, *pipe, fbfetch, samples);
    pipe->destroy(pipe);
  }
  if (pipe_context* pipe = screen.context_create(&screen, nullptr, PIPE_CONTEXT_COMPUTE_ONLY)) {
    compute_clear_image(run, *pipe);
    compute_clear_texture(run, *pipe, false);
    compute_clear_texture(run, *pipe, true);
    run.result(nv12(run, *pipe), "test_nv12");
    pipe->destroy(pipe);
  }
}

// The exit status does not depend on the results, so whoever starts the process has to read the
// printed lines to learn of a failure.
void util_run_tests(pipe_screen& screen) {
  util_run_test_list(screen, [](const char* line) { print_message(message_stream::standard_output, "%s\n", line); });
  print_message(message_stream::standard_output, "Done. Exiting..\n");
  std::exit(0);
}

}  // namespace brelind
