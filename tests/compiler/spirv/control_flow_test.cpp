// Control flow assembled by hand: each case is a function `uint f(bool a, bool b, uint s)` whose blocks spirv-val
// accepts; the translated function is called by a probe entry point that the interpreter runs for every input, and
// its results are compared with the values that the SPIR-V semantics give.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "../../support/nir/interpreter.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/validate.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "spirv_fixture.h"
#include "support/main/fresh_process.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// A compute module whose main calls f(true, false, 0), so that f is emitted; the case writes f's blocks.
struct cf_module {
  // Instructions land in the module in the order of the calls on this builder, whether a case
  // makes them directly or through the helpers below, so blocks must be written in the order that
  // SPIR-V asks for.
  spirv_module_builder m;
  uint32_t void_type, bool_type, uint_type, main_type, f_type, g_type, yes, no;
  // f and g have their ids from the constructor on, but a, b and s hold nothing until begin_f
  // declares the parameters. A case may read them because it is built after that call.
  uint32_t f, g, a, b, s;
  std::vector<uint32_t> constants;  // constants[v] is the uint v
  // Covers the largest uint that a case asks for, 40. k throws std::out_of_range from 50 on, so a
  // case that needs more has to raise this.
  static constexpr uint32_t constant_count = 50;

  // Writes what stands before the functions, in the order SPIR-V lays down: execution mode, name,
  // then types and constants. No type or constant can follow once begin_f has opened main, so all
  // that the cases share is declared here, whether a given case uses it or not.
  cf_module() {
    m.shader_preamble(spv_execution_model::GLCompute);
    // Both ids are taken ahead of the functions they name: OpName and main's call refer to f
    // before its body is written, and one case calls g from f in the same way.
    f = m.id(), g = m.id();
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    // add_probe finds the translated function by this name.
    m.op_string(spv_op::OpName, {f}, "f");
    void_type = m.id(), bool_type = m.id(), uint_type = m.id(), main_type = m.id(), f_type = m.id(), g_type = m.id();
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeBool, {bool_type});
    m.op(spv_op::OpTypeInt, {uint_type, 32, 0});
    m.op(spv_op::OpTypeFunction, {main_type, void_type});
    m.op(spv_op::OpTypeFunction, {f_type, uint_type, bool_type, bool_type, uint_type});
    m.op(spv_op::OpTypeFunction, {g_type, uint_type, bool_type});
    yes = m.id(), no = m.id();
    m.op(spv_op::OpConstantTrue, {bool_type, yes});
    m.op(spv_op::OpConstantFalse, {bool_type, no});
    for (uint32_t v = 0; v < constant_count; ++v) {
      constants.push_back(m.id());
      m.op(spv_op::OpConstant, {uint_type, constants.back(), v});
    }
  }
  uint32_t k(uint32_t v) { return constants.at(v); }

  // Opens f; the case then writes its blocks and calls end_function.
  void begin_f() {
    // main comes first and calls f before its definition, which SPIR-V allows for functions. The
    // result of the call is dropped; main has to be closed before f can open, as functions don't
    // nest.
    m.op(spv_op::OpFunction, {void_type, m.main, 0, main_type});
    m.op(spv_op::OpLabel, {m.id()});
    m.op(spv_op::OpFunctionCall, {uint_type, m.id(), f, yes, no, k(0)});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    begin_function(uint_type, f, f_type);
    // The comma operator runs these from left to right, so the parameters come out in the order of
    // f_type: two bools, then the uint.
    a = param(bool_type), b = param(bool_type), s = param(uint_type);
  }
  // Leaves the function open. The caller follows with one param for each parameter in `type`, in
  // order, then the blocks, and closes it with end_function.
  void begin_function(uint32_t result, uint32_t id, uint32_t type) { m.op(spv_op::OpFunction, {result, id, 0, type}); }
  uint32_t param(uint32_t type) {
    const uint32_t id = m.id();
    m.op(spv_op::OpFunctionParameter, {type, id});
    return id;
  }
  void end_function() { m.op(spv_op::OpFunctionEnd, {}); }

  // The id comes from the caller, because branches and phis may name a block long before it is
  // written.
  void label(uint32_t id) { m.op(spv_op::OpLabel, {id}); }
  void branch(uint32_t target) { m.op(spv_op::OpBranch, {target}); }
  void cond(uint32_t condition, uint32_t on_true, uint32_t on_false) {
    m.op(spv_op::OpBranchConditional, {condition, on_true, on_false});
  }
  // Goes directly before the conditional branch or switch that ends the header block; SPIR-V
  // allows nothing between a merge instruction and the terminator.
  void selection(uint32_t merge) { m.op(spv_op::OpSelectionMerge, {merge, 0}); }
  // Placed like selection, last before the header's terminator. A branch to `merge` from within
  // the loop is then a break, and one to `continue_target` a continue.
  void loop(uint32_t merge, uint32_t continue_target) { m.op(spv_op::OpLoopMerge, {merge, continue_target, 0}); }
  void ret(uint32_t value) { m.op(spv_op::OpReturnValue, {value}); }
  // `pairs` alternates a value and the predecessor it arrives from, as in {k(1), entry, k(2),
  // then}. The result gets a new id, so a phi whose id is already named elsewhere, like r2 in the
  // loop case, is written through m.op instead.
  uint32_t phi(uint32_t type, std::initializer_list<uint32_t> pairs) {
    const uint32_t id = m.id();
    std::vector<uint32_t> operands = {type, id};
    operands.insert(operands.end(), pairs);
    m.op(spv_op::OpPhi, operands);
    return id;
  }
  // Also serves as boolean logic in the cases: with x as the condition, choosing between y and no
  // is x && y, and choosing between no and yes is !x.
  uint32_t select(uint32_t type, uint32_t condition, uint32_t on_true, uint32_t on_false) {
    const uint32_t id = m.id();
    m.op(spv_op::OpSelect, {type, id, condition, on_true, on_false});
    return id;
  }
};

