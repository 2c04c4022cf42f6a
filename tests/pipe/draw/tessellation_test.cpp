// Patches through control and evaluation shaders, which only generated code runs.
#include "compiler/nir/core/builder.h"
#include "draw_rig.h"
#include "pipe/brelvm/shader/prepare.h"
#include "support/main/fresh_process.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// A patch has fewer input corners than control vertices, so the two counts cannot be confused
// unnoticed. Level 64 splits a side into 64 parts with 65 points, which makes 65 * 65 = 4225
// points per patch.
constexpr unsigned patch_size = 4, control_vertices = 32, level = 64;
constexpr unsigned points_per_patch = (level + 1) * (level + 1);

// Adds a shader variable. The location names the slot by which stages are matched, the driver
// location its index among the inputs or outputs; the caller has to set num_inputs and num_outputs
// to cover the indices it used.
nir_variable* io(nir_shader* shader, nir_variable_mode mode, const glsl_type* type, unsigned location,
                 unsigned driver_location) {
  nir_variable* var = nir_variable_create(shader, mode, type, "io");
  var->data.location = location;
  var->data.driver_location = driver_location;
  return var;
}

// Inputs are declared with the same length of 32, though only the first patch_size elements of the
// control shader's input are read.
const glsl_type* per_vertex() { return glsl_array_type_get(glsl_vec4_type, control_vertices); }

// Each invocation writes label * 100 + its number, waits for the others, and passes on that of the next one.
nir_shader* exchanging_control_shader() {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_TESS_CTRL, &brelvm_nir_options());
  nir_shader* shader = b.shader;
  shader->info.tess.tcs_vertices_out = control_vertices;
  nir_variable* input = io(shader, nir_var_shader_in, per_vertex(), VARYING_SLOT_VAR0, 0);
  nir_variable* own = io(shader, nir_var_shader_out, per_vertex(), VARYING_SLOT_VAR0, 0);
  nir_variable* next = io(shader, nir_var_shader_out, per_vertex(), VARYING_SLOT_VAR1, 1);
  nir_variable* levels[] = {
      io(shader, nir_var_shader_out, glsl_array_type_get(glsl_float_type, 4), VARYING_SLOT_TESS_LEVEL_OUTER, 2),
      io(shader, nir_var_shader_out, glsl_array_type_get(glsl_float_type, 2), VARYING_SLOT_TESS_LEVEL_INNER, 3)};
  // The levels exist once per patch, not per control vertex, and are arrays of single floats
  // packed together.
  for (nir_variable* var : levels) var->data.patch = var->data.compact = true;
  shader->num_inputs = 1, shader->num_outputs = 4;

  nir_def* id = b.load_invocation_id();
  // The 32 invocations share four corners by the remainder of their number: invocation 6 reads
  // corner 2 and invocation 31 corner 3.
  nir_def* label = b.channel(b.load(b.deref_array(b.deref_var(input), b.umod_imm(id, patch_size))), 0);
  nir_def* zero = b.imm_float(0);
  b.store(b.deref_array(b.deref_var(own), id), b.vec({b.fadd(b.fmul(label, 100.0), b.u2f32(id)), zero, zero, zero}));
  // The load below reads an output that another invocation writes above. Without this barrier it
  // could run before that write and pass on an undefined value.
  b.barrier({.execution_scope = SCOPE_WORKGROUP,
             .memory_modes = nir_var_shader_out,
             .memory_scope = SCOPE_WORKGROUP,
             .memory_semantics = NIR_MEMORY_ACQ_REL});
  // The last invocation wraps round: 31 + 1 becomes 0.
  nir_def* following = b.umod_imm(b.iadd_imm(id, 1), control_vertices);
  b.store(b.deref_array(b.deref_var(next), id), b.load(b.deref_array(b.deref_var(own), following)));
  // The levels belong to the whole patch, so one invocation is enough to write them.
  b.if_then(b.ieq(id, 0), [&] {
    for (nir_variable* var : levels)
      for (unsigned i = 0; i < var->type->length; ++i)
        b.store(b.deref_array(b.deref_var(var), b.imm_int(i)), b.imm_float(level));
  });
  return shader;
}

