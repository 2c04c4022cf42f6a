#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "support/driver_suite/suite.h"
#include "util/format/queries.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr vec4 white = {1, 1, 1, 1};

constexpr pipe_rt_blend_state blending(pipe_blend_func func, pipe_blendfactor source, pipe_blendfactor destination) {
  return {true, func, source, destination, func, source, destination, PIPE_MASK_RGBA};
}

// The target has more tiles than a tile cache holds, and half of the vertices lie exactly on pixel centres.
TEST(rasterisation, a_mesh_covers_each_pixel_once) {
  constexpr int size = 600, cells = 12, cell = size / cells;
  for (const bool bottom_edge_rule : {false, true}) {
    driver_rig rig(create_tested_screen, size, size);
    rig.blend.rt[0] = blending(PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE);
    rig.rasterizer.bottom_edge_rule = bottom_edge_rule;
    std::mt19937 random(7);
    rig_vertex grid[cells + 1][cells + 1];
    const auto jitter = [&](int i) {
      return i * cell + (i % cells ? random() % 2 ? 0.5f : random() % 1000 / 50.0f : 0);
    };
    for (int y = 0; y <= cells; ++y)
      for (int x = 0; x <= cells; ++x) grid[y][x] = {{jitter(x), jitter(y), 0.5f, 1}, white};
    std::vector<rig_vertex> triangles;
    for (int y = 0; y < cells; ++y)
      for (int x = 0; x < cells; ++x)
        triangles.insert(triangles.end(), {grid[y][x], grid[y][x + 1], grid[y + 1][x], grid[y][x + 1], grid[y + 1][x],
                                           grid[y + 1][x + 1]});
    rig.draw(VORL_PRIM_TRIANGLES, triangles);
    EXPECT_EQ(
        std::ranges::count_if(rig.read(*rig.color), [](const vec4& pixel) { return !is_near(pixel, white, 0.01f); }),
        0);
  }
}

TEST(rasterisation, interpolation_is_perspective_correct) {
  driver_rig rig(create_tested_screen);
  const rig_vertex triangle[] = {
      {{0, 0, 0, 1}, {1, 0, 0, 1}}, {{16, 0, 0, 2}, {0, 1, 0, 1}}, {{0, 16, 0, 4}, {0, 0, 1, 1}}};
  rig.draw(VORL_PRIM_TRIANGLES, triangle);
  const float b = 4.5f / 16 / 2, c = 6.5f / 16 / 4, a = 1 - 11.0f / 16, sum = a + b + c;
  EXPECT_TRUE(is_near(rig.pixel(4, 6), {a / sum, b / sum, c / sum, 1}));
}

TEST(rasterisation, a_line_leaves_out_its_last_pixel_and_a_point_is_a_square) {
  driver_rig rig(create_tested_screen);
  rig.draw(VORL_PRIM_LINES, std::array{rig_vertex{{0.5f, 0.5f, 0, 1}, white}, rig_vertex{{4.5f, 0.5f, 0, 1}, white}});
  rig.rasterizer.point_size = 2;
  rig.draw(VORL_PRIM_POINTS, std::array{rig_vertex{{10, 10, 0, 1}, white}});
  std::vector<int> lit;
  for (int i = 0; const vec4& pixel : rig.read(*rig.color)) lit.insert(lit.end(), pixel[0] > 0, i++);
  EXPECT_EQ(lit, (std::vector{0, 1, 2, 3, 9 * 16 + 9, 9 * 16 + 10, 10 * 16 + 9, 10 * 16 + 10}));
}

// A wide line is the thin line repeated across its minor axis, values and all: one value down each column of a sloped
// line that runs mostly across.
TEST(rasterisation, a_wide_line_takes_one_value_down_each_column) {
  driver_rig rig(create_tested_screen, 48, 32);
  if (rig.screen->caps.max_line_width < 9) GTEST_SKIP() << "the driver draws no lines 9 pixels wide";
  rig.rasterizer.line_width = 9;
  rig.draw(VORL_PRIM_LINES,
           std::array{rig_vertex{{4.5f, 10.5f, 0, 1}, {0, 0, 0, 1}}, rig_vertex{{40.5f, 20.5f, 0, 1}, {1, 0, 0, 1}}});
  unsigned columns = 0;
  for (int x = 0; x < 48; ++x) {
    float lowest = INFINITY, highest = -INFINITY;
    unsigned lit = 0;
    for (int y = 0; y < 32; ++y)
      if (const vec4 pixel = rig.pixel(x, y); pixel[3] > 0)
        ++lit, lowest = std::min(lowest, pixel[0]), highest = std::max(highest, pixel[0]);
    if (!lit) continue;
    ++columns;
    EXPECT_EQ(lit, 9u) << "column " << x;
    EXPECT_LE(highest - lowest, 1.5f / 255) << "column " << x;
  }
  EXPECT_EQ(columns, 36u);
}

