// Removing ifs and loops whose work nothing after them sees, in nests deeper than a walk up from a use covers.
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Two loops, each computing v and squaring it under 40 nested ifs, with an empty if between them, all under 40 ifs
// more; only the first loop's v may be read after it. Whether a loop is dead is asked before its nest goes, and
// removing what lies between changes the blocks between the questions asked of the two loops.
TEST(dead_cf, a_loop_is_dead_when_its_values_stay_in_its_nest) {
  constexpr int depth = 40;
  for (const bool read_after : {false, true}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* input = t.int_input();
    auto deep_loop = [&](int offset) {
      nir_def* v = nullptr;
      b.loop([&] {
        v = b.iadd(input, b.imm_int(offset));
        std::vector<nir_if*> nest;
        for (int level = 0; level < depth; ++level) nest.push_back(nir_push_if(b, b.ilt(input, b.imm_int(level))));
        b.imul(v, v);
        for (; !nest.empty(); nest.pop_back()) nir_pop_if(b, nest.back());
        b.jump(nir_jump_break);
      });
      return v;
    };
    // All of it lies as deep again, so that the read after the first loop is as far from the top as its square.
    std::vector<nir_if*> around;
    for (int level = 0; level < depth; ++level) around.push_back(nir_push_if(b, b.ine(input, b.imm_int(-1 - level))));
    nir_def* first = deep_loop(1);
    b.if_then(b.ieq(input, b.imm_int(3)), [] {});
    deep_loop(2);
    t.output(read_after ? first : input);
    for (; !around.empty(); around.pop_back()) nir_pop_if(b, around.back());

    bool progress = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_cf, &progress)) << read_after;
    EXPECT_TRUE(progress);
    // The nests go, as nothing reads the squares; of the loops, the first stays where its v is read.
    EXPECT_EQ(t.count(nir_op_imul), 0u) << read_after;
    EXPECT_EQ(t.count(nir_op_iadd), read_after ? 1u : 0u) << read_after << "\n" << nir_shader_to_string(b.shader);
  }
}

}  // namespace
}  // namespace brelind
