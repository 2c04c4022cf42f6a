// GLSL programs of every stage through zarn's whole compile, each module checked by spirv-val for the Vulkan
// version that the screen's SPIR-V version serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "glsl_pipeline.h"
#include "support/glsl/khronos_cases.h"
#include "support/glsl/wide_locals_shader.h"

namespace brelind {
namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// test's body; inside a helper it would end only the helper.
#define REQUIRE_VALIDATOR() \
  if (!have_spirv_validator()) GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)"

using sources = std::vector<std::pair<gl_shader_stage, std::string>>;

// Pairs the environment name handed to spirv-val with the SPIR-V version that the screen is built
// with, so that a module is judged by the rules of the version it was made for.
struct target {
  const char* env;
  uint32_t version;
};
// Kept from oldest to newest: other tests take the last element as the newest target, and the
// device with the memory model is tried with elements 2 and 3.
constexpr target vulkan_targets[] = {
    {"vulkan1.0", zarn_spirv_version(1, 0)},
    {"vulkan1.1", zarn_spirv_version(1, 3)},
    {"vulkan1.2", zarn_spirv_version(1, 5)},
    {"vulkan1.3", zarn_spirv_version(1, 6)},
};

// Turns a result into text that is empty on success, so callers compare it with "" and a failed
// expectation prints the reason. A failed link returns at once, as there are no modules worth
// listing; otherwise each bad stage adds a line, with the compile error or "no module" where there
// are no words, and the validator's message where there are.
std::string failures(const program_result& result) {
  std::string text;
  if (!result.linked) return "did not link: " + result.log;
  for (const stage_module& module : result.stages) {
    if (module.words.empty())
      text += std::string(shader_stage_name(module.stage)) + ": " +
              (module.error.empty() ? "no module" : module.error) + "\n";
    else if (!module.error.empty())
      text += std::string(shader_stage_name(module.stage)) + ": " + module.error + "\n";
  }
  return text;
}

// A vertex shader that passes its one attribute on as the position.
const char* position_vs = "#version 450\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }";
// Uses a loose uniform, two attributes, the vertex and instance numbers and the point size. The
// integer varying is flat, as GLSL requires of integers that reach a fragment shader.
const char* vertex_fragment_vs = R"(#version 450
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out int v_id;
uniform mat4 mvp;
void main() { gl_Position = mvp * position; v_uv = uv; v_id = gl_VertexID + gl_InstanceID; gl_PointSize = 2.0; })";
// Combines a sampler, a loose uniform array and a std140 block. The index v_id % 3 is known only
// at run time and stays below the array's three elements for ids that are not negative.
const char* vertex_fragment_fs = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in int v_id;
layout(location = 0) out vec4 color;
uniform sampler2D tex;
uniform vec4 tint[3];
layout(std140) uniform extra { vec4 scale; float bias; };
void main() {
  vec4 c = texture(tex, v_uv) * tint[v_id % 3] * scale + bias;
  if (c.a < 0.1) discard;
  color = c;
})";

// A control shader of three vertices that passes each one's position on and sets fixed levels, with the declarations
// and statements of its own outputs.
std::string triangle_control_shader(std::string_view declarations, std::string_view statements) {
  // The pieces are pasted as they are: declarations come before main and have to end in a newline,
  // and statements run after the position is copied. The outer levels are 2 and the inner one is
  // 3.
  return "#version 450\nlayout(vertices = 3) out;\n" + std::string(declarations) +
         "void main() {\n"
         "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n" +
         std::string(statements) +
         "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 2.0; gl_TessLevelOuter[2] = 2.0; "
         "gl_TessLevelInner[0] = 3.0;\n}";
}
// An evaluation shader of triangles that places each point among its patch's positions, with the declarations and
// statements of its own outputs.
std::string triangle_evaluation_shader(std::string_view declarations, std::string_view statements) {
  // The three tessellation coordinates sum to one, so the position is a weighted mean of the
  // patch's corners. The statements come last and may read gl_Position.
  return "#version 450\nlayout(triangles) in;\n" + std::string(declarations) +
         "void main() {\n"
         "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +\n"
         "                gl_TessCoord.z * gl_in[2].gl_Position;\n" +
         std::string(statements) + "}";
}

// The capabilities that a module declares, the decorations that it gives, the variables that carry each BuiltIn
// decoration, the length of each array type, and the location and component of each 32-bit word of its own inputs
// and outputs.
struct module_interface {
  // One walk over the instructions is enough to fill the maps, because SPIR-V puts decorations
  // before types and constants, and these before the variables that use them. The stage matters
  // only for inputs and outputs: it tells which of them have an outer array over vertices. With
  // the default, none is taken to have one, which is enough for callers that read capabilities or
  // built-ins.
  explicit module_interface(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_NONE) {
    // All keyed by result id, so a variable leads through its pointer to its type, and an array
    // through its length constant to a number.
    std::map<uint32_t, uint32_t> pointee, constants, array_lengths, locations, components;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> composites;  // element type and count: vectors, arrays, matrices
    std::map<uint32_t, uint32_t> scalar_words;
    std::set<uint32_t> patches;
    std::vector<std::pair<uint32_t, spv_storage_class>> variables;
    std::map<uint32_t, uint32_t> variable_types;
    constexpr size_t header_words = 5;
    // The walk ends at the last word, or at an instruction with a length of zero, which could not
    // be stepped over.
    for (size_t at = header_words; at < words.size() && words[at] >> 16;) {
      const uint32_t* instruction = &words[at];
      switch (spv_op(instruction[0] & 0xffff)) {
        case spv_op::OpCapability: capabilities.insert(spv_capability(instruction[1])); break;
        case spv_op::OpDecorate:
          // Takes decorations on whole ids only. Those on struct members have an opcode of their
          // own and are not recorded.
          decorations.insert(spv_decoration(instruction[2]));
          // Maps the built-in to the id that carries it. If an input and an output both carry the
          // same one, as they may in a geometry shader, the later decoration replaces the earlier.
          if (instruction[2] == uint32_t(spv_decoration::BuiltIn))
            builtins[spv_builtin(instruction[3])] = instruction[1];
          if (instruction[2] == uint32_t(spv_decoration::Location)) locations[instruction[1]] = instruction[3];
          if (instruction[2] == uint32_t(spv_decoration::Component)) components[instruction[1]] = instruction[3];
          if (instruction[2] == uint32_t(spv_decoration::Patch)) patches.insert(instruction[1]);
          break;
        // The words are the type, the result id and then the value, of which the first word is
        // kept. That is the whole of a 32-bit constant, such as an array's length.
        case spv_op::OpConstant: constants[instruction[2]] = instruction[3]; break;
        case spv_op::OpTypeInt:
        // Being in this map is what marks a type as a scalar, where words_of below stops
        // descending.
        case spv_op::OpTypeFloat: scalar_words[instruction[1]] = instruction[2] / 32; break;
        case spv_op::OpTypeVector:
        // A vector has a component type and a count, and a matrix a column type and a count, so
        // both fit one record. A mat4 is four elements of a type that is itself a vector of four.
        case spv_op::OpTypeMatrix: composites[instruction[1]] = {instruction[2], instruction[3]}; break;
        case spv_op::OpTypeArray:
          // The third operand is the id of a constant and not the length itself, so it is looked
          // up. The constant was defined earlier in the module.
          array_lengths[instruction[1]] = constants[instruction[3]];
          composites[instruction[1]] = {instruction[2], constants[instruction[3]]};
          break;
        // Words 1 to 3 are the result id, the storage class and the type pointed to.
        case spv_op::OpTypePointer: pointee[instruction[1]] = instruction[3]; break;
        case spv_op::OpVariable:
          // A variable's type is always a pointer, so the pointee is looked up first. For one that
          // is not an array, operator[] gives 0, which builtin_length passes on.
          lengths[instruction[2]] = array_lengths[pointee[instruction[1]]];
          variables.emplace_back(instruction[2], spv_storage_class(instruction[3]));
          variable_types[instruction[2]] = pointee[instruction[1]];
          break;
        default: break;
      }
      // The upper half of the first word is the instruction's length, counting that word itself.
      at += words[at] >> 16;
    }
    // The words of one location's worth of a type: a vector or scalar fills one location from its component on, an
    // array or matrix one location an element.
    const auto words_of = [&](const auto& self, uint32_t type, uint32_t location, uint32_t component,
                              std::set<std::pair<uint32_t, uint32_t>>& out) -> uint32_t {
      if (scalar_words.contains(type)) {
        out.emplace(location, component);
        return 1;
      }
      // at() throws for a type that is neither scalar, vector, matrix nor array, such as a struct.
      const auto [element, count] = composites.at(type);
      if (scalar_words.contains(element)) {  // a vector
        // A vec2 at location 1, component 2 gives the pairs (1, 2) and (1, 3), and counts as one
        // location.
        for (uint32_t c = 0; c < count; c++) out.emplace(location, component + c);
        return 1;
      }
      // Counts the locations used so far, so that each element starts where the one before it
      // ended. A vec4[2] at location 3 fills locations 3 and 4 and returns 2, and an array of two
      // mat4 returns 8. The component stays the same for every element.
      uint32_t used = 0;
      for (uint32_t i = 0; i < count; i++) used += self(self, element, location + used, component, out);
      return used;
    };
    // In these stages each input that is not per patch has an outer array with one element a
    // vertex.
    const bool arrayed_inputs =
        stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY;
    for (const auto& [id, storage] : variables) {
      // Built-ins have no Location and are left out here, as are uniforms and other variables that
      // are not part of the interface between stages.
      if (!locations.contains(id) || (storage != spv_storage_class::Input && storage != spv_storage_class::Output))
        continue;
      uint32_t type = variable_types[id];
      // The outer array counts vertices and takes no locations. Patch variables have none, so an
      // array among them is a real one: a patch float[3] fills three locations. Among outputs,
      // only those of a control shader are arrayed by vertex.
      const bool arrayed = !patches.contains(id) &&
                           (storage == spv_storage_class::Input ? arrayed_inputs : stage == VORL_SHADER_TESS_CTRL);
      // Takes off just the one level over vertices; an array inside it still counts by location.
      if (arrayed) type = composites.at(type).first;
      words_of(words_of, type, locations[id], components.contains(id) ? components[id] : 0,
               storage == spv_storage_class::Input ? inputs : outputs);
    }
  }

