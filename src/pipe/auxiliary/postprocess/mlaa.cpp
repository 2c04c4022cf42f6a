// Morphological anti-aliasing in three passes: edges into the first inner target, marking them in the stencil
// buffer; at each edge pixel, the blending weights that the area texture gives for the edge's length and ends; then
// the marked pixels blended with their neighbours by those weights.
#include <cstdio>
#include <string>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/postprocess/queue_private.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {
namespace {

enum mlaa_shader { offset_vs = 1 };                               // vertex shaders of the slot
enum mlaa_fragment_shader { edges_fs, weights_fs, blending_fs };  // fragment shaders of the slot

// The pass-through of position and texture coordinate, with the left and top neighbours' coordinates in generic 10
// and the right and bottom ones' in generic 11. CONST[0][0].xy is the size of a pixel.
constexpr const char* offset_vs_text =
    "VERT\n"
    "DCL IN[0]\n"
    "DCL IN[1]\n"
    "DCL OUT[0], POSITION\n"
    "DCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2], GENERIC[10]\n"
    "DCL OUT[3], GENERIC[11]\n"
    "DCL CONST[0][0]\n"
    "IMM FLT32 {    1.0000,     0.0000,    -1.0000,     0.0000}\n"
    "  0: MOV OUT[0], IN[0]\n"
    "  1: MOV OUT[1], IN[1]\n"
    "  2: MAD OUT[2], CONST[0][0].xyxy, IMM[0].zyyz, IN[1].xyxy\n"
    "  3: MAD OUT[3], CONST[0][0].xyxy, IMM[0].xyyx, IN[1].xyxy\n"
    "  4: END\n";

constexpr const char* neighbour_inputs =
    "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
    "DCL IN[1], GENERIC[10], PERSPECTIVE\n"
    "DCL IN[2], GENERIC[11], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n";

// An edge on each side whose value differs from the pixel's by the threshold or more; pixels without edges are
// killed, so that they leave the stencil buffer clear.
std::string edges_text(bool color) {
  const std::string value = color ? "DP3 TEMP[0].x, TEMP[1], IMM[0]\n" : "MOV TEMP[0].x, TEMP[1].xxxx\n";
  const auto neighbour = [&](const char* coordinates, char channel) {
    return std::string("TEX TEMP[1], ") + coordinates + ", SAMP[0], 2D\n" +
           (color ? std::string("DP3 TEMP[2].") + channel + ", TEMP[1], IMM[0]\n"
                  : std::string("MOV TEMP[2].") + channel + ", TEMP[1].xxxx\n");
  };
  return std::string("FRAG\n") + neighbour_inputs +
         "DCL SAMP[0]\n"
         "DCL SVIEW[0], 2D, FLOAT\n"
         "DCL TEMP[0..2]\n"
         "IMM[0] FLT32 { 0.2126, 0.7152, 0.0722, " +
         (color ? "0.1000" : "0.0030") +
         " }\n"
         "IMM[1] FLT32 { 1.0, 0.0, 0.0, 0.0 }\n"
         "TEX TEMP[1], IN[0].xyyy, SAMP[0], 2D\n" +
         value + neighbour("IN[1].xyyy", 'x') + neighbour("IN[1].zwww", 'y') + neighbour("IN[2].xyyy", 'z') +
         neighbour("IN[2].zwww", 'w') +
         "ADD TEMP[2], TEMP[0].xxxx, -TEMP[2]\n"
         "SGE TEMP[2], |TEMP[2]|, IMM[0].wwww\n"
         "DP4 TEMP[1].x, TEMP[2], IMM[1].xxxx\n"
         "SEQ TEMP[1].x, TEMP[1].xxxx, IMM[1].yyyy\n"
         "KILL_IF -TEMP[1].xxxx\n"
         "MOV OUT[0], TEMP[2]\n"
         "END\n";
}

// The weights of one edge of the pixel: its top edge (searched along x) into .xy, or its left edge (searched along y)
// into .zw. The searches read two pixels at once, filtered, so a value of 1 says both have the edge.
std::string edge_weights_text(char edge, char along, char across, char crossing, const char* output) {
  std::string text = R"(IF TEMP[0].EEEE
  MUL TEMP[5].x, IMM[3].xxxx, IMM[1].yyyy
  MUL TEMP[5].y, IMM[3].xxxx, IMM[2].xxxx
  MOV TEMP[4], IN[0]
  MOV TEMP[4].w, IMM[0].xxxx
  MOV TEMP[1].x, IMM[1].xxxx
  MOV TEMP[2], IMM[0].xxxx
  BGNLOOP
    SLE TEMP[3].x, TEMP[1].xxxx, TEMP[5].xxxx
    IF TEMP[3].xxxx
      BRK
    ENDIF
    MAD TEMP[4].A, TEMP[1].xxxx, CONST[0][0].AAAA, IN[0].AAAA
    TXL TEMP[2], TEMP[4], SAMP[2], 2D
    SLT TEMP[3].x, TEMP[2].EEEE, IMM[1].zzzz
    IF TEMP[3].xxxx
      BRK
    ENDIF
    ADD TEMP[1].x, TEMP[1].xxxx, IMM[1].yyyy
  ENDLOOP
  ADD TEMP[1].x, TEMP[1].xxxx, IMM[1].wwww
  MAD TEMP[1].x, -TEMP[2].EEEE, IMM[2].xxxx, TEMP[1].xxxx
  MAX TEMP[1].x, TEMP[1].xxxx, TEMP[5].xxxx
  MOV TEMP[1].y, IMM[1].wwww
  MOV TEMP[2], IMM[0].xxxx
  BGNLOOP
    SGE TEMP[3].x, TEMP[1].yyyy, TEMP[5].yyyy
    IF TEMP[3].xxxx
      BRK
    ENDIF
    MAD TEMP[4].A, TEMP[1].yyyy, CONST[0][0].AAAA, IN[0].AAAA
    TXL TEMP[2], TEMP[4], SAMP[2], 2D
    SLT TEMP[3].x, TEMP[2].EEEE, IMM[1].zzzz
    IF TEMP[3].xxxx
      BRK
    ENDIF
    ADD TEMP[1].y, TEMP[1].yyyy, IMM[2].xxxx
  ENDLOOP
  ADD TEMP[1].y, TEMP[1].yyyy, -IMM[1].wwww
  MAD TEMP[1].y, TEMP[2].EEEE, IMM[2].xxxx, TEMP[1].yyyy
  MIN TEMP[1].y, TEMP[1].yyyy, TEMP[5].yyyy
  MAD TEMP[4].C, IMM[0].yyyy, CONST[0][0].CCCC, IN[0].CCCC
  MAD TEMP[4].A, TEMP[1].xxxx, CONST[0][0].AAAA, IN[0].AAAA
  TXL TEMP[3], TEMP[4], SAMP[2], 2D
  MOV TEMP[5].z, TEMP[3].XXXX
  ADD TEMP[3].x, TEMP[1].yyyy, IMM[2].yyyy
  MAD TEMP[4].A, TEMP[3].xxxx, CONST[0][0].AAAA, IN[0].AAAA
  TXL TEMP[3], TEMP[4], SAMP[2], 2D
  MOV TEMP[5].w, TEMP[3].XXXX
  MUL TEMP[3].xy, TEMP[5].zwww, IMM[2].zzzz
  ROUND TEMP[3].xy, TEMP[3].xyyy
  MIN TEMP[1].xy, |TEMP[1].xyyy|, IMM[3].yyyy
  MAD TEMP[3].xy, TEMP[3].xyyy, IMM[2].wwww, TEMP[1].xyyy
  MUL TEMP[3].xy, TEMP[3].xyyy, IMM[0].zzzz
  MOV TEMP[3].zw, IMM[0].xxxx
  TXL TEMP[3], TEMP[3], SAMP[0], 2D
  MOV TEMP[6].OO, TEMP[3].xyxy
ENDIF
)";
  const auto replace = [&](std::string_view from, std::string to) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  };
  replace("EEEE", std::string(4, edge));
  replace("AAAA", std::string(4, along));
  replace("CCCC", std::string(4, across));
  replace("XXXX", std::string(4, crossing));
  replace("].A,", std::string("].") + along + ",");
  replace("].C,", std::string("].") + across + ",");
  replace("].OO,", std::string("].") + output + ",");
  return text;
}

