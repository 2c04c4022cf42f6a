// The passes that prepare a shader for a back end, against the interpreter.
#include <cmath>
#include <functional>
#include <numeric>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/alu/fp16_conversions.h"
#include "compiler/nir/lower/booleans.h"
#include "compiler/nir/lower/control/continue_constructs.h"
#include "compiler/nir/lower/discard_if.h"
#include "compiler/nir/lower/fixed_function/fragcolor.h"
#include "compiler/nir/lower/leave_ssa.h"
#include "compiler/nir/lower/legacy_operands.h"
#include "compiler/nir/lower/locals_to_regs.h"
#include "compiler/nir/lower/register_access.h"
#include "compiler/nir/lower/split_wide_64bit.h"
#include "compiler/nir/lower/trivialize_registers.h"
#include "compiler/nir/lower/ubo_vec4.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/vec_to_regs.h"
#include "compiler/nir/opt/code_motion/global_code_motion.h"
#include "compiler/nir/opt/code_motion/move_to_uses.h"
#include "compiler/nir/opt/memory/offsets.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/values/vec_source_uses.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// A register back end reads a register where a load's value is used, and writes it where a store's value is
// computed. Returns what breaks that for the first access that it does not hold for, or "".
std::string untranslatable_register_access(nir_function_impl& impl) {
  // An instruction reads the register if it is a load of it, or if one of its sources is the value
  // of such a load, since the back end does the read at the use.
  auto reads = [](nir_instr* instr, const nir_def* reg) {
    const nir_intrinsic_instr* load = nir_as_register_load(instr);
    bool found = load && load->src[0].ssa == reg;
    nir_foreach_src(instr, [&](nir_src& src) {
      const nir_intrinsic_instr* read = nir_as_register_load(src.ssa->parent_instr);
      found |= read && read->src[0].ssa == reg;
    });
    return found;
  };
  // Stores count only where their components meet the mask, so writes of 0x3 and 0xc do not
  // disturb each other.
  auto writes = [](nir_instr* instr, const nir_def* reg, unsigned mask) {
    const nir_intrinsic_instr* store = nir_as_register_store(instr);
    return store && store->src[1].ssa == reg && (store->write_mask() & mask);
  };
  for (nir_block& block : impl.blocks()) {
    std::vector<nir_instr*> order;
    for (nir_instr& instr : block.instrs) order.push_back(&instr);
    // Gives the size of the order for an instruction that is not in this block, which the load
    // check uses to recognise a use elsewhere.
    auto position = [&](const nir_instr* instr) { return size_t(std::ranges::find(order, instr) - order.begin()); };
    // Both ends are left out: the load or producer itself, and the use or store itself.
    auto any_between = [&](size_t from, size_t to, auto&& touches) {
      return std::any_of(order.begin() + from + 1, order.begin() + to, touches);
    };
    for (size_t at = 0; at < order.size(); at++) {
      if (nir_intrinsic_instr* load = nir_as_register_load(order[at])) {
        const nir_def* reg = load->src[0].ssa;
        for (const nir_src& use : load->def.uses) {
          // An if reads its condition after the last instruction of the block, so its position is
          // the end, and every store that follows the load lies in between.
          const size_t used_at = use.is_if() ? order.size() : position(use.parent_instr());
          // An if may use the load only when it directly follows this block. A phi is refused
          // wherever it stands, since it reads its sources on the edges from other blocks.
          if (use.is_if() ? use.parent_if() != nir_block_following_if(&block)
                          : use.parent_instr()->is<nir_phi_instr>() || used_at == order.size())
            return "a load used in another block";
          // Any component counts here, even one that the use does not read.
          if (any_between(at, used_at, [&](nir_instr* i) { return writes(i, reg, ~0u); }))
            return "a load used after a store of its register";
        }
      }
      if (nir_intrinsic_instr* store = nir_as_register_store(order[at])) {
        const nir_def *value = store->src[0].ssa, *reg = store->src[1].ssa;
        nir_instr* producer = value->parent_instr;
        // The declaration gives the full mask: 0xf for four components. Comparing with it tells a
        // partial store from a whole one.
        const unsigned whole = nir_all_components(reg->as<nir_intrinsic_instr>()->reg_num_components());
        // The producer writes the register in place of its own result, so it must be in this
        // block, have no other reader, and be an instruction that computes something: not a
        // constant, an undefined value or another register load. Only an ALU instruction may write
        // part of a register.
        if (producer->block != &block || !value->has_single_use() || value->is_const() || value->is_undef() ||
            nir_as_register_load(producer) || (store->write_mask() != whole && !producer->is<nir_alu_instr>()))
          return "a store whose value cannot write the register itself";
        // Moving the write up to the producer must not be seen by anything in between: no reader
        // may get the new value early, and no store to the same components may land on top of it.
        // A store to other components is allowed.
        if (any_between(position(producer), at,
                        [&](nir_instr* i) { return reads(i, reg) || writes(i, reg, store->write_mask()); }))
          return "a store whose register is used after its value is computed";
      }
    }
  }
  return "";
}

TEST(nir_back_end, register_form_keeps_results) {
  const glsl_type_cache_reference types;
  // The steps run in this order on one shader, each on what the one before left. Local variables
  // become registers before SSA is left, and modifiers are folded last, when the registers and
  // their accesses exist. The lambdas that end in a comma and true report progress whatever their
  // pass returns.
  bool (*const steps[])(nir_shader*) = {
      [](nir_shader* s) { return nir_lower_var_copies(s); },
      [](nir_shader* s) { return nir_opt_copy_prop(s); },
      [](nir_shader* s) { return nir_opt_dce(s); },
      [](nir_shader* s) { return nir_opt_global_code_motion(s, true); },
      [](nir_shader* s) { return nir_lower_ubo_vec4(s); },
      [](nir_shader* s) { return nir_opt_offsets(s, {.ubo_vec4_limit = UINT32_MAX}); },
      [](nir_shader* s) {
        return nir_lower_discard_if(s, nir_lower_demote_if_to_branch | nir_lower_terminate_if_to_branch);
      },
      [](nir_shader* s) { return nir_opt_move_to_uses(s, ~nir_move_to_uses_options{}); },
      [](nir_shader* s) { return nir_lower_locals_to_regs(s, 1); },
      [](nir_shader* s) { return nir_move_vec_source_uses_to_vec(s, false); },
      [](nir_shader* s) { return nir_leave_ssa(s), true; },
      [](nir_shader* s) { return nir_lower_vec_to_regs(s); },
      [](nir_shader* s) { return nir_legacy_fold_modifiers(s, true), true; },
  };
  // The moduli vary the kind of shader: every fourth seed starts outside SSA and every third has
  // discards, so seeds 0, 12, 24 and so on have both.
  for (uint32_t seed = 0; seed < 200; seed++) {
    const tree_ptr<nir_shader> shader =
        nir_random_shader(seed, {.ssa = seed % 4 != 0, .discards = seed % 3 == 0, .aggregates = true});
    // Results are compared after each step and not only at the end, so a failure names the step;
    // its index is the distance of the reference from the start of the array.
    for (const auto& step : steps)
      ASSERT_TRUE(nir_pass_keeps_results(shader.get(), step)) << "step " << &step - steps << ", shader " << seed;
    // Holds only after the last step; the steps before may leave accesses that need copies.
    for (nir_function_impl& impl : shader->impls())
      ASSERT_EQ(untranslatable_register_access(impl), "") << "shader " << seed << "\n"
                                                          << nir_shader_to_string(shader.get());
  }
}

