// The passes that reason about the order of memory accesses, on the orders that trip them up: a copy whose source
// changes later, writes that a later read or an early exit still needs, barriers inside loops and outputs under
// conditions.
#include <random>
#include <vector>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/io/output_stores_to_end.h"
#include "compiler/nir/opt/io/vectorize_io.h"
#include "compiler/nir/opt/memory/barriers.h"
#include "compiler/nir/opt/memory/load_store_vectorize.h"
#include "compiler/nir/opt/variables/combine_stores.h"
#include "compiler/nir/opt/variables/copy_prop_vars.h"
#include "compiler/nir/opt/variables/dead_write_vars.h"
#include "support/nir/pass_check.h"
#include "support/nir/test_shader.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

// a := b, then b changes: a must keep b's old value, whether b changes straight after, in a branch, or later in a
// loop whose next iteration reads a. The value of b is not known at the copy, so that only the copy can be forwarded.
TEST(copy_prop_vars, a_copy_keeps_the_value_its_source_had) {
  enum class change { straight_after, in_branch, in_loop };
  for (const change where : {change::straight_after, change::in_branch, change::in_loop}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* a = nir_local_variable_create(b.impl, glsl_int_type, "a");
    nir_variable* source = nir_local_variable_create(b.impl, glsl_int_type, "b");
    nir_variable* read = nir_local_variable_create(b.impl, glsl_int_type, "read");
    b.store(source, b.imm_int(0));
    b.if_then(b.ine(t.int_input(), t.int_input()), [&] { b.store(source, b.imm_int(3)); });
    b.copy(a, source);
    switch (where) {
      case change::straight_after: b.store(source, b.imm_int(2)); break;
      case change::in_branch:
        b.if_then(b.ieq(t.int_input(), t.int_input()), [&] { b.store(source, b.imm_int(2)); });
        break;
      case change::in_loop: {
        nir_variable* counter = nir_local_variable_create(b.impl, glsl_int_type, "i");
        b.store(counter, b.imm_int(0));
        nir_loop* loop = nir_push_loop(b);
        nir_def* i = b.load(counter);
        b.break_if(b.ige(i, 2));
        b.store(read, b.load(a));
        b.store(source, b.imm_int(2));
        b.store(counter, b.iadd(i, 1));
        nir_pop_loop(b, loop);
        break;
      }
    }
    t.output(where == change::in_loop ? b.load(read) : b.load(a));
    t.output(b.load(source));
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop_vars)) << int(where);
    EXPECT_NE(nir_interpret(b.shader).output_uint(0), 2u) << int(where);
  }
}

// x = v, a write or a barrier, then a read of x: the read takes what is known only where nothing between may have
// changed x. Indices come from inputs, and the two buffers share a binding unless declared restrict.
// A read or write beyond the end of a vector is undefined and goes; a copy onto itself goes; a volatile read is
// never replaced.
TEST(copy_prop_vars, accesses_that_read_nothing_known) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* v = nir_local_variable_create(b.impl, glsl_vec4_type, "v");
  nir_variable* s = nir_local_variable_create(b.impl, glsl_int_type, "s");
  nir_def* x = t.input(4);
  b.store(v, x);
  b.store(b.deref_array(b.deref_var(v), b.imm_int(5)), b.imm_float(1.0));
  nir_def* beyond = b.load(b.deref_array(b.deref_var(v), b.imm_int(5)));
  t.output(beyond);
  b.copy(s, s);
  b.store(s, t.int_input());
  nir_def* fickle = b.load(b.deref_var(s), ACCESS_VOLATILE);
  t.output(fickle);
  t.output(b.load(v));
  ASSERT_TRUE(nir_opt_copy_prop_vars(b.shader));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  EXPECT_EQ(t.count(nir_intrinsic_copy_deref), 0u) << nir_shader_to_string(b.shader);
  EXPECT_EQ(t.count(nir_intrinsic_store_deref), 2u) << nir_shader_to_string(b.shader);
  EXPECT_EQ(t.count(nir_intrinsic_load_deref), 1u) << nir_shader_to_string(b.shader);
  EXPECT_EQ(t.count<nir_undef_instr>(), 1u) << nir_shader_to_string(b.shader);
}

TEST(copy_prop_vars, a_read_is_forwarded_only_past_what_cannot_change_it) {
  enum between {
    nothing,
    other_element,
    same_indexed_element,
    other_indexed_element,
    constant_element_after_indexed,
    other_buffer,
    other_buffer_restrict,
    acquiring_barrier,
    releasing_barrier,
    constant_component,
    indexed_component,
  };
  const struct {
    between write;
    bool forwarded;
  } cases[] = {
      {nothing, true},
      {other_element, true},
      {same_indexed_element, true},
      {other_indexed_element, false},
      {constant_element_after_indexed, false},
      {other_buffer, false},
      {other_buffer_restrict, true},
      {acquiring_barrier, false},
      {releasing_barrier, true},
      {constant_component, true},
      {indexed_component, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    // Indices stay in bounds, where a store and a load through one index meet.
    nir_def *v = t.int_input(), *w = t.int_input(), *i = b.iand_imm(t.int_input(), 3),
            *j = b.iand_imm(t.int_input(), 3);
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_int_type, 4), "array");
    nir_variable* vector = nir_local_variable_create(b.impl, glsl_int_vector_type(4), "vector");
    // Restrict promises that the blocks are bound to different buffers.
    const bool restricted = c.write == other_buffer_restrict;
    auto buffer = [&](const char* name, unsigned binding) {
      nir_variable* var = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_int_type, name);
      var->data.access = restricted ? ACCESS_RESTRICT : ACCESS_NONE;
      var->data.binding = binding;
      return var;
    };
    nir_variable *first = buffer("first", 0), *second = buffer("second", restricted ? 1 : 0);
    auto element = [&](nir_def* index) { return b.deref_array(b.deref_var(array), index); };
    auto barrier = [&](nir_memory_semantics semantics) {
      b.barrier({.execution_scope = SCOPE_WORKGROUP,
                 .memory_modes = nir_var_mem_ssbo,
                 .memory_scope = SCOPE_WORKGROUP,
                 .memory_semantics = semantics});
    };

    nir_deref_instr* read = nullptr;
    switch (c.write) {
      case nothing:
      case other_element:
        read = element(b.imm_int(0));
        b.store(read, v);
        if (c.write == other_element) b.store(element(b.imm_int(1)), w);
        break;
      case same_indexed_element:
      case other_indexed_element:
      case constant_element_after_indexed:
        read = element(i);
        b.store(read, v);
        b.store(element(c.write == same_indexed_element ? i : c.write == other_indexed_element ? j : b.imm_int(1)), w);
        break;
      case other_buffer:
      case other_buffer_restrict:
      case acquiring_barrier:
      case releasing_barrier:
        read = b.deref_var(first);
        b.store(read, v);
        if (c.write == other_buffer || c.write == other_buffer_restrict) b.store(second, w);
        if (c.write == acquiring_barrier) barrier(NIR_MEMORY_ACQUIRE);
        if (c.write == releasing_barrier) barrier(NIR_MEMORY_RELEASE);
        break;
      case constant_component:
      case indexed_component:
        read = b.deref_var(vector);
        b.store(read, b.vec({v, w, v, w}));
        b.store(b.deref_array(b.deref_var(vector), c.write == constant_component ? b.imm_int(2) : i), v);
        break;
    }
    t.output(b.load(read));

    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop_vars));
    EXPECT_EQ(t.count(nir_intrinsic_load_deref) == 0, c.forwarded) << nir_shader_to_string(b.shader);
  }
}

