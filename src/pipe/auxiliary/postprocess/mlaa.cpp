// Morphological anti-aliasing in three passes: edges into the first inner target, marking them in the stencil
// buffer; at each edge pixel, the blending weights that the area texture gives for the edge's length and ends; then
// the marked pixels blended with their neighbours by those weights.
#include "compiler/tgsi/builder/builder.h"

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/postprocess/queue_private.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {
namespace {

enum mlaa_shader { offset_vs = 1 };                               // vertex shaders of the slot
enum mlaa_fragment_shader { edges_fs, weights_fs, blending_fs };  // fragment shaders of the slot

// The generic varyings that carry the neighbours' coordinates: left and top, then right and bottom.
constexpr unsigned before_generic = 10, after_generic = 11;
// The least difference in luma, or in depth, that makes an edge.
constexpr float color_threshold = 0.1f, depth_threshold = 0.003f;

ureg_src scalar(ureg_src source, unsigned channel) { return source.scalar(channel); }
ureg_dst channel_of(ureg_dst destination, unsigned channel) { return destination.masked(1u << channel); }

// The inputs of the passes that read neighbours: the pixel's coordinate, its left and top neighbours' in generic 10
// and its right and bottom ones' in generic 11.
struct neighbour_inputs {
  ureg_src center, before, after;
  ureg_dst color;
};

neighbour_inputs declare_neighbour_inputs(ureg_builder& b) {
  const auto input = [&](unsigned index) {
    return ureg_declare_fs_input(b, TGSI_SEMANTIC_GENERIC, index, TGSI_INTERPOLATE_PERSPECTIVE);
  };
  return {input(0), input(before_generic), input(after_generic), ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0)};
}

// Declares sampler and 2-D float view `unit`, and gives the sampler.
ureg_src declare_texture(ureg_builder& b, unsigned unit) {
  const ureg_src sampler = ureg_declare_sampler(b, unit);
  ureg_declare_sampler_view(b, unit, TGSI_TEXTURE_2D, TGSI_RETURN_TYPE_FLOAT);
  return sampler;
}

void sample(ureg_builder& b, tgsi_opcode opcode, ureg_dst destination, ureg_src coordinate, ureg_src sampler) {
  ureg_texture_instruction(b, opcode, destination, TGSI_TEXTURE_2D, {coordinate, sampler});
}

// Leaves the loop when `condition`.x is set.
void break_if(ureg_builder& b, ureg_src condition) {
  ureg_instruction(b, TGSI_OPCODE_IF, {}, {scalar(condition, TGSI_SWIZZLE_X)});
  ureg_instruction(b, TGSI_OPCODE_BRK);
  ureg_instruction(b, TGSI_OPCODE_ENDIF);
}

// The temporaries of the weights pass. `distances` holds the search's distance to the left (or top) end in x and to
// the right (or bottom) end in y; `limits` the search's bounds in x and y, and the crossing edges at its ends in z
// and w.
struct weights_registers {
  ureg_dst edges, distances, texel, scratch, coordinate, limits, weights;
  ureg_src pixel_size, center, area, edge_texture;
};

// The weights of one edge of the pixel: its top edge (searched along x) into .xy, or its left edge (searched along y)
// into .zw. The searches read two pixels at once, filtered, so a value of 1 says both have the edge.
void edge_weights(ureg_builder& b, const weights_registers& r, unsigned max_steps, unsigned edge, unsigned along,
                  unsigned across, unsigned crossing, unsigned output) {
  // The step between the centres of the area texture's texels, as its text has long written it (about 1 / 164).
  constexpr float area_texel_step = 0.00609756f;
  const ureg_src zero = ureg_declare_immediate_float(b, {0.0f}), two = ureg_declare_immediate_float(b, {2.0f});
  const ureg_src first_pair = ureg_declare_immediate_float(b, {1.5f});  // the distance of the first pair read
  const ureg_src both_edges = ureg_declare_immediate_float(b, {0.9f});
  const ureg_src steps = ureg_declare_immediate_float(b, {float(max_steps)});
  const ureg_src distances = r.distances, texel = r.texel, scratch = r.scratch, limits = r.limits;
  const ureg_src left = scalar(distances, TGSI_SWIZZLE_X), right = scalar(distances, TGSI_SWIZZLE_Y);
  const ureg_dst left_dst = channel_of(r.distances, TGSI_SWIZZLE_X);
  const ureg_dst right_dst = channel_of(r.distances, TGSI_SWIZZLE_Y);
  const ureg_dst condition = channel_of(r.scratch, TGSI_SWIZZLE_X);
  const ureg_src texel_edge = scalar(texel, edge);
  // Moves the coordinate `distance` pixels along the edge.
  const auto step_along = [&](ureg_src distance) {
    ureg_instruction(b, TGSI_OPCODE_MAD, channel_of(r.coordinate, along),
                     {distance, scalar(r.pixel_size, along), scalar(r.center, along)});
  };
  // Samples pairs of pixels along the edge from `start` by `step` until the edge ends or the search reaches its
  // bound; the distance reached is left in `distance`, the last sample in `texel`.
  const auto search = [&](ureg_dst distance, ureg_src reached, ureg_src start, tgsi_opcode past_bound, ureg_src bound,
                          ureg_src step) {
    ureg_instruction(b, TGSI_OPCODE_MOV, distance, {start});
    ureg_instruction(b, TGSI_OPCODE_MOV, r.texel, {zero});
    ureg_instruction(b, TGSI_OPCODE_BGNLOOP);
    ureg_instruction(b, past_bound, condition, {reached, bound});
    break_if(b, scratch);
    step_along(reached);
    sample(b, TGSI_OPCODE_TXL, r.texel, r.coordinate, r.edge_texture);
    ureg_instruction(b, TGSI_OPCODE_SLT, condition, {texel_edge, both_edges});
    break_if(b, scratch);
    ureg_instruction(b, TGSI_OPCODE_ADD, distance, {reached, step});
    ureg_instruction(b, TGSI_OPCODE_ENDLOOP);
  };

  ureg_instruction(b, TGSI_OPCODE_IF, {}, {scalar(r.edges, edge)});
  ureg_instruction(b, TGSI_OPCODE_MUL, channel_of(r.limits, TGSI_SWIZZLE_X),
                   {steps, ureg_declare_immediate_float(b, {-2.0f})});
  ureg_instruction(b, TGSI_OPCODE_MUL, channel_of(r.limits, TGSI_SWIZZLE_Y), {steps, two});
  ureg_instruction(b, TGSI_OPCODE_MOV, r.coordinate, {r.center});
  ureg_instruction(b, TGSI_OPCODE_MOV, channel_of(r.coordinate, TGSI_SWIZZLE_W), {zero});

  // Towards the left (or top) end, and back by half the last pair when only one of its pixels has the edge.
  search(left_dst, left, ureg_declare_immediate_float(b, {-1.5f}), TGSI_OPCODE_SLE, scalar(limits, TGSI_SWIZZLE_X),
         ureg_declare_immediate_float(b, {-2.0f}));
  ureg_instruction(b, TGSI_OPCODE_ADD, left_dst, {left, first_pair});
  ureg_instruction(b, TGSI_OPCODE_MAD, left_dst, {texel_edge.negated(), two, left});
  ureg_instruction(b, TGSI_OPCODE_MAX, left_dst, {left, scalar(limits, TGSI_SWIZZLE_X)});

  // Towards the right (or bottom) end.
  search(right_dst, right, first_pair, TGSI_OPCODE_SGE, scalar(limits, TGSI_SWIZZLE_Y), two);
  ureg_instruction(b, TGSI_OPCODE_ADD, right_dst, {right, first_pair.negated()});
  ureg_instruction(b, TGSI_OPCODE_MAD, right_dst, {texel_edge, two, right});
  ureg_instruction(b, TGSI_OPCODE_MIN, right_dst, {right, scalar(limits, TGSI_SWIZZLE_Y)});

  // The crossing edges at both ends, a quarter pixel across.
  ureg_instruction(b, TGSI_OPCODE_MAD, channel_of(r.coordinate, across),
                   {ureg_declare_immediate_float(b, {-0.25f}), scalar(r.pixel_size, across), scalar(r.center, across)});
  step_along(left);
  sample(b, TGSI_OPCODE_TXL, r.scratch, r.coordinate, r.edge_texture);
  ureg_instruction(b, TGSI_OPCODE_MOV, channel_of(r.limits, TGSI_SWIZZLE_Z), {scalar(scratch, crossing)});
  ureg_instruction(b, TGSI_OPCODE_ADD, condition, {right, ureg_declare_immediate_float(b, {1.0f})});
  step_along(scalar(scratch, TGSI_SWIZZLE_X));
  sample(b, TGSI_OPCODE_TXL, r.scratch, r.coordinate, r.edge_texture);
  ureg_instruction(b, TGSI_OPCODE_MOV, channel_of(r.limits, TGSI_SWIZZLE_W), {scalar(scratch, crossing)});

  // The area texture's texel for the crossing pattern and both distances.
  constexpr unsigned xy = TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y, zw = TGSI_WRITEMASK_Z | TGSI_WRITEMASK_W;
  const ureg_dst area = r.scratch.masked(xy);
  ureg_instruction(b, TGSI_OPCODE_MUL, area, {pp_zw(limits), ureg_declare_immediate_float(b, {4.0f})});
  ureg_instruction(b, TGSI_OPCODE_ROUND, area, {pp_xy(scratch)});
  ureg_instruction(b, TGSI_OPCODE_MIN, r.distances.masked(xy),
                   {pp_xy(distances).absolute(), ureg_declare_immediate_float(b, {float(pp_area_distances - 1)})});
  ureg_instruction(b, TGSI_OPCODE_MAD, area,
                   {pp_xy(scratch), ureg_declare_immediate_float(b, {float(pp_area_distances)}), pp_xy(distances)});
  ureg_instruction(b, TGSI_OPCODE_MUL, area, {pp_xy(scratch), ureg_declare_immediate_float(b, {area_texel_step})});
  ureg_instruction(b, TGSI_OPCODE_MOV, r.scratch.masked(zw), {zero});
  sample(b, TGSI_OPCODE_TXL, r.scratch, scratch, r.area);
  ureg_instruction(b, TGSI_OPCODE_MOV, r.weights.masked(output),
                   {scratch.swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y)});
  ureg_instruction(b, TGSI_OPCODE_ENDIF);
}

}  // namespace