// A point covers the pixels whose centres lie in the square of its size about it (OpenGL 4.6, section 14.4). A centre
// on the square's left or top edge is inside it, and one on its right or bottom edge outside, as for triangles.
TEST(points, cover_the_pixels_whose_centres_their_square_holds) {
  struct point_case {
    vec4 position;
    float size;
    bool sprite;
    int first, last;  // the columns and rows covered
  };
  const point_case cases[] = {
      {{10.3f, 10.3f, 0, 1}, 2, false, 9, 10},
      {{10.5f, 10.5f, 0, 1}, 3, false, 9, 11},
      {{8.5f, 8.5f, 0, 1}, 2, true, 7, 8},
      {{8, 8, 0, 1}, 4, true, 6, 9},
  };
  for (const point_case& row : cases) {
    SCOPED_TRACE(testing::Message() << "size " << row.size << (row.sprite ? " sprite" : "") << " at "
                                    << row.position[0]);
    driver_rig rig(create_tested_screen);
    rig.rasterizer.point_size = row.size;
    rig.rasterizer.point_quad_rasterization = row.sprite;
    rig.draw(VORL_PRIM_POINTS, std::array{rig_vertex{row.position, white}});
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= row.first && x <= row.last && y >= row.first && y <= row.last;
        EXPECT_EQ(rig.pixel(x, y)[0] > 0, inside) << "pixel " << x << ", " << y;
      }
  }
}