// A local array takes one register with its elements flattened, constant indices in the base; an element past the
// end reads zero and is never written; a boolean takes the caller's size.
TEST(nir_back_end, locals_become_flattened_registers) {
  const glsl_type_cache_reference types;
  nir_test_shader t;
  nir_builder& b = t.b;
  // Three rows of four floats, so element [i][j] has the flat index 4 * i + j.
  const glsl_type* rows = glsl_array_type_get(glsl_array_type_get(glsl_float_type, 4), 3);
  nir_variable* a = nir_local_variable_create(b.impl, rows, "a");
  nir_variable* flag = nir_local_variable_create(b.impl, glsl_bool_type, "flag");
  // Takes the indices as values, though all the calls here pass constants.
  auto element = [&](nir_def* i, nir_def* j) { return b.deref_array(b.deref_array(b.deref_var(a), i), j); };
  b.store(element(b.imm_int(1), b.imm_int(2)), b.imm_float(5.0));
  // Row 3 is past the end of three rows. The flat index would be 12, one past the last element of
  // the register.
  b.store(element(b.imm_int(3), b.imm_int(0)), b.imm_float(6.0));
  b.store(flag, b.imm_bool(true));
  t.output(b.load(element(b.imm_int(1), b.imm_int(2))));
  t.output(b.load(element(b.imm_int(3), b.imm_int(0))));
  t.output(b.b2f32(b.load(flag)));
  // The second argument is the bit size for booleans, seen below in the register of the flag.
  ASSERT_TRUE(nir_lower_locals_to_regs(b.shader, 32));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  std::vector<std::pair<unsigned, unsigned>> declared;  // elements, bit size
  std::vector<int> bases;
  for (const nir_intrinsic_instr& intr : b.impl->each<nir_intrinsic_instr>()) {
    if (intr.intrinsic == nir_intrinsic_decl_reg) declared.emplace_back(intr.num_array_elems(), intr.reg_bit_size());
    if (intr.intrinsic == nir_intrinsic_store_reg || intr.intrinsic == nir_intrinsic_load_reg)
      bases.push_back(intr.base());
  }
  // Sorted because the order of the declarations does not matter here. No array elements means a
  // plain register, that of the flag; the 12 are the 3 * 4 floats of the array.
  std::sort(declared.begin(), declared.end());
  EXPECT_EQ(declared, (std::vector<std::pair<unsigned, unsigned>>{{0, 32}, {12, 32}}))
      << nir_shader_to_string(b.shader);
  // In program order: the store to [1][2] at 4 * 1 + 2 = 6, the store of the flag, the load of
  // [1][2] and the load of the flag. The two accesses past the end leave no register access at
  // all.
  EXPECT_EQ(bases, (std::vector<int>{6, 0, 6, 0})) << nir_shader_to_string(b.shader);
  EXPECT_EQ(t.count(nir_intrinsic_load_deref) + t.count(nir_intrinsic_store_deref), 0u);
}

// Accesses that a register back end cannot translate one operand at a time get copies.
TEST(nir_back_end, register_accesses_become_translatable) {
  // Each case gets r, a register of four components, and s, an array of two scalars. The names say
  // which pattern would give a wrong value if loads were read at their uses and stores written at
  // their producers.
  const struct {
    const char* name;
    std::function<void(nir_test_shader&, nir_def* r, nir_def* s)> build;
  } cases[] = {
      {"a store between a load and its use",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // Read at the multiplication, the register would already hold the sum; the old value has
         // to be copied before the store.
         nir_def* old = t.b.load_reg(r);
         t.b.store_reg(t.b.fadd(t.input(4), t.input(4)), r);
         t.output(t.b.fmul(old, old));
       }},
      {"a load used in a later block",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // The use is inside the if, in another block than the load.
         nir_def* old = t.b.load_reg(r);
         t.b.if_then(t.b.flt(t.input(), t.b.imm_float(0)), [&] { t.output(t.b.fneg(old)); });
       }},
      {"a load deciding an if after a store",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // The comparison that decides the if comes after the store, so it would test the new
         // value.
         nir_def* old = t.b.load_reg(r);
         t.b.store_reg(t.input(4), r);
         t.b.if_then(t.b.fneu(t.b.channel(old, 0), t.b.imm_float(0)), [&] { t.output(t.b.imm_float(1)); });
       }},
      {"an indirect load and store",
       [](nir_test_shader& t, nir_def*, nir_def* s) {
         // The mask keeps the index at 0 or 1, the two elements of s.
         nir_def* index = t.b.iand(t.int_input(), t.b.imm_int(1));
         t.b.store_reg_indirect(t.b.fadd(t.input(), t.input()), s, index);
         t.output(t.b.load_reg_indirect(s, index));
       }},
      {"a read between a value and its store",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // The sum is computed before the read, so writing it straight to the register would make
         // the read return it.
         nir_def* sum = t.b.fadd(t.input(4), t.input(4));
         t.output(t.b.load_reg(r));
         t.b.store_reg(sum, r);
       }},
      {"a read of an earlier load between a value and its store",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // The load itself comes before the sum, but its use comes after, and the use is where the
         // register is read.
         nir_def* old = t.b.load_reg(r);
         nir_def* sum = t.b.fadd(t.input(4), t.input(4));
         t.output(t.b.fmul(old, old));
         t.b.store_reg(sum, r);
       }},
      // Writing the second store's value into the register does not make the first one's stale, but the read
      // before both still must not see the first value.
      {"a read before two stores of different components",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         nir_def* first = t.b.fadd(t.input(4), t.input(4));
         nir_def* old = t.b.load_reg(r);
         t.output(t.b.fmul(old, old));
         nir_def* second = t.b.fmul(t.input(4), t.input(4));
         t.b.store_reg(first, r, {.write_mask = 0x3});
         t.b.store_reg(second, r, {.write_mask = 0xc});
       }},
      {"an overlapping store between a value and its store",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // The masks 0x6 and 0x3 share component 1, which must end up with the sum, stored last.
         // Written where it is computed, the sum would lose that component to the product.
         nir_def* sum = t.b.fadd(t.input(4), t.input(4));
         t.b.store_reg(t.b.fmul(t.input(4), t.input(4)), r, {.write_mask = 0x6});
         t.b.store_reg(sum, r, {.write_mask = 0x3});
         t.output(t.b.load_reg(r));
       }},
      {"stores of a constant, an undefined value, a shared value and another block's value",
       [](nir_test_shader& t, nir_def* r, nir_def*) {
         // This value is stored and also output, so it needs a place besides the register. The
         // constant and the undefined value have no instruction that could write the register, and
         // the later sum is stored inside the if but computed before it.
         nir_def* twice = t.b.fadd(t.input(4), t.input(4));
         t.b.store_reg(t.b.imm_fvec({1, 2, 3, 4}), r);
         t.b.store_reg(t.b.undef(4, 32), r, {.write_mask = 0x1});
         t.b.store_reg(twice, r, {.write_mask = 0x2});
         t.output(twice);
         nir_def* sum = t.b.fadd(t.input(4), t.input(4));
         t.b.if_then(t.b.flt(t.input(), t.b.imm_float(0)), [&] { t.b.store_reg(sum, r); });
         t.output(t.b.load_reg(r));
       }},
      {"a whole copy of a register load and a partial intrinsic result",
       [](nir_test_shader& t, nir_def* r, nir_def* s) {
         // A register load cannot be the producer of a store, even to the same register.
         t.b.store_reg(t.b.load_reg(r), r);
         // The mask 0x5 picks components 0 and 2. A buffer load is no ALU instruction, so it
         // cannot write just those and needs a copy that can.
         t.b.store_reg(t.b.load_ubo(0, t.b.imm_int(0), {.components = 4}), r, {.write_mask = 0x5});
         t.output(t.b.load_reg(r));
         t.output(t.b.load_reg(s));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_def* r = t.b.declare_register(4, 32);
    nir_def* s = t.b.declare_register(1, 32, 2);
    // Every component and element gets a known value first, so that the reads in the cases compare
    // the same before and after the pass. s gets 0 in element 0 and 1 in element 1, which lets an
    // indirect access show a wrong index.
    for (nir_def* reg : {r, s}) {
      const unsigned components = reg->as<nir_intrinsic_instr>()->reg_num_components();
      t.b.store_reg(t.b.imm_zero(components, 32), reg);
      if (reg == s) t.b.store_reg(t.b.imm_float(1), s, {.base = 1});
    }
    c.build(t, r, s);
    EXPECT_NE(untranslatable_register_access(*t.b.impl), "") << "the case needs no copy";
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [](nir_shader* shader) {
      nir_trivialize_registers(shader);
      return true;
    }));
    EXPECT_EQ(untranslatable_register_access(*t.b.impl), "") << nir_shader_to_string(t.b.shader);
  }
}