// Distances beyond the area texture's last are read as its last.
std::string weights_text(unsigned max_steps) {
  char limits[96];
  std::snprintf(limits, sizeof limits, "IMM[3] FLT32 { %.8f, %.1f, 0.0, 0.0 }\n", double(max_steps),
                double(pp_area_distances - 1));
  return std::string(
             "FRAG\n"
             "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
             "DCL OUT[0], COLOR\n"
             "DCL SAMP[0]\n"
             "DCL SAMP[1]\n"
             "DCL SAMP[2]\n"
             "DCL SVIEW[0], 2D, FLOAT\n"
             "DCL SVIEW[1], 2D, FLOAT\n"
             "DCL SVIEW[2], 2D, FLOAT\n"
             "DCL CONST[0][0]\n"
             "DCL TEMP[0..6]\n"
             "IMM[0] FLT32 { 0.0, -0.25, 0.00609756, 0.5 }\n"
             "IMM[1] FLT32 { -1.5, -2.0, 0.9, 1.5 }\n"
             "IMM[2] FLT32 { 2.0, 1.0, 4.0, 33.0 }\n") +
         limits +
         "MOV TEMP[6], IMM[0].xxxx\n"
         "TEX TEMP[0], IN[0].xyyy, SAMP[1], 2D\n" +
         edge_weights_text('y', 'x', 'y', 'x', "xy") + edge_weights_text('x', 'y', 'x', 'y', "zw") +
         "MOV OUT[0], TEMP[6]\n"
         "END\n";
}

