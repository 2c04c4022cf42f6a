// Random varying interfaces, linked and run: every value that the vertex stage writes reaches the fragment stage.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/types/system_values.h"
#include "link_fixture.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

struct varying_type {
  const char* name;
  const char* scalar;  // of a component: "float", "int", "uint" or "double"
  // Scalars in the whole type, matrices included: 6 for mat3x2. A double counts as one here, and
  // its second word is added where slots and words are computed.
  unsigned components;
  // Set on the integer and double rows, because GLSL accepts fragment inputs of those types only
  // with the flat qualifier.
  bool flat;
};

// component_names derives a matrix's shape from its component count, 4 meaning two columns and
// otherwise three. A new matrix row has to fit that rule: mat2x3 also has 6 components and would
// be walked as three columns of two rows.
constexpr varying_type varying_types[] = {
    {"float", "float", 1, false},  {"vec2", "float", 2, false},  {"vec3", "float", 3, false},
    {"vec4", "float", 4, false},   {"mat2", "float", 4, false},  {"mat3x2", "float", 6, false},
    {"int", "int", 1, true},       {"ivec2", "int", 2, true},    {"uvec3", "uint", 3, true},
    {"double", "double", 1, true}, {"dvec2", "double", 2, true}, {"dvec3", "double", 3, true},
};

struct varying {
  const varying_type* type;
  unsigned array;  // 0: not an array
  std::string qualifier;
  std::string name;
  unsigned count() const { return type->components * std::max(array, 1u); }
};

// Accesses the components of a varying in order, columns of matrices and elements of arrays included.
std::vector<std::string> component_names(const varying& v) {
  std::vector<std::string> names;
  const bool matrix = std::string_view(v.type->name).starts_with("mat");
  // mat2 gives 2 columns of 4 / 2 = 2 rows, and mat3x2 gives 3 columns of 6 / 3 = 2 rows. Scalars
  // and vectors become one column whose rows are their components.
  const unsigned columns = matrix ? (v.type->components == 4 ? 2 : 3) : 1;
  const unsigned rows = v.type->components / columns;
  for (unsigned e = 0; e < std::max(v.array, 1u); e++) {
    const std::string element = v.name + (v.array ? "[" + std::to_string(e) + "]" : "");
    for (unsigned c = 0; c < columns; c++)
      for (unsigned r = 0; r < rows; r++) {
        std::string name = element;
        // GLSL subscripts a matrix by column first, so row 0 of column 2 in element 1 of an array
        // v3 becomes v3[1][2][0]. A scalar gets no component subscript, as GLSL allows none.
        if (matrix) name += "[" + std::to_string(c) + "]";
        if (v.type->components > 1) name += "[" + std::to_string(r) + "]";
        names.push_back(name);
      }
  }
  return names;
}

// Wraps a component in the GLSL expression that yields its bits as uint, the element type of the
// result buffer. The double case yields a uvec2 of low and high word, from which the caller has to
// select one.
std::string as_words(const varying& v, const std::string& component) {
  const std::string scalar = v.type->scalar;
  if (scalar == "float") return "floatBitsToUint(" + component + ")";
  if (scalar == "double") return "unpackDouble2x32(" + component + ")";
  return "uint(" + component + ")";
}

struct interface_program {
  std::string vertex, geometry, fragment;  // no geometry stage when it is empty
  std::string tess_ctrl, tess_eval;        // likewise
  std::vector<uint32_t> expected;          // the words that the fragment stage stores
  std::vector<std::string> names;
  std::vector<uint32_t> captured;  // the words of one vertex in an interleaved feedback buffer
};

