/*
 * Compiles small GLSL sources, lowers them, and checks the outcome in two ways: by folding a
 * function to a constant for given arguments, or by searching the printed tree. Functions go
 * through shader_function, or through the fixture's lowered, which also runs glsl_lower_shader;
 * whole shaders go through translated_shader, and the test then calls the passes itself. Passes
 * rewrite the tree in place, so a comparison compiles the same source twice. Bodies with loops and
 * jumps are run by scalar_interpreter, which executes the statements and folds their expressions.
 * The fixture's contexts ask for the optional lowerings; a test that needs other settings makes
 * its own context or changes a flag before it compiles.
 */
#include "compiler/glsl/passes/passes.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

#include "compiler/glsl/ir/print.h"
#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/passes/inline_call.h"
#include "compiler/glsl/passes/pipeline.h"
#include "support/glsl/khronos_cases.h"
#include "support/glsl/shader_function.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// Asks for every lowering that is optional.
void lower_everything(glsl_test_context& context) {
  // This lowering is requested by clearing a flag, the ones below by setting theirs.
  context.extensions.flags[unsigned(gl_extension::ARB_gpu_shader5)] = false;
  // Every stage gets the options, since the tests compile vertex, tessellation, geometry, fragment
  // and compute shaders from the same contexts.
  for (stage_compiler_options& options : context.constants.compiler_options)
    options.lower_continue_statements = options.prefer_dot_products = options.lower_precision_float16 =
        options.lower_precision_int16 = options.lower_precision_derivatives = options.lower_precision_constants =
            options.lower_precision_float16_uniforms = true;
}

// Whether `text` holds each of `parts`, in that order.
bool holds_in_order(const std::string& text, std::initializer_list<std::string_view> parts) {
  size_t at = 0;
  // Each search starts where the previous match began, not after its end, so two equal parts in a
  // row would both match the same place. Callers must pass parts that differ.
  for (std::string_view part : parts)
    if ((at = text.find(part, at)) == std::string::npos) return false;
  return true;
}

// Matches may overlap, because the search moves on by one character only: "aa" occurs twice in
// "aaa".
size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// GoogleTest builds a new fixture for each test, so a test may change the flags of these contexts
// without touching another test.
class passes : public testing::Test {
 protected:
  passes() { lower_everything(desktop), lower_everything(es); }

  // A function that has already been lowered when its constructor returns. A test that needs the
  // tree as it was compiled uses shader_function for it.
  struct lowered : shader_function {
    // The base compiles first, which gives the instructions and the state that lowering works on.
    // A constructor cannot use the ASSERT macros, as they return a value-less result, so an
    // invalid tree is reported and the test goes on.
    lowered(const glsl_context& ctx, const std::string& source) : shader_function(ctx, source) {
      glsl_lower_shader(instructions, *state);
      EXPECT_EQ(ir_find_violation(instructions), "") << source;
    }
    // Searches the printed function only, so declarations at global scope are not found here.
    bool has(std::string_view text) const { return ir_to_string(signature()).find(text) != std::string::npos; }
  };

  glsl_test_context desktop, es{gl_api::es2};
  builtin_functions_reference library;
};

// Lowering may change the form of a function but not its value. Several bodies have limits that
// contradict each other, such as min(max(x, 0.), -1.), which is -1 for every x and must not be
// taken for a clamp to a range.
TEST_F(passes, keep_the_value_of_a_function) {
  for (const char* body : {
           "return vec4(clamp(x, 0., 1.), min(max(x, 0.), -1.), max(min(x, 1.), 2.), max(min(x, .5), 0.));",
           "return vec4(min(min(x, 1.), min(y, 1.)), max(min(x, 2.), 3.), min(max(min(x, 4.), 1.), 3.), 0);",
           "return max(min(vec4(x), vec4(1, 5, 1, 5)), 2.) + min(vec4(y), min(x, 1.));",
           "return 2. + (vec4(x, y, 1, 2) + (y + 3.)) + (vec4(x) * y * x * y * x);",
           "float t = x + y; x = 1.; float u = t * 2.; if (y > 0.) { if (u > 0.) return vec4(u); } return vec4(x);",
           "if (x > 0.) {} else y = 7.; if (false) y = 9.; return vec4(y);",
           "mat4x2 a = mat4x2(x, 1, 2, y, 3, 4, 5, 6); mat2x4 b = transpose(a) * 2. - x; return (b * a) * vec4(x, y, "
           "1, 2);",
           "mat2 m = mat2(x, 1, 2, y); m = m * -m; return vec4(vec2(x, y) * m, m == mat2(x), m != mat2(dmat2(m)));",
           "vec4 v = vec4(1, 2, 3, 4); v[i] = x; v[3 - i] += y; v[3] = v[i + 1]; return v;",
           "return vec4(dot(dvec3(x, y, 2), dvec3(3, x, y)), mix(dvec3(x), dvec3(1, 2, y), double(y)));",
       }) {
    const std::string source = std::string("#version 450\nvec4 f(float x, float y, int i) {") + body + "}";
    // Compiled separately from the lowered function, because lowering would otherwise change this
    // tree too.
    const shader_function before(desktop.ctx, source);
    const lowered after(desktop.ctx, source);
    for (double x : {-2.0, 0.25, 3.0, 6.0})
      for (double y : {-1.0, 8.0}) {
        // The index is 0 for x of -2 and 0.25, and 1 for 3 and 6, so that v[i], v[i + 1] and v[3 -
        // i] stay within a vec4.
        const double i = x > 1;
        // A null result means that the function did not fold to a constant, and it must stop the
        // test before the results are dereferenced below.
        ASSERT_TRUE(before({x, y, i}) && after({x, y, i})) << body;
        EXPECT_EQ(ir_to_string(*before({x, y, i})), ir_to_string(*after({x, y, i})))
            << body << " at " << x << ", " << y;
      }
  }
}

