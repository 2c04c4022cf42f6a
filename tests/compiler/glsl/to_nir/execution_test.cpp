// Shaders that need no lowering, taken straight from the front end to NIR and run.
#include <gtest/gtest.h>

#include "compiler/glsl/passes/ir_to_nir.h"
#include "compiler/nir/core/validate.h"
#include "compiler/types/shader_slots.h"
#include "support/glsl/translated_shader.h"
#include "support/nir/interpreter.h"

namespace brelind {
namespace {

// `log` appends a decimal digit to the result.
constexpr char prologue[] = R"(#version 450
    layout(location = 0) out int result;
    struct pair { int a; ivec2 b; };
    int log(int digit) { result = result * 10 + digit; return digit; }
    void log3(int a, int b, int c) { log(a); log(b); log(c); }
    int bump(inout int x) { return ++x; }
    void set(out int x, inout int i) { x = 7; i = 0; }
    pair make(int a) { return pair(a, ivec2(a + 1, 9)); }
    void main() { result = 0; int i = 1; float one = 1.0;)";

TEST(Execution, GivesTheResultsOfTheLanguage) {
  const struct {
    const char* body;
    unsigned expected;
  } cases[] = {
      {"for (i = 0; i < 4; ++i) switch (i) { case 1: log(1); break; default: log(9); case 2: log(2); }", 921292},
      {"for (i = 1; i < 4; ++i) { switch (i) { default: switch (i) { case 2: continue; } log(8); } log(i); }", 8183},
      {"switch (i) { case 0: int x; case 1: x = 5; case 2: log(x); }", 5},
      {"do { int i = 9; log(3); continue; } while (++i < 3);", 33},
      {"while (bool more = i < 3) log(i++);", 12},
      {"i == 0 && log(1) > 0; i == 1 || log(2) > 0; i == 1 && log(3) > 0; i == 1 ? log(4) : log(5);", 34},
      {"log3(i, i++, i);", 112},
      {"log(i + bump(i)); ivec2 v = ivec2(i, i++); log3(v.x, v.y, i);", 3223},
      {"int a[3] = int[](0, 0, 0); a[i] = ++i; log3(a[0], a[1], a[2]);", 20},
      {"int a[2] = {1, 2}; set(a[i], i); log3(a[0], a[1], i);", 170},
      {"ivec4 v = ivec4(1, i + 1, 3, i + 3); v.wy = v.xz; set(v.z, i); log(v.x); log3(v.y, v.z, v.w);", 1371},
      {"log3(make(1).b.x, int(make(i) == make(1)), int(make(i) != pair(1, ivec2(2, 8))));", 211},
      {"mat2x3 m = mat2x3(vec2(one, 2), vec3(3, 4, 5), 6); log3(int(m[0].z), int(m[1].x), int(m[1].z));", 346},
      {"mat3 m = mat3(mat2(one * 4)); log3(int(m[1].y), int(m[1].x), int(m[2].z));", 401},
      {"ivec3 v = ivec3(mat2(one, 2, 3, 4)); log3(v.x, v.y, v.z); log(int(bool(uint(one))));", 1231},
      {"const int table[] = {4, 5, 6}; log(table[i]); return; log(1);", 5},
  };
  const glsl_test_context context;
  for (const auto& [body, expected] : cases) {
    translated_shader shader(context.ctx, VORL_SHADER_FRAGMENT, prologue + std::string(body) + "}");
    ASSERT_FALSE(shader.state->error) << body << "\n" << shader.state->info_log;
    ASSERT_EQ(shader.violation, "") << body;
    const tree_ptr<nir_shader> nir(glsl_ir_to_nir(shader.instructions, VORL_SHADER_FRAGMENT, nullptr, nullptr));
    ASSERT_EQ(nir_validation_errors(nir.get()), "") << body;
    const nir_run_result run = nir_interpret(nir.get());
    ASSERT_EQ(run.error, "") << body;
    EXPECT_EQ(run.output_uint(FRAG_RESULT_DATA0), expected) << body;
  }
}

}  // namespace
}  // namespace brelind