// A sprite's coordinate runs from 0 at one edge of the point to 1 at the other, with t downwards from the upper-left
// origin, or upwards from the lower-left one; the point's other values stay as its vertex gave them.
TEST(points, sprite_coordinates_run_across_the_point) {
  constexpr int center = 8;
  // Without slots of their own, the coordinates replace the generic input of their index.
  const driver_rig probe(create_tested_screen);
  if (const char* missing = missing_requirement(probe.screen, suite_requirement::sprite_coordinates))
    GTEST_SKIP() << missing;
  const bool has_texcoords = probe.screen->caps.texcoord_semantic;
  const char* replaced = has_texcoords ? "TEXCOORD[1], PERSPECTIVE" : "GENERIC[1], PERSPECTIVE";
  for (const int size : {8, 2})
    for (const char* input : {replaced, "PCOORD, LINEAR"})
      for (const pipe_sprite_coord_mode origin : {PIPE_SPRITE_COORD_UPPER_LEFT, PIPE_SPRITE_COORD_LOWER_LEFT}) {
        if (input != replaced && !has_texcoords) continue;  // such a screen is given no PCOORD input
        driver_rig rig(create_tested_screen);
        rig.use_fragment_shader(std::string("FRAG\nDCL IN[0], ") + input +
                                "\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                                "MOV OUT[0].xy, IN[0]\nMOV OUT[0].zw, IN[1]\nEND\n");
        rig.rasterizer.point_size = size;
        rig.rasterizer.point_quad_rasterization = true;
        rig.rasterizer.sprite_coord_enable = 1 << 1;
        rig.rasterizer.sprite_coord_mode = origin;
        rig.draw(VORL_PRIM_POINTS, std::array{rig_vertex{{center, center, 0, 1}, {0, 0, 0.25f, 0.75f}}});
        const int first = center - size / 2, last = center + size / 2 - 1;
        for (int y = first; y <= last; ++y)
          for (int x = first; x <= last; ++x) {
            const float s = (x + 0.5f - first) / size, down = (y + 0.5f - first) / size;
            const float t = origin == PIPE_SPRITE_COORD_UPPER_LEFT ? down : 1 - down;
            EXPECT_TRUE(is_near(rig.pixel(x, y), {s, t, 0.25f, 0.75f}))
                << "size " << size << ", " << input << ", origin " << int(origin) << ", pixel " << x << ", " << y;
          }
        for (const int outside : {first - 1, last + 1}) {
          EXPECT_TRUE(is_near(rig.pixel(outside, center), {})) << "size " << size << ", " << input;
          EXPECT_TRUE(is_near(rig.pixel(center, outside), {})) << "size " << size << ", " << input;
        }
      }
}

TEST(fragment_operations, blend_equations) {
  constexpr vec4 source = {0.5f, 0.25f, 1, 0.25f}, destination = {0.2f, 0.6f, 0.4f, 0.8f};
  const std::pair<pipe_rt_blend_state, vec4> cases[] = {
      {blending(PIPE_BLEND_ADD, PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA),
       {0.275f, 0.5125f, 0.55f, 0.6625f}},
      {blending(PIPE_BLEND_REVERSE_SUBTRACT, PIPE_BLENDFACTOR_DST_COLOR, PIPE_BLENDFACTOR_ONE), {0.1f, 0.45f, 0, 0.6f}},
      {blending(PIPE_BLEND_ADD, PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE, PIPE_BLENDFACTOR_ZERO),
       {0.1f, 0.05f, 0.2f, 0.25f}},
      {blending(PIPE_BLEND_MAX, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE), {0.5f, 0.6f, 1, 0.8f}},
      {{.colormask = PIPE_MASK_G}, {0.2f, 0.25f, 0.4f, 0.8f}},
  };
  for (const auto& [state, expected] : cases) {
    driver_rig rig(create_tested_screen);
    rig.fill(destination);
    rig.blend.rt[0] = state;
    rig.fill(source);
    EXPECT_TRUE(is_near(rig.pixel(3, 5), expected));
  }
}

// The operation works on all the bits of the format, whatever their number.
TEST(fragment_operations, logic_operations_keep_every_bit) {
  constexpr uint16_t unorm_destination = 0x1234, unorm_source = 0x00FF;
  constexpr uint32_t uint_destination = 0x12345678, uint_source = 0x0F0F0F0F;
  const auto unorm = [](uint16_t value) { return value / 65535.0f; };
  const struct {
    pipe_format format;
    std::string source;
    color_union destination;
    uint32_t expected;
  } cases[] = {
      {PIPE_FORMAT_R16G16B16A16_UNORM,
       string_printf("FLT32 {%.9g, %.9g, %.9g, %.9g}", unorm(unorm_source), unorm(unorm_source), unorm(unorm_source),
                     unorm(unorm_source)),
       {.f = {unorm(unorm_destination), unorm(unorm_destination), unorm(unorm_destination), unorm(unorm_destination)}},
       unorm_destination ^ unorm_source},
      {PIPE_FORMAT_R32G32B32A32_UINT,
       string_printf("UINT32 {%u, %u, %u, %u}", uint_source, uint_source, uint_source, uint_source),
       {.ui = {uint_destination, uint_destination, uint_destination, uint_destination}},
       uint_destination ^ uint_source},
      // The standard leaves floating-point buffers out of logic operations: they take the source as it is.
      {PIPE_FORMAT_R32G32B32A32_FLOAT,
       "FLT32 {0.375, 0.375, 0.375, 0.375}",
       {.f = {0.75f, 0.75f, 0.75f, 0.75f}},
       std::bit_cast<uint32_t>(0.375f)},
  };
  for (const auto& each : cases) {
    driver_rig rig(create_tested_screen);
    if (const char* missing = missing_requirement(rig.screen, suite_requirement::logic_operations))
      GTEST_SKIP() << missing;
    rig.render_to(rig.texture(each.format, 16, 16));
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, each.destination, 0, 0);
    rig.use_fragment_shader("FRAG\nDCL OUT[0], COLOR[0]\nIMM[0] " + each.source + "\nMOV OUT[0], IMM[0]\nEND\n");
    rig.blend.logicop_enable = true;
    rig.blend.logicop_func = PIPE_LOGICOP_XOR;
    rig.fill({});
    const vec4 pixel = rig.pixel(5, 9);
    for (unsigned channel = 0; channel < pixel.size(); ++channel)
      if (format_is_pure_integer(each.format) || format_is_float(each.format))
        EXPECT_EQ(std::bit_cast<uint32_t>(pixel[channel]), each.expected) << channel;
      else
        EXPECT_EQ(std::lround(pixel[channel] * 65535), each.expected) << channel;
  }
}

