/*
 * Checks the shader type system: how types are interned, named, kept and dropped, what the layout
 * and slot rules make of them, and how they pass through the byte stream. Equal types are one
 * object, so the tests compare pointers, and a decoded type has to be the very one that was
 * encoded. Small builders make the array and structure types that are then handed to the layout,
 * counting and encoding calls. Tests that touch types run in a fixture that holds the type cache;
 * the enum name test does without it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "compiler/types/glsl_type_encoding.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_info.h"
#include "util/byte_stream.h"

namespace brelind {
namespace {

const glsl_type* named(const char* name) { return glsl_builtin_type_named(name); }
const glsl_type* array_of(const glsl_type* element, unsigned length) { return glsl_array_type_get(element, length); }

// Members are named by suffixes of one literal: abcdefgh, then bcdefgh, and so on. The names
// differ and need no storage of their own. Eight members is the limit for distinct names that are
// not empty.
const glsl_type* struct_of(std::initializer_list<const glsl_type*> types) {
  std::vector<glsl_field_record> fields;
  for (const glsl_type* type : types) fields.push_back({.type = type, .name = &"abcdefgh"[fields.size()]});
  return glsl_struct_type_get(fields, "S");
}

// gtest builds a new fixture object for each test, so the cache is referenced from before the test
// body until after it.
class glsl_types : public testing::Test {
  glsl_type_cache_reference cache_;
};

TEST(shader_enums, names_follow_the_numbers_and_the_stage) {
  EXPECT_STREQ(shader_stage_abbrev(VORL_SHADER_CALLABLE), "RCALL");
  EXPECT_STREQ(shader_stage_enum_name(99), "UNKNOWN");
  // Slot numbers are shared between stages: 24 has one name in the fragment stage and another in
  // the vertex stage.
  EXPECT_STREQ(varying_slot_name(24, VORL_SHADER_FRAGMENT), "VARYING_SLOT_FACE");
  EXPECT_STREQ(varying_slot_name(24, VORL_SHADER_VERTEX), "VARYING_SLOT_PRIMITIVE_SHADING_RATE");
  EXPECT_STREQ(varying_slot_name(95, VORL_SHADER_VERTEX), "VARYING_SLOT_PATCH31");
  EXPECT_STREQ(varying_slot_name(111, VORL_SHADER_VERTEX), "VARYING_SLOT_VAR15_16BIT");
  EXPECT_STREQ(system_value_name(54), "SYSTEM_VALUE_VIEW_INDEX");
  EXPECT_STREQ(system_value_name(27), "UNKNOWN");
}

TEST_F(glsl_types, every_builtin_is_found_by_its_own_shape) {
  for (const glsl_type* t : glsl_builtin_types()) {
    // Samplers, textures and images are looked up by dimension, flags and sampled type; the others
    // must be their own bare type.
    const glsl_type* found =
        t->is_sampler()   ? glsl_sampler_type_get(t->sampler_dim, t->sampler_shadow, t->sampler_array, t->sampled_type)
        : t->is_texture() ? glsl_texture_type_get(t->sampler_dim, t->sampler_array, t->sampled_type)
        : t->is_image()   ? glsl_image_type_get(t->sampler_dim, t->sampler_array, t->sampled_type)
                          : glsl_get_bare_type(t);
    EXPECT_EQ(found, t) << t->name;
    EXPECT_EQ(named(t->name), t) << t->name;
  }
  EXPECT_EQ(named("mat2x3")->vector_elements, 3);
  EXPECT_EQ(named("dmat4x2")->gl_type, 0x8F4Du);
  EXPECT_EQ(named("uimage2DMSArray")->gl_type, 0x906Cu);
  // Shapes that do not exist give the error type rather than null: a vector of 6, an integer
  // matrix, a shadow sampler of integers. An array of 3D images is the exception here, where the
  // array flag is dropped.
  EXPECT_EQ(glsl_float_vector_type(6), glsl_error_type);
  EXPECT_EQ(glsl_simple_type_get(GLSL_TYPE_INT, 3, 3), glsl_error_type);
  EXPECT_EQ(glsl_image_type_get(GLSL_SAMPLER_DIM_3D, true, GLSL_TYPE_FLOAT), named("image3D"));
  EXPECT_EQ(glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, true, false, GLSL_TYPE_INT), glsl_error_type);
}

TEST_F(glsl_types, derived_types_are_named_and_interned_across_threads) {
  // The outer length comes first in the name, as in GLSL: four arrays of two floats are
  // float[4][2].
  EXPECT_STREQ(array_of(array_of(glsl_float_type, 2), 4)->name, "float[4][2]");
  EXPECT_STREQ(array_of(glsl_vec3_type, 0)->name, "vec3[]");
  EXPECT_STREQ(glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 3, 3, 16, true, 0)->name, "mat3x16a0BRM");
  // An explicit stride is part of a type's identity, so this is not the plain float[2].
  EXPECT_NE(glsl_array_type_get(glsl_float_type, 2, 16), array_of(glsl_float_type, 2));
  EXPECT_EQ(glsl_type_with_vector_size(array_of(array_of(glsl_vec4_type, 2), 3), 2),
            array_of(array_of(glsl_vec2_type, 2), 3));
  EXPECT_EQ(glsl_type_with_vector_size(glsl_float_type, 3), glsl_vec3_type);
  EXPECT_EQ(glsl_type_with_vector_size(glsl_ivec4_type, 1), glsl_int_type);

  // Two threads make the same 499 structures at once, each into its own vector. Equal vectors mean
  // equal pointers, so both threads got the same objects whichever came first.
  std::vector<const glsl_type*> made[2];
  const auto make = [](std::vector<const glsl_type*>* types) {
    for (unsigned i = 1; i < 500; ++i) types->push_back(struct_of({array_of(glsl_int_type, i)}));
  };
  std::thread other(make, &made[0]);
  make(&made[1]);
  other.join();
  EXPECT_EQ(made[0], made[1]);
}

// A derived type lives while a scope that made or found it, a type made of it, or the cache (for one made where no
// scope was current) holds it.
TEST_F(glsl_types, derived_types_go_when_nothing_holds_them) {
  // Counts are taken relative to this one, since the cache may already hold other types.
  const size_t before = glsl_type_cache_size();
  // The scope is current only while make runs, so whatever is made outside this helper belongs to
  // no scope.
  const auto made_in = [](const ref<glsl_type_scope>& scope, const auto& make) {
    const glsl_type_scope_guard current(scope.get());
    return make();
  };
  // The lengths 7001 and 7002 are there to be new to the cache; the counts below rely on each
  // record adding two entries.
  const auto record = [] { return struct_of({array_of(glsl_int_type, 7001)}); };  // and its member's array

  ref<glsl_type_scope> first = glsl_type_scope_create(), second = glsl_type_scope_create();
  const glsl_type* made = made_in(first, record);
  EXPECT_EQ(made_in(second, record), made);
  EXPECT_EQ(glsl_type_cache_size(), before + 2);
  first = nullptr;
  EXPECT_EQ(glsl_type_cache_size(), before + 2) << "the second scope found the type, and holds it";
  EXPECT_EQ(made_in(second, record), made);
  second = nullptr;
  EXPECT_EQ(glsl_type_cache_size(), before);

  // The array holds the structure that its own scope has let go of.
  ref<glsl_type_scope> outer = glsl_type_scope_create(), inner = glsl_type_scope_create();
  const glsl_type* element = made_in(inner, record);
  const glsl_type* array = made_in(outer, [&] { return array_of(element, 3); });
  inner = nullptr;
  // Three entries remain: the outer array, the structure it holds, and the int array which that
  // structure holds in turn.
  EXPECT_EQ(glsl_type_cache_size(), before + 3);
  EXPECT_EQ(array->array_element, element);
  EXPECT_EQ(made_in(outer, record), element);
  outer = nullptr;
  EXPECT_EQ(glsl_type_cache_size(), before);

  // Made where no scope is current, a type stays, and a scope that finds it later does not take it along.
  const glsl_type* kept = struct_of({array_of(glsl_uint_type, 7002)});
  // The temporary scope is gone by the end of this statement. Had it taken over the types it
  // found, the count would fall back and kept would dangle.
  made_in(glsl_type_scope_create(), [&] { return struct_of({array_of(glsl_uint_type, 7002)}); });
  EXPECT_EQ(glsl_type_cache_size(), before + 2);
  EXPECT_STREQ(kept->name, "S");
}

// Threads that make and drop the same types in scopes of their own leave none behind, and never share a freed one.
TEST_F(glsl_types, scopes_on_several_threads_share_and_drop_their_types) {
  const size_t before = glsl_type_cache_size();
  const auto work = [] {
    for (unsigned round = 0; round < 50; ++round) {
      const ref<glsl_type_scope> scope = glsl_type_scope_create();
      // Declared after the scope, the guard is destroyed first, so the scope is no longer current
      // when its last reference goes.
      const glsl_type_scope_guard current(scope.get());
      for (unsigned i = 1; i < 40; ++i) {
        const glsl_type* made = struct_of({array_of(glsl_float_type, 8000 + i)});
        // Reading through the structure into its array would show a type that another thread had
        // freed.
        ASSERT_EQ(made->fields()[0].type->length, 8000 + i);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 3; ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(glsl_type_cache_size(), before);
}

TEST_F(glsl_types, precision_tells_structures_apart_unless_ignored) {
  glsl_field_record field{.type = glsl_float_type, .name = "a"};
  const glsl_type* plain = glsl_struct_type_get({&field, 1}, "S");
  field.precision = GLSL_PRECISION_LOW;
  const glsl_type* low = glsl_struct_type_get({&field, 1}, "S");
  EXPECT_NE(plain, low);
  // The records sit inside an array inside another structure, so ignoring precision has to carry
  // through both.
  EXPECT_TRUE(glsl_record_compare_no_precision(array_of(struct_of({plain}), 2), array_of(struct_of({low}), 2)));
  EXPECT_FALSE(glsl_record_compare_no_precision(plain, glsl_struct_type_get({&field, 1}, "T")));
}

TEST_F(glsl_types, products_need_matching_shapes) {
  // matCxR has C columns and R rows. The inner sizes must agree: mat2x3 times mat4x2 has 2 columns
  // against 2 rows and gives 4 columns of 3, a mat4x3. A vector on the left counts as a row, two
  // vectors multiply by component, and mixed base types are an error.
  const char* cases[][3] = {{"mat2x3", "vec2", "vec3"},    {"vec3", "mat2x3", "vec2"}, {"mat2x3", "mat4x2", "mat4x3"},
                            {"mat2x3", "mat2x3", "error"}, {"mat2", "dvec2", "error"}, {"vec2", "vec2", "vec2"}};
  for (const auto& [a, b, product] : cases)
    EXPECT_STREQ(glsl_matrix_multiply_result_type(named(a), named(b))->name, product);
}

TEST_F(glsl_types, block_layouts) {
  // In std140 the elements of float[4] are 16 bytes apart, for 64 in all; in std430 they are 4
  // apart, for 16. A row-major mat2x3 is stored as three rows of two floats, hence 3 * 16 = 48
  // against 3 * 8 = 24.
  const struct {
    const glsl_type* type;
    bool row_major;
    std::array<uint64_t, 4> expected;  // std140 alignment and size, std430 alignment and size
  } cases[] = {
      {glsl_vec3_type, false, {16, 12, 16, 12}},
      {named("dvec3"), false, {32, 24, 32, 24}},
      {named("f16vec3"), false, {8, 6, 8, 6}},
      {array_of(glsl_float_type, 4), false, {16, 64, 4, 16}},
      {array_of(array_of(named("dvec3"), 2), 3), false, {32, 192, 32, 192}},
      {named("mat2"), false, {16, 32, 8, 16}},
      {named("mat2x3"), true, {16, 48, 8, 24}},
      {array_of(named("mat3x2"), 2), true, {16, 64, 16, 64}},
      {struct_of({glsl_float_type}), false, {16, 16, 4, 4}},
      {struct_of({glsl_vec3_type, glsl_float_type, glsl_vec2_type}), false, {16, 32, 16, 32}},
      {array_of(struct_of({glsl_vec2_type, glsl_float_type}), 3), false, {16, 48, 8, 48}},
      // Sizes past 32 bits, which must not wrap.
      {array_of(glsl_float_type, 1u << 28), false, {16, uint64_t(1) << 32, 4, uint64_t(1) << 30}},
      {struct_of({glsl_vec4_type, array_of(glsl_float_type, 1u << 28)}),
       false,
       {16, (uint64_t(1) << 32) + 16, 16, (uint64_t(1) << 30) + 16}},
      {array_of(array_of(array_of(glsl_vec4_type, ~0u), ~0u), ~0u), false, {16, ~uint64_t(0), 16, ~uint64_t(0)}},
      // 16 (2^60 - 1) bytes of floats in std140, which a dvec4 after them pads past the largest size.
      {struct_of({array_of(array_of(glsl_float_type, (1u << 30) - 1), (1u << 30) + 1), named("dvec4")}),
       false,
       {32, ~uint64_t(0), 32, (uint64_t(1) << 62) + 32}},
  };
  for (const auto& [type, row_major, expected] : cases) {
    // In the order of expected. A size beyond 64 bits stays at the largest value, as for the three
    // nested arrays of ~0u elements, because a wrapped one would pass for a small type.
    const std::array<uint64_t, 4> actual = {
        glsl_type_buffer_base_alignment(type, row_major), glsl_type_std140_size(type, row_major),
        glsl_type_packed_base_alignment(type, row_major), glsl_type_std430_size(type, row_major)};
    EXPECT_EQ(actual, expected) << type->name;
  }
}

// The std430 stride of an array is its element's size rounded up to the element's base alignment, and it is the
// stride that the laid-out array type carries.
TEST_F(glsl_types, std430_array_strides) {
  // For example, an f16vec3 has 6 bytes aligned to 8, so its stride is 8, while a row-major mat2x3
  // has 24 bytes aligned to 8 and needs no padding.
  const struct {
    const glsl_type* element;
    bool row_major;
    unsigned stride;
  } cases[] = {
      {glsl_float_type, false, 4},
      {glsl_vec3_type, false, 16},
      {named("f16vec3"), false, 8},
      {named("dvec3"), false, 32},
      {named("mat2"), false, 16},
      {named("mat2x3"), true, 24},
      {struct_of({glsl_vec2_type, glsl_float_type}), false, 16},
      {array_of(glsl_vec3_type, 3), false, 48},
  };
  for (const auto& [element, row_major, stride] : cases) {
    EXPECT_EQ(glsl_type_std430_array_stride(element, row_major), stride) << element->name;
    EXPECT_EQ(glsl_type_get_std430_type(array_of(element, 2), row_major)->explicit_stride, stride) << element->name;
  }
}

// The example block of the ARB_uniform_buffer_object extension, with the offsets that it gives.
TEST_F(glsl_types, std140_offsets_of_the_published_example) {
  const glsl_type* f = struct_of({glsl_int_type, glsl_bvec2_type});
  const glsl_type* o = struct_of(
      {glsl_uvec3_type, glsl_vec2_type, array_of(glsl_float_type, 2), glsl_vec2_type, array_of(glsl_mat3_type, 2)});
  const glsl_type* block =
      glsl_type_get_std140_type(struct_of({glsl_float_type, glsl_vec2_type, glsl_vec3_type, f, glsl_float_type,
                                           array_of(glsl_float_type, 2), named("mat2x3"), array_of(o, 2)}),
                                false);
  std::vector<int> offsets;
  for (const glsl_field_record& field : block->fields()) offsets.push_back(field.offset);
  // The vec2 moves from 4 to 8 for its alignment, the structure f from 28 to 32, and the float
  // array from 52 to 64, since std140 aligns arrays and structures to at least 16.
  EXPECT_EQ(offsets, (std::vector{0, 8, 16, 32, 48, 64, 96, 128}));
  EXPECT_EQ(block->fields().back().type->explicit_stride, 176u);
  // The last array starts at 128 and its second element at 128 + 176 = 304. That element ends 172
  // bytes in, after the 12 bytes of its last matrix column, and the trailing padding is not
  // counted: 304 + 172 = 476.
  EXPECT_EQ(glsl_type_explicit_size(block), 476u);
}

TEST_F(glsl_types, slot_counts) {
  // Each of the three dvec3 columns needs two slots, but only one when the second argument is
  // true.
  EXPECT_EQ(glsl_type_count_location_slots(named("dmat3"), false, false), 6u);
  EXPECT_EQ(glsl_type_count_location_slots(named("dmat3"), true, false), 3u);
  // A double at component 3 would straddle two slots, so one component is skipped and it costs 3;
  // at component 1 it fits and costs 2.
  EXPECT_EQ(glsl_type_component_slots_aligned(glsl_double_type, 3), 3u);
  EXPECT_EQ(glsl_type_component_slots_aligned(glsl_double_type, 1), 2u);
  // Columns are rounded up one by one: three halves take 2 dwords, and three columns take 6.
  EXPECT_EQ(glsl_type_dword_count(named("f16mat3"), false), 6u);
  const glsl_type* two_by_three = array_of(array_of(glsl_float_type, 3), 2);
  const glsl_type* pairs = array_of(struct_of({glsl_float_type, glsl_vec2_type}), 3);
  EXPECT_EQ(glsl_type_varying_count(two_by_three), 2u);
  EXPECT_EQ(glsl_type_varying_count(pairs), 6u);
  // The offset of member 2 is the sum of the members before it, 2 + 6.
  EXPECT_EQ(glsl_type_record_location_offset(struct_of({two_by_three, pairs, glsl_int_type}), 2), 8u);
  const auto laid_out = glsl_type_layout_with_size_align(struct_of({glsl_float_type, named("dvec3"), glsl_int_type}),
                                                         glsl_type_natural_size_align);
  // The dvec3 goes to 8 and the int to 32, ending at 36, which is rounded up to the structure's
  // alignment of 8.
  EXPECT_EQ(laid_out.size, 40u);
  EXPECT_EQ(laid_out.type->fields()[2].offset, 32);
}

// Layouts outside the block rules: vectors padded to a power of two, the natural C layout, and the extent of types
// that carry their own strides.
TEST_F(glsl_types, padded_natural_and_explicit_sizes) {
  const glsl_type* float_and_vec2 = struct_of({glsl_float_type, glsl_vec2_type});
  EXPECT_EQ(glsl_type_cl_size(glsl_vec3_type), 16u);
  // Five components are padded to eight, at 4 bytes each.
  EXPECT_EQ(glsl_type_cl_size(named("vec5")), 32u);
  EXPECT_EQ(glsl_type_cl_size(float_and_vec2), 16u);
  EXPECT_EQ(glsl_type_cl_alignment(float_and_vec2), 8u);
  EXPECT_EQ(glsl_type_cl_alignment(glsl_mat3_type), 1u);

  const struct {
    const glsl_type* type;
    // Natural sizes are not padded at the end: a double and a float take 12 bytes although they
    // align to 8.
    unsigned size, align;
  } natural[] = {{array_of(glsl_vec3_type, 2), 24, 4},
                 {struct_of({glsl_double_type, glsl_float_type}), 12, 8},
                 {named("i8vec3"), 3, 1},
                 {named("sampler2D"), 8, 8}};
  for (const auto& [type, size, align] : natural) {
    const glsl_size_align laid_out = glsl_type_natural_size_align(type);
    EXPECT_EQ(std::pair(laid_out.size, laid_out.align), std::pair(size, align)) << type->name;
  }

  const glsl_type* strided = glsl_array_type_get(glsl_vec3_type, 3, 16);
  // Two strides and a last element of 12 bytes make 44; with the flag set the last element fills
  // its stride too, for 48.
  EXPECT_EQ(glsl_type_explicit_size(strided), 44u);
  EXPECT_EQ(glsl_type_explicit_size(strided, true), 48u);
  // An unsized array counts as one stride.
  EXPECT_EQ(glsl_type_explicit_size(glsl_array_type_get(glsl_vec3_type, 0, 16)), 16u);
  // Row-major, so three rows of two floats: 2 * 16 + 8.
  EXPECT_EQ(glsl_type_explicit_size(glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 3, 2, 16, true, 0)), 40u);
  EXPECT_EQ(glsl_type_explicit_size(glsl_bvec2_type), 8u);

  // An explicit offset is only a lower bound for the member's aligned place.
  const glsl_field_record fields[] = {{.type = glsl_float_type, .name = "a"},
                                      {.type = glsl_vec4_type, .name = "b", .offset = 20}};
  const glsl_type* offset_block = glsl_struct_type_get(fields, "T");
  // The float ends at 4, the given offset raises that to 20, and the vec4's alignment of 16 moves
  // it on to 32.
  EXPECT_EQ(glsl_type_get_std140_type(offset_block, false)->fields()[1].offset, 32);
  EXPECT_EQ(glsl_type_get_std430_type(offset_block, false)->fields()[1].offset, 32);
}

// The words of the stream, which the shader cache keeps on disk.
TEST_F(glsl_types, encodings_are_the_documented_words) {
  const auto words = [](const glsl_type* type) {
    byte_writer writer;
    glsl_type_encode(writer, type);
    std::vector<uint32_t> result(writer.size() / sizeof(uint32_t));
    std::memcpy(result.data(), writer.data(), result.size() * sizeof(uint32_t));
    return result;
  };
  using words_t = std::vector<uint32_t>;
  EXPECT_EQ(words(glsl_float_type), words_t{0x242});
  EXPECT_EQ(words(glsl_vec4_type), words_t{0x302});
  // The stride sits at bit 12, and the alignment at bit 28 as its power of two plus one, so that 0
  // can mean none: 16 is 2^4 and is stored as 5.
  EXPECT_EQ(words(glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 4, 1, 16, false, 16)),
            words_t{0x302 | 16 << 12 | 5u << 28});
  // A stride too large for its 16 bits fills them with ones and follows in a word of its own. The
  // alignment does the same with 15, so 8192, stored as 14, is the largest that stays inline.
  EXPECT_EQ(words(glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 4, 1, 70000, false, 0)),
            (words_t{0x302 | 0xFFFF << 12, 70000}));
  EXPECT_EQ(words(glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 4, 1, 0, false, 8192)), words_t{0x302 | 14u << 28});
  EXPECT_EQ(words(glsl_explicit_matrix_type_get(GLSL_TYPE_FLOAT, 4, 1, 0, false, 1 << 14)),
            (words_t{0x302 | 15u << 28, 1 << 14}));
  // The length has 13 bits from bit 5, which 10000 exceeds, so it follows in its own word, before
  // the element's encoding.
  EXPECT_EQ(words(array_of(glsl_float_type, 10000)), (words_t{0x3FFF3, 10000, 0x242}));
  EXPECT_EQ(words(array_of(glsl_float_type, 0)), (words_t{0x13, 0x242}));
  EXPECT_EQ(words(named("sampler2DArrayShadow")),
            words_t{GLSL_TYPE_SAMPLER | GLSL_SAMPLER_DIM_2D << 5 | 1 << 9 | 1 << 10 | GLSL_TYPE_FLOAT << 11});
  // The error type and null share a word, which is why the error type decodes to null in the round
  // trip below.
  EXPECT_EQ(words(glsl_error_type), words_t{0});
  EXPECT_EQ(words(nullptr), words_t{0});
}

const glsl_type* elaborate_block() {
  // The members mix large strides, alignments and lengths, some of which spill into extra words,
  // with offsets, flags, an empty structure and less common kinds of type.
  const glsl_field_record fields[] = {
      {.type = glsl_explicit_matrix_type_get(GLSL_TYPE_DOUBLE, 3, 2, 70000, true, 1 << 15),
       .name = "m",
       .offset = 16,
       .matrix_layout = GLSL_MATRIX_LAYOUT_ROW_MAJOR},
      {.type = glsl_array_type_get(named("uimage2DArray"), 10000, 0x3FFF),
       .name = "images",
       .image_format = PIPE_FORMAT_R32_UINT,
       .precision = GLSL_PRECISION_LOW,
       .memory_restrict = true},
      {.type = glsl_subroutine_type_get("f"), .name = "s", .location = 3},
      {.type = glsl_cmat_type_get({GLSL_TYPE_FLOAT16, SCOPE_SUBGROUP, 8, 16, GLSL_CMAT_USE_B}), .name = "c"},
      {.type = glsl_struct_type_get({}, "empty", true, 8), .name = "e"},
  };
  return glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD430, true, "block");
}

TEST_F(glsl_types, encoding_gives_back_the_same_record) {
  std::vector<const glsl_type*> types(glsl_builtin_types().begin(), glsl_builtin_types().end());
  types.push_back(elaborate_block());
  types.push_back(struct_of({elaborate_block(), array_of(elaborate_block(), 2), elaborate_block()}));
  for (const glsl_type* type : types) {
    byte_writer writer;
    glsl_type_encode(writer, type);
    byte_reader reader(writer.bytes());
    EXPECT_EQ(glsl_type_decode(reader), type->is_error() ? nullptr : type) << type->name;
    // The reader must stop exactly at the end, or whatever follows a type in a stream would be
    // misread.
    EXPECT_TRUE(reader.at_end() && !reader.overrun());
  }
}

// Structures that each hold two of the one before, so that their leaves double at each level.
const glsl_type* doubling_structure(unsigned depth) {
  const glsl_type* type = struct_of({glsl_float_type, array_of(glsl_vec2_type, 3)});
  for (unsigned level = 0; level < depth; ++level) type = struct_of({type, type});
  return type;
}

TEST_F(glsl_types, shared_members_are_encoded_and_asked_about_once) {
  // At depth 20 the structure has over a million innermost copies, so a walk that visits each
  // copy, rather than each distinct type once, would show as a very slow test.
  constexpr unsigned depth = 20;
  const glsl_type* type = doubling_structure(depth);
  byte_writer writer;
  glsl_type_encode(writer, type);
  // The innermost structure and its array once, then each level's second member as a reference.
  EXPECT_LT(writer.size(), (depth + 2) * 128);
  byte_reader reader(writer.bytes());
  EXPECT_EQ(glsl_type_decode(reader), type);
  EXPECT_TRUE(reader.at_end() && !reader.overrun());

  EXPECT_TRUE(glsl_type_contains_array(type));
  // The sampler is what makes this true: the doubling structure holds only floats, and a sampler
  // handle counts as 64 bits.
  EXPECT_TRUE(glsl_type_contains_64bit(struct_of({type, named("sampler2D")})));
  EXPECT_FALSE(glsl_type_contains_integer(type));
  EXPECT_FALSE(glsl_type_has_image(type));
  EXPECT_TRUE(glsl_type_has_image(struct_of({type, array_of(named("image2D"), 2)})));
  EXPECT_EQ(glsl_type_count_images(type), 0u);
  EXPECT_EQ(glsl_type_count_images(struct_of({type, array_of(named("image2D"), 2)})), 2u);
  EXPECT_FALSE(glsl_type_contains_array(struct_of({glsl_float_type, struct_of({glsl_ivec2_type})})));
  EXPECT_TRUE(glsl_type_contains_integer(struct_of({glsl_float_type, struct_of({glsl_ivec2_type})})));
}

TEST_F(glsl_types, damaged_encodings_fail_cleanly) {
  byte_writer writer;
  // The same block twice, so that the stream also holds a reference to an earlier type.
  glsl_type_encode(writer, struct_of({elaborate_block(), elaborate_block()}));
  std::vector<uint8_t> bytes = writer.finish();
  for (size_t size = 0; size < bytes.size(); ++size) {
    byte_reader reader(bytes.data(), size);
    EXPECT_EQ(glsl_type_decode(reader), nullptr);
    EXPECT_TRUE(reader.overrun());
  }
  // A flipped bit may still spell some other valid type. What must hold is that null and an
  // overrun reader go together, since callers can then test either one.
  for (size_t position = 0; position < bytes.size() * 8; ++position) {
    std::vector<uint8_t> flipped = bytes;
    flipped[position / 8] ^= 1 << position % 8;
    byte_reader reader(flipped);
    EXPECT_EQ(glsl_type_decode(reader) == nullptr, reader.overrun());
  }
  // Each word is an unsized array whose element is the next word, about a million levels deep with
  // no element at the end. The decoder has to return null without exhausting the stack.
  const std::vector<uint32_t> endless_arrays(1 << 20, GLSL_TYPE_ARRAY);
  byte_reader reader(endless_arrays.data(), endless_arrays.size() * sizeof(uint32_t));
  EXPECT_EQ(glsl_type_decode(reader), nullptr);
}

}  // namespace
}  // namespace brelind