// With i = 1, v.wzy[1] is z, which becomes 3 + 10 = 13. Then modf(6.5, v[1]) stores its whole part
// 6 in y and returns .5, which goes to v.yx[1], that is x. The other components must survive both
// stores, which gives (.5, 6, 13, 4).
TEST_F(passes, store_to_indexed_components) {
  const lowered f(desktop.ctx, R"(#version 450
    bool f(int i) {
      vec4 v = vec4(1, 2, 3, 4);
      v.wzy[i] += 10.;
      v.yx[1] = modf(v.z * .5, v[i]);
      return v == vec4(.5, 6, 13, 4);
    })");
  EXPECT_TRUE(f({1})->value.b[0]);
}

TEST_F(passes, reshape_trees) {
  // Each body comes with a piece of the text its lowered form must contain. The first also needs t
  // to be replaced by its value, since min and max only meet then. The second is parsed as ((x +
  // y) + x) + y and must become a sum of two sums. In the third the inner min is at most 2, so the
  // result is 3 whatever x is.
  const std::pair<const char*, const char*> cases[] = {
      {"float t = max(x, 0.); return min(t, 1.);", "sat (var_ref x)"},
      {"return x + y + x + y;", "+ (expression float + (var_ref x) (var_ref y) ) (expression float +"},
      {"return max(min(x, 2.), 3.);", "(return (constant float (3.0"},
      // The constants of a sum meet, for the folding that follows.
      {"return 2. + (x + 3.);", "(expression float + (var_ref x) (expression float + (constant float (2.0"},
      // The order of a precise sum is the program's.
      {"precise float t; t = x + y + x + y; return t;",
       "(expression float + (expression float + (expression float + (var_ref x) (var_ref y) ) (var_ref x) ) (var_ref "
       "y) )"},
  };
  for (const auto& [body, expected] : cases) {
    const lowered f(desktop.ctx, std::string("#version 450\nfloat f(float x, float y) {") + body + "}");
    EXPECT_TRUE(f.has(expected)) << ir_to_string(f.signature());
  }
}

TEST_F(passes, expand_integer_operations_exactly) {
  // Four results are checked by one call. The third component holds two: findMSB gives -1 to 31,
  // so multiplying one by 64 keeps them apart. For 0xffffffff the unsigned result is 31 and the
  // signed one is -1, which gives 31 * 64 - 1 = 1983.
  const lowered f(desktop.ctx, R"(#version 450
    uvec4 f(uint x, uint y) {
      int high, low; uint uhigh, ulow;
      imulExtended(int(x), int(y), high, low);
      umulExtended(x, y, uhigh, ulow);
      return uvec4(high, uhigh, findMSB(x) * 64 + findMSB(int(x)), findLSB(x));
    })");
  // The values lie at the edges of bytes, half words and the sign. 0x1ffffff has 25 bits, one more
  // than a float's significand holds: rounded to a float it becomes 2^25, whose top bit is 25
  // instead of 24.
  const uint32_t values[] = {0, 1, 255, 256, 0xffff, 0x1ffffff, 0x7fffffff, 0x80000000, 0x9abcdef0, 0xffffffff};
  // The width of 0 is 0, so this gives -1 for it, as findMSB does.
  const auto msb = [](uint32_t x) { return int(std::bit_width(x)) - 1; };
  for (uint32_t x : values)
    for (uint32_t y : values) {
      // A double holds each 32-bit integer exactly, so passing the arguments this way loses no
      // bits.
      const ir_constant_data& result = f({double(x), double(y)})->value;
      // The operands are widened before they are multiplied, and the shift keeps the sign. For
      // 0xffffffff and 1 the signed high word is -1, while the unsigned one below is 0.
      EXPECT_EQ(result.i[0], int64_t(int32_t(x)) * int32_t(y) >> 32);
      EXPECT_EQ(result.u[1], uint64_t(x) * y >> 32);
      // For a negative integer findMSB looks for the highest clear bit, which is the highest set
      // bit of the complement.
      EXPECT_EQ(result.i[2], msb(x) * 64 + msb(int32_t(x) < 0 ? ~x : x));
      // std::countr_zero gives 32 for zero where findLSB gives -1, so zero is handled apart.
      EXPECT_EQ(result.i[3], x ? std::countr_zero(x) : -1);
    }
}