// The pass-through of position and texture coordinate, with the left and top neighbours' coordinates in generic 10
// and the right and bottom ones' in generic 11. CONST[0][0].xy is the size of a pixel.
tgsi_tokens pp_mlaa_offset_vs_tokens() {
  ureg_builder b(VORL_SHADER_VERTEX);
  const ureg_src position = ureg_declare_vs_input(b, 0), coordinate = ureg_declare_vs_input(b, 1);
  const ureg_dst outputs[] = {ureg_declare_output_simple(b, TGSI_SEMANTIC_POSITION, 0),
                              ureg_declare_output_simple(b, TGSI_SEMANTIC_GENERIC, 0),
                              ureg_declare_output_simple(b, TGSI_SEMANTIC_GENERIC, before_generic),
                              ureg_declare_output_simple(b, TGSI_SEMANTIC_GENERIC, after_generic)};
  const ureg_src pixel_size =
      ureg_declare_constant_range(b, 0, 0, 0).swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y);
  const ureg_src coordinate_pair = coordinate.swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y);
  ureg_instruction(b, TGSI_OPCODE_MOV, outputs[0], {position});
  ureg_instruction(b, TGSI_OPCODE_MOV, outputs[1], {coordinate});
  ureg_instruction(b, TGSI_OPCODE_MAD, outputs[2],
                   {pixel_size, ureg_declare_immediate_float(b, {-1, 0, 0, -1}), coordinate_pair});
  ureg_instruction(b, TGSI_OPCODE_MAD, outputs[3],
                   {pixel_size, ureg_declare_immediate_float(b, {1, 0, 0, 1}), coordinate_pair});
  return finish_simple_shader(b);
}