// Each side's neighbour blended in by its weight, the sides weighed by their weights cubed.
constexpr const char* blending_text_body =
    "DCL SAMP[0]\n"
    "DCL SAMP[1]\n"
    "DCL SVIEW[0], 2D, FLOAT\n"
    "DCL SVIEW[1], 2D, FLOAT\n"
    "DCL TEMP[0..5]\n"
    "IMM[0] FLT32 { 1.0, 0.00001, 0.0, 0.0 }\n"
    "TEX TEMP[0], IN[0].xyyy, SAMP[1], 2D\n"
    "TEX TEMP[1], IN[2].zwww, SAMP[1], 2D\n"
    "MOV TEMP[0].y, TEMP[1].yyyy\n"
    "TEX TEMP[1], IN[2].xyyy, SAMP[1], 2D\n"
    "MOV TEMP[0].w, TEMP[1].wwww\n"
    "MUL TEMP[1], TEMP[0], TEMP[0]\n"
    "MUL TEMP[1], TEMP[1], TEMP[0]\n"
    "DP4 TEMP[2].x, TEMP[1], IMM[0].xxxx\n"
    "SLT TEMP[2].y, TEMP[2].xxxx, IMM[0].yyyy\n"
    "KILL_IF -TEMP[2].yyyy\n"
    "TEX TEMP[3], IN[0].xyyy, SAMP[0], 2D\n"
    "TEX TEMP[4], IN[1].zwww, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].xxxx, TEMP[4], TEMP[3]\n"
    "MUL TEMP[5], TEMP[4], TEMP[1].xxxx\n"
    "TEX TEMP[4], IN[2].zwww, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].yyyy, TEMP[4], TEMP[3]\n"
    "MAD TEMP[5], TEMP[4], TEMP[1].yyyy, TEMP[5]\n"
    "TEX TEMP[4], IN[1].xyyy, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].zzzz, TEMP[4], TEMP[3]\n"
    "MAD TEMP[5], TEMP[4], TEMP[1].zzzz, TEMP[5]\n"
    "TEX TEMP[4], IN[2].xyyy, SAMP[0], 2D\n"
    "LRP TEMP[4], TEMP[0].wwww, TEMP[4], TEMP[3]\n"
    "MAD TEMP[5], TEMP[4], TEMP[1].wwww, TEMP[5]\n"
    "RCP TEMP[2].x, TEMP[2].xxxx\n"
    "MUL OUT[0], TEMP[5], TEMP[2].xxxx\n"
    "END\n";