// Negation and absolute value fold into the register reads that every user takes them from as a float of any size;
// a read then carries the flags that are left.
TEST(nir_back_end, modifiers_fold_into_register_reads) {
  struct read_flags {
    bool fneg, fabs;
    // The default also provides the equality that comparing the vectors of flags needs.
    auto operator<=>(const read_flags&) const = default;
  };
  const auto fneg = [](nir_builder& b, nir_def* x) { return b.fneg(x); };
  const auto fabs_of_fneg = [](nir_builder& b, nir_def* x) { return b.fabs(b.fneg(x)); };
  // An integer addition takes the bits as they are, so a float modifier on the read would not be
  // allowed for it.
  const auto integer_use = [](nir_test_shader& t, nir_def* x) { t.output(t.b.iadd(x, x), nir_type_uint32); };
  const auto intrinsic_use = [](nir_test_shader& t, nir_def* x) { t.output(x); };
  // The inputs of this opcode are floats of a fixed 32 bits, unlike those of fadd, which take any
  // size.
  const auto sized_float_use = [](nir_test_shader& t, nir_def* x) {
    t.output(t.b.pack_half_2x16_split(x, x), nir_type_uint32);
  };
  const struct {
    const char* name;
    // Whether absolute values may be folded; without it only the negations are.
    bool fuse_fabs;
    unsigned bit_size;
    // Gives the modified value from the register read.
    std::function<nir_def*(nir_builder&, nir_def* read)> modify;
    // Left empty, the value is added to itself, a use as a float of any size.
    std::function<void(nir_test_shader&, nir_def* modified)> use;
    // How many fneg and fabs instructions stay. The absolute value of a negation needs only the
    // absolute value, so both go and the read has that one flag; with absolute values kept apart,
    // the negation still folds and one fabs is left.
    unsigned modifiers_left;
    read_flags read;
  } cases[] = {
      {"a negation of a negation", true, 32, [](nir_builder& b, nir_def* x) { return b.fneg(b.fneg(x)); }, {}, 0, {}},
      {"an absolute value of a negation", true, 32, fabs_of_fneg, {}, 0, {.fabs = true}},
      {"an absolute value of a negation, absolute values apart", false, 32, fabs_of_fneg, {}, 1, {.fneg = true}},
      {"a 64-bit negation", true, 64, fneg, {}, 1, {}},
      {"a negation that an integer input reads", true, 32, fneg, integer_use, 1, {}},
      {"a negation that an intrinsic reads", true, 32, fneg, intrinsic_use, 1, {}},
      {"a negation that a 32-bit float input reads", true, 32, fneg, sized_float_use, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* reg = b.declare_register(1, c.bit_size);
    // A negative value, so that a lost or doubled modifier changes the output: -2 stays -2 under
    // two negations and becomes 2 under an absolute value.
    b.store_reg(c.bit_size == 64 ? b.imm_float(-2, 64) : b.imm_float(-2), reg);
    nir_def* modified = c.modify(b, b.load_reg(reg));
    if (c.use)
      c.use(t, modified);
    else if (c.bit_size == 64)
      t.output(b.f2f32(b.fadd(modified, modified)));
    else
      t.output(b.fadd(modified, modified));
    // The lambda always reports progress, since some cases fold nothing and are still to be
    // compared.
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* shader) {
      nir_legacy_fold_modifiers(shader, c.fuse_fabs);
      return true;
    }));
    EXPECT_EQ(t.count(nir_op_fneg) + t.count(nir_op_fabs), c.modifiers_left) << nir_shader_to_string(t.b.shader);
    // Comparing with a vector of one also checks that exactly one load is left.
    std::vector<read_flags> reads;
    for (const nir_intrinsic_instr& load : t.b.impl->each<nir_intrinsic_instr>())
      if (load.intrinsic == nir_intrinsic_load_reg) reads.push_back({load.legacy_fneg(), load.legacy_fabs()});
    EXPECT_EQ(reads, std::vector<read_flags>{c.read});
  }
}