// A store through a path of members and constant indices, or through one with an index from an input, then a write
// through a path of either kind into the same variable: a read of the stored path takes what was stored only where the
// write cannot reach it. A copy to a whole element or the whole variable reaches all within it, and a store to a part
// of a vector leaves the rest of what is known of it. Past a loop that writes, the value written is not known.
TEST(copy_prop_vars, a_write_reaches_the_facts_that_its_path_may_alias) {
  enum path {
    constant_1_x,
    constant_1_y,
    constant_2_x,
    indexed_x,
    indexed_y,
    element_1,
    whole,
    vector,
    vector_y,
    vector_indexed
  };
  const struct {
    path stored, written, read;
    bool forwarded, forwarded_past_loop;  // when the write is in a loop between
  } cases[] = {
      {constant_1_x, constant_2_x, constant_1_x, true, true},
      {constant_1_x, constant_1_y, constant_1_x, true, true},
      {constant_1_x, constant_1_x, constant_1_x, true, false},
      {constant_1_x, indexed_x, constant_1_x, false, false},
      {constant_1_x, indexed_y, constant_1_x, true, true},
      {indexed_x, constant_1_x, indexed_x, false, false},
      {indexed_x, constant_1_y, indexed_x, true, true},
      {indexed_x, indexed_y, indexed_x, true, true},
      {constant_1_x, element_1, constant_1_x, false, false},
      {constant_2_x, element_1, constant_2_x, true, true},
      {indexed_x, element_1, indexed_x, false, false},
      {constant_2_x, whole, constant_2_x, false, false},
      {indexed_x, whole, indexed_x, false, false},
      {vector_y, whole, vector_y, false, false},
      {constant_1_x, vector_y, constant_1_x, true, true},
      {vector_y, constant_1_x, vector_y, true, true},
      {vector, vector_y, vector, true, false},
      {vector_y, vector, vector_y, true, false},
      {vector, vector_indexed, vector, false, false},
      {vector_y, vector_indexed, vector_y, false, false},
  };
  for (const auto& c : cases) {
    for (const bool in_loop : {false, true}) {
      SCOPED_TRACE(testing::Message() << &c - cases << (in_loop ? " in a loop" : ""));
      nir_test_shader t;
      nir_builder& b = t.b;
      // s.e[4] of { int x; int y; }, and a vector beside it in the same structure.
      const glsl_field_record pair_fields[] = {{glsl_int_type, "x"}, {glsl_int_type, "y"}};
      const glsl_type* pair = glsl_struct_type_get(pair_fields, "pair");
      const glsl_field_record fields[] = {{glsl_array_type_get(pair, 4), "e"}, {glsl_int_vector_type(4), "v"}};
      const glsl_type* type = glsl_struct_type_get(fields, "s");
      nir_variable* s = nir_local_variable_create(b.impl, type, "s");
      nir_variable* other = nir_local_variable_create(b.impl, type, "other");
      nir_def* i = b.iand_imm(t.int_input(), 3);
      const auto at = [&](path where) {
        nir_deref_instr* var = b.deref_var(s);
        const auto member = [&](nir_def* index, unsigned field) {
          return b.deref_struct(b.deref_array(b.deref_struct(var, 0), index), field);
        };
        switch (where) {
          case constant_1_x: return member(b.imm_int(1), 0);
          case constant_1_y: return member(b.imm_int(1), 1);
          case constant_2_x: return member(b.imm_int(2), 0);
          case indexed_x: return member(i, 0);
          case indexed_y: return member(i, 1);
          case element_1: return b.deref_array(b.deref_struct(var, 0), b.imm_int(1));
          case whole: return var;
          case vector: return b.deref_struct(var, 1);
          case vector_y: return b.deref_array(b.deref_struct(var, 1), b.imm_int(1));
          case vector_indexed: return b.deref_array(b.deref_struct(var, 1), i);
        }
        return var;
      };
      // What the writes of whole elements and variables copy is known nowhere.
      nir_deref_instr* stored = at(c.stored);
      b.store(stored, t.int_input(stored->type->vector_elements));
      const auto write = [&] {
        nir_deref_instr* written = at(c.written);
        if (written->type->is_struct_or_interface()) {
          nir_deref_instr* source = b.deref_var(other);
          if (c.written == element_1) source = b.deref_array(b.deref_struct(source, 0), b.imm_int(1));
          b.copy_deref(written, source);
        } else {
          b.store(written, t.int_input(written->type->vector_elements));
        }
      };
      if (in_loop) {
        b.loop([&] {
          write();
          b.jump(nir_jump_break);
        });
      } else {
        write();
      }
      t.output(b.load(at(c.read)));

      ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop_vars));
      EXPECT_EQ(t.count(nir_intrinsic_load_deref) == 0, in_loop ? c.forwarded_past_loop : c.forwarded)
          << nir_shader_to_string(b.shader);
    }
  }
}

// x := 7 before a nest of loops deeper than any walk up it; the innermost loop reads x, and a store of 2 goes
// somewhere. The outer loop runs twice, so a store anywhere in the nest reaches the second reading: the read may take 7
// from the store before only where nothing in the nest writes x.
TEST(copy_prop_vars, a_nest_of_loops_forgets_what_any_level_writes) {
  constexpr int depth = 40;
  enum class store_at {
    nowhere,
    other_variable,
    innermost_body,
    after_the_nest,
    inner_branch,
    continue_construct,
    loop_after_the_nest
  };
  struct row {
    store_at where;
    bool forwarded;
  };
  for (const row& row : std::initializer_list<row>{{store_at::nowhere, true},
                                                   {store_at::other_variable, true},
                                                   {store_at::innermost_body, false},
                                                   {store_at::after_the_nest, false},
                                                   {store_at::inner_branch, false},
                                                   {store_at::continue_construct, false},
                                                   {store_at::loop_after_the_nest, true}}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* x = nir_local_variable_create(b.impl, glsl_int_type, "x");
    nir_variable* other = nir_local_variable_create(b.impl, glsl_int_type, "other");
    nir_variable* read = nir_local_variable_create(b.impl, glsl_int_type, "read");
    nir_def* input = t.int_input();
    b.store(x, b.imm_int(7));
    b.store(other, b.imm_int(0));
    b.store(read, b.imm_int(0));
    std::vector<nir_loop*> nest;
    for (int level = 0; level < depth; ++level) {
      nir_variable* counter = nir_local_variable_create(b.impl, glsl_int_type, "i");
      b.store(counter, b.imm_int(0));
      nest.push_back(nir_push_loop(b));
      nir_def* i = b.load(counter);
      b.break_if(b.ige(i, b.imm_int(level == 0 ? 2 : 1)), nest.back());
      b.store(counter, b.iadd(i, b.imm_int(1)));
    }
    b.store(read, b.iadd(b.load(read), b.load(x)));
    switch (row.where) {
      case store_at::other_variable: b.store(other, b.imm_int(2)); break;
      case store_at::innermost_body: b.store(x, b.imm_int(2)); break;
      case store_at::inner_branch: b.if_then(b.ieq(input, input), [&] { b.store(x, b.imm_int(2)); }); break;
      case store_at::continue_construct:
        nir_push_continue(b, nest.back());
        b.store(x, b.imm_int(2));
        break;
      default: break;
    }
    for (; !nest.empty(); nest.pop_back()) {
      nir_pop_loop(b, nest.back());
      if (nest.size() == 2 && row.where == store_at::after_the_nest) b.store(x, b.imm_int(2));
    }
    if (row.where == store_at::loop_after_the_nest) {
      b.loop([&] {
        b.store(x, b.imm_int(2));
        b.jump(nir_jump_break);
      });
    }
    t.output(b.load(read));
    t.output(b.load(other));

    EXPECT_EQ(nir_interpret(b.shader).output_uint(0), row.forwarded ? 14u : 9u) << int(row.where);
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop_vars)) << int(row.where);
    unsigned loads_of_x = 0;
    for (nir_instr& instr : b.impl->each())
      if (const nir_intrinsic_instr* load = instr.as(nir_intrinsic_load_deref))
        loads_of_x += load->deref()->root_variable() == x;
    EXPECT_EQ(loads_of_x, row.forwarded ? 0u : 1u) << int(row.where) << "\n" << nir_shader_to_string(b.shader);
  }
}

