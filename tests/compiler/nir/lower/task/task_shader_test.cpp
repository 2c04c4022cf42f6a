/*
 * Builds small task shaders, lowers them and compares what is left with lists worked out by hand.
 * A typical test sets sizes in shader.info, emits a body through the builder and calls lower(),
 * which demands progress and a valid shader. After that accesses() lists shared-memory and payload
 * instructions in program order, launches() finds the launches, and constant_components() reads
 * their workgroup counts. The sizes have to be set before lower(), because the expected layout of
 * shared memory follows from them. The share of the payload that an invocation copies follows from
 * the workgroup size, four unless a test changes it.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/task_shader.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// One access of shared memory or of the payload, with the if that guards it, as the lowering leaves it.
struct access {
  nir_intrinsic_op op;
  // Zero also stands for an intrinsic that has no base index.
  int base;
  // Width of the result, or of the stored value when the instruction has no result.
  unsigned components;
  nir_op guard;  // the comparison of the enclosing if, or nir_num_opcodes

  // Lets EXPECT_EQ compare whole lists, where length and order count as well as the entries.
  bool operator==(const access&) const = default;
};

// gtest finds this through argument-dependent lookup and uses it to print the entries when two
// lists differ.
std::ostream& operator<<(std::ostream& out, const access& a) {
  return out << nir_intrinsic_infos[a.op].name << " base " << a.base << " x" << a.components << " guard "
             << (a.guard == nir_num_opcodes ? "none" : nir_op_infos[a.guard].name);
}

// Looks one level up: a block whose direct parent is not an if counts as unguarded, even when an
// if encloses it further out. The then and the else branch give the same answer, since just the
// comparison's opcode is returned.
nir_op guard_of(const nir_instr& instr) {
  const nir_if* branch = instr.block->parent ? instr.block->parent->as<nir_if>() : nullptr;
  if (!branch) return nir_num_opcodes;
  const auto* compare = branch->condition.ssa->parent_instr->as<nir_alu_instr>();
  return compare ? compare->op : nir_num_opcodes;
}

std::vector<access> accesses(const nir_shader& shader, std::initializer_list<nir_intrinsic_op> ops) {
  std::vector<access> found;
  for (const nir_intrinsic_instr& instr : nir_entrypoint_impl(&shader)->each<nir_intrinsic_instr>())
    if (std::ranges::find(ops, instr.intrinsic) != ops.end()) {
      // An atomic has a result and is measured by it; a store has none, so its first source, the
      // stored value, is measured.
      const unsigned components = instr.info().has_dest ? instr.def.num_components : instr.src[0].ssa->num_components;
      found.push_back({instr.intrinsic, instr.has_base() ? instr.base() : 0, components, guard_of(instr)});
    }
  return found;
}

std::vector<const nir_intrinsic_instr*> launches(const nir_shader& shader) {
  std::vector<const nir_intrinsic_instr*> found;
  for (const nir_intrinsic_instr& instr : nir_entrypoint_impl(&shader)->each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_launch_mesh_workgroups) found.push_back(&instr);
  return found;
}

// Through moves and vectors; ~0 for a component that is not constant.
nir_scalar chase(nir_scalar scalar) {
  // A vector passes its component number on as the source to follow: component 1 of vec3(load, 1,
  // 1) leads to the constant 1. Any other ALU operation ends the walk and is itself the answer.
  while (const auto* alu = scalar.def->parent_instr->as<nir_alu_instr>()) {
    if (alu->op == nir_op_mov)
      scalar = scalar.alu_src(0);
    else if (alu->op == nir_op_vec2 || alu->op == nir_op_vec3 || alu->op == nir_op_vec4)
      scalar = scalar.alu_src(scalar.comp);
    else
      break;
  }
  return scalar;
}

std::vector<uint32_t> constant_components(const nir_def* value) {
  std::vector<uint32_t> components;
  for (unsigned c = 0; c < value->num_components; ++c) {
    const nir_scalar scalar = chase({const_cast<nir_def*>(value), c});
    // A real constant of 0xffffffff would look the same as the marker, so this suits small values
    // such as workgroup counts.
    components.push_back(scalar.is_const() ? uint32_t(scalar.const_uint()) : ~0u);
  }
  return components;
}

struct task_shader : nir_test_shader {
  task_shader() : nir_test_shader(VORL_SHADER_TASK) { b.shader->info.workgroup_size = {4, 1, 1}; }

  // Expects progress, so a shader that the pass should leave alone has to call the pass directly,
  // as the first test does.
  void lower(nir_task_shader_lowering_options options = {}) {
    EXPECT_TRUE(nir_lower_task_shader(b.shader, options));
    EXPECT_EQ(nir_validation_errors(b.shader), "");
  }
};

TEST(task_shader_lowering, other_stages_are_left_alone) {
  for (const gl_shader_stage stage : {VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE, VORL_SHADER_MESH}) {
    nir_test_shader t(stage);
    t.b.store_ssbo(t.b.imm_int(1), t.b.imm_int(0), t.b.imm_int(0));
    // The printed shader is compared as well as the return value, so a change that the pass fails
    // to report is caught too.
    const std::string before = nir_shader_to_string(t.b.shader);
    EXPECT_FALSE(nir_lower_task_shader(t.b.shader, {.payload_in_shared_for_atomics = true})) << stage;
    EXPECT_EQ(nir_shader_to_string(t.b.shader), before) << stage;
  }
}

TEST(task_shader_lowering, a_shader_that_never_launches_launches_nothing_at_its_end) {
  task_shader t;
  t.b.store_ssbo(t.b.imm_int(1), t.b.imm_int(0), t.b.imm_int(0));
  t.lower();
  const auto found = launches(*t.b.shader);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(constant_components(found[0]->src[0].ssa), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(found[0]->range(), 0u);
  // The launch has to be the very last instruction, behind the store that the shader began with.
  EXPECT_EQ(static_cast<const nir_instr*>(found[0]), &*nir_entrypoint_impl(t.b.shader)->last_block()->instrs.last());
}

TEST(task_shader_lowering, launches_on_every_path_stay_alone_and_cut_off_what_follows) {
  task_shader t;
  nir_def* condition = t.b.ieq(t.b.load_local_invocation_index(), t.b.imm_int(0));
  t.b.if_else(
      condition,
      [&] {
        // The store of 7 behind this launch and the store of 9 after the if must both go, as both
        // branches have already launched by then.
        t.b.launch_mesh_workgroups(t.b.imm_ivec({2, 1, 1}), {.base = 0, .range = 0});
        t.b.store_ssbo(t.b.imm_int(7), t.b.imm_int(0), t.b.imm_int(0));
      },
      [&] { t.b.launch_mesh_workgroups(t.b.imm_ivec({3, 1, 1}), {.base = 0, .range = 0}); });
  t.b.store_ssbo(t.b.imm_int(9), t.b.imm_int(0), t.b.imm_int(4));
  t.lower();

  std::vector<std::vector<uint32_t>> counts;
  for (const nir_intrinsic_instr* launch : launches(*t.b.shader))
    counts.push_back(constant_components(launch->src[0].ssa));
  // Two entries also prove that no launch of zero workgroups was added at the end.
  EXPECT_EQ(counts, (std::vector<std::vector<uint32_t>>{{2, 1, 1}, {3, 1, 1}}));
  EXPECT_EQ(t.count(nir_intrinsic_store_ssbo), 0u);
  // Neither the count nor a payload lives in shared memory here, so there is nothing to
  // synchronise.
  EXPECT_EQ(t.count(nir_intrinsic_barrier), 0u);
}

TEST(task_shader_lowering, a_task_count_output_launches_from_shared_memory_at_the_end) {
  task_shader t;
  nir_shader& shader = *t.b.shader;
  // Deliberately not a multiple of four: the count goes to the next one, 8, and takes four bytes,
  // which gives the size of 12 expected below.
  shader.info.shared_size = 6;
  shader.info.task_payload_size = 24;
  shader.info.outputs_written = slot_bit(VARYING_SLOT_TASK_COUNT);
  const nir_io_semantics count_slot = {.location = VARYING_SLOT_TASK_COUNT};
  t.b.store_output(t.b.imm_int(5), t.b.imm_int(0), {.io_semantics = count_slot, .src_type = nir_type_uint32});
  nir_def* read = t.b.load_output(t.b.imm_int(0), {.components = 1, .bit_size = 32, .io_semantics = count_slot});
  t.b.store_ssbo(read, t.b.imm_int(0), t.b.imm_int(0));
  t.lower();

  EXPECT_EQ(shader.info.shared_size, 12u);
  EXPECT_EQ(t.count(nir_intrinsic_load_output) + t.count(nir_intrinsic_store_output), 0u);
  const std::vector<access> expected = {
      {nir_intrinsic_store_shared, 8, 1, nir_num_opcodes},  // the count starts at zero
      {nir_intrinsic_store_shared, 8, 1, nir_num_opcodes},  // the shader's write
      {nir_intrinsic_load_shared, 8, 1, nir_num_opcodes},   // the shader's read
      {nir_intrinsic_load_shared, 8, 1, nir_num_opcodes},   // the launch's
  };
  EXPECT_EQ(accesses(shader, {nir_intrinsic_load_shared, nir_intrinsic_store_shared}), expected);
  // The shader's read reads what its write stored.
  for (const nir_intrinsic_instr& store : nir_entrypoint_impl(&shader)->each<nir_intrinsic_instr>())
    if (store.intrinsic == nir_intrinsic_store_ssbo)
      EXPECT_TRUE(store.src[0].ssa->parent_instr->as(nir_intrinsic_load_shared));

  const auto found = launches(shader);
  ASSERT_EQ(found.size(), 1u);
  // The launch covers the whole payload, as the shader gave no range of its own.
  EXPECT_EQ(found[0]->range(), 24u);
  const nir_def* counts = found[0]->src[0].ssa;
  // The x count is read back from shared memory; y and z are the constant 1, since the output
  // holds a single number.
  EXPECT_TRUE(chase({const_cast<nir_def*>(counts), 0}).def->parent_instr->as(nir_intrinsic_load_shared));
  EXPECT_EQ(constant_components(counts)[1], 1u);
  EXPECT_EQ(constant_components(counts)[2], 1u);

  std::vector<nir_memory_semantics> barriers;
  for (const nir_intrinsic_instr& barrier : nir_entrypoint_impl(&shader)->each<nir_intrinsic_instr>())
    if (barrier.intrinsic == nir_intrinsic_barrier) {
      EXPECT_EQ(barrier.execution_scope(), SCOPE_WORKGROUP);
      EXPECT_EQ(barrier.memory_modes(), nir_var_mem_shared);
      barriers.push_back(barrier.memory_semantics());
    }
  // Program order matters: the release publishes the writes of the count, and the acquire makes
  // them visible to the invocations that read it afterwards.
  EXPECT_EQ(barriers, (std::vector<nir_memory_semantics>{NIR_MEMORY_RELEASE, NIR_MEMORY_ACQUIRE}));
}

TEST(task_shader_lowering, payload_atomics_move_the_payload_to_shared_memory) {
  task_shader t;
  nir_shader& shader = *t.b.shader;
  shader.info.shared_size = 20;
  shader.info.task_payload_size = 100;
  nir_def* zero = t.b.imm_int(0);
  t.b.task_payload_atomic(zero, t.b.imm_int(1), {.atomic_op = nir_atomic_op_iadd, .base = 8});
  t.b.store_task_payload(t.b.imm_int(3), zero, {.base = 4});
  t.b.load_task_payload(zero, {.components = 2, .bit_size = 32, .base = 12});
  t.b.launch_mesh_workgroups(t.b.imm_ivec({1, 1, 1}), {.base = 0, .range = 100});
  t.lower({.payload_in_shared_for_atomics = true});

  // The payload starts at 32, the first multiple of 16 after the 20 bytes in use, and 32 + 100 =
  // 132. The atomic at payload offset 8 therefore lands at 40.
  EXPECT_EQ(shader.info.shared_size, 132u);
  EXPECT_EQ(t.count(nir_intrinsic_task_payload_atomic), 0u);
  const std::vector<access> moved = {{nir_intrinsic_shared_atomic, 40, 1, nir_num_opcodes}};
  EXPECT_EQ(accesses(shader, {nir_intrinsic_shared_atomic}), moved);

  // 100 bytes over 4 invocations: a vector each, two more for the first two, a word for the first.
  const std::vector<access> copy = {
      {nir_intrinsic_load_shared, 32, 4, nir_num_opcodes}, {nir_intrinsic_store_task_payload, 0, 4, nir_num_opcodes},
      {nir_intrinsic_load_shared, 96, 4, nir_op_ilt},      {nir_intrinsic_store_task_payload, 64, 4, nir_op_ilt},
      {nir_intrinsic_load_shared, 128, 1, nir_op_ieq},     {nir_intrinsic_store_task_payload, 96, 1, nir_op_ieq},
  };
  // The shader's own payload store is absent because it no longer writes the payload, and its
  // two-component load, whose result nothing uses, must not appear either.
  EXPECT_EQ(accesses(shader, {nir_intrinsic_load_shared, nir_intrinsic_store_task_payload}), copy);
  EXPECT_EQ(t.count(nir_intrinsic_barrier), 1u);
}

TEST(task_shader_lowering, the_copy_starts_at_the_payload_offset_and_the_launch_base) {
  task_shader t;
  nir_shader& shader = *t.b.shader;
  shader.info.workgroup_size = {2, 1, 1};
  shader.info.task_payload_size = 48;
  // The 16-bit value is what brings the small-types option into play; the next test shows that
  // 32-bit accesses do not.
  t.b.store_task_payload(t.b.imm_int(1, 16), t.b.imm_int(0), {.base = 2});
  t.b.launch_mesh_workgroups(t.b.imm_ivec({1, 1, 1}), {.base = 16, .range = 32});
  t.options.expand_bitops = true;
  t.lower({.payload_in_shared_for_small_types = true, .payload_offset_bytes = 8});

  EXPECT_EQ(t.count(nir_op_ishl), 0u);
  // The one multiplication scales the invocation index; with expand_bitops set, it must not become
  // a shift.
  EXPECT_EQ(t.count(nir_op_imul), 1u);
  // Shared memory holds the payload from 0; a launch at 16 reads from there, into the payload after its header.
  const std::vector<access> expected = {
      {nir_intrinsic_store_shared, 2, 1, nir_num_opcodes},
      {nir_intrinsic_load_shared, 24, 4, nir_num_opcodes},
      {nir_intrinsic_store_task_payload, 8, 4, nir_num_opcodes},
  };
  // The launch covers 32 bytes and there are two invocations, so one vector of 16 bytes each is
  // the whole copy. Nothing remains to be shared out, and no access needs a guard.
  EXPECT_EQ(accesses(shader, {nir_intrinsic_load_shared, nir_intrinsic_store_shared, nir_intrinsic_store_task_payload}),
            expected);
}

// The second set of options asks for shared memory for small types alone, and all accesses here
// are 32 bits wide, so the atomic and the store stay on the payload and no shared memory is
// reserved.
TEST(task_shader_lowering, without_either_option_payload_accesses_stay) {
  for (const nir_task_shader_lowering_options options :
       {nir_task_shader_lowering_options{},
        nir_task_shader_lowering_options{.payload_in_shared_for_small_types = true}}) {
    task_shader t;
    t.b.shader->info.task_payload_size = 16;
    t.b.task_payload_atomic(t.b.imm_int(0), t.b.imm_int(1), {.atomic_op = nir_atomic_op_iadd});
    t.b.store_task_payload(t.b.imm_int(3), t.b.imm_int(0), {.base = 4});
    t.b.launch_mesh_workgroups(t.b.imm_ivec({1, 1, 1}), {.base = 0, .range = 16});
    t.lower(options);
    EXPECT_EQ(t.b.shader->info.shared_size, 0u);
    EXPECT_EQ(t.count(nir_intrinsic_task_payload_atomic), 1u);
    EXPECT_EQ(t.count(nir_intrinsic_store_task_payload), 1u);
    EXPECT_EQ(t.count(nir_intrinsic_load_shared) + t.count(nir_intrinsic_barrier), 0u);
  }
}

}  // namespace
}  // namespace brelind