// Saturation folds into the register write of a float result that only the saturation reads, whole.
TEST(nir_back_end, saturation_folds_into_register_writes) {
  // Each function builds the value to saturate from two inputs of two components. Folding makes
  // the producer write the saturated result itself, so any other reader, reordered component,
  // dropped component or unsuitable size rules it out.
  const struct {
    const char* name;
    unsigned bit_size;
    std::function<nir_def*(nir_test_shader&, nir_def* a, nir_def* b)> value;
    bool folds;
  } cases[] = {
      {"a sum", 32, [](nir_test_shader& t, nir_def* a, nir_def* b) { return t.b.fadd(a, b); }, true},
      {"a sum read swizzled", 32,
       [](nir_test_shader& t, nir_def* a, nir_def* b) { return t.b.swizzle(t.b.fadd(a, b), {1, 0}); }, false},
      {"a sum used twice", 32,
       [](nir_test_shader& t, nir_def* a, nir_def* b) {
         // The output needs the sum without saturation, which is lost once the producer saturates.
         nir_def* sum = t.b.fadd(a, b);
         t.output(sum);
         return sum;
       },
       false},
      {"a 64-bit sum", 64, [](nir_test_shader& t, nir_def* a, nir_def* b) { return t.b.fadd(a, b); }, false},
      {"a conversion", 32, [](nir_test_shader& t, nir_def* a, nir_def*) { return t.b.f2f32(t.b.f2f16(a)); }, false},
      {"a part of a sum", 32, [](nir_test_shader& t, nir_def* a, nir_def* b) { return t.b.channel(t.b.fadd(a, b), 0); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(2, c.bit_size), *y = t.input(2, c.bit_size);
    nir_def* value = c.value(t, x, y);
    // Sized after the value, since the case that takes a part of the sum gives one component and
    // the others two.
    nir_def* reg = b.declare_register(value->num_components, c.bit_size);
    b.store_reg(b.fsat(value), reg);
    t.output(b.load_reg(reg));
    // The saturation reads the selected components of the sum itself.
    nir_opt_copy_prop(t.b.shader);
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* shader) {
      nir_legacy_fold_modifiers(shader, true);
      return true;
    }));
    // Keeps the last store found; each case writes the register once.
    const nir_intrinsic_instr* store = nullptr;
    for (const nir_intrinsic_instr& access : t.b.impl->each<nir_intrinsic_instr>())
      if (access.intrinsic == nir_intrinsic_store_reg) store = &access;
    ASSERT_TRUE(store);
    EXPECT_EQ(store->legacy_fsat(), c.folds);
    // The flag and the instruction exclude each other: a fold that left the fsat, or removed it
    // without setting the flag, fails.
    EXPECT_EQ(t.count(nir_op_fsat), c.folds ? 0u : 1u) << nir_shader_to_string(t.b.shader);
  }
}

// Accesses that are translatable already get no copies, and the declarations move to the start, in their order.
TEST(nir_back_end, trivial_register_accesses_stay_as_they_are) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(4), *y = t.input(4);
  nir_def *r = b.declare_register(4, 32), *s = b.declare_register(4, 32);
  b.store_reg(b.fadd(x, x), r);
  // The two stores fill s in halves with disjoint masks, 0x3 and 0xc, each right after its
  // producer, so neither disturbs the other.
  b.store_reg(b.fmul(x, y), s, {.write_mask = 0x3});
  b.store_reg(b.fadd(x, y), s, {.write_mask = 0xc});
  t.output(b.fadd(b.load_reg(r), b.load_reg(s)));
  // The builder declares registers at the start; these lie between other instructions.
  nir_instr_move(nir_after_instr(x->parent_instr), r->parent_instr);
  nir_instr_move(nir_after_instr(y->parent_instr), s->parent_instr);
  // Confirms the premise: no access needs a copy before the pass runs.
  ASSERT_EQ(untranslatable_register_access(*b.impl), "");
  // Copies would be moves, so the same number afterwards shows that none was added.
  const unsigned moves = t.count(nir_op_mov);

  ASSERT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* shader) {
    nir_trivialize_registers(shader);
    return true;
  }));
  EXPECT_EQ(t.count(nir_op_mov), moves) << nir_shader_to_string(b.shader);
  // r was declared first and has to stay ahead of s, with nothing in front of them.
  const nir_instr* first = b.impl->start_block()->instrs.first();
  EXPECT_EQ(first, r->parent_instr);
  EXPECT_EQ(first->next(), s->parent_instr);
}

TEST(nir_back_end, booleans_become_masks) { EXPECT_TRUE(nir_pass_keeps_random_results(nir_lower_bool_to_int32)); }

// For targets without integers, which have only float values: selects, logic and constants over 0.0 and 1.0.
TEST(nir_back_end, booleans_become_floats_with_any_select) {
  // Each round chooses one way to write a select: 0 has neither choice set, 1 passes true to the
  // pass, and 2 sets the option for fcsel_gt.
  for (unsigned select = 0; select < 3; select++) {
    nir_test_shader t;
    t.options.has_fcsel_gt = select == 2;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    t.output(b.bcsel(b.flt(x, y), x, y));
    t.output(b.b2f32(b.inot(b.ior(b.feq(x, y), b.fge(x, 0.0)))));
    t.output(b.b2f32(b.iand(b.fneu(x, y), b.flt(y, 2.0))));
    // A vector constant with both values, since constants must be rewritten as well as
    // instructions.
    t.output(b.b2f32(b.imm({nir_const_value_for_bool(true, 1), nir_const_value_for_bool(false, 1)}, 1)));
    ASSERT_TRUE(
        nir_pass_keeps_results(b.shader, [&](nir_shader* s) { return nir_lower_bool_to_float(s, select == 1); }));
    // Looks at every definition, of whatever instruction type, for a boolean that is left.
    for (nir_instr& instr : b.impl->each())
      if (const nir_def* def = nir_instr_def(&instr)) EXPECT_NE(def->bit_size, 1u) << select;
  }
}

TEST(nir_back_end, ubo_loads_of_every_alignment) {
  // Covers 176 loads: 128 of 32 bits and 48 of 64 bits. The alignment offset is the offset modulo
  // the alignment, so what the load promises is true: offset 12 with alignment 8 gives 4. The
  // offsets run over two 16-byte slots, so loads both stay in a slot and cross into later ones.
  for (unsigned bits : {32, 64})
    for (unsigned components = 1; components <= 4; components++)
      for (unsigned align = bits / 8; align <= 32; align *= 2)
        for (unsigned offset = 0; offset < 32; offset += bits / 8) {
          nir_test_shader t;
          t.output(t.b.load_ubo(
              0, offset,
              {.components = components, .bit_size = bits, .align_mul = align, .align_offset = offset % align}));
          ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, nir_lower_ubo_vec4));
        }
}

// Only the load of the first slot keeps the access of the load_ubo: a vec3 that may cross into the next slot, and a
// 64-bit vec4 that may reach a third.
TEST(nir_back_end, ubo_loads_after_the_first_slot_have_no_access) {
  // A 12-byte vec3 aligned to 4 may start at byte 8 of a slot and end in the next. A 32-byte vec4
  // aligned to 8 may cover bytes 8 to 40, which touch three slots.
  const struct {
    unsigned bits, components;
    std::vector<gl_access_qualifier> access;
  } cases[] = {{32, 3, {ACCESS_NON_UNIFORM, ACCESS_NONE}}, {64, 4, {ACCESS_NON_UNIFORM, ACCESS_NONE, ACCESS_NONE}}};
  for (const auto& [bits, components, want] : cases) {
    nir_test_shader t;
    // The offset is an input and the alignment only that of one component, so the pass cannot tell
    // where in a slot the load starts and has to allow for the worst case.
    t.output(t.b.load_ubo(0, t.input(),
                          {.components = components,
                           .bit_size = bits,
                           .access = ACCESS_NON_UNIFORM,
                           .align_mul = bits / 8,
                           .align_offset = 0}));
    ASSERT_TRUE(nir_pass(t.b.shader, nir_lower_ubo_vec4));
    // In program order, so the first entry belongs to the first slot.
    std::vector<gl_access_qualifier> access;
    for (const nir_intrinsic_instr& load : t.b.impl->each<nir_intrinsic_instr>())
      if (load.intrinsic == nir_intrinsic_load_ubo_vec4) access.push_back(load.access());
    EXPECT_EQ(access, want) << bits << "-bit vec" << components;
  }
}