// What a branch learns holds within it alone: a value stored, a copy made or a fact that a store overturns in the then
// branch is as before the if in the else branch, and none of them after the if, however the ifs nest.
TEST(copy_prop_vars, what_a_branch_learns_holds_within_it_alone) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_variable* x = nir_local_variable_create(b.impl, glsl_int_type, "x");
  nir_variable* unknown = nir_local_variable_create(b.impl, glsl_int_type, "unknown");
  nir_variable* copied = nir_local_variable_create(b.impl, glsl_int_type, "copied");
  std::vector<nir_variable*> results;
  const auto keep = [&](nir_def* value) {
    results.push_back(nir_local_variable_create(b.impl, glsl_int_type, "result"));
    b.store(results.back(), value);
  };
  nir_def* zero = b.imm_int(0);
  b.if_then(b.ilt(zero, t.int_input()), [&] { b.store(unknown, t.int_input()); });
  b.store(x, b.imm_int(1));
  b.if_else(
      b.ilt(zero, t.int_input()),
      [&] {
        b.store(x, b.imm_int(2));
        b.copy(copied, unknown);
        b.if_else(
            b.ilt(zero, t.int_input()),
            [&] {
              b.store(x, b.imm_int(3));
              keep(b.load(x));
            },
            [&] { keep(b.load(x)); });
        keep(b.load(x));
        keep(b.load(copied));
      },
      [&] {
        keep(b.load(x));
        keep(b.load(copied));
      });
  keep(b.load(x));
  keep(b.load(copied));
  for (nir_variable* result : results) t.output(b.load(result));

  EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop_vars));
  unsigned loads_of_x = 0, loads_of_copied = 0;
  for (nir_intrinsic_instr& load : b.impl->each<nir_intrinsic_instr>()) {
    if (load.intrinsic != nir_intrinsic_load_deref) continue;
    loads_of_x += load.deref()->root_variable() == x;
    loads_of_copied += load.deref()->root_variable() == copied;
  }
  // Forwarded: 3 and 2 in the inner branches, 1 in the outer else, and the copy within the then branch.
  EXPECT_EQ(loads_of_x, 2u) << nir_shader_to_string(b.shader);
  EXPECT_EQ(loads_of_copied, 2u) << nir_shader_to_string(b.shader);
}

// dest[*].v := source[*].v, then a read of dest[2].v.y reads source[2].v.y: the wildcard takes the read's index, and
// what lies beyond the copied deref follows it. A store to source[i] between leaves the read where it was.
TEST(copy_prop_vars, a_read_of_a_wildcard_copy_reads_the_matching_source_element) {
  for (const bool source_written : {false, true}) {
    SCOPED_TRACE(source_written);
    nir_test_shader t;
    nir_builder& b = t.b;
    const glsl_type* element = glsl_array_type_get(glsl_int_vector_type(2), 2);
    const glsl_type* array = glsl_array_type_get(element, 3);
    nir_variable* source = nir_local_variable_create(b.impl, array, "source");
    nir_variable* dest = nir_local_variable_create(b.impl, array, "dest");
    auto at = [&](nir_variable* var, unsigned i, unsigned j) {
      return b.deref_array(b.deref_array(b.deref_var(var), i), j);
    };
    for (unsigned i = 0; i < 3; i++)
      for (unsigned j = 0; j < 2; j++) b.store(at(source, i, j), b.imm_ivec({int(10 * i + j), int(-j)}));
    b.copy_deref(b.deref_array(b.deref_array_wildcard(b.deref_var(dest)), b.imm_int(1)),
                 b.deref_array(b.deref_array_wildcard(b.deref_var(source)), b.imm_int(1)));
    if (source_written)
      b.store(b.deref_array(b.deref_array(b.deref_var(source), b.iand_imm(t.int_input(), 1)), 1), b.imm_ivec({0, 0}));
    nir_deref_instr* read = b.deref_array(at(dest, 2, 1), b.imm_int(1));
    t.output(b.load(read));
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop_vars));
    unsigned reads_of_dest = 0;
    for (const nir_intrinsic_instr& load : b.impl->each<nir_intrinsic_instr>())
      if (load.intrinsic == nir_intrinsic_load_deref) reads_of_dest += load.deref()->root_variable() == dest;
    EXPECT_EQ(reads_of_dest, source_written ? 1u : 0u) << nir_shader_to_string(b.shader);
  }
}

// A shader call fills its payload and the end of an intersection publishes the call data, so a value stored before
// them is not what a load after them reads.
TEST(copy_prop_vars, shader_calls_and_intersections_change_what_is_stored) {
  enum class between { nothing, trace_ray, execute_callable, report_intersection, ignore_intersection };
  for (const between what : {between::nothing, between::trace_ray, between::execute_callable,
                             between::report_intersection, between::ignore_intersection}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    const bool is_call_data = what == between::report_intersection || what == between::ignore_intersection;
    nir_variable* payload = is_call_data
                                ? nir_variable_create(b.shader, nir_var_shader_call_data, glsl_int_type, "payload")
                                : nir_local_variable_create(b.impl, glsl_int_type, "payload");
    b.store(payload, b.imm_int(1));
    nir_def *one = b.imm_int(1), *zero3 = b.imm_zero(3, 32);
    switch (what) {
      case between::nothing: break;
      case between::trace_ray:
        b.trace_ray(b.imm_int(0), one, one, one, one, one, zero3, one, zero3, one, b.deref_var(payload));
        break;
      case between::execute_callable: b.execute_callable(one, b.deref_var(payload)); break;
      case between::report_intersection: t.output(b.report_ray_intersection(b.imm_float(1.0), one)); break;
      case between::ignore_intersection: b.ignore_ray_intersection(); break;
    }
    t.output(b.load(payload));
    nir_opt_copy_prop_vars(b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(t.count(nir_intrinsic_load_deref), what == between::nothing ? 0u : 1u) << int(what) << "\n"
                                                                                     << nir_shader_to_string(b.shader);
  }
}

// A subgroup block write from element 0 reaches element 1, for the second invocation, so a value stored to element 1
// before it is not what a load after it reads, whether the write is straight after, in a branch or later in a loop.
TEST(copy_prop_vars, a_subgroup_block_write_changes_the_elements_after_its_own) {
  enum class where { nowhere, straight_after, in_branch, in_loop };
  for (const where write : {where::nowhere, where::straight_after, where::in_branch, where::in_loop}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_array_type_get(glsl_int_type, 8), "b");
    auto element = [&](int index) { return b.deref_array(b.deref_var(buffer), b.imm_int(index)); };
    auto block_write = [&] { b.store_deref_block_intel(&element(0)->def, t.int_input(), {.write_mask = 1}); };
    b.store(element(1), t.int_input());
    switch (write) {
      case where::nowhere: break;
      case where::straight_after: block_write(); break;
      case where::in_branch: b.if_then(b.ieq(t.int_input(), b.imm_int(0)), block_write); break;
      case where::in_loop:
        b.loop([&] {
          t.output(b.load(element(1)));
          b.break_if(b.ieq(t.int_input(), b.imm_int(0)));
          block_write();
        });
        break;
    }
    t.output(b.load(element(1)));
    nir_opt_copy_prop_vars(b.shader);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    const unsigned loads = write == where::in_loop ? 2 : write == where::nowhere ? 0 : 1;
    EXPECT_EQ(t.count(nir_intrinsic_load_deref), loads) << int(write) << "\n" << nir_shader_to_string(b.shader);
  }
}