// With a geometry stage between them, which copies each varying, the varyings are no arrays.
interface_program make_interface(unsigned seed, bool with_geometry) {
  std::mt19937 random(seed);
  const auto pick = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
  std::vector<varying> varyings;
  unsigned slots = 0;
  // Stops once the estimate reaches ten slots, so the last varying may run past it: from 9, a
  // dvec3[3] adds (9 + 3) / 4 * 2 = 6 and ends at 15.
  for (unsigned i = 0; slots < 10; i++) {
    // One varying in three is drawn as an array of 2 or 3 elements. With a geometry stage the
    // result is dropped, because the per-vertex inputs there are arrays already.
    const unsigned array = pick(3) == 0 ? 2 + pick(2) : 0;
    varying v{&varying_types[pick(std::size(varying_types))], with_geometry ? 0 : array, "", "v" + std::to_string(i)};
    if (v.type->flat)
      v.qualifier = "flat ";
    else if (pick(4) == 0)
      v.qualifier = pick(2) ? "noperspective " : "centroid ";
    slots += (v.count() + 3) / 4 * (std::string_view(v.type->scalar) == "double" ? 2 : 1);
    varyings.push_back(v);
  }

  interface_program p;
  const std::string read_suffix = with_geometry ? "_g" : "";
  std::string writes, reads, copies, tess_copies, eval_copies;
  // Runs on across all the varyings, so no two components are written with the same number. Small
  // whole numbers are exact in float and double, which lets the words be compared for equality.
  unsigned value = 1;
  for (const varying& v : varyings) {
    p.names.push_back(v.name);
    // Index 0 is the one vertex of a point. Below, the control stage copies its own vertex, and
    // the evaluation stage reads vertex 0 of a one-vertex patch.
    copies += "  " + v.name + "_g = " + v.name + "[0];\n";
    tess_copies += "  " + v.name + "_c[gl_InvocationID] = " + v.name + "[gl_InvocationID];\n";
    eval_copies += "  " + v.name + "_g = " + v.name + "_c[0];\n";
    // Same type and array size under the name that the fragment stage reads, so written[i] and
    // reached[i] are the same component.
    varying read = v;
    read.name += read_suffix;
    const std::vector<std::string> written = component_names(v), reached = component_names(read);
    for (size_t i = 0; i < written.size(); i++) {
      writes += "  " + written[i] + " = " + v.type->scalar + "(" + std::to_string(value) + ");\n";
      reads += "  r.w[n++] = " + as_words(v, reached[i]) + (std::string_view(v.type->scalar) == "double" ? ".x" : "") +
               ";\n";
      const std::string scalar = v.type->scalar;
      if (scalar == "float") {
        p.expected.push_back(std::bit_cast<uint32_t>(float(value)));
      } else if (scalar == "double") {
        const uint64_t bits = std::bit_cast<uint64_t>(double(value));
        p.expected.push_back(uint32_t(bits));
        // The high word goes in first, and the insert below puts the low word in front of it: 1.0
        // gives 0, then 0x3ff00000. The other scalars are inserted at the very end.
        p.captured.push_back(uint32_t(bits >> 32));
      } else {
        p.expected.push_back(value);
      }
      p.captured.insert(p.captured.end() - (scalar == "double" ? 1 : 0), p.expected.back());
      value++;
    }
  }
  // Yields lines such as "flat out ivec2 v3[2];". per_vertex is passed only for sources built
  // with_geometry, whose varyings have no array size, so the two kinds of subscript never meet.
  const auto declarations = [&](const char* direction, const std::string& suffix, bool per_vertex) {
    std::string text;
    for (const varying& v : varyings)
      text += v.qualifier + direction + " " + v.type->name + " " + v.name + suffix +
              (v.array ? "[" + std::to_string(v.array) + "]" : "") + (per_vertex ? "[]" : "") + ";\n";
    return text;
  };
  p.vertex =
      "#version 460\n" + declarations("out", "", false) + "void main() {\n" + writes + "  gl_Position = vec4(0);\n}\n";
  if (with_geometry)
    p.geometry = "#version 460\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n" +
                 declarations("in", "", true) + declarations("out", "_g", false) + "void main() {\n" + copies +
                 "  gl_Position = vec4(0);\n  EmitVertex();\n}\n";
  if (with_geometry) {
    p.tess_ctrl = "#version 460\nlayout(vertices = 1) out;\n" + declarations("in", "", true) +
                  declarations("out", "_c", true) + "void main() {\n" + tess_copies +
                  "  gl_TessLevelOuter[0] = 1.0;\n}\n";
    p.tess_eval = "#version 460\nlayout(isolines) in;\n" + declarations("in", "_c", true) +
                  declarations("out", "_g", false) + "void main() {\n" + eval_copies + "  gl_Position = vec4(0);\n}\n";
  }
  // std430 packs the uint array without padding, four bytes an element, and n counts up in the
  // order in which expected was filled.
  p.fragment = "#version 460\n" + declarations("in", read_suffix, false) +
               "layout(std430, binding = 0) buffer R { uint w[]; } r;\n" + "void main() {\n  uint n = 0u;\n" + reads +
               "}\n";
  return p;
}

// A component of the vertex stage's outputs; the high half of a 64-bit one is found under the component before it.
uint32_t output_word(const nir_run_result& result, int location, unsigned component) {
  if (auto found = result.outputs.find({location, component}); found != result.outputs.end())
    return uint32_t(found->second);
  // For component 0 the subtraction wraps, and the component > 0 test discards whatever that
  // lookup gave.
  if (auto found = result.outputs.find({location, component - 1}); component > 0 && found != result.outputs.end())
    return uint32_t(found->second >> 32);
  return 0xdeadbeef;
}

