#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/deref_fixup.h"
#include "shader_fixture.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

using nir_deref = shader_fixture;

TEST_F(nir_deref, compares_locations) {
  const glsl_field_record fields[] = {{glsl_array_type_get(glsl_float_type, 4), "a"},
                                      {glsl_array_type_get(glsl_float_type, 0), "tail"}};
  const glsl_type* blocks = glsl_array_type_get(glsl_struct_type_get(fields, "S"), 2);
  nir_variable* temp = nir_local_variable_create(b.impl, blocks, "temp");
  nir_variable* buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, blocks, "buffer");
  nir_variable* restricted = nir_variable_create(b.shader, nir_var_mem_ssbo, blocks, "restricted");
  restricted->data.access = ACCESS_RESTRICT;
  nir_variable* other_buffer = nir_variable_create(b.shader, nir_var_mem_ssbo, blocks, "other");
  const glsl_field_record block_field = {.type = glsl_int_type, .name = "x"};
  const glsl_type* shared_block = glsl_interface_type_get({&block_field, 1}, GLSL_INTERFACE_PACKING_STD430, false, "B");
  nir_variable* shared = nir_variable_create(b.shader, nir_var_mem_shared, glsl_int_type, "shared");
  nir_variable* other_shared = nir_variable_create(b.shader, nir_var_mem_shared, glsl_int_type, "other_shared");
  nir_variable* overlaid = nir_variable_create(b.shader, nir_var_mem_shared, shared_block, "overlaid");
  nir_def *i = input(), *j = input();
  auto member = [&](nir_variable* var, nir_operand block, unsigned field = 0) {
    return b.deref_struct(b.deref_array(b.deref_var(var), block), field);
  };
  auto element = [&](nir_variable* var, nir_operand block, nir_operand index) {
    return b.deref_array(member(var, block), index);
  };

  constexpr unsigned apart = 0, maybe = nir_derefs_may_alias_bit, contains = maybe | nir_derefs_a_contains_b_bit;
  constexpr unsigned same = contains | nir_derefs_b_contains_a_bit | nir_derefs_equal_bit;
  const struct {
    nir_deref_instr *a, *b;
    unsigned result;
  } cases[] = {
      {element(temp, i, 1), element(temp, i, 1), same},
      {element(temp, i, 1), element(temp, j, 1), maybe},
      {element(temp, i, 1), element(temp, j, 2), apart},
      {member(temp, 0), element(temp, 0, i), contains},
      {b.deref_array_wildcard(member(temp, 0)), element(temp, 0, 3), contains},
      {member(temp, 0, 0), member(temp, 0, 1), apart},
      {member(temp, 0), member(buffer, 0), apart},
      {element(buffer, 0, 1), element(buffer, 0, 1), same},
      {element(buffer, 0, 1), element(buffer, 0, 2), apart},
      {element(buffer, 0, 1), element(buffer, 1, 2), maybe},
      {element(restricted, 0, 1), element(restricted, 1, 1), apart},
      {element(restricted, 0, 1), element(buffer, 0, 1), apart},
      // Two blocks may be bound to one buffer; shared variables overlay each other only as blocks.
      {element(buffer, 0, 1), element(other_buffer, 1, 2), maybe},
      {b.deref_var(shared), b.deref_var(other_shared), apart},
      {b.deref_var(shared), b.deref_struct(b.deref_var(overlaid), 0), maybe},
  };
  // The same through paths built on first use, as a pass that compares one deref with many keeps them: a path, once
  // built, is the one that later comparisons use.
  const tree_ptr<void> paths = make_tree_context();
  for (const auto& [first, second, result] : cases) {
    EXPECT_EQ(nir_compare_derefs(first, second), result) << nir_instr_to_string(first) << '\n'
                                                         << nir_instr_to_string(second);
    nir_deref_and_path a{first}, b_path{second};
    EXPECT_EQ(nir_compare_derefs_and_paths(paths.get(), &a, &b_path), result) << nir_instr_to_string(first);
    const nir_deref_path* built = a.path;
    nir_deref_and_path copy = a;
    EXPECT_EQ(&nir_deref_and_path_get_path(&copy, paths.get()), built);
    EXPECT_EQ(nir_compare_derefs_and_paths(paths.get(), &b_path, &copy) & nir_derefs_equal_bit,
              result & nir_derefs_equal_bit);
  }

  EXPECT_TRUE(nir_deref_instr_has_const_out_of_bounds_index(element(temp, 0, 4)));
  EXPECT_FALSE(nir_deref_instr_has_const_out_of_bounds_index(b.deref_array(member(buffer, 0, 1), 4)));
}

