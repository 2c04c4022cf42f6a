#include "compiler/nir/core/deref.h"
#include "shader_fixture.h"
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

}  // namespace

}  // namespace brelind
