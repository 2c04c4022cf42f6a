// The narrowing of values to the components that their readers take, against the interpreter.

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/values/shrink_vectors.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Gives null when another kind of instruction produced the def; the uniform block case relies on
// this to test what its offset became.
nir_alu_instr* alu_of(nir_def* def) { return def->parent_instr->as<nir_alu_instr>(); }
nir_intrinsic_instr* intrinsic_of(nir_def* def) { return def->parent_instr->as<nir_intrinsic_instr>(); }

// Lists the swizzle entries for the components the reader produces; entries beyond its width carry
// no meaning and are left out.
std::vector<unsigned> swizzle_of(const nir_alu_instr& reader, unsigned src) {
  std::vector<unsigned> components;
  for (unsigned i = 0; i < reader.def.num_components; i++) components.push_back(reader.src[src].swizzle[i]);
  return components;
}

// total = (0, 0); for (i = 0; i < 4; i++) total += step; then the count or the total's first component is output.
nir_phi_instr* loop_of_sums(nir_test_shader& t, bool total_is_read) {
  nir_builder& b = t.b;
  nir_def *step = t.input(2), *zero = b.imm_int(0), *zeros = b.imm_zero(2, 32), *next_total = nullptr,
          *next_count = nullptr;
  // Created by hand because it is two components wide. Its sources are filled in after the loop,
  // when the sum that feeds it back exists.
  nir_phi_instr *count = nullptr, *total = nir_phi_instr_create(b.shader);
  b.loop([&] {
    count = t.loop_phi();
    nir_def_init(total, &total->def, 2, 32);
    nir_builder_instr_insert(b, total);
    // The exit comes after both phis and before the sums, so a reader after the loop sees the
    // phi's value: count 4 and four additions of step.
    b.break_if(b.ige(&count->def, b.imm_int(4)));
    next_total = b.fadd(&total->def, step);
    next_count = b.iadd_imm(&count->def, 1);
  });
  t.close_phi(count, zero, next_count);
  t.close_phi(total, zeros, next_total);
  // Reading the first component leaves the second feeding nothing but its own sum. Reading the
  // count leaves all of total in that position.
  t.output(total_is_read ? b.channel(&total->def, 0) : &count->def);
  return total;
}