// A TGSI colour output has no type of its own: its bits reach an integer colour buffer as they stand.
TEST(fragment_operations, untyped_colour_outputs_write_integer_buffers_bit_for_bit) {
  const struct {
    pipe_format format;
    const char* immediate;
    uint32_t expected[4];
  } cases[] = {
      {PIPE_FORMAT_R32G32B32A32_UINT,
       "UINT32 {4294967295, 305419896, 0, 2147483649}",
       {0xFFFFFFFF, 0x12345678, 0, 0x80000001}},
      {PIPE_FORMAT_R32G32B32A32_SINT,
       "INT32 {-1, -305419896, 7, -2147483647}",
       {0xFFFFFFFF, uint32_t(-305419896), 7, 0x80000001}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.immediate);
    driver_rig rig(create_tested_screen);
    rig.render_to(rig.texture(each.format, 16, 16));
    rig.use_fragment_shader(std::string("FRAG\nDCL OUT[0], COLOR[0]\nIMM[0] ") + each.immediate +
                            "\nMOV OUT[0], IMM[0]\nEND\n");
    rig.fill({});
    const vec4 pixel = rig.pixel(5, 9);
    for (unsigned channel = 0; channel < pixel.size(); ++channel)
      EXPECT_EQ(std::bit_cast<uint32_t>(pixel[channel]), each.expected[channel]) << channel;
  }
}

TEST(fragment_operations, depth_and_stencil_decide_what_is_drawn_and_counted) {
  driver_rig rig(create_tested_screen);
  rig.tests = {.stencil = {{true, PIPE_FUNC_ALWAYS, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_INCR,
                            0xFF, 0xFF}},
               .depth_enabled = true,
               .depth_writemask = true,
               .depth_func = PIPE_FUNC_LESS};
  query_object* query = rig.pipe->create_query(rig.pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
  rig.pipe->begin_query(rig.pipe, query);
  for (const float depth : {0.5f, 0.7f, 0.3f, 0.4f}) rig.fill({depth, 0, 0, 1}, depth);
  rig.pipe->end_query(rig.pipe, query);
  query_result result;
  ASSERT_TRUE(rig.pipe->get_query_result(rig.pipe, query, true, &result));
  rig.pipe->destroy_query(rig.pipe, query);
  EXPECT_EQ(result.u64, 2 * 16 * 16);
  EXPECT_TRUE(is_near(rig.pixel(1, 1), {0.3f, 0, 0, 1}));

  // Two fills failed the depth test, and clearing the depth alone keeps that count.
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH, nullptr, {}, 1, 0);
  rig.tests.stencil[0].func = PIPE_FUNC_EQUAL;
  for (const uint8_t reference : {2, 1}) {
    rig.cso->bind_stencil_ref({{reference, reference}});
    rig.fill({0, float(reference), 0, 1}, 0.25f * reference);
  }
  EXPECT_TRUE(is_near(rig.pixel(1, 1), {0, 2, 0, 1}));
}