// Adds an entry point that stores f(a, b, s) to word 0 of buffer 0, reading a, b and s from words 0 to 2 of
// buffer 1.
void add_probe(nir_shader* shader) {
  nir_function* f = nullptr;
  for (nir_function& function : shader->functions) {
    // The name is tested for null first, since a string_view can't be made from a null pointer.
    if (function.name && std::string_view(function.name) == "f") f = &function;
    // The module's own main loses its mark as well, which leaves the probe as the one entry point
    // for the interpreter.
    function.is_entrypoint = false;
  }
  // Returns before the null pointer could be called through below.
  ASSERT_TRUE(f);
  nir_function* probe = nir_function_create(shader, "probe");
  probe->is_entrypoint = true;
  nir_builder nb(nir_function_impl_create(probe));
  // f's result comes back through memory: the call takes a deref of this variable ahead of a, b
  // and s, and the load after the call reads what f stored there.
  nir_variable* result = nir_local_variable_create(nb.impl, glsl_uint_type, "result");
  // Offsets are in bytes, so word 2, which holds s, is read at byte 8. The flags arrive as whole
  // words, and the comparison with 0 turns them into the booleans that f takes.
  auto input = [&](unsigned i) { return nb.load_ssbo(nb.imm_int(1), nb.imm_int(4 * i), {.align_mul = 4}); };
  nb.call(f, {&nb.deref_var(result)->def, nb.ine(input(0), 0), nb.ine(input(1), 0), input(2)});
  nb.store_ssbo(nb.load(nb.deref_var(result)), nb.imm_int(0), nb.imm_int(0), {.align_mul = 4});
}

// Runs the probe once on buffers of its own, so no result carries over between inputs. The keys
// are byte offsets, and a true flag is stored as the word 1.
uint32_t run_f(const nir_shader* shader, bool a, bool b, uint32_t s) {
  nir_run_inputs inputs;
  inputs.ssbos[1] = {{0, a}, {4, b}, {8, s}};
  const nir_run_result run = nir_interpret(shader, inputs);
  // An interpreter failure becomes an exception, so that it can't pass for a result of f.
  if (!run.error.empty()) throw std::runtime_error(run.error);
  return run.ssbos.at(0).at(0);
}