// With the driver option, square roots take the magnitude of their operand, once, in float and double alike.
TEST_F(passes, take_square_roots_of_magnitudes_where_the_driver_asks) {
  const std::string source = R"(#version 450
    vec4 f(float x) { return vec4(sqrt(x), inversesqrt(x), sqrt(double(x)), inversesqrt(double(x))); })";
  // A context of its own, so that the fixture's desktop context stays without the option for the
  // comparison below.
  glsl_test_context forced;
  lower_everything(forced);
  forced.constants.force_glsl_abs_sqrt = true;
  const lowered f(forced.ctx, source);
  const std::string text = ir_to_string(f.signature());
  // One for each of the four roots; a pass that wrapped an operand again when it met it a second
  // time would give more.
  EXPECT_EQ(occurrences(text, "abs "), 4u) << text;
  const ir_constant* result = f({-4.0});
  ASSERT_TRUE(result);
  // The magnitude of -4 is 4, whose root is 2 and whose inverse root is 0.5. The last two
  // components took the path through double.
  EXPECT_EQ(std::vector<float>(result->value.f, result->value.f + 4), (std::vector<float>{2, 0.5, 2, 0.5}));

  const lowered plain(desktop.ctx, source);
  EXPECT_FALSE(plain.has("abs ")) << ir_to_string(plain.signature());
  // Without the option a negative operand still gives a NaN, so the magnitude above comes from the
  // option alone.
  EXPECT_TRUE(std::isnan(plain({-4.0})->value.f[0]));
}

// What nothing reads goes: a local that is only written, with its assignments, and the built-ins that the shader never
// names. An out parameter, a redeclared built-in, inputs, and the matrices that later lowering may bring into use stay.
TEST_F(passes, drop_what_is_never_read) {
  translated_shader shader(desktop.ctx, VORL_SHADER_FRAGMENT, R"(#version 130
    #extension GL_ARB_conservative_depth : require
    layout(depth_any) out float gl_FragDepth;
    void g(out float o) { o = 1.0; }
    void main() {
      float unread = 1.0;
      unread = gl_Color.x;
      float kept;
      g(kept);
      gl_FragData[0] = vec4(kept);
    })");
  // Stops here when the source does not compile, so that a broken tree is neither lowered nor
  // blamed on the passes.
  ASSERT_FALSE(shader.state->error) << shader.state->info_log;
  glsl_lower_shader(shader.instructions, *shader.state);
  const std::string text = ir_to_string(shader.instructions);
  // A reference such as (var_ref o) matches as well as a declaration, so false means that neither
  // is left. The closing parenthesis keeps gl_ModelViewMatrix from matching
  // gl_ModelViewMatrixTranspose.
  const auto declares = [&](std::string_view name) {
    return text.find(" " + std::string(name) + ")") != std::string::npos;
  };
  for (const auto& [name, stays] : {std::pair{"unread", false},
                                    {"gl_FragColor", false},
                                    {"gl_ModelViewMatrix", false},
                                    {"gl_MaxLights", false},
                                    {"gl_FragDepth", true},
                                    {"gl_FragData", true},
                                    {"gl_Color", true},
                                    {"gl_ModelViewProjectionMatrix", true},
                                    {"gl_ModelViewMatrixTranspose", true},
                                    {"kept", true},
                                    {"o", true}})
    EXPECT_EQ(declares(name), stays) << name << "\n" << text;
  // g never reads o, but this store is what carries 1.0 out to kept in the caller, so it has to
  // survive.
  EXPECT_NE(text.find("(assign  (x) (var_ref o)"), std::string::npos) << text;
}