// Each function against a stored depth of one half, and each operation on a stored stencil value, as the GL standard
// defines them; the value is read back through an EQUAL test.
TEST(fragment_operations, depth_functions_and_stencil_operations_follow_the_standard) {
  constexpr vec4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  constexpr float stored_depth = 0.5f;
  for (unsigned func = PIPE_FUNC_NEVER; func <= PIPE_FUNC_ALWAYS; ++func)
    for (const float depth : {0.25f, stored_depth, 0.75f}) {
      const int order = depth < stored_depth ? -1 : depth > stored_depth;
      const bool passes = (func & 1 && order < 0) || (func & 2 && order == 0) || (func & 4 && order > 0);
      driver_rig rig(create_tested_screen);
      rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH, nullptr, {}, stored_depth, 0);
      rig.tests = {.depth_enabled = true, .depth_func = pipe_compare_func(func)};
      rig.fill(red, depth);
      EXPECT_TRUE(is_near(rig.pixel(4, 7), passes ? red : vec4{})) << "function " << func << ", depth " << depth;
    }

  const struct {
    pipe_stencil_op op;
    uint8_t stored, reference, writemask, expected;
  } operations[] = {
      {PIPE_STENCIL_OP_KEEP, 7, 3, 0xFF, 7},
      {PIPE_STENCIL_OP_ZERO, 7, 3, 0xFF, 0},
      {PIPE_STENCIL_OP_REPLACE, 7, 3, 0xFF, 3},
      {PIPE_STENCIL_OP_INCR, 255, 3, 0xFF, 255},
      {PIPE_STENCIL_OP_INCR, 7, 3, 0xFF, 8},
      {PIPE_STENCIL_OP_DECR, 0, 3, 0xFF, 0},
      {PIPE_STENCIL_OP_INCR_WRAP, 255, 3, 0xFF, 0},
      {PIPE_STENCIL_OP_DECR_WRAP, 0, 3, 0xFF, 255},
      {PIPE_STENCIL_OP_INVERT, 0x5A, 3, 0xFF, 0xA5},
      {PIPE_STENCIL_OP_INVERT, 0x5A, 3, 0x0F, 0x55},
      {PIPE_STENCIL_OP_REPLACE, 0xF0, 0x0F, 0x3C, 0xCC},
  };
  for (const auto& each : operations) {
    driver_rig rig(create_tested_screen);
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_STENCIL, nullptr, {}, 1, each.stored);
    rig.tests.stencil[0] = {true, PIPE_FUNC_ALWAYS, PIPE_STENCIL_OP_KEEP, each.op, PIPE_STENCIL_OP_KEEP,
                            0xFF, each.writemask};
    rig.cso->bind_stencil_ref({{each.reference, each.reference}});
    rig.fill(red);
    rig.tests.stencil[0] = {
        true, PIPE_FUNC_EQUAL, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, 0xFF, 0};
    rig.cso->bind_stencil_ref({{each.expected, each.expected}});
    rig.fill(green);
    EXPECT_TRUE(is_near(rig.pixel(9, 2), green))
        << "operation " << each.op << " on " << int(each.stored) << " with mask " << int(each.writemask);
  }
}

// Empty ranges of a multi-draw are skipped, wherever they stand.
TEST(rasterisation, a_multi_draw_skips_only_its_empty_ranges) {
  driver_rig rig(create_tested_screen);
  const rig_vertex quads[] = {{{0, 0, 0, 1}, white},  {{8, 0, 0, 1}, white},  {{0, 8, 0, 1}, white},
                              {{8, 8, 0, 1}, white},  {{8, 8, 0, 1}, white},  {{16, 8, 0, 1}, white},
                              {{8, 16, 0, 1}, white}, {{16, 16, 0, 1}, white}};
  const pipe_draw_start_count_bias ranges[] = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, quads, ranges);
  EXPECT_TRUE(is_near(rig.pixel(3, 3), white));
  EXPECT_TRUE(is_near(rig.pixel(12, 12), white));
  EXPECT_TRUE(is_near(rig.pixel(12, 3), {0, 0, 0, 0}));
}

// Without a geometry shader the adjacent vertices are dropped, and what remains is drawn, from indices or not.
TEST(rasterisation, adjacency_primitives_draw_their_inner_vertices) {
  {
    // Vulkan, for one, takes adjacency only from a device with geometry shaders.
    const driver_rig rig(create_tested_screen);
    if (!rig.screen->get_shader_param(rig.screen, VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_MAX_INSTRUCTIONS))
      GTEST_SKIP() << "the driver has no geometry shaders, without which it draws no adjacency primitives";
  }
  constexpr vec4 black = {0, 0, 0, 1};
  const rig_vertex triangles[] = {{{0, 0, 0, 1}, white},   {{15, 15, 0, 1}, black}, {{8, 0, 0, 1}, white},
                                  {{15, 15, 0, 1}, black}, {{0, 8, 0, 1}, white},   {{15, 15, 0, 1}, black}};
  const rig_vertex strip[] = {
      {{0, 12.5f, 0, 1}, black}, {{4, 12.5f, 0, 1}, white}, {{12, 12.5f, 0, 1}, white}, {{16, 12.5f, 0, 1}, black}};
  constexpr uint16_t in_order[] = {0, 1, 2, 3, 4, 5};
  for (const auto& [mode, vertices] : {std::pair{VORL_PRIM_TRIANGLES_ADJACENCY, std::span<const rig_vertex>(triangles)},
                                       std::pair{VORL_PRIM_LINE_STRIP_ADJACENCY, std::span<const rig_vertex>(strip)}})
    for (const bool is_indexed : {false, true}) {
      driver_rig rig(create_tested_screen);
      if (is_indexed)
        rig.draw_indexed(mode, vertices, std::span(in_order).first(vertices.size()));
      else
        rig.draw(mode, vertices);
      unsigned lit = 0;
      for (const vec4& pixel : rig.read(*rig.color)) lit += is_near(pixel, white);
      EXPECT_EQ(lit, mode == VORL_PRIM_LINE_STRIP_ADJACENCY ? 8 : 28) << prim_name(mode) << ", indexed " << is_indexed;
    }
}