// An edge on each side whose value differs from the pixel's by the threshold or more; pixels without edges are
// killed, so that they leave the stencil buffer clear.
tgsi_tokens pp_mlaa_edges_fs_tokens(bool color) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const neighbour_inputs in = declare_neighbour_inputs(b);
  const ureg_src input = declare_texture(b, 0);
  const ureg_dst value = ureg_declare_temporary(b), texel = ureg_declare_temporary(b);
  const ureg_dst edges = ureg_declare_temporary(b);
  const ureg_src luma = ureg_declare_immediate_float(b, {pp_luma_weights[0], pp_luma_weights[1], pp_luma_weights[2]});
  const ureg_src threshold = ureg_declare_immediate_float(b, {color ? color_threshold : depth_threshold});
  // The luma of a colour, or the depth.
  const auto value_of_texel = [&](ureg_dst destination) {
    if (color)
      ureg_instruction(b, TGSI_OPCODE_DP3, destination, {texel, luma});
    else
      ureg_instruction(b, TGSI_OPCODE_MOV, destination, {scalar(texel, TGSI_SWIZZLE_X)});
  };
  sample(b, TGSI_OPCODE_TEX, texel, pp_xy(in.center), input);
  value_of_texel(channel_of(value, TGSI_SWIZZLE_X));
  const ureg_src neighbours[] = {pp_xy(in.before), pp_zw(in.before), pp_xy(in.after), pp_zw(in.after)};
  for (unsigned side = 0; side < std::size(neighbours); ++side) {
    sample(b, TGSI_OPCODE_TEX, texel, neighbours[side], input);
    value_of_texel(channel_of(edges, side));
  }
  const ureg_src one = ureg_declare_immediate_float(b, {1.0f}), zero = ureg_declare_immediate_float(b, {0.0f});
  const ureg_dst count = channel_of(texel, TGSI_SWIZZLE_X);
  ureg_instruction(b, TGSI_OPCODE_ADD, edges, {scalar(value, TGSI_SWIZZLE_X), ureg_src(edges).negated()});
  ureg_instruction(b, TGSI_OPCODE_SGE, edges, {ureg_src(edges).absolute(), threshold});
  ureg_instruction(b, TGSI_OPCODE_DP4, count, {edges, one});
  ureg_instruction(b, TGSI_OPCODE_SEQ, count, {scalar(texel, TGSI_SWIZZLE_X), zero});
  ureg_instruction(b, TGSI_OPCODE_KILL_IF, {}, {scalar(texel, TGSI_SWIZZLE_X).negated()});
  ureg_instruction(b, TGSI_OPCODE_MOV, in.color, {edges});
  return finish_simple_shader(b);
}