// Points of the unit square, with their patch's number and two values from the control shader.
nir_shader* reporting_evaluation_shader() {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_TESS_EVAL, &brelvm_nir_options());
  nir_shader* shader = b.shader;
  shader->info.tess.primitive_mode = TESS_PRIMITIVE_QUADS;
  shader->info.tess.spacing = TESS_SPACING_EQUAL;
  // In point mode each tessellated point is drawn once, which lets the tests count points instead
  // of triangles.
  shader->info.tess.point_mode = true;
  nir_variable* next = io(shader, nir_var_shader_in, per_vertex(), VARYING_SLOT_VAR1, 1);
  // This input is not read. Declaring it keeps index 0 taken, so that the indices agree with the
  // control shader's outputs.
  io(shader, nir_var_shader_in, per_vertex(), VARYING_SLOT_VAR0, 0);
  nir_variable* position = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, 0);
  nir_variable* value = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR0, 1);
  shader->num_inputs = 2, shader->num_outputs = 2;

  nir_def* coord = b.load_tess_coord();
  // Maps 0..1 to -1..1, so the whole square lies within the viewport and no point is lost to
  // clipping.
  const auto on_screen = [&](unsigned axis) { return b.fadd(b.fmul(b.channel(coord, axis), 2.0), -1.0); };
  b.store(b.deref_var(position), b.vec({on_screen(0), on_screen(1), b.imm_float(0), b.imm_float(1)}));
  const auto passed_on = [&](unsigned vertex) {
    return b.channel(b.load(b.deref_array(b.deref_var(next), b.imm_int(vertex))), 0);
  };
  // The patch's number as counted by the pipeline, the values of control vertices 31 and 5, and
  // the first coordinate.
  b.store(b.deref_var(value),
          b.vec({b.u2f32(b.load_primitive_id()), passed_on(control_vertices - 1), passed_on(5), b.channel(coord, 0)}));
  return shader;
}

// The same two shaders as TGSI text, which are compiled from their tokens.
constexpr const char* exchanging_control_tokens = R"(PROPERTY TCS_VERTICES_OUT 32
DCL IN[][0], GENERIC[0]
DCL OUT[][0], GENERIC[0]
DCL OUT[][1], GENERIC[1]
DCL OUT[2], TESSOUTER
DCL OUT[3], TESSINNER
DCL SV[0], INVOCATIONID
DCL TEMP[0..1]
DCL ADDR[0..1]
IMM UINT32 {4, 1, 32, 0}
IMM FLT32 {100.0, 64.0, 0.0, 0.0}
UMOD TEMP[0].x, SV[0].xxxx, IMM[0].xxxx
UARL ADDR[0].x, TEMP[0].xxxx
UARL ADDR[1].x, SV[0].xxxx
U2F TEMP[1].x, SV[0].xxxx
MAD TEMP[1].x, IN[ADDR[0].x][0].xxxx, IMM[1].xxxx, TEMP[1].xxxx
MOV OUT[ADDR[1].x][0], IMM[1].zzzz
MOV OUT[ADDR[1].x][0].x, TEMP[1].xxxx
BARRIER
UADD TEMP[0].x, SV[0].xxxx, IMM[0].yyyy
UMOD TEMP[0].x, TEMP[0].xxxx, IMM[0].zzzz
UARL ADDR[0].x, TEMP[0].xxxx
MOV OUT[ADDR[1].x][1], OUT[ADDR[0].x][0]
USEQ TEMP[0].x, SV[0].xxxx, IMM[0].wwww
UIF TEMP[0].xxxx
  MOV OUT[2], IMM[1].yyyy
  MOV OUT[3], IMM[1].yyyy
ENDIF
)";

// Quads with equal spacing, as points.
constexpr const char* reporting_evaluation_tokens = R"(PROPERTY TES_PRIM_MODE 7
PROPERTY TES_SPACING 2
PROPERTY TES_POINT_MODE 1
DCL IN[][0], GENERIC[0]
DCL IN[][1], GENERIC[1]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL SV[0], TESSCOORD
DCL SV[1], PRIM_ID
IMM FLT32 {2.0, -1.0, 0.0, 1.0}
MAD OUT[0].xy, SV[0].xyyy, IMM[0].xxxx, IMM[0].yyyy
MOV OUT[0].zw, IMM[0].zzzw
U2F OUT[1].x, SV[1].xxxx
MOV OUT[1].y, IN[31][1].xxxx
MOV OUT[1].z, IN[5][1].xxxx
MOV OUT[1].w, SV[0].xxxx
)";