// Past two different members the paths go on through different types: an array step on one side meets a member
// step on the other, as in a block of nested structs and arrays of structs.
TEST_F(nir_deref, paths_through_different_members_are_apart_whatever_follows) {
  const glsl_field_record inner_fields[] = {{glsl_vec4_type, "v"}, {glsl_float_type, "x"}};
  const glsl_type* inner = glsl_struct_type_get(inner_fields, "Inner");
  const glsl_field_record fields[] = {{glsl_array_type_get(inner, 2), "list"}, {inner, "one"}};
  const glsl_type* outer = glsl_struct_type_get(fields, "Outer");
  for (nir_variable_mode mode : {nir_var_function_temp, nir_var_mem_ssbo, nir_var_mem_ubo}) {
    nir_variable* var = mode == nir_var_function_temp ? nir_local_variable_create(b.impl, outer, "temp")
                                                      : nir_variable_create(b.shader, mode, outer, "block");
    nir_deref_instr* listed = b.deref_struct(b.deref_array(b.deref_struct(b.deref_var(var), 0), 1), 1);
    nir_deref_instr* single = b.deref_struct(b.deref_struct(b.deref_var(var), 1), 1);
    EXPECT_EQ(nir_compare_derefs(listed, single), nir_derefs_do_not_alias) << int(mode);
    EXPECT_EQ(nir_compare_derefs(single, listed), nir_derefs_do_not_alias) << int(mode);
    EXPECT_EQ(nir_compare_derefs(b.deref_struct(single->parent_deref(), 0), listed), nir_derefs_do_not_alias);
  }
}

TEST_F(nir_deref, long_paths_skip_trivial_casts_and_unused_chains_go_whole) {
  const glsl_type* type = glsl_float_type;
  for (unsigned i = 0; i < 8; i++) type = glsl_array_type_get(type, 2);
  nir_deref_instr* root = b.deref_var(nir_local_variable_create(b.impl, type, "deep"));
  nir_deref_instr* leaf = b.deref_cast(&root->def, root->modes, type);
  while (leaf->type->is_array()) leaf = b.deref_array(leaf, 1);

  const nir_deref_path path(leaf);
  EXPECT_EQ(path.size(), 9u);
  EXPECT_EQ(path.root(), root);
  EXPECT_EQ(path.leaf(), leaf);
  EXPECT_TRUE(nir_deref_instr_has_complex_use(root));
  EXPECT_TRUE(nir_deref_instr_remove_if_unused(leaf));
  EXPECT_EQ(count<nir_deref_instr>(), 0u);
}

// Strides come from the type that a step indexes: a row-major matrix steps by its scalars whatever stride it has, a
// vector without a stride by its components; a cast carries its own, a pointer step takes its parent's.
TEST_F(nir_deref, array_strides_follow_the_indexed_type) {
  const glsl_type* row_major = glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 4, 4, 16, true, 0);
  const glsl_type* column_major = glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 4, 4, 16, false, 0);
  auto root = [&](const glsl_type* type) {
    return b.deref_var(nir_variable_create(b.shader, nir_var_mem_ssbo, type, "block"));
  };
  nir_deref_instr* strided = b.deref_array(root(glsl_array_type_get(glsl_float_type, 4, 8)), 1);
  nir_deref_instr* cast = b.deref_cast(&strided->def, nir_var_mem_ssbo, glsl_float_type, 12);
  const struct {
    nir_deref_instr* step;
    unsigned stride;
  } cases[] = {
      {b.deref_array(root(row_major), 1), 4},
      {b.deref_array_wildcard(root(row_major)), 4},
      {b.deref_array(root(column_major), 1), 16},
      {b.deref_array(root(glsl_dvec4_type), 1), 8},
      {b.deref_array(root(glsl_array_type_get(glsl_vec4_type, 3)), 1), 0},
      {strided, 8},
      {b.deref_ptr_as_array(strided, 2), 8},
      {cast, 12},
      {b.deref_ptr_as_array(cast, 1), 12},
      {strided->parent_deref(), 0},
  };
  for (const auto& [step, stride] : cases) EXPECT_EQ(nir_deref_array_stride(step), stride) << nir_instr_to_string(step);
}