  // 0 when the built-in is not declared or not an array.
  uint32_t builtin_length(spv_builtin builtin) const {
    // at() needs the built-in to sit on a variable, since only variables are entered in lengths.
    // Built-ins that decorate a constant cannot be asked for here.
    const auto found = builtins.find(builtin);
    return found == builtins.end() ? 0 : lengths.at(found->second);
  }

  std::set<spv_capability> capabilities;
  std::set<spv_decoration> decorations;
  // The id of the variable that carries each built-in, which is the key into lengths.
  std::map<spv_builtin, uint32_t> builtins;
  std::map<uint32_t, uint32_t> lengths;                     // by variable
  std::set<std::pair<uint32_t, uint32_t>> inputs, outputs;  // location and component of each word
};

// The words that the later of two consecutive stages reads and the earlier does not declare, which Vulkan forbids.
std::string inputs_without_outputs(const stage_module& producer, const stage_module& consumer) {
  // Each module is read with its own stage, so the arrays over vertices are taken off on both
  // sides and a control shader's output array compares equal to the evaluation shader's input
  // array. Outputs that nothing reads are allowed. The result is empty when all is well, and
  // otherwise has text such as " location 1 component 2" for each missing word.
  const module_interface written(producer.words, producer.stage), read(consumer.words, consumer.stage);
  std::string missing;
  for (const auto& [location, component] : read.inputs)
    if (!written.outputs.contains({location, component}))
      missing += " location " + std::to_string(location) + " component " + std::to_string(component);
  return missing;
}