// More points than 16-bit indices can name, so the run must be cut between patches.
void expect_patches_counted_and_exchanged(function_ref<void(draw_rig&, const pipe_stream_output_info&)> use) {
  // 17 patches give 71825 points, above the 65536 that 16-bit indices reach; 15 patches, with
  // 63375, would still fit.
  constexpr unsigned patches = 17;
  draw_rig rig(true);
  rig.set_numbered_vertices(patches * patch_size);
  rig.recorded_semantic = TGSI_SEMANTIC_GENERIC;
  // One float more than the points need, all set to -1. The spare one lies within the target's
  // size, so a point captured too many would overwrite it.
  std::vector<float> captured(patches * points_per_patch + 1, -1);
  draw_so_target target = {};
  target.mapping = captured.data();
  target.buffer_size = captured.size() * sizeof(float);
  // Captures one component of output register 1, the patch's number, with a stride of one float
  // per point.
  pipe_stream_output_info capture = {.num_outputs = 1, .stride = {1}};
  capture.output[0] = {.register_index = 1, .num_components = 1};
  // The callback has to come before the run and pass the capture layout on with its shaders.
  use(rig, capture);
  draw_set_stream_output_targets(rig.module(), std::array{&target});
  rig.run({.mode = VORL_PRIM_PATCHES, .instance_count = 1}, {{0, patches * patch_size, 0}}, patch_size);

  ASSERT_EQ(rig.prims.size(), patches * points_per_patch);
  // The counters must cover the whole draw, not just the last of the runs it is cut into.
  EXPECT_EQ(std::pair(rig.written[0], rig.generated[0]),
            std::pair(patches * points_per_patch, patches * points_per_patch));
  std::vector<unsigned> points_of(patches);
  for (const recorded_prim& prim : rig.prims) {
    const draw_vec4& value = prim.vertices.at(0).value;
    const unsigned patch = value[0];
    // Checked first because the number is used as an index on the next line.
    ASSERT_LT(patch, patches);
    ++points_of[patch];
    // Vertex 31 passes on vertex 0's value, and vertex 5 that of vertex 6, which read corners 0 and 2.
    ASSERT_EQ(value[1], (patch * patch_size) * 100.0f);
    // For patch 2 the first corner is vertex 8, so the two values are 800 and 10 * 100 + 6 = 1006.
    // A missing barrier or a wrong patch offset would show here.
    ASSERT_EQ(value[2], (patch * patch_size + 2) * 100.0f + 6);
  }
  EXPECT_EQ(points_of, std::vector<unsigned>(patches, points_per_patch));
  // Points are captured in patch order: the first 4225 hold 0, the next 4225 hold 1. A patch count
  // that restarted with a new run would break the sequence.
  for (unsigned i = 0; i < patches * points_per_patch; ++i) ASSERT_EQ(captured[i], i / points_per_patch) << i;
  EXPECT_EQ(captured.back(), -1);
}

TEST(tessellation, patches_are_counted_across_the_draw_and_their_invocations_meet_at_barriers) {
  // The shaders are built as NIR here; the checks are shared with the token version below, so both
  // must give the same results.
  expect_patches_counted_and_exchanged([](draw_rig& rig, const pipe_stream_output_info& capture) {
    rig.use_tessellation_shaders(exchanging_control_shader(), reporting_evaluation_shader(), capture);
  });
}

TEST(tessellation, shaders_given_as_tokens_count_and_exchange_alike) {
  expect_patches_counted_and_exchanged([](draw_rig& rig, const pipe_stream_output_info& capture) {
    rig.use_tessellation_shaders(std::string(exchanging_control_tokens), std::string(reporting_evaluation_tokens),
                                 capture);
  });
}