// Distances beyond the area texture's last are read as its last.
tgsi_tokens pp_mlaa_weights_fs_tokens(unsigned max_steps) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_src center = ureg_declare_fs_input(b, TGSI_SEMANTIC_GENERIC, 0, TGSI_INTERPOLATE_PERSPECTIVE);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  const ureg_src area = declare_texture(b, 0), edges = declare_texture(b, 1), filtered_edges = declare_texture(b, 2);
  weights_registers r = {.pixel_size = ureg_declare_constant_range(b, 0, 0, 0),
                         .center = center,
                         .area = area,
                         .edge_texture = filtered_edges};
  for (ureg_dst* temporary : {&r.edges, &r.distances, &r.texel, &r.scratch, &r.coordinate, &r.limits, &r.weights})
    *temporary = ureg_declare_temporary(b);
  ureg_instruction(b, TGSI_OPCODE_MOV, r.weights, {ureg_declare_immediate_float(b, {0.0f})});
  sample(b, TGSI_OPCODE_TEX, r.edges, pp_xy(center), edges);
  constexpr unsigned xy = TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y, zw = TGSI_WRITEMASK_Z | TGSI_WRITEMASK_W;
  edge_weights(b, r, max_steps, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, xy);
  edge_weights(b, r, max_steps, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, zw);
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {r.weights});
  return finish_simple_shader(b);
}