TEST(nir_back_end, half_conversion_rounds_once_in_every_mode) {
  // The expected columns below follow this order: nearest even, toward zero, up, down.
  constexpr nir_rounding_mode modes[] = {nir_rounding_mode_rtne, nir_rounding_mode_rtz, nir_rounding_mode_ru,
                                         nir_rounding_mode_rd};
  // Halves at 1 step by 2^-10, so 1 + 2^-11 is a tie that goes to the even 0x3c00. With 2^-40 more
  // it must go to 0x3c01; rounding to single precision first would drop the 2^-40 and leave the
  // tie. 65520 lies midway between the largest half, 65504, and 65536, so nearest gives infinity
  // and toward zero gives 0x7bff. The negative rows show up and down trading places in magnitude.
  const struct {
    double value;
    uint16_t expected[4];
  } cases[] = {{1.0, {0x3c00, 0x3c00, 0x3c00, 0x3c00}},
               {1 - 0x1p-40, {0x3c00, 0x3bff, 0x3c00, 0x3bff}},
               {1 + 0x1p-11, {0x3c00, 0x3c00, 0x3c01, 0x3c00}},
               {1 + 0x1p-11 + 0x1p-40, {0x3c01, 0x3c00, 0x3c01, 0x3c00}},
               {65520.0, {0x7c00, 0x7bff, 0x7c00, 0x7bff}},
               {-1e300, {0xfc00, 0xfbff, 0xfbff, 0xfc00}},
               {0x1.8p-24, {2, 1, 2, 1}},
               {-1e-300, {0x8000, 0x8000, 0x8000, 0x8001}},
               {-0.0, {0x8000, 0x8000, 0x8000, 0x8000}},
               {__builtin_inf(), {0x7c00, 0x7c00, 0x7c00, 0x7c00}}};
  for (const auto& [value, expected] : cases) {
    for (size_t i = 0; i < std::size(modes); i++) {
      nir_test_shader t;
      // The conversion result is widened as an integer, which keeps the 16 bits for the
      // comparison.
      t.output(t.b.u2u32(t.b.convert_alu_types(
          t.b.imm_float(value, 64),
          {.bit_size = 16, .dest_type = nir_type_float16, .rounding_mode = modes[i], .src_type = nir_type_float64})));
      ASSERT_TRUE(nir_pass(t.b.shader, nir_lower_fp16_conversions, nir_lower_fp16_all));
      EXPECT_EQ(nir_interpret(t.b.shader).output_uint(0), expected[i]) << value << " in mode " << i;
    }
  }
}

// The half nearest below and above a magnitude, chosen by the mode, as a reference for single-precision sources.
uint16_t reference_half(float value, nir_rounding_mode mode) {
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  // Every NaN gives the same bits apart from the sign, so the payload of the source is not kept.
  if (std::isnan(value)) return sign | 0x7e00;
  // A double holds every float and half exactly, so the comparisons and differences below have no
  // rounding of their own.
  const double magnitude = std::fabs(double(value));
  // The value of a positive half. 0x3c00 has exponent 15 and mantissa 0, so it is 1024 * 2^-10 =
  // 1; an exponent of 0 counts in steps of 2^-24. The bits of infinity stand for 65536, the next
  // step after 65504, so that overflow rounds like any other case.
  auto half_value = [](unsigned bits) {
    const int exponent = int(bits >> 10), mantissa = int(bits & 0x3ff);
    return bits == 0x7c00  ? 65536.0
           : exponent == 0 ? std::ldexp(mantissa, -24)
                           : std::ldexp(mantissa | 0x400, exponent - 25);
  };
  if (std::isinf(value)) return sign | 0x7c00;
  // Positive halves are ordered like their bits, so counting up finds the largest one not above
  // the magnitude. Stopping at 0x7bff keeps the one above it at 0x7c00, infinity, at most.
  unsigned below = 0;
  while (below < 0x7bff && half_value(below + 1) <= magnitude) below++;
  const unsigned above = below + 1;
  // An exact value is the same in every mode, so it must not reach the switch, where rounding up
  // would add a step.
  if (half_value(below) == magnitude) return sign | below;
  const bool negative = sign != 0;
  switch (mode) {
    case nir_rounding_mode_rtz: return sign | below;
    // The search works on magnitudes, so rounding up means the smaller magnitude for a negative
    // number, and rounding down the larger.
    case nir_rounding_mode_ru: return sign | (negative ? below : above);
    case nir_rounding_mode_rd: return sign | (negative ? above : below);
    default: {
      // For a magnitude past 65536 the second difference is negative, so the upper neighbour,
      // infinity, is chosen. In a tie the neighbour with an even last bit wins.
      const double down = magnitude - half_value(below), up = half_value(above) - magnitude;
      return sign | (down < up || (down == up && !(below & 1)) ? below : above);
    }
  }
}

TEST(nir_back_end, half_conversion_of_floats_matches_the_nearest_halves) {
  constexpr nir_rounding_mode modes[] = {nir_rounding_mode_rtne, nir_rounding_mode_rtz, nir_rounding_mode_ru,
                                         nir_rounding_mode_rd};
  // The edges of the half format as floats: 0x33000000 is 2^-25, a tie between 0 and the smallest
  // subnormal half, and 0x33000001 lies just above it; 0x38800000 is the smallest normal half,
  // 2^-14; 0x3f801000 and 0x3f803000 are ties that go down and up; 0x477ff000 is 65520. Infinity
  // and two NaNs are there too.
  std::vector<uint32_t> inputs = {0x00000001, 0x007fffff, 0x00800000, 0x33000000, 0x33000001, 0x337fffff,
                                  0x387fe000, 0x387ff000, 0x387ff001, 0x38800000, 0x3f801000, 0x3f803000,
                                  0x3f801001, 0x477fe000, 0x477fefff, 0x477ff000, 0x47800000, 0x7f7fffff,
                                  0x7f800000, 0x7fc00001, 0x7f800001, 0x00000000};
  // A fixed start gives the same inputs on every run; the unsigned arithmetic below wraps by
  // design.
  uint32_t state = 12345;
  // Sign and mantissa are taken from the state as they are, and the biased exponent falls in 0x60
  // to 0x8f, so the magnitudes run from 2^-31 to just under 2^17.
  for (unsigned i = 0; i < 400; i++) {
    state = state * 1664525u + 1013904223u;
    // Exponents from well below the smallest subnormal half to well above the largest half.
    inputs.push_back((state & 0x807fffff) | ((0x60u + (state >> 24) % 0x30) << 23));
  }
  // Repeats every input with its sign flipped, which matters for up and down. The count is read
  // before the loop, since the loop itself lengthens the vector.
  for (size_t i = 0, count = inputs.size(); i < count; i++) inputs.push_back(inputs[i] ^ 0x80000000);
  for (nir_rounding_mode mode : modes) {
    // One shader serves all inputs of a mode, because the source is an input and not a constant.
    nir_test_shader t;
    t.output(t.b.u2u32(t.b.convert_alu_types(
        t.input(),
        {.bit_size = 16, .dest_type = nir_type_float16, .rounding_mode = mode, .src_type = nir_type_float32})));
    ASSERT_TRUE(nir_pass(t.b.shader, nir_lower_fp16_conversions, nir_lower_fp16_all));
    for (uint32_t bits : inputs) {
      nir_run_inputs run;
      run.inputs[{0, 0}] = {bits};
      EXPECT_EQ(nir_interpret(t.b.shader, run).output_uint(0), reference_half(std::bit_cast<float>(bits), mode))
          << std::hex << bits << " in mode " << unsigned(mode);
    }
  }
}