// A subgroup block write or read from element 0 of shared memory reaches element 1 too, for the second invocation:
// a store to element 1 before it does not join one after it.
TEST(combine_stores, a_subgroup_block_access_sees_the_stores_before_it) {
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "write");
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    const glsl_type* pair = glsl_vector_type(GLSL_TYPE_INT, 2);
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_shared, glsl_array_type_get(pair, 4), "b");
    auto element = [&](int index) { return b.deref_array(b.deref_var(buffer), b.imm_int(index)); };
    b.store(element(1), b.imm_ivec({1, 0}), 0x1);
    nir_instr* block_access = nullptr;
    if (read) {
      nir_def* value = b.load_deref_block_intel(&element(0)->def, {.components = 2, .bit_size = 32});
      block_access = value->parent_instr;
      t.output(value);
    } else {
      block_access = b.store_deref_block_intel(&element(0)->def, t.int_input(2), {.write_mask = 0x3});
    }
    b.store(element(1), b.imm_ivec({0, 2}), 0x2);
    nir_opt_combine_stores(b.shader, nir_var_mem_shared);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    bool store_before = false;
    for (nir_instr* instr = b.impl->start_block()->instrs.first(); instr != block_access; instr = instr->next())
      store_before |= instr->as(nir_intrinsic_store_deref) != nullptr;
    EXPECT_TRUE(store_before) << nir_shader_to_string(b.shader);
  }
}

// A call may read a local vector or shared memory: a store before it does not join one after it, which would take
// the stored component away from the callee.
TEST(combine_stores, a_call_sees_the_stores_before_it) {
  for (const nir_variable_mode mode : {nir_var_function_temp, nir_var_mem_shared}) {
    SCOPED_TRACE(mode == nir_var_function_temp ? "local" : "shared");
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    const glsl_type* pair = glsl_vector_type(GLSL_TYPE_INT, 2);
    nir_variable* vector = mode == nir_var_function_temp ? nir_local_variable_create(b.impl, pair, "vector")
                                                         : nir_variable_create(b.shader, mode, pair, "vector");
    nir_function* read = nir_function_create(b.shader, "read");
    read->params = tree_copy_array(read, std::array{nir_parameter{1, 32}});
    nir_builder f(nir_function_impl_create(read));
    f.store_output(f.channel(f.load(f.deref_cast(f.load_param(), mode, pair)), 0), f.imm_int(0),
                   {.io_semantics = {.location = 0}, .src_type = nir_type_int32});

    b.store(vector, b.imm_ivec({1, 0}), 0x1);
    b.call(read, {&b.deref_var(vector)->def});
    b.store(vector, b.imm_ivec({0, 2}), 0x2);
    nir_opt_combine_stores(b.shader, mode);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    nir_instr* first = b.impl->start_block()->instrs.first();
    bool store_before_call = false;
    for (nir_instr* instr = first; instr && !instr->is<nir_call_instr>(); instr = instr->next())
      store_before_call |= instr->as(nir_intrinsic_store_deref) != nullptr;
    EXPECT_TRUE(store_before_call) << nir_shader_to_string(b.shader);
  }
}

// Within a block, a write goes once later writes cover every component it wrote and nothing may have read it.
TEST(dead_write_vars, writes_covered_by_later_writes_in_the_block) {
  enum step_kind { store_vector, load_vector, load_other, store_element, store_dynamic_element, new_block };
  const struct {
    std::vector<std::pair<step_kind, unsigned>> steps;  // with the write mask or the element
    unsigned removed;
  } cases[] = {
      {{{store_vector, 0x3}, {store_vector, 0xf}}, 1},
      {{{store_vector, 0x3}, {store_vector, 0x1}}, 0},
      {{{store_vector, 0x3}, {store_vector, 0x1}, {store_vector, 0x2}}, 1},
      {{{store_vector, 0x3}, {load_vector, 0}, {store_vector, 0xf}}, 0},
      {{{store_vector, 0x3}, {load_other, 0}, {store_vector, 0xf}}, 1},
      {{{store_element, 1}, {store_dynamic_element, 0}}, 0},
      {{{store_element, 1}, {store_element, 1}}, 1},
      {{{store_element, 1}, {store_element, 2}}, 0},
      {{{store_vector, 0xf}, {new_block, 0}, {store_vector, 0xf}}, 0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable *vector = nir_local_variable_create(b.impl, glsl_vec4_type, "v"),
                 *other = nir_local_variable_create(b.impl, glsl_vec4_type, "w"),
                 *array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_float_type, 4), "a");
    nir_def *x = t.input(4), *index = b.iand(t.int_input(), b.imm_int(3));
    b.store(other, x);
    for (unsigned e = 0; e < 4; e++) b.store(b.deref_array(b.deref_var(array), e), b.imm_float(e));
    b.store(vector, b.imm_fvec({0, 0, 0, 0}));
    b.if_then(b.flt(b.channel(x, 1), b.imm_float(0.0)), [&] { t.output(x); });  // the steps start a block
    for (const auto& [kind, value] : cases[i].steps) {
      switch (kind) {
        case store_vector: b.store(vector, b.fadd(x, b.imm_float(value)), value); break;
        case load_vector: t.output(b.load(vector)); break;
        case load_other: t.output(b.load(other)); break;
        case store_element: b.store(b.deref_array(b.deref_var(array), value), b.channel(x, 0)); break;
        case store_dynamic_element: b.store(b.deref_array(b.deref_var(array), index), b.channel(x, 1)); break;
        case new_block: b.if_then(b.flt(b.channel(x, 0), b.imm_float(0.0)), [&] { t.output(x); }); break;
      }
    }
    t.output(b.load(vector));
    for (unsigned e = 0; e < 4; e++) t.output(b.load(b.deref_array(b.deref_var(array), e)));
    const unsigned before = t.count(nir_intrinsic_store_deref);
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_write_vars)) << i;
    EXPECT_EQ(before - t.count(nir_intrinsic_store_deref), cases[i].removed) << i;
  }
}

