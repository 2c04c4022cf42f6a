// One geometry shader, given as NIR, run by generated code and by the interpreter.
#include <cstring>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "draw_rig.h"
#include "pipe/brelvm/shader/prepare.h"

namespace brelind {
namespace {

// Room for the three corners and one vertex more. The shader numbers its vertices from 0, so
// numbers 0 to 3 may come out and a vertex numbered 4 must not.
constexpr unsigned max_vertices = 4;

// Sets the slot and the driver location of one variable. The shader's own counts of inputs and
// outputs are left to the caller, which sets them one above the highest driver location it used.
nir_variable* io(nir_shader* shader, nir_variable_mode mode, const glsl_type* type, unsigned location,
                 unsigned driver_location) {
  nir_variable* var = nir_variable_create(shader, mode, type, "io");
  var->data.location = location;
  var->data.driver_location = driver_location;
  return var;
}

// Inputs of a geometry shader are arrays over the vertices of its primitive, so `i` picks the
// corner; with the arrays of corners() it has to be below 3.
nir_def* corner(nir_builder& b, nir_variable* var, unsigned i) { return b.load(b.deref_array(b.deref_var(var), i)); }

const glsl_type* corners() { return glsl_array_type_get(glsl_vec4_type, 3); }

// Passes each corner on as a vertex of a line strip that ends after every odd label, then tries two vertices more
// than the maximum allows. The value is {label, primitive id, vertex number, 0}.
nir_shader* splitting_geometry_shader() {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, &brelvm_nir_options());
  nir_shader* shader = b.shader;
  shader->info.gs.input_primitive = VORL_PRIM_TRIANGLES;
  shader->info.gs.output_primitive = VORL_PRIM_LINE_STRIP;
  shader->info.gs.vertices_out = max_vertices;
  shader->info.gs.invocations = 1;
  shader->info.gs.active_stream_mask = 1;
  nir_variable* in_position = io(shader, nir_var_shader_in, corners(), VARYING_SLOT_POS, 0);
  nir_variable* in_value = io(shader, nir_var_shader_in, corners(), VARYING_SLOT_VAR0, 1);
  nir_variable* position = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, 0);
  nir_variable* value = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR0, 1);
  shader->num_inputs = 2, shader->num_outputs = 2;

  nir_def* primitive = b.u2f32(b.load_primitive_id());
  // Stores both outputs again before each emit, because their values are undefined once a vertex
  // has been emitted. `i` and `number` are fixed while the shader is built, whereas the label is a
  // value of the running shader.
  const auto emit = [&](unsigned i, nir_def* label, unsigned number) {
    b.store(b.deref_var(position), corner(b, in_position, i));
    b.store(b.deref_var(value), b.vec({label, primitive, b.imm_float(number), b.imm_float(0)}));
    b.emit_vertex();
  };
  for (unsigned i = 0; i < 3; ++i) {
    nir_def* label = b.channel(corner(b, in_value, i), 0);
    emit(i, label, i);
    b.if_then(b.ine(b.iand(b.f2u32(label), 1), 0), [&] { b.end_primitive(); });
  }
  // Number 3 is the fourth vertex and the last one allowed; number 4 is beyond the maximum and
  // must be dropped. With a first label of 2 they are labelled 3002 and 4002, well apart from the
  // corners.
  for (unsigned extra : {3, 4}) emit(0, b.fadd(b.channel(corner(b, in_value, 0), 0), 1000.0 * extra), extra);
  return shader;
}

// Two invocations, each with a point of the first corner on stream 0 and one of the second on stream 1.
nir_shader* streaming_geometry_shader() {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, &brelvm_nir_options());
  nir_shader* shader = b.shader;
  shader->info.gs.input_primitive = VORL_PRIM_TRIANGLES;
  shader->info.gs.output_primitive = VORL_PRIM_POINTS;
  shader->info.gs.vertices_out = 2;
  shader->info.gs.invocations = 2;
  shader->info.gs.active_stream_mask = 0b11;
  nir_variable* in_position = io(shader, nir_var_shader_in, corners(), VARYING_SLOT_POS, 0);
  nir_variable* in_value = io(shader, nir_var_shader_in, corners(), VARYING_SLOT_VAR0, 1);
  nir_variable* position = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, 0);
  nir_variable* value = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR0, 1);
  // Driver location 2 is the register that the test captures. The stream set below ties this
  // output to the vertices emitted on stream 1.
  nir_variable* second = io(shader, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR1, 2);
  second->data.stream = 1;
  shader->num_inputs = 2, shader->num_outputs = 3;

  nir_def *primitive = b.u2f32(b.load_primitive_id()), *invocation = b.u2f32(b.load_invocation_id());
  const auto report = [&](unsigned i) {
    return b.vec({b.channel(corner(b, in_value, i), 0), primitive, invocation, b.imm_float(i)});
  };
  b.store(b.deref_var(position), corner(b, in_position, 0));
  b.store(b.deref_var(value), report(0));
  b.emit_vertex({.stream_id = 0});
  // Stored after the first emit, since that emit leaves the outputs undefined and a value stored
  // before it could be lost.
  b.store(b.deref_var(second), report(1));
  b.emit_vertex({.stream_id = 1});
  return shader;
}