// Only the selected modes are lowered; a conversion of undefined rounding needs every mode selected.
TEST(nir_back_end, half_conversion_lowers_only_the_selected_modes) {
  // Rows one and two differ in a single mode: without rounding down, a conversion of undefined
  // rounding stays. With a rounding mode in the float controls, that mode alone decides. The last
  // row selects only the splitting of 64-bit sources, which a 32-bit source does not need.
  const struct {
    nir_op op;
    uint32_t float_controls;
    nir_lower_fp16_options options;
    bool lowered;
  } cases[] = {
      {nir_op_f2f16, 0, nir_lower_fp16_rtne | nir_lower_fp16_rtz | nir_lower_fp16_ru, false},
      {nir_op_f2f16, 0, nir_lower_fp16_rtne | nir_lower_fp16_rtz | nir_lower_fp16_ru | nir_lower_fp16_rd, true},
      {nir_op_f2f16, FLOAT_MODE_ROUND_TO_ZERO_FP16, nir_lower_fp16_rtz, true},
      {nir_op_f2f16, FLOAT_MODE_ROUND_TO_EVEN_FP16, nir_lower_fp16_rtz, false},
      {nir_op_f2f16_rtz, 0, nir_lower_fp16_rtne, false},
      {nir_op_f2f16_rtne, 0, nir_lower_fp16_rtne, true},
      {nir_op_f2f16_rtne, 0, nir_lower_fp16_split_fp64, false},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    t.b.shader->info.float_controls_execution_mode = c.float_controls;
    t.output(t.b.u2u32(t.b.alu(c.op, {t.input()})));
    // Called directly, since returning false is a right answer for some rows.
    EXPECT_EQ(nir_lower_fp16_conversions(t.b.shader, c.options), c.lowered) << nir_op_infos[c.op].name;
    // The replaced conversion stays in the shader without users until dead code is removed, so its
    // lack of uses shows that it was lowered.
    for (const nir_alu_instr& alu : t.b.impl->each<nir_alu_instr>())
      if (alu.op == c.op) EXPECT_EQ(alu.def.is_unused(), c.lowered) << nir_op_infos[c.op].name;
  }
}

// Every vector of a matrix array or of a nest of arrays has a flat index of its own.
TEST(nir_back_end, columns_of_wide_matrix_and_nested_arrays_stay_apart) {
  const glsl_type_cache_reference types;
  const glsl_type* dvec3 = glsl_simple_type_get(GLSL_TYPE_DOUBLE, 3, 1);
  // The columns of a matrix count as one more array level, so an array of two 3x3 matrices has the
  // lengths 2 and 3.
  const struct {
    const glsl_type* type;
    std::vector<unsigned> lengths;  // of each level, outermost first
  } cases[] = {
      {glsl_array_type_get(glsl_simple_type_get(GLSL_TYPE_DOUBLE, 3, 3), 2), {2, 3}},
      {glsl_array_type_get(glsl_array_type_get(glsl_array_type_get(dvec3, 2), 3), 2), {2, 3, 2}},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    nir_variable* var = nir_local_variable_create(t.b.impl, c.type, "m");
    const unsigned count = std::accumulate(c.lengths.begin(), c.lengths.end(), 1u, std::multiplies());
    // Splits a flat index into one index for each level. With lengths 2, 3 and 2, index 7 gives 7
    // / 6 % 2 = 1, 7 / 2 % 3 = 0 and 7 / 1 % 2 = 1, that is [1][0][1].
    auto vector = [&](unsigned i) {
      nir_deref_instr* deref = t.b.deref_var(var);
      unsigned stride = count;
      for (unsigned length : c.lengths) {
        stride /= length;
        deref = t.b.deref_array(deref, i / stride % length);
      }
      return deref;
    };
    // All components of all vectors differ, so two vectors that shared a place would show in the
    // output.
    for (unsigned i = 0; i < count; i++) t.b.store(vector(i), t.b.imm_fvec({1.0 * i, 100.0 + i, 200.0 + i}, 64));
    // Writes one component by its index. The third is the one that does not fit beside the first
    // two in a vector of two.
    t.b.store(t.b.deref_array(vector(4), 2), t.b.imm_float(7, 64));
    for (unsigned i = 0; i < count; i++) t.output(t.b.load(vector(i)));
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, nir_split_wide_64bit_vectors));
    // Only accesses through a deref are limited; instructions without one may still be wider.
    for (const nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>())
      EXPECT_TRUE(!instr.deref() || instr.num_components <= 2);
  }
}

TEST(nir_back_end, every_colour_store_is_broadcast) {
  nir_test_shader t;
  nir_variable* color =
      nir_variable_create_at_location(t.b.shader, nir_var_shader_out, FRAG_RESULT_COLOR, glsl_vec4_type);
  t.b.store(color, t.b.imm_fvec({1, 2, 3, 4}));
  // The mask 0x2 writes only the second component, so the expected colour mixes both stores: 1
  // from the first and 6 from the second.
  t.b.store(color, t.b.imm_fvec({5, 6, 7, 8}), 0x2);
  // The argument is the number of colour outputs; the check after it finds three variables and so
  // none for the old single colour.
  ASSERT_TRUE(nir_pass(t.b.shader, nir_lower_fragcolor, 3));
  EXPECT_EQ(t.b.shader->variables.size(), 3u);
  const nir_run_result result = nir_interpret(t.b.shader);
  // Reads the last of the three outputs, which a pass that wrote only the first would leave unset.
  EXPECT_EQ(result.output_float(FRAG_RESULT_DATA0 + 2, 0), 1.0f);
  EXPECT_EQ(result.output_float(FRAG_RESULT_DATA0 + 2, 1), 6.0f);
}