// Without a control shader the evaluation shader reads the vertex shader's outputs, and every patch has the default
// levels, which may cull it.
TEST(tessellation, without_a_control_shader_patches_take_the_default_levels) {
  constexpr unsigned corners = 3, patches = 2;
  draw_rig rig(true);
  // One vertex more than two patches need. It cannot fill a third patch, and the counts below show
  // that it is ignored.
  rig.set_numbered_vertices(patches * corners + 1);
  const tgsi_tokens tokens = tgsi_assembled(R"(TESS_EVAL
PROPERTY TES_PRIM_MODE 4
PROPERTY TES_SPACING 2
PROPERTY TES_POINT_MODE 1
DCL IN[][0], GENERIC[0]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL SV[0], TESSCOORD
IMM FLT32 {2.0, -1.0, 0.0, 1.0}
MAD OUT[0].xy, SV[0].xyyy, IMM[0].xxxx, IMM[0].yyyy
MOV OUT[0].zw, IMM[0].zzzw
ADD OUT[1].x, IN[0][0].xxxx, IN[2][0].xxxx
END
)");
  ASSERT_FALSE(tokens.empty());
  draw_module_state& draw = rig.module();
  draw_tes_object* evaluation = draw_create_tess_evaluation_shader(draw, {PIPE_SHADER_IR_TGSI, tokens.data()});
  ASSERT_TRUE(evaluation);
  draw_bind_tess_evaluation_shader(draw, evaluation);
  draw_collect_pipeline_statistics(draw, true);

  // Level 2 gives a triangle seven points: the corners, the middles of the edges and the centre; level 1 the corners.
  const struct {
    float level;
    unsigned points;
  } cases[] = {{2, 7}, {1, 3}, {0, 0}};
  for (const auto& [level, points] : cases) {
    SCOPED_TRACE(level);
    // A triangle patch uses three outer levels and one inner level, so the fourth outer level can
    // stay 1 even in the case that culls.
    const float outers[4] = {level, level, level, 1}, inners[2] = {level, level};
    draw_set_tess_state(draw, outers, inners);
    rig.run({.mode = VORL_PRIM_PATCHES, .instance_count = 1}, {{0, patches * corners + 1, 0}}, corners);
    prim_labels expected;
    // The shader adds the labels of corners 0 and 2: 0 + 2 = 2 for the first patch and 3 + 5 = 8
    // for the second. Each point of a patch carries that sum.
    for (unsigned patch = 0; patch < patches; ++patch)
      expected.insert(expected.end(), points, {int(2 * patch * corners + 2)});
    EXPECT_EQ(rig.labels(), expected);
    // No control shader runs, so its count stays 0. The evaluation shader runs once per point, 14
    // times for two patches at level 2 and not at all at level 0.
    EXPECT_EQ(std::pair(rig.statistics.hs_invocations, rig.statistics.ds_invocations),
              std::pair(uint64_t{0}, uint64_t{patches * points}));
  }
  draw_delete_tess_evaluation_shader(draw, evaluation);
}

// The shader dumps of the debug switches show the NIR on standard error as it stands, whatever the log's sinks say:
// that of the variants as they are built, and that of a vertex shader as the draw module takes it.
TEST(tessellation, the_debug_switches_show_the_nir_on_standard_error) {
  // Runs the callback with standard error captured and tells whether the dump of a shader named
  // "shown" appeared in it.
  const auto shown = [](auto make) {
    testing::internal::CaptureStderr();
    make();
    return testing::internal::GetCapturedStderr().find("name: shown") != std::string::npos;
  };
  // Both log variables send the log elsewhere, so the text can only be found if the dump bypasses
  // the log.
  expect_in_fresh_process({{"BRELVM_DEBUG", "ir"}, {"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [&] {
    return shown([] {
      draw_rig rig(true);
      nir_shader* control = exchanging_control_shader();
      control->info.name = tree_strdup(control, "shown");
      rig.use_tessellation_shaders(control, reporting_evaluation_shader());
      rig.set_numbered_vertices(patch_size);
      // The draw is needed here, since this switch shows a shader when its variant is built.
      rig.run({.mode = VORL_PRIM_PATCHES, .instance_count = 1}, {{0, patch_size, 0}}, patch_size);
    });
  });
  expect_in_fresh_process({{"BRELIND_DUMP_VS", "1"}, {"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [&] {
    return shown([] {
      draw_rig rig;
      nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &brelvm_nir_options());
      b.shader->info.name = tree_strdup(b.shader, "shown");
      // No draw follows, because creating the shader must be enough for this dump. The tree_ptr
      // takes over the shader, so the builder's pointer must not be used afterwards.
      draw_vs_object* shader =
          draw_create_vertex_shader(rig.module(), {PIPE_SHADER_IR_NIR, nullptr, tree_ptr<nir_shader>(b.shader)});
      draw_delete_vertex_shader(rig.module(), shader);
    });
  });
}

}  // namespace
}  // namespace brelind