// The writes that a block leaves dead, found by comparing every write with every later access: what the pass must
// find, however it files the writes. Loads and copies read; stores and copies write.
unsigned dead_writes_by_every_pair(nir_block& block) {
  // An aggregate counts as one component.
  const auto all_of = [](const nir_deref_instr* deref) {
    return glsl_type_is_true_vector(deref->type) ? nir_all_components(deref->type->vector_elements) : 1u;
  };
  struct pending {
    nir_deref_path dest;
    unsigned mask;
  };
  std::vector<pending> writes;
  unsigned dead = 0;
  const auto read = [&](nir_deref_instr* deref) {
    const nir_deref_path path(deref);
    std::erase_if(writes,
                  [&](const pending& w) { return nir_compare_deref_paths(path, w.dest) & nir_derefs_may_alias_bit; });
  };
  const auto write = [&](nir_deref_instr* deref, unsigned mask, bool whole) {
    nir_deref_path path(deref);
    std::erase_if(writes, [&](pending& w) {
      const nir_deref_compare_result relation = nir_compare_deref_paths(path, w.dest);
      if (relation & nir_derefs_equal_bit)
        w.mask &= ~mask;
      else if ((relation & nir_derefs_a_contains_b_bit) && whole)
        w.mask = 0;
      dead += !w.mask;
      return !w.mask;
    });
    writes.push_back({std::move(path), mask});
  };
  for (nir_instr& instr : block.instrs) {
    auto* intrinsic = instr.as<nir_intrinsic_instr>();
    if (!intrinsic) continue;
    if (intrinsic->intrinsic == nir_intrinsic_load_deref) {
      read(intrinsic->deref(0));
    } else if (intrinsic->intrinsic == nir_intrinsic_store_deref) {
      write(intrinsic->deref(0), intrinsic->write_mask(), intrinsic->write_mask() == all_of(intrinsic->deref(0)));
    } else if (intrinsic->intrinsic == nir_intrinsic_copy_deref) {
      if (nir_compare_derefs(intrinsic->deref(0), intrinsic->deref(1)) & nir_derefs_equal_bit) {
        dead++;
        continue;
      }
      read(intrinsic->deref(1));
      write(intrinsic->deref(0), all_of(intrinsic->deref(0)), true);
    }
  }
  return dead;
}

// Random blocks of stores, loads and copies through members, constant and computed indices and whole arrays of two
// variables: the pass drops exactly the writes that every-pair comparison finds dead, and the results stay.
TEST(dead_write_vars, drops_what_comparing_every_pair_finds) {
  std::mt19937 random(7);
  const auto pick = [&](unsigned n) { return unsigned(random() % n); };
  constexpr unsigned elements = 3, floats = 3;
  for (unsigned round = 0; round < 150; round++) {
    SCOPED_TRACE(round);
    nir_test_shader t;
    nir_builder& b = t.b;
    const glsl_field_record fields[] = {{glsl_array_type_get(glsl_float_type, floats), "f"}, {glsl_vec2_type, "v"}};
    const glsl_type* type = glsl_array_type_get(glsl_struct_type_get(fields, "S"), elements);
    nir_variable* vars[] = {nir_local_variable_create(b.impl, type, "s"), nir_local_variable_create(b.impl, type, "t")};
    nir_def* computed[] = {b.iand(t.int_input(), b.imm_int(1)), b.iand(t.int_input(), b.imm_int(1))};
    // Where a path steps, a constant, a computed index or every element; kept apart so that a copy's two sides can
    // share the places of their wildcards.
    const auto index = [&](nir_deref_instr* parent, bool wildcard, unsigned limit) {
      if (wildcard) return b.deref_array_wildcard(parent);
      const unsigned choice = pick(limit + 2);
      return choice < limit ? b.deref_array(parent, choice) : b.deref_array(parent, computed[choice - limit]);
    };
    const auto leaf = [&](nir_variable* var, unsigned element, unsigned member, unsigned f) {
      nir_deref_instr* s = b.deref_struct(b.deref_array(b.deref_var(var), element), member);
      return member == 0 ? b.deref_array(s, f) : s;
    };
    for (nir_variable* var : vars)
      for (unsigned e = 0; e < elements; e++) {
        for (unsigned f = 0; f < floats; f++) b.store(leaf(var, e, 0, f), b.imm_float(float(e * 10 + f)));
        b.store(leaf(var, e, 1, 0), b.imm_fvec({float(e), float(e + 1)}));
      }
    for (unsigned step = 0; step < 30; step++) {
      const unsigned kind = pick(3), depth = pick(4), member = pick(2);
      const bool wild_element = kind == 2 && pick(3) == 0, wild_float = kind == 2 && pick(3) == 0;
      // A path of `depth` steps: the element, its member, then a float of f.
      const auto path = [&](nir_variable* var) {
        nir_deref_instr* deref = b.deref_var(var);
        if (depth >= 1 || kind != 2) deref = index(deref, wild_element, elements);
        if (depth >= 2 || kind != 2) deref = b.deref_struct(deref, member);
        if (member == 0 && (depth >= 3 || kind != 2)) deref = index(deref, wild_float, floats);
        return deref;
      };
      nir_variable* var = vars[pick(2)];
      if (kind == 0) {
        nir_deref_instr* dest = path(var);
        const unsigned all = nir_all_components(dest->type->vector_elements);
        b.store(dest, b.imm_zero(dest->type->vector_elements, 32), 1 + pick(all));
      } else if (kind == 1) {
        t.output(b.load(path(var)));
      } else {
        nir_deref_instr* dest = path(var);
        b.copy_deref(dest, path(vars[pick(2)]));
      }
    }
    for (nir_variable* var : vars)
      for (unsigned e = 0; e < elements; e++) {
        for (unsigned f = 0; f < floats; f++) t.output(b.load(leaf(var, e, 0, f)));
        t.output(b.load(leaf(var, e, 1, 0)));
      }
    const unsigned before = t.count(nir_intrinsic_store_deref) + t.count(nir_intrinsic_copy_deref);
    const unsigned dead = dead_writes_by_every_pair(*b.impl->blocks().begin());
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_write_vars));
    EXPECT_EQ(before - t.count(nir_intrinsic_store_deref) - t.count(nir_intrinsic_copy_deref), dead);
  }
}

// A block that writes every element of a large array twice, as the copy of a large output array does, costs what its
// writes number: every-pair comparison took minutes at 100,000 elements. The pass's own processor time is compared at
// two sizes, which neither a loaded machine nor a sanitiser moves much: four times the writes may cost at most about
// four times as much, where comparing every pair costs sixteen.
TEST(dead_write_vars, many_writes_to_one_array_cost_their_number) {
  const auto pass_nanoseconds = [](unsigned length) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_float_type, length), "a");
    nir_variable* other = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_float_type, length), "b");
    for (unsigned round = 0; round < 2; round++)
      for (unsigned i = 0; i < length; i++)
        b.store(b.deref_array(b.deref_var(array), i), b.load(b.deref_array(b.deref_var(other), i)));
    t.output(b.load(b.deref_array(b.deref_var(array), b.iand(t.int_input(), b.imm_int(7)))));
    const int64_t start = timespec_to_nano(timespec_now(time_base::thread_cpu).value_or(timespec{}));
    EXPECT_TRUE(nir_opt_dead_write_vars(b.shader));
    const int64_t end = timespec_to_nano(timespec_now(time_base::thread_cpu).value_or(timespec{}));
    EXPECT_EQ(t.count(nir_intrinsic_store_deref), length);
    return end - start;
  };
  constexpr unsigned smaller = 25000, larger = 4 * smaller;
  constexpr int64_t allowed_growth = 8;        // linear cost gives about 4, every pair 16
  constexpr int64_t timer_slack = 50'000'000;  // 50 ms, for clocks and caches at the smaller size
  const int64_t small = pass_nanoseconds(smaller);
  const int64_t large = pass_nanoseconds(larger);
  EXPECT_LT(large, allowed_growth * small + timer_slack)
      << small << " ns for " << smaller << ", " << large << " ns for " << larger;
}