struct cf_case {
  const char* name;
  // Called between begin_f and end_function: it writes from f's first label to the terminator of
  // the last block.
  std::function<void(cf_module&)> build;
  // States the same function in plain C++, without following the block structure, so that the two
  // can disagree.
  std::function<uint32_t(bool a, bool b, uint32_t s)> expected;
};

const cf_case cases[] = {
    {"early_return_from_a_then_part",
     [](cf_module& c) {
       const uint32_t entry = c.m.id(), then = c.m.id(), out = c.m.id(), merge = c.m.id();
       c.label(entry);
       c.selection(merge);
       // With a false, the header itself jumps to the merge block, which makes entry one of the
       // predecessors that the phi there must list.
       c.cond(c.a, then, merge);
       c.label(then);
       // This branch has no merge instruction: one side returns and the other goes to the merge of
       // the enclosing selection.
       c.cond(c.b, out, merge);
       c.label(out);
       c.ret(c.k(7));
       c.label(merge);
       // The block `out` returns and so is no predecessor here. With a true and b false control
       // arrives from `then` and the result is 2; with a false it arrives from entry and the
       // result is 1.
       c.ret(c.phi(c.uint_type, {c.k(1), entry, c.k(2), then}));
     },
     [](bool a, bool b, uint32_t) -> uint32_t { return !a  ? 1
                                                       : b ? 7
                                                           : 2; }},
    {"switch_whose_default_and_first_case_fall_through",
     [](cf_module& c) {
       const uint32_t entry = c.m.id(), fallback = c.m.id(), one = c.m.id(), two = c.m.id(), merge = c.m.id();
       c.label(entry);
       c.selection(merge);
       // After the selector and the default target come pairs of a literal and its target. The
       // value 3 leaves for the merge at once, while 0 and 9 match no literal and go to fallback.
       c.m.op(spv_op::OpSwitch, {c.s, fallback, 1, one, 2, two, 3, merge});
       c.label(fallback);
       c.branch(one);
       c.label(one);
       // The phis show which way control fell. For s = 9 fallback brings 31 here, and v2 and the
       // last phi pass it on unchanged; for s = 1 the switch enters here with 30; for s = 2 it
       // enters at `two` with 20.
       const uint32_t v1 = c.phi(c.uint_type, {c.k(30), entry, c.k(31), fallback});
       c.branch(two);
       c.label(two);
       const uint32_t v2 = c.phi(c.uint_type, {c.k(20), entry, v1, one});
       c.branch(merge);
       c.label(merge);
       c.ret(c.phi(c.uint_type, {v2, two, c.k(40), entry}));
     },
     [](bool, bool, uint32_t s) -> uint32_t {
       return s == 1 ? 30 : s == 2 ? 20 : s == 3 ? 40 : 31;
     }},
    {"loop_with_break_and_continue_from_selections",
     // A two-bit counter k runs from 0 to 3. With b the loop breaks at k = 2; with a, k = 3 continues before r
     // takes it.
     [](cf_module& c) {
       const uint32_t entry = c.m.id(), header = c.m.id(), body = c.m.id(), breaking = c.m.id(), skip_test = c.m.id(),
                      normal = c.m.id(), cont = c.m.id(), merge = c.m.id();
       // The header's phis name the values of the next round, which are computed in cont, so these
       // ids must exist before the instructions that define them.
       const uint32_t n0 = c.m.id(), n1 = c.m.id(), r2 = c.m.id();
       c.label(entry);
       c.branch(header);
       c.label(header);
       // p0 is the low bit of the counter and p1 the high one: p0 true and p1 false is k = 1. Both
       // start false.
       const uint32_t p0 = c.phi(c.bool_type, {c.no, entry, n0, cont});
       const uint32_t p1 = c.phi(c.bool_type, {c.no, entry, n1, cont});
       const uint32_t r = c.phi(c.uint_type, {c.k(0), entry, r2, cont});
       c.loop(merge, cont);
       c.branch(body);
       c.label(body);
       // k3 is p0 && p1, and k2 on the next line is !p0 && p1. They test the counter for 3 and 2
       // without an integer comparison.
       const uint32_t k3 = c.select(c.bool_type, p0, p1, c.no);
       const uint32_t k2 = c.select(c.bool_type, p0, c.no, p1);
       const uint32_t high = c.select(c.uint_type, p0, c.k(3), c.k(2));
       const uint32_t low = c.select(c.uint_type, p0, c.k(1), c.k(0));
       // The counter as a uint, picked from the two bits: for k = 2, p1 is true and p0 false, so
       // `high` is 2 and kv takes it.
       const uint32_t kv = c.select(c.uint_type, p1, high, low);
       const uint32_t stop = c.select(c.bool_type, c.b, k2, c.no);
       const uint32_t skip = c.select(c.bool_type, c.a, k3, c.no);
       c.selection(skip_test);
       // `breaking` leaves the loop from inside this selection, so skip_test is reached when the
       // loop goes on.
       c.cond(stop, breaking, skip_test);
       c.label(breaking);
       c.branch(merge);
       c.label(skip_test);
       c.selection(normal);
       // A jump to the continue target out of the selection, past its merge block `normal`. This
       // is the continue under test.
       c.cond(skip, cont, normal);
       c.label(normal);
       c.branch(cont);
       c.label(cont);
       // A round that continued early keeps the old r; one that went through `normal` takes kv.
       // With a true and b false r is 2 after k = 2 and stays 2 in the round of k = 3.
       c.m.op(spv_op::OpPhi, {c.uint_type, r2, r, skip_test, kv, normal});
       // Adds one to the two-bit counter: the low bit flips, and the high bit flips when the low
       // one was set. From k = 1 (p0 true, p1 false) this gives p0 false and p1 true, which is 2.
       c.m.op(spv_op::OpSelect, {c.bool_type, n0, p0, c.no, c.yes});
       const uint32_t flipped = c.select(c.bool_type, p1, c.no, c.yes);
       c.m.op(spv_op::OpSelect, {c.bool_type, n1, p0, flipped, p1});
       // The loop is tested at its end, after the step, but against k3 of the round just run, so
       // the round of k = 3 is the last and the counter's wrap to 0 is never seen.
       c.cond(k3, merge, header);
       c.label(merge);
       c.ret(c.phi(c.uint_type, {c.k(12), breaking, r2, cont}));
     },
     [](bool a, bool b, uint32_t) -> uint32_t { return b   ? 12
                                                       : a ? 2
                                                           : 3; }},
    {"if_breaks_from_inside_a_then_part_and_its_end",
     [](cf_module& c) {
       const uint32_t entry = c.m.id(), first = c.m.id(), second = c.m.id(), other = c.m.id(), merge = c.m.id();
       c.label(entry);
       c.selection(merge);
       c.cond(c.a, first, other);
       c.label(first);
       // One side breaks out of the selection from within its then part; the other runs on to
       // `second` and leaves at the part's end. Both edges reach the same merge block with
       // different values.
       c.cond(c.b, merge, second);
       c.label(second);
       c.branch(merge);
       c.label(other);
       c.branch(merge);
       c.label(merge);
       c.ret(c.phi(c.uint_type, {c.k(1), first, c.k(2), second, c.k(3), other}));
     },
     [](bool a, bool b, uint32_t) -> uint32_t { return !a  ? 3
                                                       : b ? 1
                                                           : 2; }},
    {"switch_break_from_inside_a_case",
     [](cf_module& c) {
       const uint32_t entry = c.m.id(), fallback = c.m.id(), one = c.m.id(), rest = c.m.id(), merge = c.m.id();
       c.label(entry);
       c.selection(merge);
       c.m.op(spv_op::OpSwitch, {c.s, fallback, 1, one});
       c.label(one);
       // With a true the case breaks at once and gives 5; otherwise it leaves through `rest` and
       // gives 6.
       c.cond(c.a, merge, rest);
       c.label(rest);
       c.branch(merge);
       c.label(fallback);
       c.branch(merge);
       c.label(merge);
       c.ret(c.phi(c.uint_type, {c.k(5), one, c.k(6), rest, c.k(9), fallback}));
     },
     [](bool a, bool, uint32_t s) -> uint32_t { return s != 1 ? 9
                                                       : a    ? 5
                                                              : 6; }},
    {"call_of_a_function_that_returns_from_both_branches",
     [](cf_module& c) {
       const uint32_t entry = c.m.id(), value = c.m.id();
       c.label(entry);
       c.m.op(spv_op::OpFunctionCall, {c.uint_type, value, c.g, c.a});
       c.ret(value);
       // Closes f early so that g can follow. The end_function that the test calls after each case
       // then closes g instead.
       c.end_function();
       c.begin_function(c.uint_type, c.g, c.g_type);
       const uint32_t x = c.param(c.bool_type);
       const uint32_t start = c.m.id(), then = c.m.id(), other = c.m.id(), merge = c.m.id();
       c.label(start);
       c.selection(merge);
       c.cond(x, then, other);
       c.label(then);
       c.ret(c.k(5));
       c.label(other);
       c.ret(c.k(6));
       c.label(merge);
       // Both branches return, so nothing jumps here. The block must still exist, as the selection
       // names it as its merge, and it needs a terminator.
       c.m.op(spv_op::OpUnreachable, {});
     },
     [](bool a, bool, uint32_t) -> uint32_t { return a ? 5 : 6; }},
};