TEST(nir_opt_move_to_uses, which_instructions_may_move) {
  enum kind {
    constant,
    sum_with_constant,
    sum_of_two,
    square,
    sum_with_preamble,
    comparison,
    copy,
    depth_input,
    buffer_load,
    reorderable_buffer_load,
    uniform_block_load,
    lane_mask,
    back_end_constant,
    tile_pixel
  };
  // A complemented option selects all the others, which shows that no other option lets the
  // instruction move.
  const struct {
    kind made;
    nir_move_to_uses_options options;
    bool moves;
  } cases[] = {
      {constant, nir_move_to_uses_const_undef, true},
      {constant, ~nir_move_to_uses_const_undef, false},
      {sum_with_constant, nir_move_to_uses_alu, true},
      {sum_with_constant, ~nir_move_to_uses_alu, false},
      {sum_of_two, ~nir_move_to_uses_options{}, false},
      {square, nir_move_to_uses_alu, true},
      {sum_with_preamble, nir_move_to_uses_alu, true},
      {comparison, nir_move_to_uses_comparisons, true},
      {comparison, nir_move_to_uses_alu, false},
      {copy, nir_move_to_uses_copies, true},
      {depth_input, nir_move_to_uses_load_input, true},
      {buffer_load, ~nir_move_to_uses_options{}, false},
      {reorderable_buffer_load, nir_move_to_uses_load_ssbo, true},
      {uniform_block_load, nir_move_to_uses_load_ubo, true},
      {uniform_block_load, nir_move_to_uses_load_input, false},
      {lane_mask, nir_move_to_uses_copies, true},
      {lane_mask, ~nir_move_to_uses_copies, false},
      {back_end_constant, {}, true},
      {tile_pixel, {}, true},
  };
  // The predicate is asked about one instruction of each kind; nothing is moved.
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.input(), *y = t.input();
    nir_def* made = nullptr;
    switch (c.made) {
      case constant: made = b.imm_float(2); break;
      case sum_with_constant: made = b.fadd(x, b.imm_float(1)); break;
      // Reads two different values that are not constant. Moving it would lengthen two live ranges
      // to shorten one, so no option allows it.
      case sum_of_two: made = b.fadd(x, y); break;
      // Reads x twice, which is still only one value to keep alive.
      case square: made = b.fmul(x, x); break;
      // A preamble value counts like a constant, so x is the only operand that matters.
      case sum_with_preamble: made = b.fadd(x, b.load_preamble({.components = 1, .bit_size = 32})); break;
      case comparison: made = b.flt(x, y); break;
      case copy: made = b.vec2(x, y); break;
      case depth_input: made = b.load_frag_coord_zw(); break;
      // Without the reorder flag a store may come between the load and its use, so the load has to
      // stay.
      case buffer_load: made = b.load_ssbo(b.imm_int(0), b.imm_int(0)); break;
      case reorderable_buffer_load:
        made = b.load_ssbo(b.imm_int(0), b.imm_int(0), {.access = ACCESS_CAN_REORDER});
        break;
      case uniform_block_load: made = b.load_ubo(0, b.imm_int(0)); break;
      case lane_mask: made = b.is_subgroup_invocation_lt_amd(b.imm_int(3)); break;
      // This load and the tile pixel below may move with no option set.
      case back_end_constant:
        made = b.load_constant_orx(b.imm_int(0, 64), b.imm_int(0), {.components = 1, .bit_size = 32});
        break;
      case tile_pixel:
        made = b.load_local_pixel_orx(b.imm_int(1), b.imm_ivec({0, 0}), {.components = 4, .bit_size = 32});
        break;
    }
    EXPECT_EQ(nir_can_move_to_uses(*made->parent_instr, c.options), c.moves);
  }
}

// Each movable instruction goes just before its first user in the block, or to the end of the block.
TEST(nir_opt_move_to_uses, instructions_go_to_their_first_user) {
  constexpr nir_move_to_uses_options options =
      nir_move_to_uses_const_undef | nir_move_to_uses_comparisons | nir_move_to_uses_alu;
  // Null for the last instruction of a block.
  auto next_of = [](nir_def* def) { return def->parent_instr->next(); };
  {
    SCOPED_TRACE("a comparison read by a select further down");
    nir_test_shader t;
    nir_def *x = t.input(), *y = t.input();
    nir_def* less = t.b.flt(x, y);
    nir_def* sum = x;
    // Puts ten instructions between the comparison and the select, so that staying in place and
    // moving cannot look alike.
    for (int i = 0; i < 10; i++) sum = t.b.fadd(sum, y);
    nir_def* chosen = t.b.bcsel(less, sum, y);
    t.output(chosen);
    EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) { return nir_opt_move_to_uses(s, options); }));
    EXPECT_EQ(next_of(less), chosen->parent_instr);
  }
  {
    SCOPED_TRACE("the condition of the following if, and a value read only in another block");
    nir_test_shader t;
    nir_def* x = t.input();
    nir_def* condition = t.b.flt(x, t.b.imm_float(0));
    nir_def* doubled = t.b.fmul(x, x);
    t.output(t.b.fadd(x, t.input()));
    t.b.if_then(condition, [&] { t.output(doubled); });
    EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) { return nir_opt_move_to_uses(s, options); }));
    // Both go to the end of the block: the squared value because its only user is in another
    // block, the condition because the if reads it there. The condition comes last, next to the
    // if.
    EXPECT_EQ(next_of(doubled), condition->parent_instr);
    EXPECT_EQ(next_of(condition), nullptr);
  }
  {
    SCOPED_TRACE("two constants of one user");
    nir_test_shader t;
    nir_def *one = t.b.imm_float(1), *two = t.b.imm_float(2);
    nir_def* x = t.input();
    nir_def* sum = t.b.ffma(x, one, two);
    t.output(sum);
    bool progress = false;
    EXPECT_TRUE(
        nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) { return nir_opt_move_to_uses(s, options); }, &progress));
    EXPECT_TRUE(progress);
    // The constants keep their order, both directly before the instruction that uses them.
    EXPECT_EQ(next_of(one), two->parent_instr);
    EXPECT_EQ(next_of(two), sum->parent_instr);
    // A second run must report no progress, or a loop that repeats passes until nothing changes
    // would not end.
    EXPECT_FALSE(nir_opt_move_to_uses(t.b.shader, options)) << "what is in place stays";
  }
}

// Sinking numbers the instructions its own way, so their indices are stale afterwards even when nothing moved. Live
// values are found by block index, which comes with them.
TEST(nir_back_end, sinking_always_drops_instruction_indices) {
  nir_test_shader t;
  t.output(t.b.fadd(t.input(), 1.0));
  nir_metadata_require(t.b.impl, nir_metadata_instr_index | nir_metadata_live_defs);
  // Makes sure that the metadata is valid beforehand, so that the checks after the pass show what
  // it dropped and what it kept.
  EXPECT_TRUE(has_all(t.b.impl->valid_metadata, nir_metadata_block_index | nir_metadata_live_defs));
  // With no options nothing here may move, so the pass reports no change and still has to drop the
  // instruction indices.
  EXPECT_FALSE(nir_opt_move_to_uses(t.b.shader, {}));
  EXPECT_FALSE(t.b.impl->valid_metadata & nir_metadata_instr_index);
  EXPECT_TRUE(has_all(t.b.impl->valid_metadata, nir_metadata_block_index | nir_metadata_live_defs));
}