bool upload_area_table(pp_queue& queue) {
  pp_program& prog = *queue.prog;
  pipe_screen& screen = *prog.screen;
  const pipe_resource templ = {.target = PIPE_TEXTURE_2D,
                               .format = PIPE_FORMAT_R8G8_UNORM,
                               .width0 = pp_area_size,
                               .height0 = pp_area_size,
                               .depth0 = 1,
                               .array_size = 1,
                               .bind = PIPE_BIND_SAMPLER_VIEW};
  if (!screen.is_format_supported(&screen, templ.format, templ.target, 1, 1, templ.bind))
    pp_debug_print("Areamap format not supported\n");
  queue.areamap = ref<pipe_resource>::adopt(screen.resource_create(&screen, templ));
  if (!queue.areamap) {
    pp_debug_print("Failed to allocate area map texture\n");
    return false;
  }
  constexpr uint32_t stride = pp_area_size * 2;
  const auto& table = pp_mlaa_area_table();
  prog.pipe->texture_subdata(prog.pipe, queue.areamap.get(), 0, PIPE_MAP_WRITE,
                             box_2d(0, 0, pp_area_size, pp_area_size), table.data(), stride, table.size());
  return true;
}

bool pp_mlaa_init(pp_queue& queue, unsigned slot, unsigned max_steps, bool color) {
  pp_debug_print("mlaa: using %u max search steps\n", max_steps);
  if (!upload_area_table(queue)) return false;
  pipe_context& pipe = *queue.prog->pipe;
  pp_filter_shaders& shaders = queue.shaders[slot];
  shaders.vertex[offset_vs] = pp_vertex_shader_from_text(pipe, offset_vs_text, "offsetvs");
  shaders.fragment[edges_fs] = pp_fragment_shader_from_text(pipe, edges_text(color), color ? "color1fs" : "depth1fs");
  shaders.fragment[weights_fs] = pp_fragment_shader_from_text(pipe, weights_text(max_steps), "blend2fs");
  shaders.fragment[blending_fs] =
      pp_fragment_shader_from_text(pipe, std::string("FRAG\n") + neighbour_inputs + blending_text_body, "neigh3fs");
  // A filter without its shaders would draw nothing, or garbage.
  return shaders.vertex[offset_vs] && shaders.fragment[edges_fs] && shaders.fragment[weights_fs] &&
         shaders.fragment[blending_fs];
}

void bind_samplers(pp_program& prog, std::initializer_list<const pipe_sampler_state*> samplers) {
  prog.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, {samplers.begin(), samplers.size()});
}

void bind_views(pp_program& prog, std::initializer_list<pipe_sampler_view*> views) {
  prog.pipe->set_sampler_views(prog.pipe, VORL_SHADER_FRAGMENT, 0, {views.begin(), views.size()}, 0, false);
}

ref<pipe_sampler_view> view_of(pipe_context& pipe, pipe_resource& resource) {
  return ref<pipe_sampler_view>::adopt(
      pipe.create_sampler_view(&pipe, &resource, util_sampler_view_template(resource, resource.format)));
}