// Each side's neighbour blended in by its weight, the sides weighed by their weights cubed.
tgsi_tokens pp_mlaa_blending_fs_tokens() {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const neighbour_inputs in = declare_neighbour_inputs(b);
  const ureg_src colors = declare_texture(b, 0), weights_texture = declare_texture(b, 1);
  const ureg_dst weights = ureg_declare_temporary(b), cubes = ureg_declare_temporary(b);
  const ureg_dst total = ureg_declare_temporary(b), own = ureg_declare_temporary(b);
  const ureg_dst neighbour = ureg_declare_temporary(b), sum = ureg_declare_temporary(b);
  const ureg_src one = ureg_declare_immediate_float(b, {1.0f});

  // The pixel's left and top weights, with its right and bottom ones from the neighbours there.
  sample(b, TGSI_OPCODE_TEX, weights, pp_xy(in.center), weights_texture);
  sample(b, TGSI_OPCODE_TEX, cubes, pp_zw(in.after), weights_texture);
  ureg_instruction(b, TGSI_OPCODE_MOV, channel_of(weights, TGSI_SWIZZLE_Y), {scalar(cubes, TGSI_SWIZZLE_Y)});
  sample(b, TGSI_OPCODE_TEX, cubes, pp_xy(in.after), weights_texture);
  ureg_instruction(b, TGSI_OPCODE_MOV, channel_of(weights, TGSI_SWIZZLE_W), {scalar(cubes, TGSI_SWIZZLE_W)});
  ureg_instruction(b, TGSI_OPCODE_MUL, cubes, {weights, weights});
  ureg_instruction(b, TGSI_OPCODE_MUL, cubes, {cubes, weights});
  ureg_instruction(b, TGSI_OPCODE_DP4, channel_of(total, TGSI_SWIZZLE_X), {cubes, one});
  ureg_instruction(b, TGSI_OPCODE_SLT, channel_of(total, TGSI_SWIZZLE_Y),
                   {scalar(total, TGSI_SWIZZLE_X), ureg_declare_immediate_float(b, {0.00001f})});
  ureg_instruction(b, TGSI_OPCODE_KILL_IF, {}, {scalar(total, TGSI_SWIZZLE_Y).negated()});

  sample(b, TGSI_OPCODE_TEX, own, pp_xy(in.center), colors);
  const ureg_src neighbours[] = {pp_zw(in.before), pp_zw(in.after), pp_xy(in.before), pp_xy(in.after)};
  for (unsigned side = 0; side < std::size(neighbours); ++side) {
    sample(b, TGSI_OPCODE_TEX, neighbour, neighbours[side], colors);
    ureg_instruction(b, TGSI_OPCODE_LRP, neighbour, {scalar(weights, side), neighbour, own});
    if (side == 0)
      ureg_instruction(b, TGSI_OPCODE_MUL, sum, {neighbour, scalar(cubes, side)});
    else
      ureg_instruction(b, TGSI_OPCODE_MAD, sum, {neighbour, scalar(cubes, side), sum});
  }
  ureg_instruction(b, TGSI_OPCODE_RCP, channel_of(total, TGSI_SWIZZLE_X), {scalar(total, TGSI_SWIZZLE_X)});
  ureg_instruction(b, TGSI_OPCODE_MUL, in.color, {sum, scalar(total, TGSI_SWIZZLE_X)});
  return finish_simple_shader(b);
}

namespace {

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
  shaders.vertex[offset_vs] = pp_create_vertex_shader(pipe, pp_mlaa_offset_vs_tokens(), "offsetvs");
  shaders.fragment[edges_fs] =
      pp_create_fragment_shader(pipe, pp_mlaa_edges_fs_tokens(color), color ? "color1fs" : "depth1fs");
  shaders.fragment[weights_fs] = pp_create_fragment_shader(pipe, pp_mlaa_weights_fs_tokens(max_steps), "blend2fs");
  shaders.fragment[blending_fs] = pp_create_fragment_shader(pipe, pp_mlaa_blending_fs_tokens(), "neigh3fs");
  // A filter without its shaders would draw nothing, or garbage.
  return shaders.vertex[offset_vs] && shaders.fragment[edges_fs] && shaders.fragment[weights_fs] &&
         shaders.fragment[blending_fs];
}

void bind_samplers(pp_program& prog, std::initializer_list<const pipe_sampler_state*> samplers) {
  prog.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, {samplers.begin(), samplers.size()});
}

void bind_views(pp_program& prog, std::initializer_list<pipe_sampler_view*> views) {
  prog.pipe->set_sampler_views(prog.pipe, VORL_SHADER_FRAGMENT, 0, {views.begin(), views.size()}, 0);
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
  pipe.set_constant_buffer(&pipe, VORL_SHADER_VERTEX, 0, constants);
  pipe.set_constant_buffer(&pipe, VORL_SHADER_FRAGMENT, 0, constants);

  pipe_depth_stencil_alpha_state stencil{};
  stencil.stencil[0] = {.enabled = true,
                        .func = PIPE_FUNC_ALWAYS,
                        .fail_op = PIPE_STENCIL_OP_KEEP,
                        .zpass_op = PIPE_STENCIL_OP_REPLACE,
                        .zfail_op = PIPE_STENCIL_OP_KEEP,
                        .valuemask = 0xff,
                        .writemask = 0xff};
  prog.framebuffer.zsbuf = queue.stencil_surface;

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