TEST_F(passes, expand_packing_exactly) {
  for (const char* format : {"Half2x16", "Snorm2x16", "Unorm2x16", "Snorm4x8", "Unorm4x8"}) {
    // The macros let one source serve every format. The unpacked values are returned as bits, so
    // even a change from 0 to -0 shows. Multiplying by 1.5 pushes normalized values past 1, where
    // packing has to clamp, and .3 gives values that have to be rounded.
    const std::string source =
        std::string("#version 450\n#define PACK pack") + format + "\n#define UNPACK unpack" + format + R"(
      uvec4 f(uint x) { return uvec4(floatBitsToUint(UNPACK(x).xy), PACK(UNPACK(x) * 1.5), PACK(UNPACK(x) * .3)); })";
    const shader_function before(desktop.ctx, source);
    const lowered after(desktop.ctx, source);
    // The format is part of both built-in names, so this one search shows that packing and
    // unpacking are both gone.
    EXPECT_FALSE(after.has(format));
    // No field of these is a NaN when read as a half.
    for (uint32_t low = 0; low <= 0x7c00; low += 31) {
      // The low half climbs from 0 to infinity, 0x7c00, which the step of 31 hits exactly after
      // 1024 steps. Meanwhile the high half goes from minus infinity, 0xfc00, to -0, 0x8000.
      const double word = low | (0xfc00 - low) << 16;
      EXPECT_TRUE(ir_constant_has_value(before({word}), after({word}))) << format << " " << low;
    }
  }
}

// Runs a body of scalar assignments and control flow.
struct scalar_interpreter {
  // The jump that left the list, or null.
  const ir_instruction* run(const ir_list& statements) {
    for (ir_instruction& statement : statements) {
      // A run that was cut short returns null, just like one that reached its end, so the flag is
      // what stops the statements after it.
      if (is_endless) return nullptr;
      // A return, break or continue is its own result; for an if or a loop the result is filled in
      // below.
      const ir_instruction* jump = statement.as<ir_jump>();
      // The variable is replaced as a whole, whatever part of it the left side names, so this
      // works for scalars only.
      if (auto* assignment = statement.as<ir_assignment>())
        variables[assignment->lhs->variable_referenced()] = fold(assignment->rhs);
      // A jump inside the chosen branch counts as the jump of the if itself, and so ends the
      // enclosing list too.
      if (auto* branch = statement.as<ir_if>())
        jump = run(fold(branch->condition)->value.b[0] ? branch->then_instructions : branch->else_instructions);
      // The loop variable is null for a statement that is not a loop, which then passes through
      // here without a single iteration.
      for (unsigned iterations = 0; auto* loop = statement.as<ir_loop>(); ++iterations) {
        // Passes 0 to 999 run; the next one is not begun.
        if ((is_endless = iterations == max_iterations)) return nullptr;
        jump = run(loop->body_instructions);
        // A return leaves every enclosing loop, so it stays in jump and is handed on below.
        if (jump && jump->is<ir_return>()) break;
        // A break or continue belongs to this loop and is cleared here. Left in place, it would be
        // handed on below and would act on the loop outside as well.
        if (const ir_instruction* last = std::exchange(jump, nullptr))
          if (last->as<ir_loop_jump>()->mode == ir_loop_jump::jump_break) break;
      }
      // Whatever follows a jump in the same list is never executed.
      if (jump) return jump;
    }
    return nullptr;
  }
  // An endless loop gives INT_MIN.
  int call(const shader_function& f) {
    // The function must leave through a return of a scalar integer, since the jump is used without
    // a check below.
    const ir_instruction* exit = run(f.signature().body);
    // The flag is tested first because an endless run has no jump to look at. The returned
    // expression is folded only now, with the variables as they were when the return was reached.
    return is_endless ? INT_MIN : fold(exit->as<ir_return>()->value)->value.i[0];
  }
  // Reads variables from the table, so the value depends on the assignments run so far. Callers
  // use the result unchecked, so each expression of a body has to fold.
  ir_constant* fold(ir_rvalue* value) { return value->fold_constant(tree_parent(value), &variables); }

  // Far above what the bodies need, as their outer loop ends once i reaches 10.
  static constexpr unsigned max_iterations = 1000;
  // Values stay here after a call, so each evaluation starts with a new interpreter.
  ir_variable_table variables;
  bool is_endless = false;
};