void pp_mlaa_run(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot, bool color) {
  pp_program& prog = *queue.prog;
  pipe_context& pipe = *prog.pipe;
  cso_binding_context& cso = *prog.cso;
  const pp_filter_shaders& shaders = queue.shaders[slot];
  const unsigned width = prog.framebuffer.width, height = prog.framebuffer.height;
  cso.bind_stencil_ref({{1, 0}});

  // Kept with the queue: contexts of other sizes have pixels of other sizes.
  if (width != queue.mlaa_width || height != queue.mlaa_height) {
    queue.mlaa_constants = {1.0f / float(width), 1.0f / float(height), 0, 0};
    queue.mlaa_width = width, queue.mlaa_height = height;
  }
  const pipe_constant_buffer constants = {.buffer_size = sizeof queue.mlaa_constants,
                                          .user_buffer = queue.mlaa_constants.data()};
  pipe.set_constant_buffer(&pipe, VORL_SHADER_VERTEX, 0, false, &constants);
  pipe.set_constant_buffer(&pipe, VORL_SHADER_FRAGMENT, 0, false, &constants);

  pipe_depth_stencil_alpha_state stencil{};
  stencil.stencil[0] = {.enabled = true,
                        .func = PIPE_FUNC_ALWAYS,
                        .fail_op = PIPE_STENCIL_OP_KEEP,
                        .zpass_op = PIPE_STENCIL_OP_REPLACE,
                        .zfail_op = PIPE_STENCIL_OP_KEEP,
                        .valuemask = 0xff,
                        .writemask = 0xff};
  prog.framebuffer.zsbuf = queue.stencil_surface.get();

  // Edges, marking their pixels in the stencil buffer.
  pp_bind_input(queue, color ? input : *queue.depth);
  pp_bind_output(queue, *queue.inner_tmp[0]);
  pp_bind_framebuffer(queue);
  pp_bind_common_state(queue);
  cso.bind_depth_stencil_alpha(stencil);
  pipe.clear(&pipe, PIPE_CLEAR_STENCIL | PIPE_CLEAR_COLOR0, nullptr, prog.clear_color, 0, 0);
  bind_samplers(prog, {&prog.sampler_nearest});
  bind_views(prog, {prog.view.get()});
  cso.bind_shader(VORL_SHADER_VERTEX, shaders.vertex[offset_vs]);
  cso.bind_shader(VORL_SHADER_FRAGMENT, shaders.fragment[edges_fs]);
  pp_draw_quad(queue);
  pp_end_pass(queue);

  // Weights, at the marked pixels only.
  stencil.stencil[0].func = PIPE_FUNC_EQUAL;
  stencil.stencil[0].zpass_op = PIPE_STENCIL_OP_KEEP;
  cso.bind_depth_stencil_alpha(stencil);
  pp_bind_input(queue, *queue.areamap);
  pp_bind_output(queue, *queue.inner_tmp[1]);
  const ref<pipe_sampler_view> edges = view_of(pipe, *queue.inner_tmp[0]);
  pp_bind_framebuffer_clear(queue);
  bind_samplers(prog, {&prog.sampler_nearest, &prog.sampler_nearest, &prog.sampler_linear});
  bind_views(prog, {prog.view.get(), edges.get(), edges.get()});
  cso.bind_shader(VORL_SHADER_VERTEX, shaders.vertex[0]);
  cso.bind_shader(VORL_SHADER_FRAGMENT, shaders.fragment[weights_fs]);
  pp_draw_quad(queue);
  pp_end_pass(queue);

  // The input, with the marked pixels blended.
  pp_bind_input(queue, *queue.inner_tmp[1]);
  pp_bind_output(queue, output);
  pp_bind_framebuffer(queue);
  pp_copy(pipe, input, 0, 0, width, height, 0, *prog.color_buffer, 0, 0, width, height);
  const ref<pipe_sampler_view> colors = view_of(pipe, input);
  bind_samplers(prog, {&prog.sampler_nearest, &prog.sampler_nearest});
  bind_views(prog, {colors.get(), prog.view.get()});
  cso.bind_shader(VORL_SHADER_VERTEX, shaders.vertex[offset_vs]);
  cso.bind_shader(VORL_SHADER_FRAGMENT, shaders.fragment[blending_fs]);
  prog.blend.rt[0].blend_enable = true;
  cso.bind_blend(prog.blend);
  pp_draw_quad(queue);
  pp_end_pass(queue);
  prog.blend.rt[0].blend_enable = false;
  prog.framebuffer.zsbuf = nullptr;
}

}  // namespace

bool pp_mlaa_init_depth(pp_queue& queue, unsigned slot, unsigned max_steps) {
  return pp_mlaa_init(queue, slot, max_steps, false);
}

bool pp_mlaa_init_color(pp_queue& queue, unsigned slot, unsigned max_steps) {
  return pp_mlaa_init(queue, slot, max_steps, true);
}

void pp_mlaa_run_depth(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot) {
  if (queue.depth) return pp_mlaa_run(queue, input, output, slot, false);
  // Without depth there are no edges to find: the frame passes unchanged, rather than leaving the output as it was.
  if (&input == &output) return;
  pp_bind_output(queue, output);
  const unsigned width = queue.prog->framebuffer.width, height = queue.prog->framebuffer.height;
  pp_copy(*queue.prog->pipe, input, 0, 0, width, height, 0, *queue.prog->color_buffer, 0, 0, width, height);
  pp_end_pass(queue);
}

void pp_mlaa_run_color(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot) {
  pp_mlaa_run(queue, input, output, slot, true);
}

void pp_mlaa_free(pp_queue& queue, unsigned) { queue.areamap = nullptr; }

}  // namespace brelind