TEST(shrink_vectors, values_keep_only_the_components_that_are_read) {
  // Builds the shader and gives what to check once the pass has run.
  using check = std::function<void()>;
  const struct {
    const char* name;
    bool shrink_start;
    // The returned check copies its pointers, as the locals of build are gone by the time it runs.
    // It looks at the same defs and instructions after the pass has changed them in place.
    std::function<check(nir_test_shader&)> build;
    bool progress;
  } cases[] = {
      {"a vector whose two read components are one scalar", false,
       [](nir_test_shader& t) -> check {
         nir_def *s = t.input(), *a = t.input(4);
         // Components 0 and 2 are both the scalar s, and the reader takes just those two, so one
         // component is enough.
         nir_def* v = nir_build_vec(t.b, {{s, 0}, {a, 1}, {s, 0}, {a, 3}});
         nir_alu_instr* reader = alu_of(t.b.fadd(t.b.swizzle(v, {0, 2}), t.b.imm_float(1)));
         t.output(&reader->def);
         // The swizzle is a mov of v, whose own source is the one that moves.
         return
             [=] { EXPECT_EQ(reader->src[0].ssa->parent_instr->as<nir_alu_instr>()->src[0].ssa->num_components, 1u); };
       },
       true},
      {"a vector read wholly", false,
       [](nir_test_shader& t) -> check {
         nir_def* a = t.input(3);
         // The components are reordered but distinct, and the product reads all three, so nothing
         // can be dropped or merged.
         nir_def* v = nir_build_vec(t.b, {{a, 2}, {a, 0}, {a, 1}});
         t.output(t.b.fmul(v, v));
         return [=] { EXPECT_EQ(v->num_components, 3u); };
       },
       false},
      {"a vector that a store reads", false,
       [](nir_test_shader& t) -> check {
         nir_def* a = t.input(3);
         nir_def* v = nir_build_vec(t.b, {{a, 2}, {a, 0}});
         t.output(v);
         return [=] { EXPECT_EQ(v->num_components, 2u); };
       },
       false},
      {"six distinct components of eight", false,
       [](nir_test_shader& t) -> check {
         nir_def *a = t.input(4), *k = t.input(4);
         nir_def* v = nir_build_vec(t.b, {{a, 0}, {a, 1}, {a, 2}, {a, 3}, {k, 0}, {k, 1}, {k, 2}, {k, 3}});
         // Components 0 to 5 are read, but the next vector size that holds six is 8, so the width
         // stays and no progress is reported.
         nir_def* product = t.b.fmul(v, v);
         nir_def* sum = t.b.channel(product, 0);
         for (unsigned i = 1; i < 6; i++) sum = t.b.fadd(sum, t.b.channel(product, i));
         t.output(sum);
         return [=] { EXPECT_EQ(product->num_components, 8u) << "6 is no vector size"; };
       },
       false},
      {"a constant with a repeated value", false,
       [](nir_test_shader& t) -> check {
         // The two 1s merge, so (1, 2, 1, 3) becomes (1, 2, 3). The reader's swizzle must follow:
         // its third component goes back to 0, and its fourth moves from 3 to 2.
         nir_def* constant = t.b.imm_fvec({1, 2, 1, 3});
         nir_alu_instr* reader = alu_of(t.b.fadd(constant, t.input(4)));
         t.output(&reader->def);
         return [=] {
           EXPECT_EQ(constant->num_components, 3u);
           EXPECT_EQ(constant->const_uint(2), std::bit_cast<uint32_t>(3.0f));
           EXPECT_EQ(swizzle_of(*reader, 0), (std::vector<unsigned>{0, 1, 0, 2}));
         };
       },
       true},
      {"the end of an input", true,
       [](nir_test_shader& t) -> check {
         nir_def* load = t.input(4);
         // Reads components 3 and 2, so the two at the start can go. The load then begins at
         // component 2, and the reader's swizzle counts from there.
         nir_alu_instr* reader = alu_of(t.b.fadd(t.b.swizzle(load, {3, 2}), t.b.imm_float(1)));
         t.output(&reader->def);
         return [=] {
           EXPECT_EQ(load->num_components, 2u);
           EXPECT_EQ(intrinsic_of(load)->component(), 2u);
         };
       },
       true},
      {"the last word of a uniform block row", true,
       [](nir_test_shader& t) -> check {
         // The offset is one of 0, 16, 32 and 48, the start of a 16-byte row.
         nir_def* offset = t.b.imul_imm(t.b.iand_imm(t.int_input(), 3), 16);
         nir_def* row = t.b.load_ubo(0, offset, {.components = 4, .align_mul = 16, .align_offset = 8});
         t.output(t.b.iadd_imm(t.b.channel(row, 3), 1));
         return [=] {
           nir_intrinsic_instr& load = *intrinsic_of(row);
           EXPECT_EQ(row->num_components, 1u);
           // The instruction keeps its own component count beside that of its def, and the two
           // must agree.
           EXPECT_EQ(load.num_components, 1u);
           // Dropping three 32-bit components moves the address on by 12 bytes. The alignment
           // offset moves with it and wraps at the multiple: 8 + 12 = 20, which is 4 modulo 16.
           EXPECT_EQ(load.align_offset(), (8u + 12) % 16);
           const nir_alu_instr* moved = alu_of(load.src[1].ssa);
           ASSERT_TRUE(moved && moved->op == nir_op_iadd) << "the offset moves on by 12 bytes";
           EXPECT_EQ(moved->src[0].ssa, offset);
           EXPECT_EQ(moved->src[1].ssa->const_uint(), 12u);
         };
       },
       true},
      {"the end of an input without start shrinking", false,
       [](nir_test_shader& t) -> check {
         nir_def* load = t.input(4);
         // Components 1 and 2 are read. Without start shrinking just the tail can go, so component
         // 3 is dropped while the unread component 0 stays, which leaves three.
         t.output(t.b.fadd(t.b.swizzle(load, {2, 1}), t.b.imm_float(1)));
         return [=] {
           EXPECT_EQ(load->num_components, 3u);
           EXPECT_EQ(intrinsic_of(load)->component(), 0u);
         };
       },
       true},
      // The sum of a loop's turns, of which the first component is read after the loop, or only the count.
      {"a loop-carried vector read after the loop", false,
       [](nir_test_shader& t) -> check {
         nir_phi_instr* total = loop_of_sums(t, true);
         // The phi's second component is read by the addition, but that result only returns to the
         // phi, so such a cycle must not count as a reader.
         return [=] { EXPECT_EQ(total->def.num_components, 1u); };
       },
       true},
      {"a loop-carried vector that only feeds itself", false,
       [](nir_test_shader& t) -> check {
         nir_phi_instr* total = loop_of_sums(t, false);
         // Here nothing outside the cycle reads any component. The pass leaves the width alone
         // rather than shrink the phi to nothing.
         return [=] { EXPECT_EQ(total->def.num_components, 2u) << "left for dead-code elimination"; };
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    const check verify = c.build(t);
    bool progress = false;
    // The pass runs inside this call, so the progress flag and verify() are meaningful only after
    // it. A failed assertion ends the whole test, not just this case.
    ASSERT_TRUE(nir_pass_keeps_results(
        t.b.shader, [&](nir_shader* s) { return nir_opt_shrink_vectors(s, c.shrink_start); }, &progress));
    EXPECT_EQ(progress, c.progress) << nir_shader_to_string(t.b.shader);
    verify();
  }
}

// A sparse sample whose residency code nobody reads is a plain sample, one component narrower.
TEST(shrink_vectors, sparse_samples_without_a_read_residency_become_plain) {
  for (const bool residency_read : {false, true}) {
    SCOPED_TRACE(residency_read);
    nir_test_shader t;
    // One variable serves as both texture and sampler below.
    nir_def* texture =
        &t.b.deref_var(nir_variable_create(t.b.shader, nir_var_uniform,
                                           glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT),
                                           "tex"))
             ->def;
    // A sparse sample has five components here: four of colour, then the residency code as
    // component 4.
    nir_def* sample = t.b.tex(
        {.op = nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_2D, .is_sparse = true},
        {{nir_tex_src_texture_deref, texture}, {nir_tex_src_sampler_deref, texture}, {nir_tex_src_coord, t.input(2)}});
    // All four colour components are read in both runs, so the residency code alone decides
    // whether the sample narrows.
    t.output(t.b.fadd(t.b.swizzle(sample, {0, 1, 2, 3}), t.b.imm_float(1)));
    if (residency_read) t.output(t.b.channel(sample, 4));
    EXPECT_EQ(nir_opt_shrink_vectors(t.b.shader, false), !residency_read);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    const auto& tex = *sample->parent_instr->as<nir_tex_instr>();
    // The flag and the width must change together: a plain sample has no fifth component, and a
    // sparse one needs it.
    EXPECT_EQ(tex.is_sparse, residency_read);
    EXPECT_EQ(sample->num_components, residency_read ? 5u : 4u);
  }
}

}  // namespace
}  // namespace brelind