// A deref may be the address of a load, a store, a copy and, when the caller says so, of an atomic or a memcpy; the
// value it stores, an index or a pointer step built on it is another use.
TEST_F(nir_deref, complex_uses_depend_on_what_the_caller_allows) {
  nir_variable* var = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_array_type_get(glsl_uint_type, 4), "v");
  auto element = [&] { return b.deref_array(b.deref_var(var), 1); };
  constexpr nir_deref_use_options none = nir_deref_use_simple_only;
  nir_deref_instr *loaded = element(), *stored = element(), *atomic = element(), *copied = element();
  nir_deref_instr *copy_source = element(), *as_value = element(), *as_pointer = element();
  b.load(loaded);
  b.store(stored, b.imm_int(1));
  b.deref_atomic(&atomic->def, b.imm_int(1), {.atomic_op = nir_atomic_op_iadd});
  b.memcpy_deref(&copied->def, &copy_source->def, b.imm_int(4));
  b.store(b.deref_var(nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_uint64_type, "address")),
          b.u2u(&as_value->def, 64));
  b.load(b.deref_ptr_as_array(as_pointer, 1));
  const struct {
    nir_deref_instr* deref;
    nir_deref_use_options options;
    bool is_complex;
  } cases[] = {
      {loaded, none, false},
      {loaded->parent_deref(), none, false},  // through its array step
      {stored, none, false},
      {atomic, none, true},
      {atomic, nir_deref_use_allow_atomics, false},
      {copied, nir_deref_use_allow_memcpy_src, true},
      {copied, nir_deref_use_allow_memcpy_dst, false},
      {copy_source, nir_deref_use_allow_memcpy_dst, true},
      {copy_source, nir_deref_use_allow_memcpy_src, false},
      {as_value, nir_deref_use_allow_atomics | nir_deref_use_allow_memcpy_dst, true},
      {as_pointer, none, true},
  };
  for (const auto& [deref, options, is_complex] : cases)
    EXPECT_EQ(nir_deref_instr_has_complex_use(deref, options), is_complex)
        << nir_instr_to_string(deref) << " options " << unsigned(options);
}

// Modes and types are taken again from the variable and spread down the chain; a cast keeps its own type, and any
// deref its own modes under a parent that is not known to lie in one.
TEST_F(nir_deref, fixups_spread_the_variable_down_the_chain) {
  nir_variable* var = nir_variable_create(b.shader, nir_var_shader_temp, glsl_array_type_get(glsl_float_type, 4), "v");
  nir_deref_instr* element = b.deref_array(b.deref_var(var), 1);
  nir_deref_instr* cast = b.deref_cast(&element->def, nir_var_shader_temp, glsl_uint_type);
  b.load(cast);
  nir_deref_instr* generic =
      b.deref_cast(b.imm_int(0, 64), nir_var_mem_ssbo | nir_var_mem_global, glsl_array_type_get(glsl_uint_type, 2));
  nir_deref_instr* narrowed = b.deref_cast(&generic->def, nir_var_mem_global, glsl_uint_type);
  b.load(narrowed);
  nir_deref_instr* generic_element = b.deref_array(generic, 1);
  generic_element->modes = nir_var_mem_global;
  b.load(generic_element);

  list_remove(*var);
  b.impl->locals.push_back(*var);
  var->data.mode = nir_var_function_temp;
  var->type = glsl_array_type_get(glsl_vec2_type, 8);
  nir_fixup_deref_modes(b.shader);
  nir_fixup_deref_types(b.shader);
  for (const nir_deref_instr* deref : {element->parent_deref(), element, cast})
    EXPECT_EQ(deref->modes, nir_var_function_temp) << nir_instr_to_string(deref);
  EXPECT_EQ(element->parent_deref()->type, var->type);
  EXPECT_EQ(element->type, glsl_vec2_type);
  EXPECT_EQ(cast->type, glsl_uint_type);
  EXPECT_EQ(narrowed->modes, nir_var_mem_global);
  EXPECT_EQ(generic_element->modes, nir_var_mem_global);
  generic_element->modes = generic->modes;  // as the validator wants it, once the fixup has let it be

  var->type = glsl_array_type_get(glsl_ivec4_type, 8);
  element->parent_deref()->type = var->type;
  nir_deref_fixup_child_types(element->parent_deref());
  EXPECT_EQ(element->type, glsl_ivec4_type);
  EXPECT_EQ(cast->type, glsl_uint_type);
}