// Internal work, such as a blit, runs with query counting switched off.
TEST(fragment_operations, paused_queries_count_nothing) {
  driver_rig rig(create_tested_screen);
  query_object* query = rig.pipe->create_query(rig.pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
  rig.pipe->begin_query(rig.pipe, query);
  rig.fill(white);
  rig.pipe->set_active_query_state(rig.pipe, false);
  rig.fill(white);
  rig.pipe->set_active_query_state(rig.pipe, true);
  rig.pipe->end_query(rig.pipe, query);
  query_result result;
  ASSERT_TRUE(rig.pipe->get_query_result(rig.pipe, query, true, &result));
  rig.pipe->destroy_query(rig.pipe, query);
  EXPECT_EQ(result.u64, 16 * 16);
}

// Each primitive that a draw makes is counted once, drawn or discarded before rasterisation; a quad is two
// triangles, a loop closes with one more line, and the draws of a paused query are not counted.
TEST(rasterisation, primitives_generated_counts_each_primitive_of_a_draw) {
  struct draw_case {
    vorl_prim mode;
    unsigned vertices;
    uint64_t primitives;
  };
  constexpr draw_case cases[] = {
      {VORL_PRIM_POINTS, 7, 7},       {VORL_PRIM_LINES, 7, 3},     {VORL_PRIM_LINE_STRIP, 7, 6},
      {VORL_PRIM_LINE_LOOP, 7, 7},    {VORL_PRIM_TRIANGLES, 7, 2}, {VORL_PRIM_TRIANGLE_STRIP, 7, 5},
      {VORL_PRIM_TRIANGLE_FAN, 7, 5}, {VORL_PRIM_QUADS, 9, 4},     {VORL_PRIM_TRIANGLES, 2, 0},
  };
  std::vector<rig_vertex> vertices;
  for (unsigned i = 0; i < 9; ++i) vertices.push_back({{float(i % 3 * 7), float(i / 3 * 7), 0.5f, 1}, white});
  for (const bool discard : {false, true})
    for (const draw_case& c : cases) {
      driver_rig rig(create_tested_screen);
      rig.rasterizer.rasterizer_discard = discard;
      query_object* query = rig.pipe->create_query(rig.pipe, PIPE_QUERY_PRIMITIVES_GENERATED, 0);
      ASSERT_NE(query, nullptr);
      rig.pipe->begin_query(rig.pipe, query);
      rig.draw(c.mode, std::span(vertices).first(c.vertices));
      rig.pipe->set_active_query_state(rig.pipe, false);
      rig.draw(c.mode, std::span(vertices).first(c.vertices));
      rig.pipe->set_active_query_state(rig.pipe, true);
      rig.pipe->end_query(rig.pipe, query);
      query_result result;
      ASSERT_TRUE(rig.pipe->get_query_result(rig.pipe, query, true, &result));
      rig.pipe->destroy_query(rig.pipe, query);
      EXPECT_EQ(result.u64, c.primitives) << prim_name(c.mode) << " of " << c.vertices << ", discard " << discard;
    }
}

// A fragment shader that fetches the framebuffer reads what the pixel holds: what was drawn there before, with a
// texture barrier between the draws.
TEST(rasterisation, framebuffer_fetch_reads_what_the_pixel_holds) {
  driver_rig rig(create_tested_screen);
  if (!rig.screen->caps.max_framebuffer_fetch_targets || !rig.screen->caps.texture_barrier)
    GTEST_SKIP() << "the driver has no framebuffer fetch";
  rig.fill({0.125f, 0.25f, 0.375f, 0.5f});
  rig.use_fragment_shader(
      "FRAG\nDCL OUT[0], COLOR\nDCL TEMP[0]\nIMM[0] FLT32 { 0.125, 0.0625, 0.25, 0.125}\n"
      "FBFETCH TEMP[0], OUT[0]\nADD OUT[0], TEMP[0], IMM[0]\nEND\n");
  for (int round = 0; round < 2; ++round) {
    rig.pipe->texture_barrier(rig.pipe, PIPE_TEXTURE_BARRIER_FRAMEBUFFER);
    rig.fill({});
  }
  EXPECT_TRUE(is_near(rig.pixel(3, 5), {0.375f, 0.375f, 0.875f, 0.75f}));
}

// A steep triangle offset by its slope: each fragment's depth is clamped after the offset is added, so where the
// offset depth leaves the range it is cut off flat, and elsewhere it still follows the plane. Clamping at the vertices
// would tilt the whole plane instead. Filled and outlined, since a rasteriser may offset the two in different places.
TEST(rasterisation, polygon_offset_is_clamped_at_each_fragment) {
  constexpr float left_depth = 0.1f, right_depth = 0.85f, last_column = 15, scale = 6;
  constexpr float slope = (right_depth - left_depth) / last_column;
  // Edges through pixel centres, so that the outline's fragments lie on the plane too.
  const rig_vertex triangle[] = {{{0.5f, 0.5f, left_depth, 1}, white},
                                 {{last_column + 0.5f, 0.5f, right_depth, 1}, white},
                                 {{0.5f, last_column + 0.5f, left_depth, 1}, white}};
  for (const pipe_polygon_mode fill : {PIPE_POLYGON_MODE_FILL, PIPE_POLYGON_MODE_LINE})
    for (const float signed_scale : {scale, -scale}) {
      driver_rig rig(create_tested_screen);
      if (fill == PIPE_POLYGON_MODE_LINE)
        if (const char* missing = missing_requirement(rig.screen, suite_requirement::offset_polygons_drawn_as_lines))
          GTEST_SKIP() << missing;  // after the filled triangle was checked
      rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_ALWAYS};
      rig.rasterizer.fill_front = rig.rasterizer.fill_back = fill;
      rig.rasterizer.offset_tri = rig.rasterizer.offset_line = true;
      rig.rasterizer.offset_scale = signed_scale;
      rig.draw(VORL_PRIM_TRIANGLES, triangle);
      const std::vector<vec4> colors = rig.read(*rig.color), depths = rig.read(*rig.depth_stencil);
      unsigned lit = 0, clamped = 0;
      for (unsigned i = 0; i < colors.size(); ++i) {
        if (colors[i][3] == 0) continue;
        const unsigned x = i % rig.color->width0;
        const float expected = std::clamp(left_depth + slope * x + slope * signed_scale, 0.0f, 1.0f);
        ++lit;
        clamped += expected == 0 || expected == 1;
        EXPECT_NEAR(depths[i][0], expected, 1e-4f) << "pixel " << x << ", " << i / rig.color->width0 << ", fill mode "
                                                   << int(fill) << ", scale " << signed_scale;
      }
      EXPECT_GT(lit, fill == PIPE_POLYGON_MODE_FILL ? 100 : 30);
      EXPECT_GT(clamped, 0) << "fill mode " << int(fill) << ", scale " << signed_scale;
    }
}