TEST(geometry_shader, streams_and_invocations_agree_between_the_paths) {
  constexpr unsigned triangles = 6;
  pipe_stream_output_info capture = {.num_outputs = 1, .stride = {4}};
  capture.output[0] = {.register_index = 2, .num_components = 4, .stream = 1};
  std::vector<std::vector<float>> captured;
  std::vector<prim_labels> labels;
  for (bool compiled : {false, true}) {
    draw_rig rig(compiled);
    rig.set_numbered_vertices(3 * triangles);
    rig.use_geometry_shader(streaming_geometry_shader(), capture);
    // Six triangles with two invocations give 12 points of four floats on stream 1, so 48 floats
    // are filled and one is spare. The vector must keep its size while the target points into it.
    std::vector<float>& memory = captured.emplace_back(4 * 2 * triangles + 1, -1);
    draw_so_target target = {};
    target.mapping = memory.data();
    target.buffer_size = memory.size() * sizeof(float);
    draw_set_stream_output_targets(rig.module(), std::array{&target});
    rig.run(VORL_PRIM_TRIANGLES, 3 * triangles);
    labels.push_back({});
    for (const recorded_prim& prim : rig.prims) {
      // The recorded primitives are those of stream 0, so these labels come from `value`. What
      // went to stream 1 shows in the captured memory and in the counts at index 1.
      const draw_vec4& v = prim.vertices.at(0).value;
      labels.back().push_back({int(v[0]), int(v[1]), int(v[2])});
    }
    EXPECT_EQ(std::pair(rig.written[1], rig.generated[1]), std::pair(2 * triangles, 2 * triangles)) << compiled;
  }
  prim_labels expected;
  // Both invocations of a triangle come before the next triangle. Triangle t takes vertices 3t to
  // 3t + 2, so its first corner is labelled 3t.
  for (int t = 0; t < int(triangles); ++t)
    for (int invocation : {0, 1}) expected.push_back({3 * t, t, invocation});
  EXPECT_EQ(labels[0], expected);
  EXPECT_EQ(labels[1], expected);
  EXPECT_EQ(captured[1], captured[0]);
  // Points are captured in the same order, four floats each, so the one at index 2 * 1 + 1 = 3 is
  // meant; its label is 3 * 1 + 1 = 4.
  EXPECT_EQ(captured[0][4 * 3 + 0], 4);  // the second corner of triangle 1, from invocation 1
  EXPECT_EQ(captured[0][4 * 3 + 2], 1);
}