// Others may read a buffer at a barrier that releases it, so a store before it stays; a barrier that only acquires
// lets a later store cover it.
TEST(dead_write_vars, a_releasing_barrier_publishes_the_stores_before_it) {
  for (const nir_memory_semantics semantics : {NIR_MEMORY_RELEASE, NIR_MEMORY_ACQUIRE}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_int_type, "buffer");
    b.store(buffer, b.imm_int(1));
    b.barrier({.execution_scope = SCOPE_WORKGROUP,
               .memory_modes = nir_var_mem_ssbo,
               .memory_scope = SCOPE_WORKGROUP,
               .memory_semantics = semantics});
    b.store(buffer, b.imm_int(2));
    EXPECT_EQ(nir_opt_dead_write_vars(b.shader), semantics == NIR_MEMORY_ACQUIRE) << int(semantics);
    EXPECT_EQ(t.count(nir_intrinsic_store_deref), semantics == NIR_MEMORY_ACQUIRE ? 1u : 2u);
  }
}

// store, read-modify-write, store: the first store is what the atomic reads.
TEST(dead_write_vars, atomics_and_copies_read_what_was_stored) {
  enum class reader { atomic, atomic_swap, copy };
  for (const reader kind : {reader::atomic, reader::atomic_swap, reader::copy}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_variable* shared = nir_variable_create(b.shader, nir_var_mem_shared, glsl_int_type, "shared");
    nir_variable* copy = nir_local_variable_create(b.impl, glsl_int_type, "copy");
    b.store(shared, b.imm_int(5));
    switch (kind) {
      case reader::atomic: t.output(b.deref_atomic(b.deref_var(shared), b.imm_int(2))); break;
      case reader::atomic_swap:
        t.output(
            b.deref_atomic_swap(b.deref_var(shared), b.imm_int(5), b.imm_int(7), {.atomic_op = nir_atomic_op_cmpxchg}));
        break;
      case reader::copy: b.copy(copy, shared); break;
    }
    b.store(shared, b.imm_int(9));
    if (kind == reader::copy) t.output(b.load(copy));
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_write_vars)) << int(kind);
    EXPECT_EQ(t.count(nir_intrinsic_store_deref), 2u) << int(kind);
  }
}

// An invocation that stops before the second store leaves the first one in the buffer.
TEST(dead_write_vars, a_buffer_store_before_an_exit_stays) {
  for (const nir_intrinsic_op exit : {nir_intrinsic_terminate_if, nir_intrinsic_demote_if, nir_intrinsic_terminate}) {
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_int_type, "buffer");
    nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
    b.store(buffer, b.imm_int(1));
    b.store(local, b.imm_int(1));
    nir_def* stop = b.ieq(t.int_input(), t.int_input());
    if (exit == nir_intrinsic_terminate)
      b.if_then(stop, [&] { b.terminate(); });
    else if (exit == nir_intrinsic_demote_if)
      b.demote_if(stop);
    else
      b.terminate_if(stop);
    b.store(buffer, b.imm_int(2));
    b.store(local, b.imm_int(2));
    t.output(b.load(local));
    bool progress = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_dead_write_vars, &progress));
    // Only the local's first store, which nothing outside the invocation sees, goes.
    EXPECT_EQ(progress, exit != nir_intrinsic_terminate);
    EXPECT_EQ(t.count(nir_intrinsic_store_deref), exit == nir_intrinsic_terminate ? 4u : 3u);
  }
}

// A subgroup block read from element 0 reads element 1 for the second invocation: a store to element 1 before it
// stays, though a later store covers it.
TEST(dead_write_vars, a_subgroup_block_read_reads_the_elements_after_its_own) {
  nir_test_shader t(VORL_SHADER_COMPUTE);
  nir_builder& b = t.b;
  nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_shared, glsl_array_type_get(glsl_int_type, 8), "b");
  auto element = [&](int index) { return b.deref_array(b.deref_var(buffer), b.imm_int(index)); };
  b.store(element(1), b.imm_int(1));
  t.output(b.load_deref_block_intel(&element(0)->def, {.components = 1, .bit_size = 32}));
  b.store(element(1), b.imm_int(2));
  EXPECT_FALSE(nir_opt_dead_write_vars(b.shader)) << nir_shader_to_string(b.shader);
  EXPECT_EQ(t.count(nir_intrinsic_store_deref), 2u);
}

// A barrier keeps the modes of the accesses that may come before it: in a loop, those after it in the body come
// before it in the next iteration.
// A run of adjacent barriers folds into its first, as strong as all of them; anything between two barriers, an ALU
// instruction too, keeps them apart, and so does a merge that refuses.
TEST(combine_barriers, adjacent_barriers_fold_into_the_first) {
  const nir_intrinsic_args shared = {.execution_scope = SCOPE_WORKGROUP,
                                     .memory_modes = nir_var_mem_shared,
                                     .memory_scope = SCOPE_WORKGROUP,
                                     .memory_semantics = NIR_MEMORY_ACQUIRE};
  const nir_intrinsic_args buffers = {.execution_scope = SCOPE_SUBGROUP,
                                      .memory_modes = nir_var_mem_ssbo,
                                      .memory_scope = SCOPE_DEVICE,
                                      .memory_semantics = NIR_MEMORY_RELEASE};
  const struct {
    const char* name;
    bool refuse_different, alu_between;
    unsigned barriers_left;
  } cases[] = {
      {"three in a row", false, false, 1},
      {"an ALU instruction between", false, true, 2},
      {"a merge that takes only equal ones", true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_intrinsic_instr* first = b.barrier(shared);
    b.barrier(shared);
    if (c.alu_between) t.output(b.iadd(t.int_input(), t.int_input()));
    b.barrier(buffers);
    auto equal_only = [](nir_intrinsic_instr& earlier, nir_intrinsic_instr& later) {
      return earlier.const_index == later.const_index;
    };
    EXPECT_TRUE(c.refuse_different ? nir_opt_combine_barriers(b.shader, equal_only)
                                   : nir_opt_combine_barriers(b.shader));
    EXPECT_EQ(t.count(nir_intrinsic_barrier), c.barriers_left);
    if (c.barriers_left != 1) continue;
    EXPECT_EQ(first->memory_modes(), nir_var_mem_shared | nir_var_mem_ssbo);
    EXPECT_EQ(first->memory_semantics(), NIR_MEMORY_ACQ_REL);
    EXPECT_EQ(first->execution_scope(), SCOPE_WORKGROUP);
    EXPECT_EQ(first->memory_scope(), SCOPE_DEVICE);
  }
}

// A barrier keeps the memory that an access before it names, atomic counters counting as buffers; a memory-only
// barrier left with shared memory alone orders it within the workgroup.
TEST(barrier_memory_modes, barriers_keep_the_memory_accessed_before_them) {
  const struct {
    const char* name;
    nir_variable_mode accessed_before;  // nir_var_uniform: an atomic counter
    shader_scope execution_scope;
    nir_variable_mode modes_after;
  } cases[] = {
      {"nothing before", nir_var_none, SCOPE_NONE, nir_var_shader_out},
      {"shared memory before", nir_var_mem_shared, SCOPE_NONE, nir_var_mem_shared | nir_var_shader_out},
      {"shared memory before an execution barrier", nir_var_mem_shared, SCOPE_WORKGROUP,
       nir_var_mem_shared | nir_var_shader_out},
      {"an atomic counter before", nir_var_uniform, SCOPE_NONE, nir_var_mem_ssbo | nir_var_shader_out},
  };
  for (const auto& c : cases) {
    for (const bool only_memory : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (only_memory ? ", shared memory alone" : ""));
      nir_test_shader t(VORL_SHADER_COMPUTE);
      nir_builder& b = t.b;
      const glsl_type* type = c.accessed_before == nir_var_uniform ? glsl_atomic_uint_type : glsl_int_type;
      nir_variable* before =
          c.accessed_before ? nir_variable_create(b.shader, c.accessed_before, type, "before") : nullptr;
      nir_variable* after = nir_variable_create(b.shader, nir_var_mem_shared, glsl_int_type, "after");
      if (before) b.deref_var(before);
      const nir_variable_mode modes = only_memory ? nir_var_mem_shared | nir_var_mem_ssbo
                                                  : nir_var_mem_shared | nir_var_mem_ssbo | nir_var_shader_out;
      nir_intrinsic_instr* barrier = b.barrier({.execution_scope = c.execution_scope,
                                                .memory_modes = modes,
                                                .memory_scope = SCOPE_DEVICE,
                                                .memory_semantics = NIR_MEMORY_ACQ_REL});
      b.store(after, b.imm_int(1));
      nir_opt_barrier_memory_modes(b.shader);
      const nir_variable_mode expected = only_memory ? c.modes_after & ~nir_var_shader_out : c.modes_after;
      EXPECT_EQ(barrier->memory_modes(), expected);
      const bool shared_alone = expected == nir_var_mem_shared && c.execution_scope == SCOPE_NONE;
      EXPECT_EQ(barrier->memory_scope(), shared_alone ? SCOPE_WORKGROUP : SCOPE_DEVICE);
    }
  }
}

