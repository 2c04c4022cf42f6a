/*
 * Builds small mesh and task shaders in NIR, runs them through the lanepipe driver, and compares
 * the resulting target with a reference image made by ordinary vertex draws of the same
 * primitives. One options struct steers both the shader builder and the reference, so the two must
 * apply the same rules for position, colour and culling. Each test picks the options, lists the
 * workgroups that should land in the target, draws the reference, then issues the mesh draw on a
 * rig that has the shaders bound. Several tests repeat the draw under different thread counts, and
 * some also check invocation statistics. The last two cover shaders that the driver must refuse.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/lanepipe.h"
#include "pipe/brelvm/shader/prepare.h"
#include "support/main/scoped_environment.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// Mesh workgroup (x, y) draws into the square of cell_size pixels at cell (x, y) of the target, or at row `payload
// word 0` when a task shader feeds it, or at row `draw id` when `row_from_draw_id`. Its four invocations each write a
// vertex and, while there are primitives left, a primitive. A primitive's colour is (x / 4, row / 4, blue, 1), where
// blue is payload word 1 when there is a payload, else the primitive's number divided by 4.
constexpr unsigned cell_size = 4, cells = 4, target_size = cell_size * cells;

// Four vertex positions in pixels within a cell, plus the primitives that index them. Only as many
// entries of each index triple count as the primitive type has corners, so lines leave the third
// at zero and points the last two.
struct shape {
  const char* name;
  vorl_prim prim;
  std::array<double, 4> x, y;  // of the vertices, in the cell
  std::vector<std::array<unsigned, 3>> primitives;
};

// The two triangles share the edge between vertices 1 and 2 and together cover the whole cell,
// from 0 to 4 on both axes.
const shape triangles = {"triangles", VORL_PRIM_TRIANGLES, {0, 4, 0, 4}, {0, 0, 4, 4}, {{0, 1, 2}, {2, 1, 3}}};
// One line runs along the cell's first pixel row and the other down its first pixel column from y
// = 1. Coordinates of 0.5 run through pixel centres.
const shape lines = {"lines", VORL_PRIM_LINES, {0, 4, 0.5, 0.5}, {0.5, 0.5, 1, 4}, {{0, 1}, {2, 3}}};
// Each point sits on the centre of a different pixel.
const shape points = {"points", VORL_PRIM_POINTS, {0.5, 1.5, 2.5, 3.5}, {0.5, 1.5, 2.5, 0.5}, {{0}, {1}, {2}, {3}}};

// Chooses a variant of the mesh shader. The defaults give two triangles per workgroup, coloured
// per primitive, with the row taken from the workgroup id.
struct mesh_options {
  const shape* form = &triangles;
  // When false the colour is a vertex output. Vertices are shared between primitives, so blue then
  // cannot depend on the primitive and is fixed at 0.5.
  bool per_primitive_colour = true;
  bool culls = false;  // primitive 1 of the cells whose x + row is a multiple of 3
  // Needs a task shader that fills both payload words. It takes precedence over row_from_draw_id.
  bool reads_payload = false;
  bool row_from_draw_id = false;
  // 32 invocations, so several subgroups: 0 to 3 write the vertices, 16 on the primitives after a barrier, 31 the
  // counts.
  bool spread = false;
  // Added to every index written; only the low 16 bits of an index count.
  int64_t index_bias = 0;
};

unsigned corners(const shape& form) { return vertices_per_prim(form.prim); }

// Must agree with the cull output written in mesh_shader. For example, x = 1 and row = 2 sum to 3,
// so primitive 1 is dropped there, while x = 1 and row = 1 keeps both primitives.
bool is_culled(const mesh_options& options, unsigned x, unsigned row, unsigned primitive) {
  return options.culls && primitive == 1 && (x + row) % 3 == 0;
}

// Declares an output array with one element per vertex or per primitive, and records its slot in
// the shader info masks by hand. A per-primitive output has to be in both masks.
nir_variable* output(nir_builder& b, const char* name, const glsl_type* element, unsigned count,
                     gl_varying_slot location, unsigned driver_location, bool per_primitive) {
  nir_variable* var = nir_variable_create(b.shader, nir_var_shader_out, glsl_array_type_get(element, count), name);
  var->data.location = location;
  var->data.driver_location = driver_location;
  var->data.per_primitive = per_primitive;
  b.shader->info.outputs_written |= uint64_t{1} << location;
  if (per_primitive) b.shader->info.per_primitive_outputs |= uint64_t{1} << location;
  return var;
}

// Builds the whole shader as one function in which every invocation decides from its index whether
// it writes a vertex, a primitive, the counts or several of these. The caller takes over the
// returned shader.
nir_shader* mesh_shader(const mesh_options& options) {
  const shape& form = *options.form;
  const unsigned primitive_count = form.primitives.size();
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_MESH, &brelvm_nir_options());
  b.shader->info.workgroup_size = {uint16_t(options.spread ? 32 : 4), 1, 1};
  b.shader->info.mesh.max_vertices_out = 4;
  b.shader->info.mesh.max_primitives_out = primitive_count;
  b.shader->info.mesh.primitive_type = form.prim;

  // Per-vertex outputs come first, then per-primitive ones.
  const bool per_primitive = options.per_primitive_colour;
  // The colour array has one element per primitive or one per vertex, matching the index used for
  // the store further down.
  const unsigned colours = per_primitive ? primitive_count : 4;
  // Driver locations are handed out in declaration order. With per-primitive colour they are
  // position 0, indices 1, colour 2 and cull 3; with per-vertex colour they are position 0, colour
  // 1 and indices 2.
  unsigned next = 0;
  nir_variable* position = output(b, "position", glsl_float_vector_type(4), 4, VARYING_SLOT_POS, next++, false);
  nir_variable* colour =
      per_primitive ? nullptr
                    : output(b, "colour", glsl_float_vector_type(4), colours, VARYING_SLOT_VAR0, next++, false);
  nir_variable* indices = output(b, "indices", glsl_uint_vector_type(corners(form)), primitive_count,
                                 VARYING_SLOT_PRIMITIVE_INDICES, next++, true);
  if (per_primitive) colour = output(b, "colour", glsl_float_vector_type(4), colours, VARYING_SLOT_VAR0, next++, true);
  nir_variable* cull =
      options.culls ? output(b, "cull", glsl_bool_type, primitive_count, VARYING_SLOT_CULL_PRIMITIVE, next++, true)
                    : nullptr;

  nir_def* i = b.load_local_invocation_index();
  // Keeps the index inside the four-entry position tables even for invocations 4 to 31, which
  // compute it but store no vertex.
  nir_def* v = b.iand_imm(i, 3);
  // In the spread variant, invocations below 16 wrap round to huge unsigned values: 3 becomes
  // 0xfffffff3. The unsigned comparison with the primitive count then rejects them, so no separate
  // lower bound is needed.
  nir_def* p = options.spread ? b.iadd_imm(i, -16) : i;
  nir_def* group = b.load_workgroup_id();
  nir_def* x = b.channel(group, 0);
  nir_def* row = options.reads_payload      ? b.load_task_payload(b.imm_int(0), {.components = 1, .bit_size = 32})
                 : options.row_from_draw_id ? b.load_draw_id()
                                            : b.channel(group, 1);
  nir_def* blue = options.reads_payload ? b.load_task_payload(b.imm_int(4), {.components = 1, .bit_size = 32})
                                        : b.fmul(b.u2f(p, 32), b.imm_float(0.25));
  nir_def* colour_value = b.vec({b.fmul(b.u2f(x, 32), b.imm_float(0.25)), b.fmul(b.u2f(row, 32), b.imm_float(0.25)),
                                 per_primitive || options.reads_payload ? blue : b.imm_float(0.5), b.imm_float(1)});
  // Maps target pixels to clip space, with w left at 1: pixel 0 gives -1, pixel 4 gives -0.5 and
  // pixel 16 gives 1.
  const auto to_clip = [&](nir_def* pixel) {
    return b.fadd(b.fmul(pixel, b.imm_float(2.0 / target_size)), b.imm_float(-1));
  };

  b.if_then(b.ult(i, b.imm_int(4)), [&] {
    nir_def* pixel_x = b.fadd(b.u2f(b.imul_imm(x, cell_size), 32), b.vector_extract(b.imm_fvec(form.x), v));
    nir_def* pixel_y = b.fadd(b.u2f(b.imul_imm(row, cell_size), 32), b.vector_extract(b.imm_fvec(form.y), v));
    b.store(b.deref_array(b.deref_var(position), v),
            b.vec({to_clip(pixel_x), to_clip(pixel_y), b.imm_float(0), b.imm_float(1)}));
    if (!per_primitive) b.store(b.deref_array(b.deref_var(colour), v), colour_value);
  });
  // The counts are the same whichever invocation sets them, so all four may do so in the small
  // variant.
  const auto set_counts = [&] {
    b.set_vertex_and_primitive_count(b.imm_int(4), b.imm_int(primitive_count), b.undef(1, 32));
  };
  // Here a single invocation sets the counts, and the barrier keeps any primitive from being
  // written until the whole workgroup has passed the vertex and count steps.
  if (options.spread) {
    b.if_then(b.ieq(i, b.imm_int(31)), set_counts);
    b.barrier({.execution_scope = SCOPE_WORKGROUP});
  } else {
    set_counts();
  }

  b.if_then(b.ult(p, b.imm_int(primitive_count)), [&] {
    std::vector<nir_def*> corner_values;
    for (unsigned c = 0; c < corners(form); ++c) {
      // Turns the primitive list into one lookup column per corner. For the triangles, corner 0
      // gives {2 entries: 0, 2} padded with zeros, and corner 2 gives 2, 3 and the same padding.
      // Four entries match the mask on p below. With a bias of 3 << 16, index 1 is stored as
      // 0x30001, whose low 16 bits are still 1.
      std::vector<int64_t> column(4, 0);
      for (unsigned q = 0; q < primitive_count; ++q) column[q] = form.primitives[q][c] + options.index_bias;
      corner_values.push_back(b.vector_extract(b.imm_ivec(column), b.iand_imm(p, 3)));
    }
    b.store(b.deref_array(b.deref_var(indices), p), b.vec(corner_values));
    if (per_primitive) b.store(b.deref_array(b.deref_var(colour), p), colour_value);
    if (cull) {
      // The same condition as is_culled, evaluated in the shader. The flag is stored for primitive
      // 0 too, where it is false.
      nir_def* every_third = b.ieq(b.umod_imm(b.iadd(x, row), 3), b.imm_int(0));
      b.store(b.deref_array(b.deref_var(cull), p), b.iand(every_third, b.ieq(p, b.imm_int(1))));
    }
  });
  return b.shader;
}

// Task workgroup t launches t mesh workgroups along x, which draw in row t with blue t / 8.
nir_shader* task_shader() {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_TASK, &brelvm_nir_options());
  b.shader->info.workgroup_size = {2, 1, 1};
  b.shader->info.task_payload_size = 8;
  nir_def* t = b.channel(b.load_workgroup_id(), 0);
  // One of the two invocations writes the payload: the row as an integer at byte 0 and blue as a
  // float at byte 4, the offsets that mesh_shader loads from.
  b.if_then(b.ieq(b.load_local_invocation_index(), b.imm_int(0)), [&] {
    b.store_task_payload(t, b.imm_int(0));
    b.store_task_payload(b.fmul(b.u2f(t, 32), b.imm_float(0.125)), b.imm_int(4));
  });
  // Outside the condition, so both invocations reach the launch with the same grid. Workgroup 0
  // asks for a grid of zero width and so launches nothing.
  b.launch_mesh_workgroups(b.vec({t, b.imm_int(1), b.imm_int(1)}), {.base = 0, .range = 8});
  return b.shader;
}

// The primitives that the shaders should emit for the workgroups (x, row), drawn the ordinary way.
std::vector<vec4> expected_pixels(const mesh_options& options, std::span<const std::pair<unsigned, unsigned>> groups,
                                  float (*blue)(unsigned row, unsigned primitive)) {
  // Uses a rig of its own, so the reference shares no target with the mesh draw. Culled primitives
  // are simply left out of the vertex list.
  const shape& form = *options.form;
  driver_rig rig(lanepipe_create_screen, target_size, target_size);
  std::vector<rig_vertex> vertices;
  for (const auto [x, row] : groups)
    for (unsigned p = 0; p < form.primitives.size(); ++p) {
      if (is_culled(options, x, row, p)) continue;
      const vec4 colour = {x * 0.25f, row * 0.25f, blue(row, p), 1};
      for (unsigned c = 0; c < corners(form); ++c) {
        const unsigned v = form.primitives[p][c];
        // Indices are expanded into separate vertices in pixel coordinates. Vertex 3 of the
        // triangles in workgroup (2, 1) lands at (8 + 4, 4 + 4) = (12, 8).
        vertices.push_back({{float(x * cell_size + form.x[v]), float(row * cell_size + form.y[v]), 0.5f, 1}, colour});
      }
    }
  rig.draw(form.prim, vertices);
  std::vector<vec4> pixels = rig.read(*rig.color);
  // Guards against a blank reference, which a mesh draw that painted nothing would match.
  EXPECT_GT(std::ranges::count_if(pixels, [](const vec4& pixel) { return pixel[3] == 1; }), 0) << form.name;
  return pixels;
}

float blue_by_primitive(unsigned, unsigned primitive) { return primitive * 0.25f; }

// A rig with the mesh shader, and optionally the task shader, bound and ready for draw_mesh_tasks.
// The member order matters: the thread count has to be in the environment before the rig creates
// its screen.
struct mesh_rig {
  mesh_rig(const char* threads, const mesh_options& options, bool with_task)
      : environment(threads), rig(lanepipe_create_screen, target_size, target_size) {
    // Binds the fragment shader and the fixed-function state.
    rig.draw(VORL_PRIM_TRIANGLES, std::span<const rig_vertex>{});
    pipe = rig.pipe;
    ms = pipe->create_ms_state(pipe, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(mesh_shader(options))});
    EXPECT_TRUE(ms);
    pipe->bind_ms_state(pipe, ms);
    if (with_task) {
      ts = pipe->create_ts_state(pipe, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(task_shader())});
      EXPECT_TRUE(ts);
      pipe->bind_ts_state(pipe, ts);
    }
  }
  // Unbinds each shader before deleting it. This body runs before the members are destroyed, so
  // the context is still there.
  ~mesh_rig() {
    pipe->bind_ms_state(pipe, {});
    pipe->delete_ms_state(pipe, ms);
    if (ts) pipe->bind_ts_state(pipe, {}), pipe->delete_ts_state(pipe, ts);
  }

  // Wrapping the variable in a struct lets it be set while the first member is constructed, ahead
  // of the rig's initializer.
  struct thread_count {
    explicit thread_count(const char* threads) { environment.set("LP_NUM_THREADS", threads); }
    scoped_environment environment;
  } environment;
  driver_rig rig;
  pipe_context* pipe;
  ms_handle ms;
  ts_handle ts;
};

constexpr const char* thread_counts[] = {"0", "1", "8"};

// A pipeline statistic counted from its creation to value().
class statistic {
 public:
  // Counting starts here, so create the object after the rig, whose setup draw then stays out of
  // the figure, and before the draw to be measured. It borrows the context and must be destroyed
  // before the rig.
  statistic(pipe_context* pipe, unsigned index)
      : pipe_(pipe), query_(pipe->create_query(pipe, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, index)) {
    pipe->begin_query(pipe, query_);
  }
  ~statistic() { pipe_->destroy_query(pipe_, query_); }

  // Ends the query and waits for its result, so read each statistic once, after the draws.
  uint64_t value() {
    pipe_->end_query(pipe_, query_);
    query_result result{};
    EXPECT_TRUE(pipe_->get_query_result(pipe_, query_, true, &result));
    return result.u64;
  }

 private:
  pipe_context* pipe_;
  query_object* query_;
};

TEST(mesh_draw, workgroups_draw_the_primitives_that_they_emit) {
  // Declared first so that it is destroyed last, after the shaders and rigs that use the types.
  const glsl_type_cache_reference types;
  const mesh_options cases[] = {
      {.form = &triangles},
      {.form = &triangles, .culls = true},
      {.form = &triangles, .per_primitive_colour = false},
      {.form = &lines},
      {.form = &points, .culls = true},
      {.form = &triangles, .culls = true, .spread = true},
      {.form = &triangles, .index_bias = 3 << 16},
  };
  std::vector<std::pair<unsigned, unsigned>> groups;
  for (unsigned row = 0; row < cells; ++row)
    for (unsigned x = 0; x < cells; ++x) groups.emplace_back(x, row);
  for (const mesh_options& options : cases) {
    // The blue function has to mirror the shader: primitive number / 4 for per-primitive colour,
    // the constant 0.5 for per-vertex colour. The reference does not depend on the thread count,
    // so one serves all three runs.
    const std::vector<vec4> expected = expected_pixels(
        options, groups, options.per_primitive_colour ? blue_by_primitive : [](unsigned, unsigned) { return 0.5f; });
    for (const char* threads : thread_counts) {
      mesh_rig mesh(threads, options, false);
      mesh.pipe->draw_mesh_tasks(mesh.pipe, 0, {.grid = {cells, cells, 1}, .draw_count = 1});
      EXPECT_EQ(mesh.rig.read(*mesh.rig.color), expected)
          << options.form->name << " culls " << options.culls << " per primitive " << options.per_primitive_colour
          << " spread " << options.spread << " index bias " << options.index_bias << " threads " << threads;
    }
  }
}

TEST(mesh_draw, task_workgroups_launch_as_many_mesh_workgroups_as_they_ask_with_their_payload) {
  const glsl_type_cache_reference types;
  const mesh_options options = {.reads_payload = true};
  // Row r holds r workgroups, so row 0 stays empty and the list has 0 + 1 + 2 + 3 = 6 entries.
  std::vector<std::pair<unsigned, unsigned>> groups;
  for (unsigned row = 0; row < cells; ++row)
    for (unsigned x = 0; x < row; ++x) groups.emplace_back(x, row);
  const std::vector<vec4> expected =
      expected_pixels(options, groups, [](unsigned row, unsigned) { return row * 0.125f; });
  for (const char* threads : thread_counts) {
    mesh_rig mesh(threads, options, true);
    statistic task_invocations(mesh.pipe, PIPE_STAT_QUERY_TS_INVOCATIONS);
    statistic mesh_invocations(mesh.pipe, PIPE_STAT_QUERY_MS_INVOCATIONS);
    mesh.pipe->draw_mesh_tasks(mesh.pipe, 0, {.block = {2, 1, 1}, .grid = {cells, 1, 1}, .draw_count = 1});
    // Four task workgroups of two invocations make 8. The six mesh workgroups of four invocations
    // make 24.
    EXPECT_EQ(task_invocations.value(), 2 * cells) << threads;
    EXPECT_EQ(mesh_invocations.value(), 4 * (0 + 1 + 2 + 3)) << threads;
    EXPECT_EQ(mesh.rig.read(*mesh.rig.color), expected) << threads;
  }
}

// The buffer holds three draws after an unused one, but the count buffer asks for two. Each draws in the row of its
// draw id, which counts from the offset given.
TEST(mesh_draw, indirect_draws_stop_at_the_count_in_the_buffer) {
  const glsl_type_cache_reference types;
  const mesh_options options = {.row_from_draw_id = true};
  // Draw ids start at 1, so the grid of width 1 fills one cell of row 1 and the grid of width 3
  // fills three cells of row 2. Row 3 must stay blank, since the third draw lies beyond the count.
  const std::vector<std::pair<unsigned, unsigned>> groups = {{0, 1}, {0, 2}, {1, 2}, {2, 2}};
  const std::vector<vec4> expected = expected_pixels(options, groups, blue_by_primitive);
  for (const char* threads : thread_counts) {
    mesh_rig mesh(threads, options, false);
    constexpr unsigned stride = 16;
    // Each draw is three grid sizes and a padding word, 16 bytes in all. The leading 9, 9, 9 entry
    // is skipped by the indirect offset of one stride.
    const uint32_t grid_words[4 * stride / 4] = {9, 9, 9, 0, 1, 1, 1, 0, 3, 1, 1, 0, 4, 1, 1, 0};
    // The count is read at byte offset 4, which gives 2. It is lower than the draw_count of 3
    // passed in the call, so it decides.
    const uint32_t count_words[2] = {0, 2};
    const ref<pipe_resource> grids = mesh.rig.buffer(sizeof(grid_words)), count = mesh.rig.buffer(sizeof(count_words));
    mesh.pipe->buffer_subdata(mesh.pipe, grids.get(), PIPE_MAP_WRITE, 0, sizeof(grid_words), grid_words);
    mesh.pipe->buffer_subdata(mesh.pipe, count.get(), PIPE_MAP_WRITE, 0, sizeof(count_words), count_words);
    mesh.pipe->draw_mesh_tasks(mesh.pipe, 1,
                               {.block = {4, 1, 1},
                                .indirect = grids,
                                .indirect_offset = stride,
                                .indirect_stride = stride,
                                .draw_count = 3,
                                .indirect_draw_count_offset = 4,
                                .indirect_draw_count = count});
    EXPECT_EQ(mesh.rig.read(*mesh.rig.color), expected) << threads;
  }
}

// A draw count of 0, in the call or in the count buffer, draws nothing.
TEST(mesh_draw, no_draws_leave_the_target_alone) {
  const glsl_type_cache_reference types;
  const std::vector<vec4> empty(target_size * target_size, vec4{});
  mesh_rig mesh("1", {}, false);
  const uint32_t zero = 0;
  const ref<pipe_resource> grids = mesh.rig.buffer(16), count = mesh.rig.buffer(4);
  // A full 4 by 4 grid, so a draw that ignored the zero count would paint the target and fail the
  // comparison.
  const uint32_t grid_words[4] = {4, 4, 1, 0};
  mesh.pipe->buffer_subdata(mesh.pipe, grids.get(), PIPE_MAP_WRITE, 0, sizeof(grid_words), grid_words);
  mesh.pipe->buffer_subdata(mesh.pipe, count.get(), PIPE_MAP_WRITE, 0, sizeof(zero), &zero);
  mesh.pipe->draw_mesh_tasks(mesh.pipe, 0, {.block = {4, 1, 1}, .grid = {cells, cells, 1}, .draw_count = 0});
  mesh.pipe->draw_mesh_tasks(mesh.pipe, 0,
                             {.block = {4, 1, 1}, .indirect = grids, .draw_count = 1, .indirect_draw_count = count});
  EXPECT_EQ(mesh.rig.read(*mesh.rig.color), empty);
}

// Beyond 4096 workgroups along an axis the work is split into several jobs; every workgroup still runs, once.
TEST(mesh_draw, a_long_grid_runs_every_workgroup) {
  const glsl_type_cache_reference types;
  const mesh_options options = {.row_from_draw_id = true};
  // Only the first four workgroups are visible: workgroup 4 starts at pixel 16, the right edge of
  // the target. The statistic accounts for the others.
  const std::vector<std::pair<unsigned, unsigned>> groups = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  const std::vector<vec4> expected = expected_pixels(options, groups, blue_by_primitive);
  mesh_rig mesh("8", options, false);
  statistic mesh_invocations(mesh.pipe, PIPE_STAT_QUERY_MS_INVOCATIONS);
  mesh.pipe->draw_mesh_tasks(mesh.pipe, 0, {.grid = {5000, 1, 1}, .draw_count = 1});
  // While queries are paused, the draw is not counted.
  mesh.pipe->set_active_query_state(mesh.pipe, false);
  // Repeats the same pixels in the same colours, so the image cannot reveal this draw; only the
  // statistic would, by reading 40000 instead of 20000.
  mesh.pipe->draw_mesh_tasks(mesh.pipe, 0, {.grid = {5000, 1, 1}, .draw_count = 1});
  mesh.pipe->set_active_query_state(mesh.pipe, true);
  EXPECT_EQ(mesh_invocations.value(), 4 * 5000);
  EXPECT_EQ(mesh.rig.read(*mesh.rig.color), expected);
}

TEST(mesh_draw, a_mesh_shader_without_primitive_indices_is_refused) {
  const glsl_type_cache_reference types;
  driver_rig rig(lanepipe_create_screen);
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_MESH, &brelvm_nir_options());
  // Room for one triangle is declared, but position is the only output, so nothing says which
  // vertices form it.
  b.shader->info.mesh = {.max_vertices_out = 3, .max_primitives_out = 1, .primitive_type = VORL_PRIM_TRIANGLES};
  output(b, "position", glsl_float_vector_type(4), 3, VARYING_SLOT_POS, 0, false);
  EXPECT_FALSE(rig.pipe->create_ms_state(rig.pipe, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)}));
}

// The reason reaches the caller, which puts it in the program's log.
TEST(mesh_draw, shaders_whose_private_variables_do_not_fit_are_refused_with_the_reason) {
  const glsl_type_cache_reference types;
  driver_rig rig(lanepipe_create_screen);
  for (const gl_shader_stage stage : {VORL_SHADER_TASK, VORL_SHADER_MESH}) {
    nir_builder b = nir_builder_init_simple_shader(stage, &brelvm_nir_options());
    if (stage == VORL_SHADER_MESH) {
      // The mesh variant declares its indices, so that their absence cannot be what gets it
      // refused.
      b.shader->info.mesh = {.max_vertices_out = 3, .max_primitives_out = 1, .primitive_type = VORL_PRIM_TRIANGLES};
      output(b, "position", glsl_float_vector_type(4), 3, VARYING_SLOT_POS, 0, false);
      output(b, "indices", glsl_uint_vector_type(3), 1, VARYING_SLOT_PRIMITIVE_INDICES, 1, true);
    }
    // 2^30 floats of 4 bytes each come to 4 GiB for every invocation.
    nir_local_variable_create(b.impl, glsl_array_type_get(glsl_float_type, 1u << 30), "big");
    std::string error;
    // The state takes over the shader but only points at the string, which must outlive the create
    // call.
    pipe_shader_state state{.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader), .compile_error = &error};
    const bool made = stage == VORL_SHADER_TASK ? bool(rig.pipe->create_ts_state(rig.pipe, std::move(state)))
                                                : bool(rig.pipe->create_ms_state(rig.pipe, std::move(state)));
    EXPECT_FALSE(made) << shader_stage_name(stage);
    // Matches just the fixed middle of the message, leaving the text before and after it free to
    // vary.
    EXPECT_NE(error.find("shader's private variables take"), std::string::npos)
        << shader_stage_name(stage) << ": " << error;
  }
}

}  // namespace
}  // namespace brelind