// Builds one table of programs and takes it through several devices: a plain one of each Vulkan
// version, one that lacks features and needs lowerings, and one with optional extensions. A
// program added to the table is run on all of them, so it must be valid GLSL on its own.
TEST(glsl_compile, programs_of_each_stage_validate_for_every_vulkan_version) {
  REQUIRE_VALIDATOR();
  const glsl_test_context context;
  // The stages of each program are listed in pipeline order. The names are used in messages, and
  // one is used again below to look its program up.
  std::map<std::string, sources> programs = {
      {"vertex and fragment", {{VORL_SHADER_VERTEX, vertex_fragment_vs}, {VORL_SHADER_FRAGMENT, vertex_fragment_fs}}},
      {"storage buffers in compute", {{VORL_SHADER_COMPUTE, R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer data { uint values[]; };
layout(std430, binding = 1) buffer totals { uint count; float sums[4]; };
shared uint local_sum;
void main() {
  if (gl_LocalInvocationIndex == 0u) local_sum = 0u;
  barrier();
  atomicAdd(local_sum, values[gl_GlobalInvocationID.x]);
  barrier();
  if (gl_LocalInvocationIndex == 0u) { atomicAdd(count, local_sum); sums[gl_WorkGroupID.x % 4u] += 1.0; }
  values[gl_GlobalInvocationID.x] = uint(values.length());
})"}}},
      {"geometry",
       {{VORL_SHADER_VERTEX,
         "#version 450\nlayout(location = 0) in vec4 p;\nlayout(location = 0) out vec4 c;\n"
         "void main() { gl_Position = p; c = p * 0.5; }"},
        {VORL_SHADER_GEOMETRY, R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in vec4 c[];
layout(location = 0) out vec4 gc;
void main() {
  for (int i = 0; i < 3; i++) { gl_Position = gl_in[i].gl_Position; gc = c[i]; gl_Layer = 1; EmitVertex(); }
  EndPrimitive();
})"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nlayout(location = 0) in vec4 gc;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = gc + vec4(gl_Layer); }"}}},
      {"tessellation",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_TESS_CTRL, triangle_control_shader("layout(location = 0) out vec4 w[];\n",
                                                        "  w[gl_InvocationID] = vec4(float(gl_InvocationID));\n")},
        {VORL_SHADER_TESS_EVAL,
         triangle_evaluation_shader("layout(location = 0) in vec4 w[];\nlayout(location = 0) out vec4 e;\n",
                                    "  e = w[0] + w[2];\n")},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nlayout(location = 0) in vec4 e;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = e; }"}}},
  };
  // A dvec4 or dvec3 is wider than the 16 bytes of one vertex element, so the locations leave a
  // gap after each: 0 and 1 for the first, 2 and 3 for the second, then 4 and 5 for the double and
  // the vec4.
  programs["double vertex inputs"] = {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in dvec4 wide;
layout(location = 2) in dvec3 three;
layout(location = 4) in double one;
layout(location = 5) in vec4 narrow;
layout(location = 0) flat out dvec4 passed;
void main() { gl_Position = narrow; passed = wide + dvec4(three, one); })"},
                                      {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) flat in dvec4 passed;
layout(location = 0) out vec4 o;
void main() { o = vec4(passed); })"}};
  // Doubles handed on through every stage, per vertex and at a component of their own.
  programs["double varyings"] = {
      {VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in vec4 p;
layout(location = 0) out dvec3 d;
layout(location = 1, component = 2) out double e;
void main() { gl_Position = p; d = dvec3(p.xyz) * 0.5LF; e = double(p.w); })"},
      {VORL_SHADER_TESS_CTRL,
       triangle_control_shader("layout(location = 0) in dvec3 d[];\n"
                               "layout(location = 1, component = 2) in double e[];\n"
                               "layout(location = 0) out dvec3 dd[];\n",
                               "  dd[gl_InvocationID] = d[gl_InvocationID] + e[gl_InvocationID];\n")},
      {VORL_SHADER_TESS_EVAL,
       triangle_evaluation_shader("layout(location = 0) in dvec3 dd[];\nlayout(location = 0) out dvec4 t;\n",
                                  "  t = dvec4(dd[0] * double(gl_TessCoord.x) + dd[2], dd[1].z);\n")},
      {VORL_SHADER_GEOMETRY, R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in dvec4 t[];
layout(location = 0) flat out dvec4 g;
void main() {
  for (int i = 0; i < 3; i++) { gl_Position = gl_in[i].gl_Position; g = t[i] - t[(i + 1) % 3]; EmitVertex(); }
})"},
      {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) flat in dvec4 g;
layout(location = 0) out vec4 o;
void main() { o = vec4(g); })"}};
  // Sampler arrays of arrays, texel buffers, queries, gathers with offsets, 1D shadow and multisampled fetches.
  programs["texture forms"] = {{VORL_SHADER_VERTEX, position_vs}, {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) out vec4 o;
uniform sampler2D grid[2][3][4];
uniform samplerBuffer texels;
uniform isampler2DArray layers;
uniform sampler1DShadow depth;
uniform sampler2DMS samples;
uniform samplerCubeArray cubes;
uniform usampler3D volume;
uniform int pick;
void main() {
  vec2 at = gl_FragCoord.xy / 64.0;
  vec4 c = texture(grid[1][2][3], at) + texture(grid[pick % 2][1][pick % 4], at);
  c += texelFetch(texels, pick) + vec4(texelFetch(layers, ivec3(1, 2, 0), 0));
  c += textureGatherOffset(grid[0][0][0], at, ivec2(1, -1), 2);
  c += vec4(textureSize(layers, 1), textureQueryLevels(grid[0][1][2])) + textureQueryLod(grid[1][0][1], at).xyxy;
  c += vec4(texture(depth, vec3(at, 0.5)) + textureLod(depth, vec3(at.x, 0.0, 0.25), 1.0));
  c += texelFetch(samples, ivec2(gl_FragCoord.xy), gl_SampleID) + vec4(textureSamples(samples));
  c += textureLod(cubes, vec4(at, 1.0, 2.0), 0.5) + vec4(textureGrad(volume, vec3(at, 0.5), vec3(0.1), vec3(0.2)));
  o = c;
})"}};
  // Each image has another format, dimension or access: read-only, write-only, coherent, and both
  // read and written. The unsigned and signed integer images take the atomics, and the cube is
  // stored to with a face number, 3, as its third coordinate.
  programs["images"] = {{VORL_SHADER_COMPUTE, R"(#version 450
layout(local_size_x = 4, local_size_y = 4) in;
layout(rgba8, binding = 0) uniform readonly image2D colours;
layout(r32ui, binding = 1) uniform coherent uimage2D counts;
layout(rg32f, binding = 2) uniform writeonly image2DArray pairs;
layout(r32i, binding = 3) uniform iimageBuffer list;
layout(rgba16f, binding = 4) uniform image3D volume;
layout(r11f_g11f_b10f, binding = 5) uniform imageCube faces;
void main() {
  ivec2 at = ivec2(gl_GlobalInvocationID.xy);
  vec4 c = imageLoad(colours, at);
  uint before = imageAtomicAdd(counts, at, 1u) + imageAtomicCompSwap(counts, at.yx, 2u, 3u);
  imageStore(pairs, ivec3(at, 1), vec4(c.xy, 0.0, 0.0));
  imageAtomicMax(list, at.x, int(before));
  imageStore(volume, ivec3(at, 2), imageLoad(volume, ivec3(at, 1)) + vec4(imageSize(faces), 0.0, 0.0));
  imageStore(faces, ivec3(at, 3), c * float(imageSize(volume).z));
})"}};
  // GLSL allows several streams only with points as the output primitive. The varying of stream 1
  // has no reader in the fragment shader, which sees stream 0, yet it must still give a valid
  // module.
  programs["geometry streams"] = {{VORL_SHADER_VERTEX, position_vs},
                                  {VORL_SHADER_GEOMETRY, R"(#version 450
layout(points) in;
layout(points, max_vertices = 4) out;
layout(stream = 0, location = 0) out vec4 first;
layout(stream = 1, location = 1) out vec4 second;
void main() {
  gl_Position = gl_in[0].gl_Position; first = vec4(1.0); EmitStreamVertex(0); EndStreamPrimitive(0);
  second = gl_in[0].gl_Position * 2.0; EmitStreamVertex(1); EndStreamPrimitive(1);
})"},
                                  {VORL_SHADER_FRAGMENT,
                                   "#version 450\nlayout(location = 0) in vec4 first;\n"
                                   "layout(location = 0) out vec4 o;\nvoid main() { o = first; }"}};
  // One varying for each way to interpolate, with matching qualifiers on both sides. The
  // interpolateAt functions take the input itself and not a copy of its value, so the compile has
  // to keep that link to the variable.
  programs["interpolation and derivatives"] = {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in vec4 p;
layout(location = 0) out vec4 smooth_value;
layout(location = 1) centroid out vec2 centred;
layout(location = 2) noperspective out float flat_ish;
layout(location = 3) sample out vec3 per_sample;
void main() { gl_Position = p; smooth_value = p; centred = p.xy; flat_ish = p.z; per_sample = p.xyz; })"},
                                               {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) in vec4 smooth_value;
layout(location = 1) centroid in vec2 centred;
layout(location = 2) noperspective in float flat_ish;
layout(location = 3) sample in vec3 per_sample;
layout(location = 0) out vec4 o;
layout(location = 1) out vec4 o2;
void main() {
  vec4 v = interpolateAtCentroid(smooth_value) + interpolateAtSample(smooth_value, 1) +
           interpolateAtOffset(smooth_value, vec2(0.25, -0.25));
  v += dFdxFine(smooth_value) + dFdyCoarse(smooth_value) + fwidth(smooth_value);
  o = v + vec4(centred, flat_ish, 0.0) + vec4(per_sample, float(gl_SampleMaskIn[0]));
  o2 = vec4(gl_SamplePosition, gl_FrontFacing ? 1.0 : 0.0, gl_HelperInvocation ? 1.0 : 0.0);
  gl_SampleMask[0] = 1;
  gl_FragDepth = 0.5;
})"}};
  // Uniform block arrays indexed dynamically, atomic counters, 64-bit integers, transform-feedback outputs.
  programs["blocks, counters and captures"] = {{VORL_SHADER_VERTEX, R"(#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(location = 0) in vec4 p;
layout(std140, binding = 1) uniform lights { vec4 colour; mat4 place; } light[3];
layout(std430, binding = 2) buffer wide { int64_t totals[]; };
layout(binding = 0, offset = 4) uniform atomic_uint drawn;
layout(xfb_buffer = 0, xfb_offset = 0) out vec4 captured;
layout(xfb_buffer = 1, xfb_offset = 8) out float second;
uniform int which;
void main() {
  gl_Position = light[which % 3].place * p;
  captured = light[1].colour + vec4(float(atomicCounterIncrement(drawn)));
  totals[gl_VertexID] += int64_t(gl_InstanceID) << 33;
  second = float(totals.length());
})"},
                                               {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) out vec4 o;
void main() { o = vec4(1.0); })"}};
  // The distance arrays are not declared, so their sizes come from the highest constant index
  // used: two clip distances and one cull distance. The input primitive has four vertices, of
  // which the loop takes 1 and 2, the ends of the line itself; 0 and 3 are its neighbours.
  programs["more built-ins"] = {{VORL_SHADER_VERTEX, R"(#version 460
layout(location = 0) in vec4 p;
layout(location = 0) flat out int ids;
void main() {
  gl_Position = p; gl_ClipDistance[0] = p.x; gl_ClipDistance[1] = p.y; gl_CullDistance[0] = p.z;
  ids = gl_DrawID + gl_BaseVertex + gl_BaseInstance;
})"},
                                {VORL_SHADER_GEOMETRY, R"(#version 460
layout(lines_adjacency, invocations = 4) in;
layout(line_strip, max_vertices = 2) out;
layout(location = 0) flat in int ids[];
layout(location = 0) flat out int gids;
void main() {
  for (int i = 1; i < 3; i++) {
    gl_Position = gl_in[i].gl_Position; gl_ViewportIndex = gl_InvocationID; gl_PrimitiveID = gl_PrimitiveIDIn;
    gids = ids[i] + int(gl_in[i].gl_ClipDistance[1]); EmitVertex();
  }
})"},
                                {VORL_SHADER_FRAGMENT, R"(#version 460
layout(early_fragment_tests) in;
layout(location = 0) flat in int gids;
layout(location = 0) out vec4 o;
void main() { o = vec4(gids + gl_PrimitiveID + gl_ViewportIndex + gl_Layer, gl_FragCoord.xy, 1.0); })"}};
  // The patch array has a location of its own and fills 1 to 3, one for each float, while the
  // other patch output leaves its place to the linker. Isolines use two outer levels and no inner
  // one, so just those two are written.
  programs["patches"] = {{VORL_SHADER_VERTEX, position_vs},
                         {VORL_SHADER_TESS_CTRL, R"(#version 450
layout(vertices = 2) out;
patch out vec4 middle;
layout(location = 1) patch out float weights[3];
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0) {
    middle = (gl_in[0].gl_Position + gl_in[1].gl_Position) * 0.5;
    for (int i = 0; i < 3; i++) weights[i] = float(i + gl_PatchVerticesIn + gl_PrimitiveID);
    gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 4.0;
  }
  barrier();
})"},
                         {VORL_SHADER_TESS_EVAL, R"(#version 450
layout(isolines, fractional_odd_spacing, cw, point_mode) in;
patch in vec4 middle;
layout(location = 1) patch in float weights[3];
void main() {
  gl_Position = mix(gl_in[0].gl_Position, middle, gl_TessCoord.x) * weights[gl_PrimitiveID % 3];
  gl_PointSize = 2.0;
})"},
                         {VORL_SHADER_FRAGMENT,
                          "#version 450\nlayout(location = 0) out vec4 o;\n"
                          "void main() { o = vec4(gl_PointCoord, 0.0, 1.0); }"}};
  // Both kinds of output have explicit locations in one numbering: the per-vertex ones at 0 and 1
  // and the patch one at 2. One level of array is taken off the first two only, so a mix-up would
  // show as a mismatch with the evaluation shader.
  programs["patches beside per-vertex outputs"] = {{VORL_SHADER_VERTEX, position_vs},
                                                   {VORL_SHADER_TESS_CTRL, R"(#version 450
layout(vertices = 3) out;
layout(location = 0) out vec4 colours[];
layout(location = 1) out float sizes[];
layout(location = 2) patch out vec4 centre;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  colours[gl_InvocationID] = gl_in[gl_InvocationID].gl_Position * 0.5;
  sizes[gl_InvocationID] = float(gl_InvocationID);
  if (gl_InvocationID == 0) {
    centre = (gl_in[0].gl_Position + gl_in[1].gl_Position + gl_in[2].gl_Position) / 3.0;
    gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 2.0;
    gl_TessLevelInner[0] = 2.0;
  }
})"},
                                                   {VORL_SHADER_TESS_EVAL, R"(#version 450
layout(triangles, equal_spacing, ccw) in;
layout(location = 0) in vec4 colours[];
layout(location = 1) in float sizes[];
layout(location = 2) patch in vec4 centre;
layout(location = 0) out vec4 colour;
void main() {
  vec3 t = gl_TessCoord;
  gl_Position = t.x * gl_in[0].gl_Position + t.y * gl_in[1].gl_Position + t.z * centre;
  colour = t.x * colours[0] + t.y * colours[1] + t.z * colours[2] + vec4(sizes[2]);
})"},
                                                   {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 o;
void main() { o = colour; })"}};
  // Without locations of their own, GL places patch varyings apart from per-vertex ones: each kind from its first.
  programs["patches and per-vertex outputs without locations"] = {{VORL_SHADER_VERTEX, position_vs},
                                                                  {VORL_SHADER_TESS_CTRL, R"(#version 450
layout(vertices = 3) out;
out vec4 colours[];
patch out vec4 centre;
patch out float scale;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  colours[gl_InvocationID] = gl_in[gl_InvocationID].gl_Position * 0.5;
  if (gl_InvocationID == 0) {
    centre = (gl_in[0].gl_Position + gl_in[1].gl_Position + gl_in[2].gl_Position) / 3.0;
    scale = 0.5;
    gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 2.0;
    gl_TessLevelInner[0] = 2.0;
  }
})"},
                                                                  {VORL_SHADER_TESS_EVAL, R"(#version 450
layout(triangles, equal_spacing, ccw) in;
in vec4 colours[];
patch in vec4 centre;
patch in float scale;
out vec4 colour;
void main() {
  vec3 t = gl_TessCoord;
  gl_Position = t.x * gl_in[0].gl_Position + t.y * gl_in[1].gl_Position + t.z * centre * scale;
  colour = t.x * colours[0] + t.y * colours[1] + t.z * colours[2];
})"},
                                                                  {VORL_SHADER_FRAGMENT, R"(#version 450
in vec4 colour;
layout(location = 0) out vec4 o;
void main() { o = colour; })"}};
  // The barriers put all writes to items before the reads of other invocations' items. For i = 3
  // the sum is items[12].weight = 6.0, plus fma(1.5, 2.0, 1.0) = 4.0, plus the square root of
  // items[4].weight = 2.0. With 16 invocations, 15u - i stays within the array.
  programs["shared memory and doubles"] = {{VORL_SHADER_COMPUTE, R"(#version 450
layout(local_size_x = 16) in;
struct item { vec3 at; double weight; uint count; };
shared item items[16];
shared double sums[4];
shared int flags[16];
layout(std430, binding = 0) buffer result { dvec4 totals; uint order[]; };
void main() {
  uint i = gl_LocalInvocationIndex;
  items[i].at = vec3(gl_GlobalInvocationID); items[i].weight = double(i) * 0.5LF; items[i].count = i;
  atomicCompSwap(flags[i % 16], 0, int(i));
  memoryBarrierShared();
  barrier();
  if (i < 4u) sums[i] = items[i * 4u].weight + fma(items[i].weight, 2.0LF, 1.0LF) + sqrt(items[i + 1u].weight);
  groupMemoryBarrier();
  barrier();
  if (i == 0u) totals = dvec4(sums[0], sums[1], floor(sums[2]), abs(sums[3]) / double(gl_NumWorkGroups.x));
  order[i] = items[15u - i].count + uint(flags[i]);
})"}};
  // The image is read and written between the two interlock calls, so overlapping fragments take
  // turns at a pixel. The depth is declared as never less than the fragment's own, and adding 0.1
  // keeps that promise.
  programs["fragment extensions"] = {{VORL_SHADER_VERTEX, R"(#version 450
#extension GL_ARB_shader_viewport_layer_array : require
layout(location = 0) in vec4 p;
void main() { gl_Position = p; gl_Layer = 1; gl_ViewportIndex = 2; })"},
                                     {VORL_SHADER_FRAGMENT, R"(#version 450
#extension GL_ARB_shader_stencil_export : require
#extension GL_ARB_fragment_shader_interlock : require
layout(depth_greater) out float gl_FragDepth;
layout(pixel_interlock_ordered) in;
layout(r32ui, binding = 0) uniform coherent uimage2D order;
layout(location = 0) out vec4 o;
void main() {
  beginInvocationInterlockARB();
  uint seen = imageLoad(order, ivec2(gl_FragCoord.xy)).x;
  imageStore(order, ivec2(gl_FragCoord.xy), uvec4(seen + 1u));
  endInvocationInterlockARB();
  if (seen > 4u) discard;
  gl_FragDepth = gl_FragCoord.z + 0.1;
  gl_FragStencilRefARB = int(seen);
  o = vec4(dFdx(gl_FragCoord.x), fwidth(float(seen)), 0.0, 1.0);
})"}};
  // The group size is given at dispatch, so the module cannot hold a fixed one. The ballot
  // functions and masks are 64 bits wide in this extension, which is why the results go to a
  // uint64_t array.
  programs["compute extensions"] = {{VORL_SHADER_COMPUTE, R"(#version 450
#extension GL_ARB_compute_variable_group_size : require
#extension GL_ARB_shader_ballot : require
#extension GL_ARB_shader_clock : require
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_variable) in;
layout(std430, binding = 0) buffer out_data { uvec2 clocks; uint64_t masks[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  masks[i] = ballotARB(i % 2u == 0u) + uint64_t(readFirstInvocationARB(i)) + uint64_t(gl_LocalGroupSizeARB.x) +
             uint64_t(readInvocationARB(i, 0u)) + gl_SubGroupEqMaskARB + uint64_t(gl_SubGroupInvocationARB);
  clocks = clock2x32ARB();
})"}};
  // GLSL ES has no default precision for sampler2DArray or image2D, so these declare one. The
  // varying has no location and is matched by name.
  programs["es 3.2 precision"] = {{VORL_SHADER_VERTEX, R"(#version 320 es
in mediump vec4 p;
out mediump vec2 uv;
void main() { gl_Position = p; uv = p.xy; })"},
                                  {VORL_SHADER_FRAGMENT, R"(#version 320 es
precision mediump float;
in mediump vec2 uv;
uniform lowp sampler2D colours;
uniform mediump sampler2DArray layers;
layout(rgba8, binding = 1) uniform readonly mediump image2D picture;
out vec4 o;
void main() {
  o = texture(colours, uv) + textureOffset(layers, vec3(uv, 1.0), ivec2(1, 0)) + imageLoad(picture, ivec2(uv));
  o.a = fma(o.a, 0.5, 0.25);
})"}};
  // A mat4 attribute takes locations 0 to 3, so the next starts at 4, and weights takes 6 to 8. In
  // the block, cell and normal take one location each, the two lights two each and the four fog
  // values one each: ten in all.
  programs["interfaces and outputs"] = {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in mat4 place;
layout(location = 4) in ivec2 cell;
layout(location = 5) in uvec3 tag;
layout(location = 6) in float weights[3];
struct light { vec3 colour; float power; };
out block { flat ivec2 cell; centroid vec3 normal; light lights[2]; float fog[4]; } v;
void main() {
  gl_Position = place * vec4(weights[0], weights[1], weights[2], 1.0);
  v.cell = cell + ivec2(tag.xy); v.normal = vec3(tag);
  for (int i = 0; i < 2; i++) v.lights[i] = light(vec3(float(i)), weights[i]);
  for (int i = 0; i < 4; i++) v.fog[i] = float(i * cell.x);
})"},
                                        {VORL_SHADER_FRAGMENT, R"(#version 450
struct light { vec3 colour; float power; };
in block { flat ivec2 cell; centroid vec3 normal; light lights[2]; float fog[4]; } v;
layout(location = 0) out ivec4 ids;
layout(location = 1) out uvec2 tags;
layout(location = 2) out vec4 colours[2];
void main() {
  ids = ivec4(v.cell, v.cell.x % 3, 1);
  tags = uvec2(v.normal.xy);
  vec3 lit = vec3(0.0);
  for (int i = 0; i < 2; i++) lit += v.lights[i].colour * v.lights[i].power;
  colours[0] = vec4(lit, v.fog[v.cell.y & 3]);
  colours[1] = vec4(v.normal, 1.0);
})"}};
  // The projective shadow lookup divides by the last coordinate, so it compares with 0.5 / 2.0 =
  // 0.25. The gather's four offsets have to be constant expressions, hence the constant array.
  programs["more texture forms"] = {{VORL_SHADER_VERTEX, position_vs}, {VORL_SHADER_FRAGMENT, R"(#version 450
uniform sampler2DShadow flat_depth;
uniform samplerCubeShadow cube_depth;
uniform sampler2DArrayShadow layered_depth;
uniform sampler2DRect rect;
uniform isamplerBuffer numbers;
uniform usampler2D counts;
uniform sampler3D volume;
layout(location = 0) out vec4 o;
const ivec2 offsets[4] = ivec2[](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
void main() {
  vec2 at = gl_FragCoord.xy / 64.0;
  float d = textureProj(flat_depth, vec4(at, 0.5, 2.0)) + texture(cube_depth, vec4(at, 1.0, 0.5)) +
            textureGradOffset(layered_depth, vec4(at, 1.0, 0.5), vec2(0.1), vec2(0.1), ivec2(-1, 1));
  vec4 g = textureGather(flat_depth, at, 0.5) + textureGatherOffsets(counts, at, offsets, 1);
  vec4 r = texture(rect, gl_FragCoord.xy) + textureProj(volume, vec4(at, 0.5, 2.0)) +
           texelFetchOffset(counts, ivec2(at * 8.0), 1, ivec2(1, 1)) + vec4(texelFetch(numbers, 7));
  o = vec4(d) + g + r + vec4(textureSize(rect), textureSize(numbers), textureQueryLod(volume, vec3(at, 0.5)).x);
})"}};
  // The struct is laid out twice: in the std140 block its float array has a stride of 16 bytes,
  // and in the std430 buffer one of 4, while the local copy has no layout. The switch, the loop
  // left by break inside it and the inout call add control flow around the same values.
  programs["control flow and buffers"] = {{VORL_SHADER_COMPUTE, R"(#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = 8) in;
struct entry { mat3 basis; ivec2 key; float values[3]; };
layout(std140, binding = 0, row_major) uniform settings { mat4 transform; int mode; entry preset[2]; };
layout(std430, binding = 1) buffer entries { int counter; int64_t wide; entry list[]; };
void scale(inout entry e, float by, out float total) {
  total = 0.0;
  for (int i = 0; i < 3; i++) { e.values[i] *= by; total += e.values[i]; }
}
void main() {
  uint i = gl_GlobalInvocationID.x;
  float local[16];
  for (int k = 0; k < 16; k++) local[k] = float(k) * transform[k % 4][k / 4];
  entry e = list[i];
  float total;
  switch (mode) {
    case 0: scale(e, 2.0, total); break;
    case 1: total = local[e.key.x & 15]; break;
    default: total = preset[mode & 1].values[2]; while (total > 1.0) { total *= 0.5; if (total < 0.3) break; }
  }
  e.basis = e.basis * mat3(total);
  list[i] = e;
  atomicMin(counter, e.key.y);
  atomicExchange(list[0].key.x, int(i));
  wide += int64_t(total);
})"}};
  // The captured outputs have no reader in the fragment shader and must stay for the capture. The
  // stride of 28 is the vec3's 12 bytes and the vec4's 16. In the control shader the barrier comes
  // before the read of a neighbour's output, and its four invocations write one outer level each.
  programs["every stage with captures"] = {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in vec4 p;
layout(location = 0) out vec3 normal;
void main() { gl_Position = p; normal = p.xyz; gl_PointSize = 1.0; })"},
                                           {VORL_SHADER_TESS_CTRL, R"(#version 450
layout(vertices = 4) out;
layout(location = 0) in vec3 normal[];
layout(location = 0) out vec3 normals[];
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  normals[gl_InvocationID] = normal[gl_InvocationID];
  barrier();
  vec3 next = normals[(gl_InvocationID + 1) % 4];
  gl_TessLevelOuter[gl_InvocationID] = length(next) + 1.0;
  if (gl_InvocationID < 2) gl_TessLevelInner[gl_InvocationID] = 2.0;
})"},
                                           {VORL_SHADER_TESS_EVAL, R"(#version 450
layout(quads, fractional_even_spacing, ccw) in;
layout(location = 0) in vec3 normals[];
layout(location = 0) out vec3 n;
void main() {
  vec4 a = mix(gl_in[0].gl_Position, gl_in[1].gl_Position, gl_TessCoord.x);
  vec4 b = mix(gl_in[3].gl_Position, gl_in[2].gl_Position, gl_TessCoord.x);
  gl_Position = mix(a, b, gl_TessCoord.y);
  n = normals[int(gl_TessCoord.x * 3.0)];
})"},
                                           {VORL_SHADER_GEOMETRY, R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 6) out;
layout(location = 0) in vec3 n[];
layout(xfb_buffer = 0, xfb_offset = 0, xfb_stride = 28) out vec3 captured_normal;
layout(xfb_buffer = 0, xfb_offset = 12) out vec4 captured_place;
void main() {
  for (int copy = 0; copy < 2; copy++) {
    for (int i = 0; i < 3; i++) {
      gl_Position = gl_in[i].gl_Position + vec4(float(copy));
      captured_normal = n[i]; captured_place = gl_Position; EmitVertex();
    }
    EndPrimitive();
  }
})"},
                                           {VORL_SHADER_FRAGMENT,
                                            "#version 450\nlayout(location = 0) out vec4 o;\n"
                                            "void main() { o = vec4(gl_FragCoord.z); }"}};
  // The group has 4 * 2 * 2 = 16 invocations, one for each shared tile, so 15u - i is in range;
  // the barrier puts all tile writes before that read.
  programs["es 3.1 compute"] = {{VORL_SHADER_COMPUTE, R"(#version 310 es
layout(local_size_x = 4, local_size_y = 2, local_size_z = 2) in;
layout(r32f, binding = 0) uniform highp readonly image2D source;
layout(rgba8ui, binding = 1) uniform highp writeonly uimage3D target;
layout(std430, binding = 2) buffer counts { highp uint total; mediump float scale[]; };
shared mediump vec4 tiles[16];
void main() {
  uint i = gl_LocalInvocationIndex;
  tiles[i] = vec4(imageLoad(source, ivec2(gl_GlobalInvocationID.xy)).x);
  barrier();
  imageStore(target, ivec3(gl_GlobalInvocationID), uvec4(tiles[15u - i] * scale[i]));
  atomicAdd(total, uint(bitCount(i) + findMSB(i + 1u) + findLSB(int(i) + 1)));
})"}};
  // A sparse lookup returns a residency code and hands the texel back through its last argument,
  // so one instruction has two results to carry. The multisampled images take a sample number
  // beside the coordinates.
  programs["multisampled images and sparse lookups"] = {{VORL_SHADER_VERTEX, position_vs},
                                                        {VORL_SHADER_FRAGMENT, R"(#version 450
#extension GL_ARB_sparse_texture2 : require
#extension GL_ARB_shader_texture_image_samples : require
layout(rgba8, binding = 0) uniform image2DMS samples;
layout(r32ui, binding = 1) uniform uimage2DMSArray counts;
uniform sampler2D colours;
uniform sampler1D line;
uniform sampler1DArrayShadow line_depth;
layout(std430, binding = 2) buffer result { vec4 texel; int resident; int taken; };
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 v = imageLoad(samples, at, 1) + vec4(imageSamples(samples));
  imageStore(samples, at, 2, v);
  imageAtomicAdd(counts, ivec3(at, 1), 0, 1u);
  vec4 sampled;
  int code = sparseTextureLodARB(colours, vec2(at) / 8.0, 0.0, sampled);
  resident = sparseTexelsResidentARB(code) ? 1 : 0;
  vec4 fetched;
  taken = sparseTexelFetchARB(colours, at, 0, fetched);
  texel = v + sampled + fetched + textureLod(line, 0.5, 0.0) + vec4(textureLod(line_depth, vec3(0.5, 1.0, 0.25), 0.0)) +
          vec4(textureSize(line_depth, 0), 0.0, 0.0);
})"}};
  // The source comes from a shared header and not from this table.
  programs["64-bit locals"] = {{VORL_SHADER_COMPUTE, wide_locals_compute_shader}};
  // GLSL 1.20 built-ins that have no counterpart in Vulkan: the fixed matrices, colours, texture
  // coordinates, fog and clip vertex all have to become ordinary uniforms, attributes and varyings
  // before a module can be made.
  programs["compatibility built-ins"] = {{VORL_SHADER_VERTEX, R"(#version 120
void main() {
  gl_Position = ftransform();
  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
  gl_FrontColor = gl_Color; gl_BackColor = gl_SecondaryColor; gl_FrontSecondaryColor = gl_Color.bgra;
  gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0; gl_TexCoord[1] = gl_MultiTexCoord1;
  gl_FogFragCoord = length(gl_ClipVertex.xyz); gl_PointSize = gl_Point.size;
})"},
                                         {VORL_SHADER_FRAGMENT, R"(#version 120
uniform sampler2D base;
uniform sampler2DShadow depth;
void main() {
  vec4 c = gl_Color * texture2D(base, gl_TexCoord[0].xy) + gl_SecondaryColor;
  c.rgb = mix(gl_Fog.color.rgb, c.rgb, clamp((gl_Fog.end - gl_FogFragCoord) * gl_Fog.scale, 0.0, 1.0));
  gl_FragData[0] = c * shadow2D(depth, gl_TexCoord[1].xyz).r + vec4(gl_PointCoord, gl_FrontFacing ? 1.0 : 0.0, 0.0);
  gl_FragDepth = gl_FragCoord.z;
})"}};
  // Old-style shadow lookups that read more than the comparison: a vertex shader has no depth texture mode swizzle
  // to apply, nor has a fragment shader compiled without a key.
  programs["legacy shadow lookups read whole"] = {{VORL_SHADER_VERTEX, R"(#version 120
uniform sampler2DShadow depth;
void main() {
  gl_Position = shadow2D(depth, gl_Vertex.xyz) + shadow2DProj(depth, gl_Vertex);
})"},
                                                  {VORL_SHADER_FRAGMENT, R"(#version 120
uniform sampler2DShadow depth;
void main() { gl_FragColor = shadow2D(depth, gl_TexCoord[0].xyz).argb; })"}};
  // The subroutine array is indexed by a value known only at run time, so the call has to become a
  // choice among the functions; the & 1 keeps the index to the two elements.
  programs["subroutines and precise"] = {{VORL_SHADER_VERTEX, position_vs}, {VORL_SHADER_FRAGMENT, R"(#version 450
subroutine vec4 shade(vec4 c);
subroutine(shade) vec4 bright(vec4 c) { return c * 2.0; }
subroutine(shade) vec4 dim(vec4 c) { return c * 0.5; }
layout(location = 0) subroutine uniform shade chosen[2];
uniform vec4 base;
layout(location = 0) out vec4 o;
void main() {
  precise vec4 mixed = fma(base, vec4(0.5), chosen[int(gl_FragCoord.x) & 1](base));
  int e;
  float m = frexp(mixed.x, e);
  o = chosen[0](mixed) + vec4(float(packHalf2x16(mixed.xy)), unpackUnorm4x8(floatBitsToUint(mixed.z)).x,
                              ldexp(mixed.w, 2), m + float(e));
})"}};
  // The three handles are a 2D sampler, a buffer sampler and an image, so more than one kind of
  // bindless descriptor is needed in a single shader.
  programs["bindless handles"] = {{VORL_SHADER_VERTEX, position_vs}, {VORL_SHADER_FRAGMENT, R"(#version 450
#extension GL_ARB_bindless_texture : require
layout(bindless_sampler) uniform sampler2D colours;
layout(bindless_sampler) uniform samplerBuffer texels;
layout(bindless_image, rgba8) uniform image2D target;
layout(location = 0) out vec4 o;
void main() {
  o = texture(colours, gl_FragCoord.xy) + texelFetch(texels, 3);
  imageStore(target, ivec2(gl_FragCoord.xy), o);
})"}};
  // The SPIR-V version is fixed when the screen is made, so each target gets a new screen, while
  // the GL context is shared by them all.
  for (const target& t : vulkan_targets) {
    compiler_screen screen(t.version);
    for (const auto& [name, program] : programs)
      EXPECT_EQ(failures(compile_glsl_program(screen, context, program, t.env)), "") << name << " for " << t.env;
  }
  // Stages compiled apart, as a program pipeline's are, place their patch varyings apart from every generic
  // per-vertex location as well, within the locations that every device with tessellation gives patch outputs, and
  // each stage reads what the one before it declares.
  constexpr unsigned fewest_patch_locations = 120 / 4;
  for (const target& t : vulkan_targets) {
    compiler_screen screen(t.version);
    std::vector<stage_module> modules;
    // The key must match the table's spelling exactly: operator[] would add an empty program for
    // an unknown name, and nothing would be checked.
    for (const auto& stage : programs["patches and per-vertex outputs without locations"]) {
      const program_result result = compile_glsl_program(screen, context, {stage}, t.env, nullptr, {.separable = true});
      EXPECT_EQ(failures(result), "") << shader_stage_name(stage.first) << " alone for " << t.env;
      // Appended in pipeline order, so that elements i and i + 1 are consecutive stages in the
      // loop below.
      modules.insert(modules.end(), result.stages.begin(), result.stages.end());
    }
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < modules.size(); ++i)
      EXPECT_EQ(inputs_without_outputs(modules[i], modules[i + 1]), "")
          << shader_stage_name(modules[i + 1].stage) << " alone for " << t.env;
    // The limit is 120 / 4 = 30, so the highest location allowed is 29. It is tested on every
    // output of the control shader, per vertex and per patch, as both kinds share the numbering.
    for (const stage_module& module : modules)
      if (module.stage == VORL_SHADER_TESS_CTRL)
        for (const auto& [location, component] : module_interface(module.words, module.stage).outputs)
          EXPECT_LT(location, fewest_patch_locations) << "component " << component << " for " << t.env;
  }
  // A device without 64-bit types, multisampled storage images or 1D depth images takes the lowerings for them.
  const target& newest = vulkan_targets[std::size(vulkan_targets) - 1];
  compiler_screen narrow(newest.version, false, false);
  // Changed after the screen is made and before the first compile, which reads it from there.
  narrow.screen->info.feats.features.shaderStorageImageMultisample = false;
  narrow.screen->need_2D_zs = true;
  for (const auto& [name, program] : programs) {
    const program_result result = compile_glsl_program(narrow, context, program, newest.env);
    EXPECT_EQ(failures(result), "") << name << ", narrow device";
    // The device refuses a module that declares 64-bit types: doubles, 64-bit integers and bindless handles reach
    // it as pairs of 32-bit words, in its interfaces, its shared memory and its locals alike.
    for (const stage_module& module : result.stages) {
      // A stage without a module was reported by failures() above and has nothing to inspect.
      if (module.words.empty()) continue;
      // The stage is left out, since only the capabilities are read here.
      const auto capabilities = module_interface(module.words).capabilities;
      EXPECT_FALSE(capabilities.contains(spv_capability::Int64)) << name << ", " << shader_stage_name(module.stage);
      EXPECT_FALSE(capabilities.contains(spv_capability::Float64)) << name << ", " << shader_stage_name(module.stage);
    }
  }
  // One with the Vulkan memory model, explicitly laid out shared memory, float controls and demotion.
  for (const target& t : {vulkan_targets[2], vulkan_targets[3]}) {
    compiler_screen wide(t.version);
    // A reference, so the assignments below change the screen that the compiles use.
    zarn_device_info& info = wide.screen->info;
    info.have_KHR_vulkan_memory_model = true;
    info.have_KHR_workgroup_memory_explicit_layout = true;
    info.have_KHR_shader_float_controls = true;
    // The two denormal settings differ by width: 32-bit floats flush them and 64-bit ones keep
    // them, so the modules of programs with doubles may need both modes.
    info.props12.shaderDenormFlushToZeroFloat32 = true;
    info.props12.shaderDenormPreserveFloat64 = true;
    info.have_EXT_shader_demote_to_helper_invocation = true;
    for (const auto& [name, program] : programs)
      EXPECT_EQ(failures(compile_glsl_program(wide, context, program, t.env)), "")
          << name << ", wide device, " << t.env;
  }
}

// Separate control and evaluation shaders whose patch and generic per-vertex varyings together take every patch
// location of a device of GL's minimums, which they share with the per-vertex ones: each stays within that limit,
// whatever the number of the slots that GL's linker gave them, and the evaluation shader reads what the control
// shader declares.
TEST(glsl_compile, separate_patch_varyings_stay_within_the_devices_patch_locations) {
  REQUIRE_VALIDATOR();
  const glsl_test_context context;
  // The caps set on each screen below use the same two numbers, so the shaders are built to fill
  // exactly what that device offers.
  constexpr unsigned generic_locations = 16, patch_locations = 120 / 4;  // the desktop device's, and GL's least
  // `count` vec4 variables of the kind, named `name` and a number, each with `suffix`.
  const auto declared = [](const char* kind, const char* name, unsigned count, const char* suffix = "") {
    // For "out", "v", 2 and "[]" this gives "out vec4 v0[];" and "out vec4 v1[];", one to a line.
    // A count of zero gives an empty string, so the case without per-vertex varyings declares
    // none.
    std::string text;
    for (unsigned i = 0; i < count; ++i)
      text += std::string(kind) + " vec4 " + name + std::to_string(i) + suffix + ";\n";
    return text;
  };
  // The mixes are 0 and 30, 6 and 24, and 14 and 16. All three fill the 30 locations, and the last
  // stays within the 16 generic ones.
  for (const unsigned per_vertex : {0u, 6u, 14u}) {
    const unsigned patches = patch_locations - per_vertex;
    // The two sources grow in parallel: declarations with the same names on both sides first, then
    // main's body, which the loops below complete.
    std::string control = "#version 450\nlayout(vertices = 3) out;\n" + declared("out", "v", per_vertex, "[]") +
                          declared("patch out", "p", patches) + "void main() {\n";
    std::string evaluation = "#version 450\nlayout(triangles) in;\n" + declared("in", "v", per_vertex, "[]") +
                             declared("patch in", "p", patches) + "void main() {\n  vec4 sum = vec4(0.0);\n";
    // Every varying is written here and added to the sum below, so none can be dropped as unused
    // and the count stays at 30.
    for (unsigned i = 0; i < per_vertex; ++i)
      control += "  v" + std::to_string(i) + "[gl_InvocationID] = vec4(" + std::to_string(i) + ");\n";
    for (unsigned i = 0; i < patches; ++i)
      control += "  p" + std::to_string(i) + " = vec4(" + std::to_string(i) + ");\n";
    // The levels are set in one chained assignment and main is closed. The control shader writes
    // no position and the evaluation shader reads none.
    control +=
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = gl_TessLevelInner[0] = 1.0;\n}\n";
    // One vertex's element is enough to make a per-vertex varying used; a patch varying has no
    // vertex index.
    for (unsigned i = 0; i < per_vertex; ++i) evaluation += "  sum += v" + std::to_string(i) + "[0];\n";
    for (unsigned i = 0; i < patches; ++i) evaluation += "  sum += p" + std::to_string(i) + ";\n";
    // The sum ends up in the position, which keeps all the reads alive through optimization.
    evaluation += "  gl_Position = sum;\n}\n";
    for (const target& t : vulkan_targets) {
      SCOPED_TRACE(testing::Message() << per_vertex << " per-vertex and " << patches << " patch varyings for "
                                      << t.env);
      compiler_screen screen(t.version);
      // Overrides the screen's own limits, so the result does not depend on what the test screen
      // offers by default.
      screen->caps.max_varyings = generic_locations;
      screen->caps.max_shader_patch_varyings = patch_locations;
      std::vector<stage_module> modules;
      // Each stage is linked by itself, so neither compile sees the other's declarations. The
      // locations can agree only if both follow the same rule for placing them.
      for (const auto& stage : sources{{VORL_SHADER_TESS_CTRL, control}, {VORL_SHADER_TESS_EVAL, evaluation}}) {
        const program_result result =
            compile_glsl_program(screen, context, {stage}, t.env, nullptr, {.separable = true});
        EXPECT_EQ(failures(result), "") << shader_stage_name(stage.first);
        modules.insert(modules.end(), result.stages.begin(), result.stages.end());
      }
      // Fatal, since both elements are used below.
      ASSERT_EQ(modules.size(), 2u);
      EXPECT_EQ(inputs_without_outputs(modules[0], modules[1]), "");
      // Thirty vec4 variables that each take a location of their own fit below 30 only if they use
      // 0 to 29 without a gap.
      for (const auto& [location, component] : module_interface(modules[0].words, modules[0].stage).outputs)
        EXPECT_LT(location, patch_locations) << "component " << component;
    }
  }
}

// gl_FragColor goes to the colour buffers that the key says there are, and to all eight where it says nothing.
TEST(glsl_compile, the_fragment_colour_is_written_to_the_buffers_that_the_key_names) {
  REQUIRE_VALIDATOR();
  compiler_screen screen;
  const glsl_test_context context;
  // gl_FragColor is a single variable in the shader, so one write has to become one output for
  // each buffer.
  const sources program = {{VORL_SHADER_VERTEX, "#version 120\nvoid main() { gl_Position = gl_Vertex; }"},
                           {VORL_SHADER_FRAGMENT, "#version 120\nvoid main() { gl_FragColor = vec4(0.5); }"}};
  // count goes to fragcolor_buffers and bound is a mask with one bit a buffer; locations is the
  // set of outputs expected from the two together.
  struct buffers_case {
    uint8_t count, bound;
    std::set<uint32_t> locations;
  };
  // With a count of 3 and the mask 0b101, slots 0, 1 and 2 are considered and slot 1 is left out
  // as unbound, which gives 0 and 2. A count of 0 stands for no information, so the mask is not
  // used.
  const buffers_case cases[] = {
      {0, 0, {0, 1, 2, 3, 4, 5, 6, 7}},  // not keyed: all eight
      {1, 0b1, {0}},
      {3, 0b101, {0, 2}},  // the slot between holds no buffer
  };
  for (const buffers_case& c : cases) {
    zarn_shader_key key{};
    key.key.fs.fragcolor_buffers = c.count;
    key.key.fs.bound_buffers = c.bound;
    const program_result result = compile_glsl_program(screen, context, program, "vulkan1.3", &key);
    // Fatal, so that back() below has a module to return, which is the fragment shader's, as the
    // last stage.
    ASSERT_EQ(failures(result), "");
    // The outputs have an entry for each component, four for a vec4; collecting the locations in a
    // set leaves one for each buffer.
    std::set<uint32_t> locations;
    for (const auto& [location, component] : module_interface(result.stages.back().words).outputs)
      locations.insert(location);
    EXPECT_EQ(locations, c.locations) << unsigned(c.count);
  }
}

// Programs linked as the state tracker links them for zarn, whose compiler options the link's stage preparation
// reads: the shapes that reach zarn only that way.
TEST(glsl_compile, programs_linked_with_zarns_options) {
  REQUIRE_VALIDATOR();
  const target& newest = vulkan_targets[std::size(vulkan_targets) - 1];
  // Declared before the context, which is given pointers into it, so that it is destroyed after
  // the context.
  compiler_screen screen(newest.version);
  glsl_test_context context;
  // Set for every stage and before any compile, because the link itself reads these options.
  for (stage_compiler_options& options : context.constants.compiler_options) options.nir_options = &screen->nir_options;
  // Six of one kind and two of the other, since the two kinds share eight.
  const auto distance_writer = [](const char* many, const char* few) {
    return std::string(
               "#version 450\nlayout(location = 0) in vec4 p;\nout gl_PerVertex { vec4 gl_Position; float gl_") +
           many + "Distance[6]; float gl_" + few + "Distance[2]; };\nvoid main() {\n  gl_Position = p;\n" +
           "  for (int i = 0; i < 6; i++) gl_" + many + "Distance[i] = p[i % 4];\n" + "  gl_" + few +
           "Distance[0] = p.x; gl_" + few + "Distance[1] = p.y;\n}\n";
  };
  // check is run on the module of the stage named by checked. It may be null, and then only the
  // validator and the match between neighbouring stages judge the program.
  struct program_case {
    const char* name;
    sources program;
    gl_shader_stage checked;
    std::function<void(const module_interface&)> check;
  };
  const program_case cases[] = {
      {"an evaluation shader that reads its tessellation levels",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_TESS_EVAL, R"(#version 450
layout(triangles) in;
layout(location = 0) out vec4 levels;
void main() {
  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position;
  levels = vec4(gl_TessLevelOuter[0], gl_TessLevelOuter[3], gl_TessLevelInner[1], 1.0);
})"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nlayout(location = 0) in vec4 levels;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = levels; }"}},
       VORL_SHADER_TESS_EVAL,
       [](const module_interface& module) {
         // Triangles use three outer levels and one inner, but the shader reads elements 3 and 1
         // of them. Vulkan wants these built-ins declared at their full sizes of 4 and 2 whatever
         // the primitive. The program has no control shader to take them from.
         EXPECT_EQ(module.builtin_length(spv_builtin::TessLevelOuter), 4u);
         EXPECT_EQ(module.builtin_length(spv_builtin::TessLevelInner), 2u);
       }},
      // Each column takes two vertex elements, so the upper half of one column is not the next column.
      {"double matrix attributes read at a computed index",
       {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in dmat2x3 columns[2];
layout(location = 0) out vec4 picked;
uniform int which;
void main() { gl_Position = vec4(1.0); picked = vec4(columns[which][1], 1.0); })"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nlayout(location = 0) in vec4 picked;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = picked; }"}},
       VORL_SHADER_VERTEX,
       nullptr},
      {"clip and cull distances",
       {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in vec4 p;
out float gl_ClipDistance[2];
out float gl_CullDistance[3];
void main() {
  gl_Position = p;
  gl_ClipDistance[0] = p.x; gl_ClipDistance[1] = p.y;
  gl_CullDistance[0] = p.z; gl_CullDistance[2] = p.w;
})"},
        {VORL_SHADER_FRAGMENT, "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1.0); }"}},
       VORL_SHADER_VERTEX,
       [](const module_interface& module) {
         // The sizes follow the declarations and not the writes: element 1 of the cull distances
         // is never written, yet the array must stay at three. The two kinds must also come out as
         // separate arrays again if they were merged on the way.
         EXPECT_EQ(module.builtin_length(spv_builtin::ClipDistance), 2u);
         EXPECT_EQ(module.builtin_length(spv_builtin::CullDistance), 3u);
       }},
      // One element written in part and one whole, read at an index that the compiler cannot know: the array is
      // one declaration over both slots, so each needs an output for all that it reads.
      {"an array whose elements are written differently",
       {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in vec4 p;
layout(location = 0) out vec4 a[2];
void main() { gl_Position = p; a[0].xy = p.xy; a[1] = p; })"},
        {VORL_SHADER_FRAGMENT, R"(#version 450
layout(location = 0) in vec4 a[2];
layout(location = 0) out vec4 o;
uniform int i;
void main() { o = vec4(a[i].zw, a[1 - i].zw); })"}},
       VORL_SHADER_FRAGMENT,
       nullptr},
      // Distances 4 to 7 lie in the second slot of the array, which the later stages must declare whole.
      {"clip distances past the fourth read alone by the fragments",
       {{VORL_SHADER_VERTEX, distance_writer("Clip", "Cull")}, {VORL_SHADER_FRAGMENT, R"(#version 450
in float gl_ClipDistance[6];
layout(location = 0) out vec4 o;
void main() { o = vec4(gl_ClipDistance[5]); })"}},
       VORL_SHADER_FRAGMENT,
       [](const module_interface& module) { EXPECT_EQ(module.builtin_length(spv_builtin::ClipDistance), 6u); }},
      {"cull distances past the fourth read alone by a geometry shader",
       {{VORL_SHADER_VERTEX, distance_writer("Cull", "Clip")},
        {VORL_SHADER_GEOMETRY, R"(#version 450
layout(points) in;
layout(points, max_vertices = 1) out;
in gl_PerVertex { vec4 gl_Position; float gl_CullDistance[6]; float gl_ClipDistance[2]; } gl_in[];
layout(location = 0) out vec4 v;
void main() { gl_Position = vec4(0.0); v = vec4(gl_in[0].gl_CullDistance[5]); EmitVertex(); })"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nlayout(location = 0) in vec4 v;\nlayout(location = 0) out vec4 o;\nvoid main() { o = v; }"}},
       VORL_SHADER_GEOMETRY,
       [](const module_interface& module) { EXPECT_TRUE(module.builtins.contains(spv_builtin::CullDistance)); }},
      // A plain read of a centroid input is the variable's own interpolation: the interpolation functions, which
      // devices without sample shading lack, are not needed for it.
      {"a centroid input read plainly",
       {{VORL_SHADER_VERTEX,
         "#version 450\nlayout(location = 0) in vec4 p;\ncentroid out vec4 v;\n"
         "void main() { gl_Position = p; v = p; }"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\ncentroid in vec4 v;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = v; }"}},
       VORL_SHADER_FRAGMENT,
       [](const module_interface& module) {
         // The decoration alone does the work for a plain read, so it must be there and the
         // capability must not.
         EXPECT_TRUE(module.decorations.contains(spv_decoration::Centroid));
         EXPECT_FALSE(module.capabilities.contains(spv_capability::InterpolationFunction));
       }},
      // Reads of an input at the centroid leave its declared place to its plain reads.
      {"an input read plainly and through interpolateAtCentroid",
       {{VORL_SHADER_VERTEX,
         "#version 450\nlayout(location = 0) in vec4 p;\nout vec4 v;\n"
         "void main() { gl_Position = p; v = p; }"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nin vec4 v;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = v - interpolateAtCentroid(v); }"}},
       VORL_SHADER_FRAGMENT,
       [](const module_interface& module) {
         // If the centroid read were turned into a decoration on the input, the plain read of the
         // same variable would move to the centroid too, and their difference would always be
         // zero.
         EXPECT_FALSE(module.decorations.contains(spv_decoration::Centroid));
         EXPECT_TRUE(module.capabilities.contains(spv_capability::InterpolationFunction));
       }},
      {"a sample input read plainly and through interpolateAtCentroid",
       {{VORL_SHADER_VERTEX,
         "#version 450\nlayout(location = 0) in vec4 p;\nsample out vec4 v;\n"
         "void main() { gl_Position = p; v = p; }"},
        {VORL_SHADER_FRAGMENT,
         "#version 450\nsample in vec4 v;\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = v - interpolateAtCentroid(v); }"}},
       VORL_SHADER_FRAGMENT,
       [](const module_interface& module) {
         // The variable keeps the qualifier it was declared with, and the centroid read goes
         // through the interpolation function, so Sample and the capability appear and Centroid
         // does not.
         EXPECT_TRUE(module.decorations.contains(spv_decoration::Sample));
         EXPECT_FALSE(module.decorations.contains(spv_decoration::Centroid));
         EXPECT_TRUE(module.capabilities.contains(spv_capability::InterpolationFunction));
       }},
      {"cull distances read by a geometry shader and the fragments",
       {{VORL_SHADER_VERTEX, R"(#version 450
layout(location = 0) in vec4 p;
out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[1]; float gl_CullDistance[2]; };
void main() { gl_Position = p; gl_ClipDistance[0] = p.x; gl_CullDistance[0] = p.y; gl_CullDistance[1] = p.z; })"},
        {VORL_SHADER_GEOMETRY, R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[1]; float gl_CullDistance[2]; } gl_in[];
out float gl_CullDistance[2];
void main() {
  for (int i = 0; i < 3; i++) {
    gl_Position = gl_in[i].gl_Position;
    gl_CullDistance[0] = gl_in[i].gl_CullDistance[1] + gl_in[i].gl_ClipDistance[0];
    gl_CullDistance[1] = gl_in[i].gl_CullDistance[0];
    EmitVertex();
  }
})"},
        {VORL_SHADER_FRAGMENT, R"(#version 450
in float gl_CullDistance[2];
layout(location = 0) out vec4 o;
void main() { o = vec4(gl_CullDistance[0], gl_CullDistance[1], 0.0, 1.0); })"}},
       VORL_SHADER_GEOMETRY,
       [](const module_interface& module) {
         // The geometry shader only reads the clip distance and does not write one, so this
         // built-in can come only from its input.
         EXPECT_TRUE(module.builtins.contains(spv_builtin::ClipDistance));
         EXPECT_TRUE(module.builtins.contains(spv_builtin::CullDistance));
       }},
  };
  // Each program gets three checks: that its modules validate, that each stage's inputs are
  // declared by the stage before it, and the case's own check where there is one.
  for (const program_case& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result result = compile_glsl_program(screen, context, c.program, newest.env);
    EXPECT_EQ(failures(result), "");
    // A pair is compared only if both stages have modules; a missing one was already reported by
    // failures().
    for (size_t i = 0; i + 1 < result.stages.size(); i++)
      if (!result.stages[i].words.empty() && !result.stages[i + 1].words.empty())
        EXPECT_EQ(inputs_without_outputs(result.stages[i], result.stages[i + 1]), "")
            << shader_stage_name(result.stages[i + 1].stage);
    // The stage is not passed on, as the case checks look at built-ins, decorations and
    // capabilities and not at locations.
    for (const stage_module& module : result.stages)
      if (module.stage == c.checked && !module.words.empty() && c.check) c.check(module_interface(module.words));
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Every program of the ES 2.0 cases that must build, and a sample of the other sets, through the whole compile.
// The modules are validated a few at a time, one validator process each.
TEST(glsl_compile, khronos_cases_validate) {
  // Works in two phases: all programs are compiled on this thread first, then their modules are
  // validated in parallel. The two are timed apart, and the results are checked at the end in the
  // order of the cases.
  REQUIRE_VALIDATOR();
  const auto started = std::chrono::steady_clock::now();
  const std::vector<khronos_case> cases = load_khronos_cases();
  if (cases.empty()) GTEST_SKIP() << "no Khronos cases; set BRELIND_GLSL_CASES to their folder";
  // Cases for ES 2.0 are compiled in the first context and all others in the second.
  const glsl_test_context es(gl_api::es2), core(gl_api::core);
  // SPIR-V 1.6 goes with the vulkan1.3 environment used for the validation below.
  compiler_screen screen(zarn_spirv_version(1, 6));
  // Of the sets beyond ES 2.0; BRELIND_GLSL_CASES_EVERY=1 takes them all.
  const char* every = std::getenv("BRELIND_GLSL_CASES_EVERY");
  // The step between sampled cases, 100 by default. atoi gives 0 for text that is not a number,
  // and max() lifts that to 1, which also keeps the modulo below from dividing by zero.
  const unsigned sample_every = every ? std::max(1, std::atoi(every)) : 100;
  constexpr unsigned validators = 4;
  // Keeps the case's name beside the module, since the program result is gone by the time the
  // module is judged.
  struct module_case {
    std::string name;
    stage_module module;
  };
  // Filled completely before the validation starts: the tasks hold references to its elements,
  // which growth of the vector could move.
  std::vector<module_case> modules;
  unsigned seen_other = 0, programs = 0;
  for (const khronos_case& each : cases) {
    // Cases that expect a failed build have no modules to validate.
    if (each.expect != "build_successful" && each.expect != "pass") continue;
    const bool es2_case = each.name.starts_with("es2.");
    // The counter goes up only for cases outside ES 2.0, because the test before it stops the
    // expression for the others. With a step of 100, the cases numbered 0, 100, 200 and so on are
    // kept.
    if (!es2_case && seen_other++ % sample_every) continue;
    const glsl_test_context& context = each.api == gl_api::es2 ? es : core;
    for (const std::vector<khronos_shader>& shaders : each.programs) {
      sources program;
      for (const khronos_shader& shader : shaders) program.emplace_back(shader.stage, shader.source);
      // No environment is named here; the modules are validated in the loop below, several at a
      // time.
      const program_result result = compile_glsl_program(screen, context, program, nullptr);
      if (!result.linked) continue;  // the front end's own tests judge linking
      programs++;
      for (const stage_module& module : result.stages) modules.push_back({each.name, module});
    }
  }
  const auto compiled_at = std::chrono::steady_clock::now();
  std::vector<std::future<void>> running;
  for (module_case& each : modules) {
    // The future of an async task waits in its destructor until the task has ended. Erasing the
    // oldest one therefore blocks until its validator is done, which keeps at most four running.
    if (running.size() == validators) running.erase(running.begin());
    if (each.module.words.empty()) continue;
    // Each task writes the error of its own module and nothing else, so the tasks need no lock.
    // The capture refers to the vector's element and not to the loop variable, so it stays valid
    // after this round of the loop.
    running.push_back(std::async(
        std::launch::async, [&each] { each.module.error = zarn_validation_errors(each.module.words, "vulkan1.3"); }));
  }
  // Destroys the remaining futures and so waits for the last validators. The errors may be read
  // only after this.
  running.clear();
  // Wraps each module in a result marked as linked, so that failures() can word the message,
  // including for a module that came out empty.
  for (const module_case& each : modules)
    EXPECT_EQ(failures({.linked = true, .stages = {each.module}}), "") << each.name;
  std::printf("%u programs, %zu modules compiled and validated (%.1f s compiling, %.1f s validating)\n", programs,
              modules.size(), std::chrono::duration<double>(compiled_at - started).count(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - compiled_at).count());
}

}  // namespace
}  // namespace brelind