TEST_F(passes, lower_jumps_without_changing_the_flow) {
  // Temporaries keep their names, so that an execute flag shows.
  struct keep_names {
    // The setting is shared by the whole program. It is switched on before any source is compiled,
    // and the destructor puts the old value back even when the test ends early.
    keep_names() : was(temporaries_allocate_names.exchange(true)) {}
    ~keep_names() { temporaries_allocate_names = was; }
    const bool was;
  } named;
  // Never passed to lower_everything, so lowering does not remove continue statements in this
  // context.
  const glsl_test_context with_continue;
  // The program may name a variable so too.
  constexpr std::string_view declares_flag = "(temporary ) bool execute_flag";
  unsigned flagged = 0;
  // Each body runs inside a loop over i from 0 to 9, with s starting at 1. The first skips the
  // even numbers and gives 1 + 1 + 3 + 5 + 7 + 9 = 26. Statements such as a final s = 0 cannot be
  // reached, so they would spoil the sum if lowering let control fall through to them.
  for (const char* body : {
           "if (i % 2 == 0) continue; s += i;",
           "if (i > 2) { if (i % 3 == 0) continue; s += 5; } s = s * 3 + i; if (i == 7) continue; s += 1;",
           "if (i < 6) { s += i; continue; } else break; s = 0;",
           "if (i < 6) { s += i; continue; } else { s *= 2; break; } s = 0;",
           "if (i < 3) { s += 2; continue; } else { s *= 3; continue; }",
           "if (i < 5) { if (i == 1) continue; else s += 3; } else { if (i == 8) return s; continue; } s *= 2;",
           "for (int j = 0; j < 4; ++j) { if (j == i) continue; if (j + i == 6) break; s += j; } if (i == 2) continue; "
           "s *= 2;",
           "if (i == 3) { s += 1; break; } else { s -= 1; break; }",
           "if (i > 4) return s * 2; else continue; s = 100;",
           "int n = 0; while (n < 6) { n += 1; if (n % 2 == 0) continue; s += n; if (s > 40) break; } if (i == 5) "
           "break;",
           "switch (i % 3) { case 0: s += 1; break; case 1: continue; default: s *= 2; } s += 1;",
           "if (i % 4 == 1) { if (i > 6) return s; continue; } s += i; if (i % 4 == 2) { s -= 1; continue; } s *= 2;",
           "s += i; if (i == 6) break; else continue; s = 0;",
           // Returns of different values are neither merged nor moved.
           "if (i > 6) { s += 1; return s; } else { if (i == 5) return s * 2; else return s * 3; } s = 0;",
           // A guard of the program's own, on a variable that shares the flag's name, stays whole behind the flag's.
           "bool execute_flag = i % 3 == 0; if (i > 2) { if (i % 2 == 0) continue; s += 5; } if (execute_flag) s *= 2; "
           "s += 1;",
       }) {
    const std::string source =
        std::string("#version 450\nint f() { int s = 1; for (int i = 0; i < 10; ++i) {") + body + "} return s; }";
    // The expected value comes from the tree before lowering, run by the same interpreter.
    const int expected = scalar_interpreter().call(shader_function(desktop.ctx, source));
    const lowered after(desktop.ctx, source);
    EXPECT_FALSE(after.has("continue\n")) << body;
    flagged += after.has(declares_flag);
    // If a lowered continue skipped the increment of i, the loop would not end, and the
    // interpreter's INT_MIN would differ from the expected value.
    EXPECT_EQ(scalar_interpreter().call(after), expected) << body;
    // Where continue stays, jumps are only merged, moved out of ifs and stripped of what follows them.
    const lowered kept(with_continue.ctx, source);
    EXPECT_FALSE(kept.has(declares_flag)) << body;
    EXPECT_EQ(scalar_interpreter().call(kept), expected) << body;
    // One call leaves nothing for another.
    shader_function once(desktop.ctx, source);
    // Called directly on a newly compiled tree, so that no other pass can tidy up behind it or
    // hide what it left.
    lower_jumps(once.instructions, true, true);
    EXPECT_FALSE(lower_jumps(once.instructions, true, true)) << body << "\n" << ir_to_string(once.signature());
    EXPECT_EQ(scalar_interpreter().call(once), expected) << body;
  }
  // At least one body has to need a flag. Otherwise the check that kept has none would hold even
  // if the name searched for never occurred.
  EXPECT_GT(flagged, 0u);
}

TEST_F(passes, narrow_only_reduced_precision) {
  const lowered f(es.ctx, R"(#version 300 es
    vec3 f(mediump float x, highp float y) {
      mediump float narrow[2] = float[](y, x);
      highp float wide[2] = narrow;
      return vec3(max(x * x, 0.), x * y, wide[0]);
    })");
  // x is 1 + 2^-10, which a half holds exactly, but its square 1 + 2^-9 + 2^-20 is not a half and
  // rounds to 1 + 2^-9. y lies so close to 1 that it becomes exactly 1 as a half.
  const float x = 1.0009765625f, y = 1.00001f;
  const float* result = f({x, y})->value.f;
  EXPECT_EQ(result[0], half_to_float(float_to_half(x * x)));
  // One highp operand is enough to keep the product at full precision.
  EXPECT_EQ(result[1], x * y);
  // narrow[0] took y at reduced precision, and copying it to a highp array does not bring the lost
  // digits back.
  EXPECT_EQ(result[2], 1.0f);
}