// Bit 31 of a row is its first column, and the rows repeat down the target from its first; points and lines are left
// whole. A second pattern takes the place of the first.
TEST(rasterisation, polygon_stipple_keeps_the_fragments_of_set_bits) {
  constexpr unsigned width = 40, height = 36;
  driver_rig rig(create_tested_screen, width, height);
  if (const char* missing = missing_requirement(rig.screen, suite_requirement::polygon_stipple))
    GTEST_SKIP() << missing;
  rig.rasterizer.poly_stipple_enable = true;
  const rig_vertex quad[] = {{{0, 0, 0, 1}, white},     {{width, 0, 0, 1}, white},  {{0, height, 0, 1}, white},
                             {{width, 0, 0, 1}, white}, {{0, height, 0, 1}, white}, {{width, height, 0, 1}, white}};
  for (const uint32_t seed : {0x9e3779b9u, 0x01234567u}) {
    pipe_poly_stipple pattern;
    for (unsigned row = 0; row < std::size(pattern.stipple); ++row) pattern.stipple[row] = seed * (2 * row + 1) ^ row;
    rig.pipe->set_polygon_stipple(rig.pipe, pattern);
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
    rig.draw(VORL_PRIM_TRIANGLES, quad);
    rig.draw(VORL_PRIM_POINTS, std::array{rig_vertex{{0.5f, 1.5f, 0, 1}, white}});
    rig.draw(VORL_PRIM_LINES, std::array{rig_vertex{{0, 2.5f, 0, 1}, white}, rig_vertex{{width, 2.5f, 0, 1}, white}});
    const std::vector<vec4> pixels = rig.read(*rig.color);
    unsigned wrong = 0;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        const bool kept = (y == 1 && x == 0) || y == 2 || (pattern.stipple[y % 32] >> (31 - x % 32) & 1);
        if (is_near(pixels[y * width + x], kept ? white : vec4{}) || wrong++ >= 5) continue;
        ADD_FAILURE() << "pixel " << x << ", " << y << " is " << (kept ? "missing" : "drawn");
      }
    EXPECT_EQ(wrong, 0) << std::hex << seed;
  }
}