TEST(barrier_memory_modes, a_barrier_in_a_loop_orders_the_next_iteration) {
  for (const bool in_loop : {false, true}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_int_type, "buffer");
    nir_intrinsic_instr* barrier = nullptr;
    auto body = [&] {
      barrier = b.barrier({.execution_scope = SCOPE_WORKGROUP,
                           .memory_modes = nir_var_mem_ssbo | nir_var_mem_shared,
                           .memory_scope = SCOPE_WORKGROUP,
                           .memory_semantics = NIR_MEMORY_ACQ_REL});
      b.store(buffer, b.imm_int(3));
    };
    if (in_loop) {
      b.loop([&] {
        body();
        b.break_if(b.ieq(b.load(buffer), b.imm_int(3)));
      });
    } else {
      body();
    }
    nir_opt_barrier_memory_modes(b.shader);
    EXPECT_EQ(barrier->memory_modes() & nir_var_mem_ssbo, in_loop ? nir_var_mem_ssbo : nir_var_none);
    EXPECT_EQ(barrier->memory_modes() & nir_var_mem_shared, nir_var_none) << "nothing touches shared memory";
  }
}

// Loads become one where the later can move up to the earlier, stores where the earlier can move down to the later:
// not past an access of the same bytes, a barrier that orders them, an exit that would drop or keep one of them
// alone, or into another block.
TEST(load_store_vectorize, neighbours_join_only_where_the_moved_access_may_pass) {
  enum separator {
    nothing,
    acquire,
    release,
    shared_barrier,
    invocation_barrier,
    demote,
    terminate,
    same_bytes,
    other_bytes,
    branch
  };
  const struct {
    separator between;
    bool loads_join, stores_join;
  } cases[] = {
      {nothing, true, true},        {acquire, false, true},           {release, true, false},
      {shared_barrier, true, true}, {invocation_barrier, true, true}, {demote, true, false},
      {terminate, false, false},    {same_bytes, false, false},       {other_bytes, true, true},
      {branch, false, false},
  };
  for (const auto& c : cases) {
    for (const bool stores : {false, true}) {
      SCOPED_TRACE(testing::Message() << "separator " << c.between << (stores ? ", stores" : ", loads"));
      const bool barrier = c.between == acquire || c.between == release || c.between == shared_barrier ||
                           c.between == invocation_barrier;
      nir_test_shader t(barrier ? VORL_SHADER_COMPUTE : VORL_SHADER_FRAGMENT);
      nir_builder& b = t.b;
      nir_def *zero = b.imm_int(0), *four = b.imm_int(4);
      nir_def* first = stores ? nullptr : b.load_ssbo(zero, zero);
      if (stores) b.store_ssbo(t.int_input(), zero, zero);
      switch (c.between) {
        case nothing: break;
        case acquire:
        case release:
        case shared_barrier:
        case invocation_barrier:
          // A barrier whose memory scope is the invocation itself orders nothing that others see.
          b.barrier({.execution_scope = SCOPE_WORKGROUP,
                     .memory_modes = c.between == shared_barrier ? nir_var_mem_shared : nir_var_mem_ssbo,
                     .memory_scope = c.between == invocation_barrier ? SCOPE_INVOCATION : SCOPE_WORKGROUP,
                     .memory_semantics = c.between == acquire   ? NIR_MEMORY_ACQUIRE
                                         : c.between == release ? NIR_MEMORY_RELEASE
                                                                : NIR_MEMORY_ACQ_REL});
          break;
        case demote: b.demote_if(b.ieq(t.int_input(), b.imm_int(3))); break;
        case terminate: b.terminate_if(b.ieq(t.int_input(), b.imm_int(3))); break;
        case same_bytes:
        case other_bytes: {
          // The access that the moved one would pass: of the second load's bytes, or of the first store's.
          nir_def* offset = c.between == other_bytes ? b.imm_int(16) : stores ? zero : four;
          if (stores)
            t.output(b.load_ssbo(zero, offset));
          else
            b.store_ssbo(b.imm_int(7), zero, offset);
          break;
        }
        case branch: b.if_then(b.ieq(t.int_input(), b.imm_int(3)), [&] { t.output(b.imm_int(1)); }); break;
      }
      if (stores) {
        b.store_ssbo(t.int_input(), zero, four);
      } else {
        t.output(first);
        t.output(b.load_ssbo(zero, four));
      }
      auto fits = [](const nir_mem_vectorize_candidate& access) {
        return access.bit_size == 32 && access.num_components <= 4;
      };
      ASSERT_TRUE(nir_pass_keeps_results(b.shader, [&](nir_shader* shader) {
        return nir_opt_load_store_vectorize(shader, {.callback = fits, .modes = nir_var_mem_ssbo});
      }));
      const bool joined = stores ? c.stores_join : c.loads_join;
      EXPECT_EQ(t.count(stores ? nir_intrinsic_store_ssbo : nir_intrinsic_load_ssbo), joined ? 1u : 2u);
    }
  }
}