// A lowp result converted to uint keeps its sign's bits, and the bytes that unpack4x8 divides keep their full
// quotient: 16 bits would give 0xffff for -1, and a half for 1/127.
TEST_F(passes, keep_sign_changes_and_unpacked_bytes_at_full_width) {
  const lowered f(es.ctx, R"(#version 310 es
    precision mediump float;
    uvec4 f(highp uint x) {
      return uvec4(uint(findLSB(x)), uint(findMSB(int(x))), floatBitsToUint(unpackSnorm4x8(x).z),
                   floatBitsToUint(unpackUnorm4x8(x).w));
    })");
  // 0 makes both searches return -1. For 0x7fff8000 they give 15 and 30, the third byte is -1 and
  // the top byte 127. 0x80000000 is negative as an int, so its highest clear bit, 30, is found.
  for (const uint32_t x : {0u, 0x7fff8000u, 0x80000000u, 0x00ff0000u}) {
    const ir_constant_data& result = f({double(x)})->value;
    const auto msb = [](uint32_t v) { return int(std::bit_width(v)) - 1; };
    // -1 becomes 0xffffffff here; had the conversion gone through 16 unsigned bits, it would be
    // 0xffff.
    EXPECT_EQ(result.u[0], uint32_t(x ? std::countr_zero(x) : -1)) << x;
    EXPECT_EQ(result.u[1], uint32_t(msb(int32_t(x) < 0 ? ~x : x))) << x;
    // The third byte is read as signed and divided by 127, with -1 as the lower limit because -128
    // would fall below it. Comparing bits leaves no room for a rounding difference.
    EXPECT_EQ(result.u[2], std::bit_cast<uint32_t>(std::fmax(float(int8_t(x >> 16)) / 127.0f, -1.0f))) << x;
    EXPECT_EQ(result.u[3], std::bit_cast<uint32_t>(float(x >> 24) / 255.0f)) << x;
  }
}

