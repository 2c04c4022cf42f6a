// Dead-code elimination keeps what has an effect and what that reads, around loops too.
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/core/validate.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// A value that goes round a loop through a phi lives as long as something after the loop reads it; a chain that
// only feeds itself goes whole.
TEST(nir_opt_dce, values_carried_round_a_loop) {
  for (const bool read_after : {false, true}) {
    SCOPED_TRACE(read_after);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *n = t.int_input(), *zero = b.imm_int(0), *next = nullptr, *doubled = nullptr;
    nir_phi_instr *i = nullptr, *carried = nullptr;
    b.loop([&] {
      i = t.loop_phi();
      carried = t.loop_phi();
      b.break_if(b.ige(&i->def, n));
      next = b.iadd_imm(&i->def, 1);
      doubled = b.imul(&carried->def, n);
    });
    t.close_phi(i, zero, next);
    t.close_phi(carried, n, doubled);
    if (read_after) t.output(&carried->def);

    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dce, &progress));
    EXPECT_EQ(progress, !read_after);
    EXPECT_EQ(t.count<nir_phi_instr>(), read_after ? 2u : 1u);
    EXPECT_EQ(t.count(nir_op_imul), read_after ? 1u : 0u);
  }
}

TEST(nir_opt_dce, effects_and_what_they_read_stay) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
  nir_def* x = t.int_input();
  b.imm_int(7);                      // read by nothing
  b.undef(1, 32);                    // read by nothing
  b.store(local, b.iadd_imm(x, 1));  // an effect, whatever reads it later
  b.intrinsic(nir_intrinsic_load_input, {b.imm_int(0)}, {.components = 1, .bit_size = 32});  // unread
  b.if_then(b.ieq(x, b.imm_int(2)), [] {});  // the condition stays with the if
  bool progress = false;
  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dce, &progress));
  EXPECT_TRUE(progress);
  EXPECT_EQ(t.count(nir_intrinsic_store_deref), 1u);
  EXPECT_EQ(t.count(nir_op_iadd), 1u);
  EXPECT_EQ(t.count(nir_op_ieq), 1u);
  EXPECT_EQ(t.count(nir_intrinsic_load_input), 1u) << "only the input that the sum reads";
  EXPECT_EQ(t.count<nir_undef_instr>(), 0u);
}

// Of consecutive source locations only the last describes an instruction; one that ends its block stays. A file name
// lives as long as a location names it.
TEST(nir_opt_dce, only_the_last_of_consecutive_source_locations_stays) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* file = nir_build_string(b, "a.glsl");
  nir_build_string(b, "unused");
  auto location = [&](unsigned line) {
    nir_debug_info_instr* instr = nir_debug_info_instr_create(b.shader, nir_debug_info_src_loc, 0);
    nir_instr_init_src(instr, &instr->filename, file);
    instr->line = line;
    nir_builder_instr_insert(b, instr);
  };
  location(1);
  location(2);
  t.output(t.int_input());
  location(3);
  ASSERT_TRUE(nir_opt_dce(b.shader));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  std::vector<unsigned> lines;
  unsigned strings = 0;
  for (const nir_debug_info_instr& debug : b.impl->each<nir_debug_info_instr>()) {
    if (debug.type == nir_debug_info_src_loc) lines.push_back(debug.line);
    strings += debug.type == nir_debug_info_string;
  }
  EXPECT_EQ(lines, (std::vector<unsigned>{2, 3}));
  EXPECT_EQ(strings, 1u);
}

}  // namespace
}  // namespace brelind