// Draws a strip of numbered vertices through the geometry shader that `use` binds, by the interpreter and by generated
// code. Each triangle gives its corners and one more vertex, in strips that end after odd labels.
void expect_strips_agree_between_the_paths(function_ref<void(draw_rig&, const pipe_stream_output_info&)> use) {
  constexpr unsigned vertex_count = 13;  // eleven triangles: more than one call of generated code takes
  pipe_stream_output_info capture = {.num_outputs = 1, .stride = {2}};
  capture.output[0] = {.register_index = 1, .num_components = 2};
  std::vector<std::vector<float>> captured;
  std::vector<std::vector<test_vertex>> drawn;
  std::vector<std::pair<unsigned, unsigned>> counts;
  for (bool compiled : {false, true}) {
    draw_rig rig(compiled);
    rig.set_numbered_vertices(vertex_count);
    use(rig, capture);
    // The strips come to 17 lines of two vertices with two floats each, 68 floats in all, and the
    // buffer holds 16 lines. The last line is thus generated without room for it, and the paths
    // have to agree on that too.
    std::vector<float>& memory = captured.emplace_back(64, -1);
    draw_so_target target = {};
    target.mapping = memory.data();
    target.buffer_size = memory.size() * sizeof(float);
    draw_set_stream_output_targets(rig.module(), std::array{&target});
    rig.run(VORL_PRIM_TRIANGLE_STRIP, vertex_count);
    std::vector<test_vertex>& vertices = drawn.emplace_back();
    for (const recorded_prim& prim : rig.prims)
      vertices.insert(vertices.end(), prim.vertices.begin(), prim.vertices.end());
    counts.emplace_back(rig.written[0], rig.generated[0]);
  }
  unsigned lines = 0;
  for (unsigned t = 0; t + 2 < vertex_count; ++t) {
    // Odd triangles of a strip swap their first two corners to keep the winding: t = 1 has 2, 1,
    // 3. The order matters here because it decides where the strips end.
    const unsigned corners[] = {t + t % 2, t + 1 - t % 2, t + 2};
    unsigned strip = 0;
    for (unsigned label : corners) {
      ++strip;
      if (label % 2) lines += strip - 1, strip = 0;
    }
    lines += strip;  // with the extra vertex
  }
  ASSERT_EQ(drawn[0].size(), 2 * lines);
  ASSERT_EQ(drawn[1].size(), drawn[0].size());
  for (size_t i = 0; i < drawn[0].size(); ++i) {
    // Comparing bytes lets a NaN equal itself and makes the sign of a zero count.
    EXPECT_EQ(std::memcmp(&drawn[1][i], &drawn[0][i], sizeof(test_vertex)), 0) << i;
    EXPECT_LT(drawn[0][i].value[2], max_vertices) << i;
  }
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(captured[1], captured[0]);
}

TEST(geometry_shader, generated_code_emits_what_the_interpreter_emits) {
  // Called once for each path, so each rig gets a shader built for it.
  expect_strips_agree_between_the_paths([](draw_rig& rig, const pipe_stream_output_info& capture) {
    rig.use_geometry_shader(splitting_geometry_shader(), capture);
  });
}

// The same shader given as tokens, which are compiled as they stand. Each corner is read at a vertex index computed in
// the shader; outputs are written anew for each vertex, since they are undefined after an emit.
TEST(geometry_shader, tokens_run_in_generated_code_as_in_the_interpreter) {
  // TEMP[0].x counts the corners, and the loop breaks when it reaches 3. One vertex follows the
  // loop, which makes four, exactly the maximum. Its z is 0.5, so it passes the check of vertex
  // numbers as the corners 0 to 2 do.
  const std::string shader =
      "PROPERTY GS_INPUT_PRIMITIVE TRIANGLES\nPROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP\n"
      "PROPERTY GS_MAX_OUTPUT_VERTICES 4\nDCL IN[][0], POSITION\nDCL IN[][1], GENERIC[0]\n"
      "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL TEMP[0..1]\nDCL ADDR[0]\n"
      "IMM UINT32 {0, 1, 3, 0}\nIMM FLT32 {2.0, 0.5, 0, 0}\n"
      "MOV TEMP[0].x, IMM[0].xxxx\n"
      "BGNLOOP\n"
      "  USGE TEMP[1].x, TEMP[0].xxxx, IMM[0].zzzz\n  UIF TEMP[1].xxxx\n    BRK\n  ENDIF\n"
      "  UARL ADDR[0].x, TEMP[0].xxxx\n  MOV OUT[0], IN[ADDR[0].x][0]\n  MOV OUT[1], IN[ADDR[0].x][1]\n"
      "  MOV OUT[1].z, TEMP[0].xxxx\n  EMIT IMM[0].xxxx\n"
      "  F2U TEMP[1].x, IN[ADDR[0].x][1].xxxx\n  AND TEMP[1].x, TEMP[1].xxxx, IMM[0].yyyy\n"
      "  UIF TEMP[1].xxxx\n    ENDPRIM IMM[0].xxxx\n  ENDIF\n"
      "  UADD TEMP[0].x, TEMP[0].xxxx, IMM[0].yyyy\n"
      "ENDLOOP\n"
      "MOV OUT[0], IN[0][0]\nMOV OUT[1], IMM[1].yxyy\nEMIT IMM[0].xxxx\n";
  expect_strips_agree_between_the_paths(
      [&](draw_rig& rig, const pipe_stream_output_info& capture) { rig.use_geometry_shader(shader, capture); });
}

}  // namespace
}  // namespace brelind