TEST_F(passes, do_not_move_a_read_past_a_barrier_or_an_aliasing_write) {
  // Another invocation may change a across the barrier, and both buffers may be bound to the same
  // memory, so writing b may change a. In either case a read moved down into the last statement
  // could see a different value.
  for (const char* between : {"barrier();", "b = 1.;"}) {
    translated_shader shader(desktop.ctx, VORL_SHADER_COMPUTE, std::string(R"(#version 450
      layout(local_size_x = 2) in; buffer A { float a; }; buffer B { float b; };
      void main() { float t = a; )") + between + " a = t + 1.; }");
    glsl_lower_shader(shader.instructions, *shader.state);
    // The reference to t remains only if its read was not substituted into the store that uses it.
    EXPECT_NE(ir_to_string(shader.instructions).find("(var_ref t)"), std::string::npos) << between;
  }
  // Nor a read of memory past the end of a vertex.
  translated_shader shader(desktop.ctx, VORL_SHADER_GEOMETRY, R"(#version 450
    layout(points) in; layout(points, max_vertices = 2) out; buffer A { float a; };
    void main() { float t = a; EmitVertex(); a = t + 1.; })");
  ASSERT_FALSE(shader.state->error) << shader.state->info_log;
  glsl_lower_shader(shader.instructions, *shader.state);
  EXPECT_NE(ir_to_string(shader.instructions).find("(var_ref t)"), std::string::npos) << "EmitVertex";
}

// A component picked at run time is written through the whole vector only where no other invocation may be writing
// the other components: outputs of tessellation control shaders are written one guarded component at a time, and
// memory keeps an address for each component.
TEST_F(passes, write_indexed_components_of_shared_vectors_alone) {
  // Each row gives a shader, a piece of text that must appear once it is lowered, and one that
  // must not. The tessellation row expects a store with the constant mask w, and the last row's
  // "vector_" rules out every operation whose name starts so.
  const struct {
    gl_shader_stage stage;
    const char *source, *present, *absent;
  } cases[] = {
      {VORL_SHADER_VERTEX, "out vec4 o; void main() { vec4 v = vec4(0); v[i] = 1.; o = v; }", "vector_insert", ""},
      {VORL_SHADER_TESS_CTRL, "layout(vertices = 4) out; out vec4 o[]; void main() { o[gl_InvocationID][i] = 1.; }",
       "(assign  (w) (array_ref (var_ref o)", "vector_insert"},
      {VORL_SHADER_COMPUTE, "layout(local_size_x = 4) in; shared vec4 s; void main() { s[i] = 1.; }",
       "(array_ref (var_ref s)", "vector_insert"},
      {VORL_SHADER_FRAGMENT, "buffer B { vec4 v; }; void main() { v[i] += 1.; }", "(array_ref (var_ref v)", "vector_"},
  };
  for (const auto& [stage, body, present, absent] : cases) {
    // The index is a uniform, so it cannot fold to a constant and turn the store into a plain
    // component write.
    translated_shader shader(desktop.ctx, stage, std::string("#version 450\nuniform int i;\n") + body);
    ASSERT_FALSE(shader.state->error) << body << "\n" << shader.state->info_log;
    glsl_lower_shader(shader.instructions, *shader.state);
    const std::string text = ir_to_string(shader.instructions);
    EXPECT_NE(text.find(present), std::string::npos) << body << "\n" << text;
    // An empty text is found in every string, so a row without a forbidden text has to skip this
    // check.
    if (*absent) EXPECT_EQ(text.find(absent), std::string::npos) << body << "\n" << text;
  }
}

// Half and double matrices have no direct conversion, so it goes column by column like the others.
TEST_F(passes, convert_half_and_double_matrices_by_column) {
  // Must be set before the compile, as the shader requires the extension.
  desktop.extensions.flags[unsigned(gl_extension::AMD_gpu_shader_half_float)] = true;
  translated_shader shader(desktop.ctx, VORL_SHADER_VERTEX, R"(#version 450
    #extension GL_AMD_gpu_shader_half_float : require
    uniform f16mat2x3 h; uniform dmat3x2 d; out vec4 o;
    void main() { dmat2x3 a = dmat2x3(h); f16mat3x2 b = f16mat3x2(d); o = vec4(a[1][2], b[2][1], 0, 1); })");
  ASSERT_FALSE(shader.state->error) << shader.state->info_log;
  glsl_lower_shader(shader.instructions, *shader.state);
  // Only the constructor of lowered checks the tree by itself; a translated shader has to be
  // checked here.
  EXPECT_EQ(ir_find_violation(shader.instructions), "");
  EXPECT_EQ(ir_to_string(shader.instructions).find("dmat2x3 (expression"), std::string::npos);
}

TEST_F(passes, leave_the_khronos_shaders_valid) {
  const std::vector<khronos_case> cases = load_khronos_cases();
  // Without the cases the test counts as skipped, not as passed.
  if (cases.empty()) GTEST_SKIP() << "no Khronos cases; set BRELIND_GLSL_CASES to their folder";
  for (const khronos_case& each : cases)
    for (const std::vector<khronos_shader>& program : each.programs)
      for (const khronos_shader& source : program) {
        translated_shader shader((each.api == gl_api::es2 ? es : desktop).ctx, source.stage, source.source);
        // Only lowering is tested here, so a source that this context rejects is passed over.
        if (shader.state->error) continue;
        glsl_lower_shader(shader.instructions, *shader.state);
        ASSERT_EQ(ir_find_violation(shader.instructions), "") << each.name;
      }
}

// An inlined body leaves its returns behind: a bare one ends a void function, and the value of another is the call's
// result. Arguments written by the body reach the caller after it.
TEST_F(passes, inline_a_call_in_place_of_its_returns) {
  const shader_function f(desktop.ctx, R"(#version 450
    void triple(inout float a) { a = a * 3.; return; }
    float plus(float a, out float b) { b = a + 1.; return a * 2.; }
    float f(float x) { float y; triple(x); float z = plus(x, y); return x + y * 10. + z * 100.; })");
  // Inlining puts the body in the place of the call, so the walk has to allow the current
  // statement to go. Only the top level of f is visited, which is where both calls stand.
  for (ir_instruction& statement : removable(f.signature().body))
    if (auto* call = statement.as<ir_call>()) ir_call_generate_inline(*call);
  const std::string text = ir_to_string(f.signature());
  EXPECT_EQ(text.find("(call "), std::string::npos) << text;
  EXPECT_EQ(ir_find_violation(f.instructions), "") << text;
  // x = 6, y = 7, z = 12.
  EXPECT_EQ(f({2.0})->value.f[0], 6.f + 70.f + 1200.f) << text;
}

// A call through a subroutine uniform, or an element of an array of them, tests the functions of its type in the
// order of their declaration; a function of another type only is never called.
TEST_F(passes, call_subroutines_through_a_chain_of_tests) {
  translated_shader shader(desktop.ctx, VORL_SHADER_VERTEX, R"(#version 450
    subroutine float kind(float x);
    subroutine float other(float x);
    subroutine(kind) float f0(float x) { return x; }
    subroutine(kind, other) float f1(float x) { return 2. * x; }
    subroutine(other) float g(float x) { return 5. * x; }
    subroutine(kind) float f2(float x) { return 3. * x; }
    subroutine uniform kind s;
    subroutine uniform kind choices[2];
    uniform int i;
    out float o;
    void main() { o = s(1.) + choices[i](2.); })");
  ASSERT_FALSE(shader.state->error) << shader.state->info_log;
  glsl_lower_shader(shader.instructions, *shader.state);
  const std::string text = ir_to_string(shader.instructions);
  for (const char* selector : {"(var_ref __subu_v_s) )", "(array_ref (var_ref __subu_v_choices) (var_ref i) ) )"}) {
    // The constants are positions among all four subroutine functions, not among those of one
    // type: g holds position 2 but belongs to the other type, so the tests use 0, 1 and 3.
    const std::string test = std::string("subroutine_to_int ") + selector + " (constant int (";
    EXPECT_TRUE(holds_in_order(text, {test + "0))", "(call f0", test + "1))", "(call f1", test + "3))", "(call f2"}))
        << selector << "\n"
        << text;
  }
  // Three candidate functions for each of two calls; the last candidate is tested as well instead
  // of being called by default.
  EXPECT_EQ(occurrences(text, "subroutine_to_int"), 6u) << text;
  EXPECT_EQ(text.find("(call g"), std::string::npos) << text;
}

// What an invariant or precise variable is computed from becomes so too, through any number of temporaries, and only
// in the way of its destination.
TEST_F(passes, spread_invariance_and_precision_to_what_feeds_them) {
  translated_shader shader(desktop.ctx, VORL_SHADER_VERTEX, R"(#version 450
    in float x, y, z, w, v, unused;
    invariant out float o;
    precise out float p;
    out float q;
    void main() { float t = x * y; o = t + z; float u = w * v; p = u; q = unused; })");
  ASSERT_FALSE(shader.state->error) << shader.state->info_log;
  EXPECT_TRUE(ir_propagate_invariant_precise(shader.instructions));
  // The first call must already reach x and y through t, and w and v through u, so a second finds
  // nothing to change.
  EXPECT_FALSE(ir_propagate_invariant_precise(shader.instructions));
  std::map<std::string, std::pair<bool, bool>> flags;
  // Walks whole trees, because the temporaries are declared inside main while the inputs stand at
  // the top level.
  for (ir_instruction& root : shader.instructions)
    ir_visit_tree(root, [&](ir_instruction& node) {
      if (const auto* variable = node.as<ir_variable>())
        flags[variable->name] = {variable->invariant, variable->precise};
    });
  const std::pair<bool, bool> invariant = {true, false}, precise = {false, true}, neither = {false, false};
  for (const char* name : {"t", "x", "y", "z"}) EXPECT_EQ(flags[name], invariant) << name;
  for (const char* name : {"u", "w", "v"}) EXPECT_EQ(flags[name], precise) << name;
  for (const char* name : {"q", "unused"}) EXPECT_EQ(flags[name], neither) << name;
}

// Products of the fixed-function matrices with a vector use their transposes, which the shader declares, from the
// other side; so does an element of the texture matrices, which keeps the transposes' accessed size. Other matrices
// stay, and so does a product whose transpose is not declared.
TEST_F(passes, multiply_built_in_matrices_from_the_other_side) {
  // Compiles the shader and runs the pass over it. With declared false it first removes the
  // declarations of the transposes, which leaves the pass nothing to switch to.
  const auto flipped = [&](bool declared) {
    translated_shader shader(desktop.ctx, VORL_SHADER_VERTEX, R"(#version 110
      void main() {
        gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex + gl_TextureMatrix[1] * gl_Vertex +
                      gl_ModelViewMatrix * gl_Vertex;
      })");
    EXPECT_FALSE(shader.state->error) << shader.state->info_log;
    const ir_variable* transpose = nullptr;
    for (ir_instruction& node : removable(shader.instructions))
      if (auto* variable = node.as<ir_variable>()) {
        const std::string_view name = variable->name;
        if (!declared && name.ends_with("Transpose")) list_remove(node);
        if (declared && name == "gl_TextureMatrixTranspose") transpose = variable;
      }
    // The pass reports whether it changed anything, which here depends only on the transposes
    // being declared.
    EXPECT_EQ(ir_transpose_builtin_matrices(shader.instructions), declared);
    return std::pair(ir_to_string(shader.instructions), transpose ? transpose->max_array_access : -1);
  };
  const auto [text, accessed] = flipped(true);
  // M * v equals v * transpose(M), so the vector moves to the left and the transpose takes the
  // matrix's place.
  EXPECT_NE(text.find("(var_ref gl_Vertex) (var_ref gl_ModelViewProjectionMatrixTranspose) )"), std::string::npos)
      << text;
  EXPECT_NE(text.find("(var_ref gl_Vertex) (array_ref (var_ref gl_TextureMatrixTranspose) (constant int (1)) ) )"),
            std::string::npos)
      << text;
  // This product keeps its order even though all the transposes are declared in this run.
  EXPECT_NE(text.find("(var_ref gl_ModelViewMatrix) (var_ref gl_Vertex) )"), std::string::npos) << text;
  // Element 1 is now read from the transposes, so their highest accessed index has to cover it; an
  // array sized by that index would otherwise be too short.
  EXPECT_GE(accessed, 1);
  // With the declarations gone, both products must print in their original order, with the matrix
  // on the left.
  const std::string kept = flipped(false).first;
  EXPECT_NE(kept.find("(var_ref gl_ModelViewProjectionMatrix) (var_ref gl_Vertex) )"), std::string::npos) << kept;
  EXPECT_NE(kept.find("(array_ref (var_ref gl_TextureMatrix) (constant int (1)) ) (var_ref gl_Vertex) )"),
            std::string::npos)
      << kept;
}

}  // namespace
}  // namespace brelind