// Each runs with the linker alone, and with the cross-stage optimisation of the interface after it.
class varying_values : public testing::TestWithParam<bool> {};

// For each packing mode and seed, generates, compiles and links a program, then interprets its
// stages in pipeline order, handing the outputs of one to the next as inputs. The fragment stage's
// buffer is compared with expected, and the feedback words with captured.
TEST_P(varying_values, every_written_value_reaches_the_next_stage_and_the_feedback_buffer) {
  enum class packing_mode { full, without_captured, none };
  for (packing_mode mode : {packing_mode::full, packing_mode::without_captured, packing_mode::none}) {
    glsl_test_context context;
    context.constants.disable_varying_packing = mode == packing_mode::none;
    context.constants.disable_transform_feedback_packing = mode == packing_mode::without_captured;
    const char* packing = mode == packing_mode::full   ? "packed"
                          : mode == packing_mode::none ? "unpacked"
                                                       : "packed but captured";
    for (unsigned seed = 0; seed < 16; seed++) {
      // Seeds 12 to 15 add a geometry stage. Of the others the odd ones capture, so 1, 3, 5, 7, 9
      // and 11 also test the feedback buffer.
      const bool geometry = seed >= 12;
      const interface_program p = make_interface(seed, geometry);
      std::vector<test_source> sources{{VORL_SHADER_VERTEX, p.vertex}, {VORL_SHADER_FRAGMENT, p.fragment}};
      if (geometry) sources.push_back({VORL_SHADER_GEOMETRY, p.geometry});
      test_program program(context, sources);
      ASSERT_TRUE(program.compiled) << program.compile_log << p.vertex << p.fragment;
      const bool capture = seed % 2 && !geometry;
      // Has to come before link, which lays out the feedback buffer from these names.
      if (capture) program.program.xfb_varying_names = p.names;
      program.optimise_varyings = GetParam();
      ASSERT_TRUE(program.link(context.ctx)) << program.log() << p.vertex << p.fragment;

      const nir_run_result vertex =
          nir_interpret(program.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir.get());
      ASSERT_EQ(vertex.error, "") << p.vertex;
      if (capture) {
        const linked_transform_feedback& xfb = *program.program.last_vert_program->linked.transform_feedback;
        // Stride and offsets count 32-bit words, as they size and index a uint32_t vector. The
        // filler makes a word that no output covers differ from p.captured, and at() throws for an
        // offset past the stride.
        std::vector<uint32_t> buffer(xfb.buffers[0].stride, 0xdeadbeef);
        for (const transform_feedback_output& output : xfb.outputs)
          for (unsigned j = 0; j < output.num_components; j++)
            buffer.at(output.dst_offset + j) =
                output_word(vertex, int(output.output_register), output.component_offset + j);
        EXPECT_EQ(buffer, p.captured) << packing << "\n" << p.vertex;
      }
      nir_run_inputs inputs;
      // The keys are kept as they are, so the stages meet only if the linker gave both sides of a
      // varying the same location and component.
      for (const auto& [key, bits] : vertex.outputs) inputs.inputs[key].as_uint64 = bits;
      if (geometry) {
        // The geometry stage reads the vertex as vertex 0 of its primitive, and emits one.
        const nir_run_result copied =
            nir_interpret(program.program.linked_shaders[VORL_SHADER_GEOMETRY]->program->nir.get(), inputs);
        ASSERT_EQ(copied.error, "") << p.geometry;
        // Without the clear, vertex outputs would stay readable and could hide a value that the
        // geometry stage did not copy.
        inputs.inputs.clear();
        for (const auto& [key, bits] : copied.outputs) {
          nir_io_key input = key;
          input.vertex = 0;
          inputs.inputs[input].as_uint64 = bits;
        }
      }
      const nir_run_result fragment =
          nir_interpret(program.program.linked_shaders[VORL_SHADER_FRAGMENT]->program->nir.get(), inputs);
      ASSERT_EQ(fragment.error, "") << p.fragment;
      // If the shader stored nothing, the empty map makes the loop fail at word 0 with the source
      // printed, where at() would throw.
      const nir_buffer_words& words = fragment.ssbos.count(0) ? fragment.ssbos.at(0) : nir_buffer_words{};
      for (size_t i = 0; i < p.expected.size(); i++) {
        auto found = words.find(4 * i);
        ASSERT_NE(found, words.end()) << "word " << i << "\n" << p.vertex;
        EXPECT_EQ(found->second, p.expected[i]) << "word " << i << " " << packing << "\n"
                                                << p.vertex << p.geometry << p.fragment;
      }
    }
  }
}