// A chain used in two later blocks is built again in each, before its use, and the first copy goes; the copies
// do not claim that their index is in bounds.
TEST_F(nir_deref, chains_are_rebuilt_in_the_blocks_that_use_them) {
  nir_variable* var = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_float_type, 2), "v");
  nir_deref_instr* element = b.deref_array(b.deref_var(var), 1);
  element->in_bounds = true;
  nir_intrinsic_instr *store = nullptr, *load = nullptr;
  b.if_then(condition(), [&] { store = b.store(element, b.imm_float(1)); });
  b.if_then(condition(), [&] {
    load = &b.load(element)->parent_instr->to<nir_intrinsic_instr>();
    output(&load->def);
  });
  EXPECT_TRUE(nir_rematerialize_derefs_in_use_blocks(b.impl));
  for (const nir_intrinsic_instr* access : {store, load}) {
    const nir_deref_instr* deref = access->deref();
    EXPECT_EQ(deref->block, access->block);
    EXPECT_EQ(deref->parent_deref()->block, access->block);
    EXPECT_EQ(deref->parent_deref()->var, var);
    EXPECT_FALSE(deref->in_bounds) << "a copy does not carry the in-bounds flag";
  }
  EXPECT_EQ(count<nir_deref_instr>(), 4u);
  EXPECT_FALSE(nir_rematerialize_derefs_in_use_blocks(b.impl));
}

// Members step by the offsets that the callback lays out, arrays by the size of their elements rounded up to their
// alignment; a power of two becomes a shift unless the target avoids that.
TEST(deref_offsets, follow_the_size_and_alignment_callback) {
  for (bool avoid_shift : {false, true}) {
    nir_test_shader s;
    s.options.avoid_mul_to_shift = avoid_shift;
    nir_builder& b = s.b;
    const glsl_field_record fields[] = {{glsl_float_type, "x"}, {glsl_array_type_get(glsl_vec4_type, 3), "list"}};
    nir_variable* var = nir_variable_create(b.shader, nir_var_mem_shared, glsl_struct_type_get(fields, "S"), "s");
    nir_deref_instr* element = b.deref_array(b.deref_struct(b.deref_var(var), 1), s.int_input());
    nir_deref_instr* first = b.deref_struct(b.deref_var(var), 0);
    s.output(nir_build_deref_offset(b, element, glsl_type_natural_size_align));
    s.output(nir_build_deref_offset(b, first, glsl_type_natural_size_align));
    EXPECT_EQ(s.count(nir_op_ishl), avoid_shift ? 0u : 1u);
    EXPECT_EQ(s.count(nir_op_amul), avoid_shift ? 1u : 0u);
    nir_run_inputs index;
    index.inputs[{0}].as_uint32 = 2;
    const nir_run_result result = nir_interpret(b.shader, index);
    EXPECT_EQ(result.output_uint(0), 4u + 2 * 16);  // after one float, two vectors in
    EXPECT_EQ(result.output_uint(1), 0u);
  }
}

}  // namespace

}  // namespace brelind