// VORL_SPIRV_DEBUG=structured prints each function's blocks and constructs as they stand on standard output, whatever
// the log's sinks, and ends each print with an empty line. The flag is read once a process.
TEST(spirv_control_flow, the_structured_flag_prints_the_analysis_on_standard_output) {
  cf_module c;
  c.begin_f();
  // The order of these ids matters: the label below takes the next one, and the expected text
  // counts on it being merge + 1.
  const uint32_t then_block = c.m.id(), else_block = c.m.id(), merge = c.m.id();
  c.label(c.m.id());
  c.selection(merge);
  c.cond(c.a, then_block, else_block);
  c.label(then_block);
  c.branch(merge);
  c.label(else_block);
  c.branch(merge);
  c.label(merge);
  c.ret(c.k(1));
  c.end_function();
  const std::vector<uint32_t> words = c.m.finish();
  // The print pads ids to six columns, so the expected text has to be built from the real ids in
  // the same format.
  const auto id = [](uint32_t block) { return string_printf("[id=%-6u]", block); };
  // main's one block comes first, then f's four.
  const std::string expected = "\nBLOCKS (4):\n" + id(merge + 1) + "    0 -> 1/forward 2/forward\n" + id(then_block) +
                               "    1 -> 3/if_break\n" + id(else_block) + "    2 -> 3/if_break\n" + id(merge) +
                               "    3 -> return\n"
                               "\nCONSTRUCTS (2):\n"
                               "C0/function   0->4  merge=4\n"
                               "    C1/selection   0->3  merge=3  then=1  else=2\n"
                               "\n";
  // The flag is read once a process, so setting it here would come too late if an earlier test had
  // translated a module. The log settings keep other output away from the captured streams.
  expect_in_fresh_process(
      {{"VORL_SPIRV_DEBUG", "structured"}, {"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [&] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool translated = bool(spirv_translated(words).shader);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string on_error = testing::internal::GetCapturedStderr();
        // Shown after both captures have ended, so that the text reaches the real error stream
        // when the comparison fails.
        if (!printed.ends_with(expected)) std::fprintf(stderr, "printed:\n%s", printed.c_str());
        return translated && printed.ends_with(expected) && printed.starts_with("\nBLOCKS (1):\n") && on_error.empty();
      });
}

TEST(spirv_control_flow, hand_assembled_functions_compute_their_results) {
  for (const cf_case& test : cases) {
    SCOPED_TRACE(test.name);
    cf_module c;
    c.begin_f();
    test.build(c);
    c.end_function();
    const std::vector<uint32_t> words = c.m.finish();
    // Checked before translating: a case that is itself badly assembled stops here instead of
    // looking like a fault of the translator.
    ASSERT_EQ(spirv_validation_errors(words), "");
    spirv_translated t(words);
    ASSERT_TRUE(t.shader) << t.messages;
    ASSERT_EQ(nir_validation_errors(t.shader.get()), "");
    add_probe(t.shader.get());
    // Validated a second time because the probe has changed the shader since the first check.
    ASSERT_EQ(nir_validation_errors(t.shader.get()), "");
    // 9 stands for the selectors that no switch lists, and each s runs with all four settings of a
    // and b, which makes 20 runs a case.
    for (uint32_t s : {0u, 1u, 2u, 3u, 9u})
      for (bool a : {false, true})
        for (bool b : {false, true})
          EXPECT_EQ(run_f(t.shader.get(), a, b, s), test.expected(a, b, s)) << "a=" << a << " b=" << b << " s=" << s;
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Ordering blocks walks as deep as the module's chain of branches, which must not be the depth of the C++ stack.
TEST(spirv_control_flow, a_long_chain_of_blocks_is_ordered_without_recursion) {
  constexpr unsigned chain = 200'000;
  cf_module c;
  c.begin_f();
  uint32_t block = c.m.id();
  // Each round writes a block that holds just a jump to the next, so f ends up with 200,001 blocks
  // in one line, counting the last, which returns 4.
  for (unsigned i = 0; i < chain; ++i) {
    const uint32_t next = c.m.id();
    c.label(block);
    c.branch(next);
    block = next;
  }
  c.label(block);
  c.ret(c.k(4));
  c.end_function();
  spirv_translated t(c.m.finish());
  ASSERT_TRUE(t.shader) << t.messages;
  add_probe(t.shader.get());
  EXPECT_EQ(run_f(t.shader.get(), false, false, 0), 4u);
}

// A function's NIR parameters are the leaves of its SPIR-V ones: parameters of more leaves than a value may have, in
// one structure that doubles at each level or in many large arrays, are refused before they are counted out.
TEST(spirv_control_flow, parameters_of_too_many_leaves_are_refused) {
  for (const bool doubling : {true, false}) {
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::GLCompute);
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    const uint32_t void_type = m.id(), float_type = m.id(), uint_type = m.id(), main_type = m.id();
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFloat, {float_type, 32});
    m.op(spv_op::OpTypeInt, {uint_type, 32, 0});
    m.op(spv_op::OpTypeFunction, {main_type, void_type});
    std::vector<uint32_t> parameters;
    if (doubling) {
      uint32_t s = float_type, t = float_type;
      // Each level has two structures, both made of the two from the level below, so the leaves
      // double while the module grows by two instructions. After 60 levels s has 2^60 leaves, far
      // too many to count one by one.
      for (unsigned level = 0; level < 60; ++level) {
        const uint32_t next_s = m.id(), next_t = m.id();
        m.op(spv_op::OpTypeStruct, {next_s, s, t});
        m.op(spv_op::OpTypeStruct, {next_t, s, t});
        s = next_s, t = next_t;
      }
      parameters.push_back(s);
    } else {
      const uint32_t length = m.id(), array = m.id();
      m.op(spv_op::OpConstant, {uint_type, length, 4096});
      m.op(spv_op::OpTypeArray, {array, float_type, length});
      // The same array type 200 times over: 200 parameters of 4096 floats are 819,200 leaves in
      // total.
      parameters.assign(200, array);
    }
    const uint32_t function_type = m.id(), function = m.id();
    std::vector<uint32_t> operands = {function_type, void_type};
    operands.insert(operands.end(), parameters.begin(), parameters.end());
    m.op(spv_op::OpTypeFunction, operands);
    m.op(spv_op::OpFunction, {void_type, m.main, 0, main_type});
    m.op(spv_op::OpLabel, {m.id()});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    // main never calls this function; declaring it is enough to have the module refused.
    m.op(spv_op::OpFunction, {void_type, function, 0, function_type});
    for (const uint32_t type : parameters) m.op(spv_op::OpFunctionParameter, {type, m.id()});
    m.op(spv_op::OpLabel, {m.id()});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    spirv_translated t(m.finish());
    EXPECT_FALSE(t.shader) << doubling;
    EXPECT_NE(t.messages.find("leaves, more than"), std::string::npos) << t.messages;
  }
}

TEST(spirv_control_flow, unstructured_branches_and_controls_fail) {
  const struct {
    const char* name;
    std::function<void(cf_module&)> build;
    // A part of the text that the failed translation has to report, so that a case can't pass by
    // failing for another reason.
    const char* message;
  } refused[] = {
      {"branch_from_a_loop_body_past_the_loop_merge",
       [](cf_module& c) {
         const uint32_t entry = c.m.id(), header = c.m.id(), body = c.m.id(), cont = c.m.id(), merge = c.m.id(),
                        after = c.m.id();
         c.label(entry);
         c.branch(header);
         c.label(header);
         c.loop(merge, cont);
         c.cond(c.a, merge, body);
         c.label(body);
         // Leaves the loop for `after`, which is neither its merge nor its continue target, so the
         // jump is no break and no continue.
         c.branch(after);
         c.label(cont);
         c.branch(header);
         c.label(merge);
         c.branch(after);
         c.label(after);
         c.ret(c.k(1));
       },
       "Unable to identify branch type"},
      {"loop_control_of_unknown_bits",
       [](cf_module& c) {
         const uint32_t entry = c.m.id(), header = c.m.id(), cont = c.m.id(), merge = c.m.id();
         c.label(entry);
         c.branch(header);
         c.label(header);
         c.m.op(spv_op::OpLoopMerge, {merge, cont, 0x400});
         c.cond(c.a, merge, cont);
         c.label(cont);
         c.branch(header);
         c.label(merge);
         c.ret(c.k(1));
       },
       "Invalid loop control"},
      {"two_merges_in_one_block",
       [](cf_module& c) {
         const uint32_t entry = c.m.id(), merge = c.m.id();
         c.label(entry);
         c.selection(merge);
         // A block may hold one merge instruction. The expected message is the text of the
         // condition that the second one breaks.
         c.selection(merge);
         c.cond(c.a, merge, merge);
         c.label(merge);
         c.ret(c.k(1));
       },
       "b->block && b->block->merge == NULL"},
      {"switch_ending_inside_a_pair",
       [](cf_module& c) {
         const uint32_t entry = c.m.id(), merge = c.m.id();
         c.label(entry);
         c.selection(merge);
         // The literal 1 has no target after it, so the operands end halfway through a pair.
         c.m.op(spv_op::OpSwitch, {c.s, merge, 1});
         c.label(merge);
         c.ret(c.k(1));
       },
       "OpSwitch ends inside"},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.name);
    cf_module c;
    c.begin_f();
    test.build(c);
    c.end_function();
    // These modules break the rules by design, so they go to the translator without the check by
    // spirv-val that the valid cases get.
    spirv_translated t(c.m.finish());
    EXPECT_FALSE(t.shader);
    EXPECT_NE(t.messages.find(test.message), std::string::npos) << t.messages;
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Loops with break and continue, nested loops, a switch with fall-through, a function that returns from inside a
// loop and a loop tested at its end, as glslang writes them and as spirv-opt rewrites them into phis and merged
// returns.
constexpr const char* loops_source = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer results { uint r[4]; };
layout(std430, binding = 1) buffer inputs { uint n; uint m; };

uint early(uint x) {
  for (uint i = 0u; i < 10u; ++i) {
    if (i * i > x) return i;
    if (i == 7u) break;
  }
  return 100u;
}

void main() {
  uint sum = 0u;
  for (uint i = 0u; i < n; ++i) {
    if ((i & 1u) == 1u) continue;
    for (uint j = 0u; j < m; ++j) {
      if (j == 3u) break;
      sum += i * 10u + j;
    }
  }
  r[0] = sum;
  uint s = 0u;
  switch (n) {
    case 0u: s += 1u;
    case 1u: s += 2u; break;
    case 5u: s += 4u;
    default: s += 8u;
  }
  r[1] = s;
  r[2] = early(n * m);
  uint k = n + 1u;
  uint steps = 0u;
  do {
    k = (k & 1u) == 1u ? 3u * k + 1u : k / 2u;
    ++steps;
  } while (k > 1u && steps < 50u);
  r[3] = steps;
}
)";

// Repeats the arithmetic of main in loops_source with C++ unsigned integers, which wrap just as
// GLSL's do.
std::array<uint32_t, 4> loops_expected(uint32_t n, uint32_t m) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i & 1) continue;
    // The shader's break at j == 3 is part of the condition here. For n = 5 and m = 6, i takes 0,
    // 2 and 4 and j takes 0 to 2, which gives 3 + 63 + 123 = 189.
    for (uint32_t j = 0; j < m && j != 3; ++j) sum += i * 10 + j;
  }
  // The sums that the fall-through gives: n = 0 runs two cases, 1 + 2 = 3; n = 5 runs into the
  // default, 4 + 8 = 12; n = 1 breaks after adding 2.
  const uint32_t s = n == 0 ? 3 : n == 1 ? 2 : n == 5 ? 12 : 8;
  uint32_t early = 100;
  for (uint32_t i = 0; i < 10; ++i) {
    // The square is tested before the break at 7, as in the shader: for n = 7 and m = 6, 49 > 42
    // gives 7 and not 100.
    if (i * i > n * m) {
      early = i;
      break;
    }
    if (i == 7) break;
  }
  uint32_t k = n + 1, steps = 0;
  // The body runs before the first test, so n = 0 doesn't stop at k = 1: k goes to 4, 2 and 1,
  // which makes three steps.
  do {
    k = k & 1 ? 3 * k + 1 : k / 2;
    ++steps;
  } while (k > 1 && steps < 50);
  return {sum, s, early, steps};
}