// Accesses through derefs of explicitly laid-out memory have addresses too: a pointer cast to an array of words,
// read or written at neighbouring elements in either order, in words or in a struct's members.
TEST(load_store_vectorize, deref_neighbours_join_in_either_order) {
  enum form { loads, loads_high_first, constant_loads_high_first, stores, stores_high_first, members };
  for (const form f : {loads, loads_high_first, constant_loads_high_first, stores, stores_high_first, members}) {
    SCOPED_TRACE(int(f));
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    // Of the pointer's width, so that each element's address is the index's terms times the stride.
    nir_def* index = f == constant_loads_high_first ? b.imm_int(2, 64) : b.i2i(b.iand(t.int_input(), b.imm_int(3)), 64);
    const glsl_field_record fields[] = {{.type = glsl_uint_type, .name = "a", .offset = 4},
                                        {.type = glsl_uint_type, .name = "b", .offset = 8}};
    const glsl_type* pair = glsl_struct_type_get(fields, "pair", false);
    nir_deref_instr* words = b.deref_cast(b.imm_int(64, 64), nir_var_mem_global, f == members ? pair : glsl_uint_type,
                                          f == members ? 16 : 4);
    auto at = [&](unsigned k) {
      if (f == members) return b.deref_struct(b.deref_ptr_as_array(words, index), k);
      return b.deref_ptr_as_array(words, b.iadd_imm(index, k));
    };
    const bool high_first = f == loads_high_first || f == constant_loads_high_first || f == stores_high_first;
    const unsigned order[2] = {high_first ? 1u : 0u, high_first ? 0u : 1u};
    if (f == stores || f == stores_high_first) {
      for (unsigned k : order) b.store(at(k), b.iadd_imm(t.int_input(), 10 * k));
      t.output(b.load(b.deref_ptr_as_array(words, b.imm_int(1))));
    } else {
      nir_def* read[2];
      for (unsigned k : order) read[k] = b.load(at(k));
      t.output(b.isub(read[0], read[1]));
    }
    auto fits = [](const nir_mem_vectorize_candidate& access) {
      return access.bit_size == 32 && access.num_components <= 4;
    };
    ASSERT_TRUE(nir_pass_keeps_results(b.shader, [&](nir_shader* shader) {
      return nir_opt_load_store_vectorize(shader, {.callback = fits, .modes = nir_var_mem_global});
    }));
    unsigned accesses = 0, wide = 0;
    for (nir_intrinsic_instr& access : b.impl->each<nir_intrinsic_instr>()) {
      if (access.intrinsic != nir_intrinsic_load_deref && access.intrinsic != nir_intrinsic_store_deref) continue;
      accesses++;
      wide += access.num_components == 2;
    }
    EXPECT_EQ(wide, 1u);
    EXPECT_EQ(accesses, f == stores || f == stores_high_first ? 2u : 1u);
  }
}

// Deref accesses join only where nothing between them may touch their bytes, and never as columns of a row-major
// matrix, which lie apart in memory. A subgroup block write from the first element reaches the second too, for the
// next invocation.
TEST(load_store_vectorize, deref_neighbours_stay_apart_where_they_must) {
  enum separator { nothing, same_array, other_variable, same_bytes_through_a_pointer, strided_columns, block_write };
  const struct {
    separator between;
    bool joined;
  } cases[] = {
      {nothing, true},          {same_array, false},  {other_variable, true}, {same_bytes_through_a_pointer, false},
      {strided_columns, false}, {block_write, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.between));
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    const glsl_type* words = glsl_array_type_get(glsl_uint_type, 8, 4);
    nir_variable* shared = nir_variable_create(b.shader, nir_var_mem_shared, words, "words");
    nir_variable* other = nir_variable_create(b.shader, nir_var_mem_shared, words, "other");
    nir_def* index = b.iand(t.int_input(), b.imm_int(3));
    nir_def* next = b.iadd_imm(index, 1);
    nir_deref_instr *low, *high;
    if (c.between == strided_columns) {
      // Two columns of a row-major mat2, each a vec2 whose components lie 16 bytes apart.
      const glsl_type* columns = glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 2, 2, 16, true, 0);
      nir_variable* matrix = nir_variable_create(b.shader, nir_var_mem_shared, columns, "matrix");
      low = b.deref_array(b.deref_var(matrix), 0);
      high = b.deref_array(b.deref_var(matrix), 1);
    } else {
      low = b.deref_array(b.deref_var(shared), index);
      high = b.deref_array(b.deref_var(shared), next);
    }
    nir_def* first = b.load(low);
    switch (c.between) {
      case same_array: b.store(b.deref_array(b.deref_var(shared), next), b.imm_int(5)); break;
      case other_variable: b.store(b.deref_array(b.deref_var(other), next), b.imm_int(5)); break;
      case same_bytes_through_a_pointer:
        b.store(b.deref_cast(b.imm_int(0, 32), nir_var_mem_shared, glsl_uint_type, 4), b.imm_int(5));
        break;
      case block_write: b.store_deref_block_intel(&low->def, b.imm_int(5), {.write_mask = 1}); break;
      default: break;
    }
    nir_def* second = b.load(high);
    t.output(b.fadd(b.channel(first, 0), b.channel(second, 0)));
    auto fits = [](const nir_mem_vectorize_candidate& access) { return access.num_components <= 4; };
    nir_opt_load_store_vectorize(b.shader, {.callback = fits, .modes = nir_var_mem_shared});
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    unsigned loads = 0;
    for (nir_intrinsic_instr& access : b.impl->each<nir_intrinsic_instr>())
      loads += access.intrinsic == nir_intrinsic_load_deref;
    EXPECT_EQ(loads, c.joined ? 1u : 2u);
  }
}

// The call stack lies in scratch memory, so a stack store may write what a scratch load reads.
TEST(load_store_vectorize, scratch_loads_stay_apart_around_a_stack_store) {
  for (const bool stack_store : {false, true}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_def *zero = b.imm_int(0), *four = b.imm_int(4);
    nir_def* low = b.load_scratch(zero, {.components = 1, .bit_size = 32, .align_mul = 4});
    if (stack_store) b.store_stack(b.imm_int(1), {.align_mul = 4, .write_mask = 1});
    nir_def* high = b.load_scratch(four, {.components = 1, .bit_size = 32, .align_mul = 4});
    t.output(b.iadd(low, high));
    auto fits = [](const nir_mem_vectorize_candidate& access) { return access.num_components <= 4; };
    nir_opt_load_store_vectorize(b.shader, {.callback = fits, .modes = nir_var_shader_temp});
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(t.count(nir_intrinsic_load_scratch), stack_store ? 2u : 1u);
  }
}

// A lone store moves to the end only from the top level, never away from its condition.
TEST(output_stores_to_end, only_unconditional_stores_move) {
  nir_test_shader t(VORL_SHADER_VERTEX);
  nir_builder& b = t.b;
  nir_def* condition = b.ieq(t.int_input(), b.imm_int(1));
  nir_intrinsic_instr* guarded = nullptr;
  b.if_then(condition, [&] { guarded = t.output(b.imm_int(4)); });
  nir_intrinsic_instr* plain = t.output(b.imm_int(5));
  b.store_ssbo(t.int_input(), b.imm_int(0), b.imm_int(0));
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_move_single_output_stores_to_end));
  EXPECT_NE(guarded->block->parent->as<nir_if>(), nullptr);
  EXPECT_EQ(b.impl->last_block()->instrs.last(), static_cast<nir_instr*>(plain));
}

// Scalar outputs of one slot join into one store, but a load or a store of a component already in the batch
// closes it, so that no access passes another of the same component.
TEST(vectorize_io, outputs_join_without_passing_accesses_of_their_component) {
  for (const bool read_back : {false, true}) {
    nir_test_shader t(VORL_SHADER_TESS_CTRL);
    nir_builder& b = t.b;
    nir_def* offset = b.imm_int(0);
    auto store = [&](nir_def* value, unsigned component) {
      b.store_output(value, offset,
                     {.component = component, .io_semantics = {.location = 0}, .src_type = nir_type_uint32});
    };
    store(t.int_input(), 0);
    store(t.int_input(), 1);
    if (read_back) {
      nir_def* first = b.load_output(offset, {.components = 1,
                                              .bit_size = 32,
                                              .component = 0,
                                              .dest_type = nir_type_uint32,
                                              .io_semantics = {.location = 0}});
      store(b.iadd_imm(first, 1), 0);
      store(first, 1);
    }
    EXPECT_TRUE(nir_pass_keeps_results(
        b.shader, [](nir_shader* shader) { return nir_opt_vectorize_io(shader, nir_var_shader_out); }))
        << "read back: " << read_back;
    EXPECT_EQ(t.count(nir_intrinsic_store_output), read_back ? 2u : 1u);
  }
}

}  // namespace
}  // namespace brelind