// Points and lines are front-facing, whatever the triangle before them was: here only front faces pass the stencil.
TEST(rasterisation, points_and_lines_after_a_back_facing_triangle_face_the_front) {
  driver_rig rig(create_tested_screen);
  constexpr pipe_stencil_state keep = {
      true, PIPE_FUNC_ALWAYS, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, 0xFF, 0xFF};
  rig.tests.stencil[0] = keep;
  rig.tests.stencil[1] = keep;
  rig.tests.stencil[1].func = PIPE_FUNC_NEVER;
  const rig_vertex triangle[] = {{{0, 0, 0, 1}, white}, {{0, 8, 0, 1}, white}, {{8, 0, 0, 1}, white}};
  bool is_hidden = false;
  for (const bool front_ccw : {false, true}) {
    rig.rasterizer.front_ccw = front_ccw;
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
    rig.draw(VORL_PRIM_TRIANGLES, triangle);
    if ((is_hidden = is_near(rig.pixel(1, 1), {0, 0, 0, 0}))) break;
  }
  ASSERT_TRUE(is_hidden);
  rig.draw(VORL_PRIM_POINTS, std::array{rig_vertex{{12.5f, 12.5f, 0, 1}, white}});
  rig.draw(VORL_PRIM_LINES, std::array{rig_vertex{{0, 14.5f, 0, 1}, white}, rig_vertex{{8, 14.5f, 0, 1}, white}});
  EXPECT_TRUE(is_near(rig.pixel(12, 12), white));
  EXPECT_TRUE(is_near(rig.pixel(3, 14), white));
}

// A flat quad takes its colour from its provoking vertex: the first under the first-vertex convention when quads
// follow the convention, else the last. Also on a driver that draws quads as the triangles they are converted to.
TEST(rasterisation, flat_quads_take_the_colour_of_their_provoking_vertex) {
  constexpr vec4 first = {1, 0, 0, 1}, last = {0, 1, 0, 1}, other = {0, 0, 1, 1};
  const rig_vertex quad[] = {
      {{0, 0, 0, 1}, first}, {{16, 0, 0, 1}, other}, {{16, 16, 0, 1}, other}, {{0, 16, 0, 1}, last}};
  const rig_vertex strip_ending_last[] = {quad[0], quad[1], {quad[3].position, other}, {quad[2].position, last}};
  for (const bool first_provokes : {false, true})
    for (const auto& [mode, vertices] :
         {std::pair{VORL_PRIM_QUADS, std::span<const rig_vertex>(quad)},
          std::pair{VORL_PRIM_QUAD_STRIP, std::span<const rig_vertex>(strip_ending_last)}}) {
      driver_rig rig(create_tested_screen);
      rig.use_fragment_shader("FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\nEND\n");
      rig.rasterizer.flatshade = true;
      rig.rasterizer.flatshade_first = first_provokes;
      rig.draw(mode, vertices);
      const vec4 expected = first_provokes && rig.screen->caps.quads_follow_provoking_vertex ? first : last;
      unsigned provoked = 0;
      for (const vec4& pixel : rig.read(*rig.color)) provoked += is_near(pixel, expected);
      EXPECT_EQ(provoked, 16u * 16) << prim_name(mode) << (first_provokes ? ", first vertex" : ", last vertex");
    }
}

}  // namespace
}  // namespace brelind