// A later ALU read of a vector's source reads the vector instead, where the vector holds every component that it takes
// and lies before it in a dominating block.
TEST(nir_back_end, vector_sources_are_read_from_the_vector) {
  struct built {
    nir_alu_instr* reader;  // whose first source may move to the vector
    nir_def* vector;
    nir_alu_instr* keeper = nullptr;  // whose first source must stay
  };
  // Of components of more than one value, which copy propagation leaves as they are.
  const auto vec = [](nir_builder& b, std::initializer_list<nir_scalar> scalars) { return nir_build_vec(b, scalars); };
  const auto reader = [](nir_def* sum) { return sum->parent_instr->as<nir_alu_instr>(); };
  // The constant 2 is component 1 of the vector, so the product can read it there, unless
  // constants are to be skipped.
  const auto constant_source = [&](nir_test_shader& t, nir_def* a, nir_def*) {
    nir_def* two = t.b.imm_float(2);
    nir_def* v = vec(t.b, {{a, 0}, {two, 0}});
    t.output(t.b.fmul(v, v));
    nir_def* product = t.b.fmul(two, t.input());
    t.output(product);
    return built{reader(product), v};
  };
  const struct {
    const char* name;
    bool skip_constants;
    std::function<built(nir_test_shader&, nir_def* a, nir_def* k)> build;
    std::vector<uint8_t> swizzle;  // of the reader's vector source; empty where it keeps its own
  } cases[] = {
      {"components that the vector holds",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         // a.x, a.y and a.z sit in components 0, 1 and 3 of the vector, which gives the swizzle
         // expected for the sum's first source.
         nir_def* v = vec(t.b, {{a, 0}, {a, 1}, {k, 0}, {a, 2}});
         // Here and in the cases below, the multiplication gives the vector an ALU reader; a
         // vector that is only stored is not used, as a later case shows.
         t.output(t.b.fmul(v, v));
         nir_def* sum = t.b.fadd(t.b.swizzle(a, {0, 1, 2}), t.b.swizzle(k, {0, 1, 2}));
         t.output(sum);
         return built{reader(sum), v};
       },
       {0, 1, 3}},
      {"a component that the vector lacks",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         // The sum needs a.w, which the vector does not hold, so its whole source stays as it is.
         nir_def* v = vec(t.b, {{a, 0}, {a, 1}, {k, 0}, {a, 2}});
         t.output(t.b.fmul(v, v));
         nir_def* sum = t.b.fadd(t.b.swizzle(a, {0, 3}), t.b.swizzle(a, {3, 0}));
         t.output(sum);
         return built{reader(sum), v};
       },
       {}},
      {"a read before the vector",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         nir_def* sum = t.b.fadd(t.b.swizzle(a, {0, 1}), t.b.swizzle(k, {0, 1}));
         t.output(sum);
         nir_def* v = vec(t.b, {{a, 0}, {a, 1}, {k, 0}, {k, 1}});
         t.output(t.b.fmul(v, v));
         return built{reader(sum), v};
       },
       {}},
      {"a read in a block that the vector's block dominates",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         // a.x is component 1 here and a.y component 0, so the swizzle comes out reversed.
         nir_def* v = vec(t.b, {{a, 1}, {a, 0}, {k, 3}});
         t.output(t.b.fmul(v, v));
         nir_def* sum = nullptr;
         t.b.if_then(t.b.flt(t.input(), t.b.imm_float(0)), [&] {
           sum = t.b.fadd(t.b.swizzle(a, {0, 1}), t.b.swizzle(k, {0, 1}));
           t.output(sum);
         });
         return built{reader(sum), v};
       },
       {1, 0}},
      {"a read in the other branch",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         // Neither branch dominates the other, so the vector has no value where the sum is
         // computed.
         nir_def *v = nullptr, *sum = nullptr;
         t.b.if_else(
             t.b.flt(t.input(), t.b.imm_float(0)),
             [&] {
               v = vec(t.b, {{a, 0}, {a, 1}, {k, 3}});
               t.output(t.b.fmul(v, v));
             },
             [&] {
               sum = t.b.fadd(t.b.swizzle(a, {0, 1}), t.b.swizzle(k, {0, 1}));
               t.output(sum);
             });
         return built{reader(sum), v};
       },
       {}},
      {"a constant source", false, constant_source, {1}},
      {"a constant source skipped", true, constant_source, {}},
      {"after a vector that is only stored",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         // This vector holds a.x, which the kept sum reads, but only an output uses it, so that
         // source must stay. The second vector has an ALU reader and holds k.x and k.y, so the
         // other sum moves to it.
         t.output(vec(t.b, {{a, 0}, {a, 1}, {k, 2}, {k, 3}}));
         nir_def* v = vec(t.b, {{k, 0}, {k, 1}, {a, 3}});
         t.output(t.b.fmul(v, v));
         nir_def *kept = t.b.fadd(t.b.swizzle(a, {0}), t.b.swizzle(k, {2})),
                 *sum = t.b.fadd(t.b.swizzle(k, {1, 0}), t.b.swizzle(a, {0, 1}));
         t.output(kept);
         t.output(sum);
         return built{reader(sum), v, reader(kept)};
       },
       {1, 0}},
      {"an eight-component vector",
       false,
       [&](nir_test_shader& t, nir_def* a, nir_def* k) {
         // The vector holds both components that the sum wants, but at eight components it is not
         // read in their place.
         nir_def* v = vec(t.b, {{a, 0}, {a, 1}, {a, 2}, {a, 3}, {k, 0}, {k, 1}, {k, 2}, {k, 3}});
         t.output(t.b.channel(t.b.fmul(v, v), 5));
         nir_def* sum = t.b.fadd(t.b.swizzle(a, {0, 1}), t.b.swizzle(k, {0, 1}));
         t.output(sum);
         return built{reader(sum), v};
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_def *a = t.input(4), *k = t.input(4);
    const built x = c.build(t, a, k);
    nir_opt_copy_prop(t.b.shader);  // the swizzles into the readers' sources
    nir_opt_dce(t.b.shader);
    // Read before the pass, to compare the keeper's source with what it was.
    const nir_def* before = x.keeper ? x.keeper->src[0].ssa : nullptr;
    bool progress = false;
    ASSERT_TRUE(nir_pass_keeps_results(
        t.b.shader, [&](nir_shader* s) { return nir_move_vec_source_uses_to_vec(s, c.skip_constants); }, &progress));
    // An empty swizzle marks a case where nothing may change, so progress and a listed swizzle
    // have to go together.
    EXPECT_EQ(progress, !c.swizzle.empty());
    if (x.keeper) EXPECT_EQ(x.keeper->src[0].ssa, before);
    const nir_alu_src& src = x.reader->src[0];
    // Has to hold before the swizzle is compared, since the indices refer to the vector.
    ASSERT_EQ(src.ssa == x.vector, !c.swizzle.empty()) << nir_shader_to_string(t.b.shader);
    for (unsigned i = 0; i < c.swizzle.size(); i++) EXPECT_EQ(src.swizzle[i], c.swizzle[i]) << i;
  }
}

TEST(nir_back_end, continue_constructs_move_into_the_body) {
  // Without the early continue the sum is 1 + 0 + 1 + 2 + 3 + 4 = 11; with it, the round of 2 is
  // skipped and the sum is 9.
  for (bool continues_early : {false, true}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable *counter = nir_local_variable_create(b.impl, glsl_int_type, "i"),
                 *sum = nir_local_variable_create(b.impl, glsl_int_type, "sum");
    b.store(counter, b.imm_int(0));
    b.store(sum, b.imm_int(1));
    nir_loop* loop = nir_push_loop(b);
    nir_def* i = b.load(counter);
    b.break_if(b.ige(i, 5));
    if (continues_early) b.if_then(b.ieq(i, 2), [&] { b.jump(nir_jump_continue); });
    b.store(sum, b.iadd(b.load(sum), i));
    // What follows runs at the end of every round, also after a continue. If the early jump missed
    // the increment once the construct is moved, i would stay at 2 and the loop would never end.
    nir_push_continue(b, loop);
    b.store(counter, b.iadd(i, 1));
    nir_pop_loop(b, loop);
    t.output(b.load(sum));
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_lower_continue_constructs));
    EXPECT_FALSE(loop->has_continue_construct());
  }
}

}  // namespace
}  // namespace brelind