// Tessellation stages pack nothing, and index their per-vertex varyings.
TEST_P(varying_values, values_pass_through_tessellation) {
  glsl_test_context context;
  for (unsigned seed = 200; seed < 206; seed++) {
    const interface_program p = make_interface(seed, true);
    test_program program(context, {{VORL_SHADER_VERTEX, p.vertex},
                                   {VORL_SHADER_TESS_CTRL, p.tess_ctrl},
                                   {VORL_SHADER_TESS_EVAL, p.tess_eval},
                                   {VORL_SHADER_FRAGMENT, p.fragment}});
    ASSERT_TRUE(program.compiled) << program.compile_log << p.tess_ctrl << p.tess_eval;
    program.optimise_varyings = GetParam();
    ASSERT_TRUE(program.link(context.ctx)) << program.log();

    // The control stage runs as its invocation 0, which it reads from the variable gl_InvocationID.
    const auto invocation_zero = [](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
      const auto* load = instr.as<nir_intrinsic_instr>();
      if (!load || load->intrinsic != nir_intrinsic_load_deref) return false;
      const nir_variable* var = load->deref(0)->root_variable();
      if (!var || var->data.mode != nir_var_system_value || var->data.location != SYSTEM_VALUE_INVOCATION_ID)
        return false;
      result[0] = nir_const_value{};
      return true;
    };
    nir_run_inputs inputs;
    inputs.intercept = invocation_zero;
    // Interprets one stage on the shared inputs, then replaces them with its outputs, so the calls
    // below must stay in pipeline order. EXPECT is used because ASSERT returns without a value,
    // which a lambda with a result does not allow.
    const auto run = [&](gl_shader_stage stage) {
      nir_run_result result = nir_interpret(program.program.linked_shaders[stage]->program->nir.get(), inputs);
      EXPECT_EQ(result.error, "") << shader_stage_name(stage);
      inputs.inputs.clear();
      for (const auto& [key, bits] : result.outputs) inputs.inputs[key].as_uint64 = bits;
      return result;
    };
    run(VORL_SHADER_VERTEX);
    run(VORL_SHADER_TESS_CTRL);
    run(VORL_SHADER_TESS_EVAL);
    const nir_run_result read = run(VORL_SHADER_FRAGMENT);
    const nir_buffer_words& words = read.ssbos.count(0) ? read.ssbos.at(0) : nir_buffer_words{};
    for (size_t i = 0; i < p.expected.size(); i++) {
      auto found = words.find(4 * i);
      ASSERT_NE(found, words.end()) << "word " << i << "\n" << p.tess_ctrl;
      EXPECT_EQ(found->second, p.expected[i]) << "word " << i << "\n" << p.vertex << p.tess_ctrl << p.tess_eval;
    }
  }
}

// Separable programs are linked apart, and must place the same interface in the same slots.
TEST_P(varying_values, separable_stages_agree_on_their_slots) {
  glsl_test_context context;
  for (unsigned seed = 100; seed < 108; seed++) {
    const interface_program p = make_interface(seed, false);
    test_program vertex(context, {{VORL_SHADER_VERTEX, p.vertex}});
    test_program fragment(context, {{VORL_SHADER_FRAGMENT, p.fragment}});
    // Set on both before either is linked. Each program has one stage, so neither link sees the
    // other's source.
    vertex.program.separable = fragment.program.separable = true;
    vertex.optimise_varyings = GetParam();
    ASSERT_TRUE(vertex.link(context.ctx)) << vertex.log() << p.vertex;
    fragment.optimise_varyings = GetParam();
    ASSERT_TRUE(fragment.link(context.ctx)) << fragment.log() << p.fragment;

    const nir_run_result written = nir_interpret(vertex.program.linked_shaders[VORL_SHADER_VERTEX]->program->nir.get());
    ASSERT_EQ(written.error, "");
    nir_run_inputs inputs;
    // These keys are all that passes between the two programs. A varying that the second link
    // placed elsewhere would be read from a key that was not written.
    for (const auto& [key, bits] : written.outputs) inputs.inputs[key].as_uint64 = bits;
    const nir_run_result read =
        nir_interpret(fragment.program.linked_shaders[VORL_SHADER_FRAGMENT]->program->nir.get(), inputs);
    ASSERT_EQ(read.error, "");
    const nir_buffer_words& words = read.ssbos.count(0) ? read.ssbos.at(0) : nir_buffer_words{};
    for (size_t i = 0; i < p.expected.size(); i++) {
      auto found = words.find(4 * i);
      ASSERT_NE(found, words.end()) << "word " << i;
      EXPECT_EQ(found->second, p.expected[i]) << "word " << i << "\n" << p.vertex << p.fragment;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(optimised, varying_values, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "optimised" : "linked"; });

}  // namespace
}  // namespace brelind