TEST(spirv_control_flow, glslang_loops_and_switches_compute_the_glsl_results) {
  const std::vector<uint32_t> module = glslang_module("comp", loops_source);
  ASSERT_FALSE(module.empty());
  // Both rounds start from the same glslang module and must give the same numbers, though the
  // optimizer may have changed the blocks.
  for (const bool optimized : {false, true}) {
    SCOPED_TRACE(optimized ? "after spirv-opt -O" : "from glslang");
    const std::vector<uint32_t> words = optimized ? spirv_optimized(module) : module;
    ASSERT_FALSE(words.empty());
    spirv_translated t(words);
    ASSERT_TRUE(t.shader) << t.messages;
    ASSERT_EQ(nir_validation_errors(t.shader.get()), "");
    for (uint32_t n : {0u, 1u, 2u, 5u, 7u})
      for (uint32_t m : {0u, 2u, 6u}) {
        nir_run_inputs inputs;
        inputs.ssbos[1] = {{0, n}, {4, m}};
        const nir_run_result run = nir_interpret(t.shader.get(), inputs);
        ASSERT_EQ(run.error, "");
        const std::array<uint32_t, 4> expected = loops_expected(n, m);
        // Results are keyed by byte offset, so r[i] is found at 4 * i.
        for (unsigned i = 0; i < 4; ++i)
          EXPECT_EQ(run.ssbos.at(0).at(4 * i), expected[i]) << "r[" << i << "] for n=" << n << " m=" << m;
      }
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Words of the function section changed at random, or cut off: each module translates to valid NIR or fails, and
// neither crashes nor hangs.
TEST(spirv_control_flow, mutated_control_flow_translates_or_fails_cleanly) {
  expect_mutated_modules_translate_or_fail(glslang_module("comp", loops_source), VORL_SHADER_COMPUTE, 12345, 4000, 256);
}

}  // namespace
}  // namespace brelind
