/*
 * Links small GLSL programs and checks the tables that come out: buffer blocks with their layouts,
 * uniform entries with their data slots, units and locations, and the resource list. A fixture
 * compiles the shaders; link_uniforms then links the blocks and after them the uniforms, and the
 * tests look entries up by name. The resource tests go one step further and build the list from
 * the linked result. Limits and reserved locations live in the fixture's context and program, so
 * tests that need special ones set them before linking.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <set>

#include "compiler/glsl/link/resource_list.h"
#include "compiler/glsl/link/stage_routines.h"
#include "compiler/glsl/link/uniforms/uniform_blocks.h"
#include "compiler/glsl/link/uniforms/uniform_locations.h"
#include "compiler/glsl/link/uniforms/uniform_storage.h"
#include "interface_fixture.h"

namespace brelind {
namespace {

constexpr char vertex_head[] = "#version 460\nlayout(location = 0) in vec4 p;\n";

// Blocks come first, and if they fail the uniforms are not linked at all. A true result does not
// yet mean a good program: exceeding a limit can return true and show only in the link status and
// the log, as too_many_samplers_are_reported expects.
bool link_uniforms(interface_fixture& f) {
  return link_nir_uniform_blocks(f.context.constants, f.program) &&
         link_nir_uniforms(f.context.constants, f.program, true);
}

// The two layouts differ here only in the array stride and, through it, in the block size.
struct block_layout_case {
  const char* layout;
  unsigned size;
  int array_stride;
};

TEST(uniform_blocks, members_follow_their_layout_rules) {
  for (const block_layout_case& c : {block_layout_case{"std140", 64, 16}, block_layout_case{"std430", 48, 4}}) {
    interface_fixture f;
    ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, vertex_head + std::string("layout(") + c.layout +
                                              ") buffer B { float a; vec3 b; float c; float d[2]; } b;\n"
                                              "void main() { gl_Position = p * b.a * b.b.x * b.c * b.d[1]; }\n"));
    ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
    ASSERT_EQ(f.data().storage_blocks.size(), 1u);
    const buffer_block& block = f.data().storage_blocks[0];
    EXPECT_EQ(block.name.string, "B");
    EXPECT_EQ(block.size, c.size) << c.layout;
    ASSERT_EQ(block.members.size(), 4u);
    // These hold for both layouts. The vec3 is aligned to 16, so b starts at 16 and ends at 28,
    // where c fits in directly, and d starts at 32. With std140 the two elements of d are 16 bytes
    // apart and end at 64. With std430 they are 4 apart and end at 40, which is rounded up to the
    // block's alignment of 16, giving 48.
    const unsigned offsets[] = {0, 16, 28, 32};
    for (unsigned i = 0; i < 4; i++) EXPECT_EQ(block.members[i].offset, offsets[i]) << c.layout << " member " << i;
    // Members are named after the block B, not after its instance b.
    EXPECT_EQ(block.members[1].name, "B.b");
    EXPECT_EQ(block.stage_mask, shader_stage_bit(VORL_SHADER_VERTEX));

    const uniform_storage* d = f.uniform("B.d");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->offset, 32);
    EXPECT_EQ(d->array_stride, c.array_stride) << c.layout;
    EXPECT_EQ(d->array_elements, 2u);
    EXPECT_TRUE(d->is_shader_storage);
    EXPECT_EQ(d->remap_location, UNMAPPED_UNIFORM_LOCATION);
  }
}

TEST(uniform_blocks, stages_share_one_block_and_mismatches_fail) {
  const std::string block = "layout(std140) uniform U { vec4 a; float b; };\n";
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, vertex_head + block + "void main() { gl_Position = p * a; }\n"));
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, "#version 460\n" + block + "out vec4 c;\nvoid main() { c = vec4(b); }\n"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  ASSERT_EQ(f.data().uniform_blocks.size(), 1u);
  EXPECT_EQ(f.data().uniform_blocks[0].stage_mask,
            shader_stage_bit(VORL_SHADER_VERTEX) | shader_stage_bit(VORL_SHADER_FRAGMENT));
  // The stage's list points at the program's record instead of holding a copy, so both stages see
  // the same block.
  EXPECT_EQ(f.stage(VORL_SHADER_FRAGMENT).linked.uniform_blocks.at(0), &f.data().uniform_blocks[0]);
  const uniform_storage* b = f.uniform("b");
  ASSERT_TRUE(b);
  // The vec4 before it takes bytes 0 to 15.
  EXPECT_EQ(b->offset, 16);
  EXPECT_EQ(b->block_index, 0);
  // A member of a uniform block has a location, but no data slots.
  EXPECT_NE(b->remap_location, UNMAPPED_UNIFORM_LOCATION);
  EXPECT_EQ(b->storage, nullptr);

  // Here the fragment stage moves b from offset 16 to 32. The names and types still agree, so the
  // offset alone has to make the definitions differ, and the block step itself fails.
  interface_fixture g;
  ASSERT_TRUE(g.add(VORL_SHADER_VERTEX, vertex_head + block + "void main() { gl_Position = p * a; }\n"));
  ASSERT_TRUE(g.add(VORL_SHADER_FRAGMENT,
                    "#version 460\nlayout(std140) uniform U { vec4 a; layout(offset = 32) "
                    "float b; };\nout vec4 c;\nvoid main() { c = vec4(b); }\n"));
  EXPECT_FALSE(link_nir_uniform_blocks(g.context.constants, g.program));
  EXPECT_NE(g.data().info_log.find("has mismatching definitions"), std::string::npos) << g.data().info_log;
}

TEST(uniform_blocks, packed_arrays_keep_only_the_elements_used) {
  interface_fixture f;
  ASSERT_TRUE(
      f.add(VORL_SHADER_VERTEX, vertex_head + std::string("layout(packed, binding = 2) uniform B { vec4 v; } b[4];\n"
                                                          "void main() { gl_Position = p * b[3].v * b[1].v; }\n")));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  ASSERT_EQ(f.data().uniform_blocks.size(), 2u);
  // The list follows the order in which the shader uses the elements, so b[3] comes before b[1].
  // The binding comes from the element's number and not from its place in the list: 2 + 3 is 5 and
  // 2 + 1 is 3.
  EXPECT_EQ(f.data().uniform_blocks[0].name.string, "B[3]");
  EXPECT_EQ(f.data().uniform_blocks[0].binding, 5u);
  EXPECT_EQ(f.data().uniform_blocks[1].name.string, "B[1]");
  EXPECT_EQ(f.data().uniform_blocks[1].binding, 3u);
  EXPECT_EQ(f.data().uniform_blocks[1].linearized_array_index, 1u);
  // The member's name carries no element subscript, although the block's name does.
  EXPECT_EQ(f.data().uniform_blocks[0].members.at(0).index_name, "B.v");
}

// Each element of a block array is referenced by the stages that use that element, whichever elements are listed.
TEST(uniform_blocks, block_array_elements_are_referenced_by_the_stages_using_them) {
  struct row {
    const char* declaration;
    const char* use;
    std::vector<std::string> referenced;  // by the fragment stage; every other listed block is not
  };
  const row rows[] = {
      {"layout(packed) uniform B { vec4 v; } b[4];", "b[3].v * b[1].v", {"B[3]", "B[1]"}},
      {"layout(std140) uniform B { vec4 v; } b[4];", "b[2].v", {"B[2]"}},
      {"layout(packed) uniform B { vec4 v; } b[4];", "b[3].v", {"B[3]"}},
      {"layout(std140) uniform B { vec4 v; } b[2][3];", "b[1][0].v", {"B[1][0]"}},
      {"layout(std140) uniform B { vec4 v; } b[2][3];", "b[0][2].v + b[1][1].v", {"B[0][2]", "B[1][1]"}},
      {"layout(packed) uniform B { vec4 v; } b[2][3];", "b[0][1].v + b[1][2].v", {"B[0][1]", "B[1][2]"}},
  };
  for (const row& each : rows) {
    interface_fixture f;
    ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, std::string("#version 460\n") + each.declaration +
                                                "\nout vec4 c;\nvoid main() { c = " + each.use + "; }\n"));
    ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
    for (const buffer_block& block : f.data().uniform_blocks) {
      // An element that is listed without being used must have an empty mask. In the second row
      // only B[2] may name the fragment stage, and any other element of b found in the list has to
      // show 0.
      const bool used = std::ranges::find(each.referenced, block.name.string) != each.referenced.end();
      EXPECT_EQ(block.stage_mask, used ? shader_stage_bit(VORL_SHADER_FRAGMENT) : 0u)
          << each.declaration << " " << block.name.string;
    }
  }
}

// The write mask counts the blocks of the stage's own list, which need not lie together in the program's.
TEST(uniform_storage, storage_write_mask_indexes_the_stages_own_blocks) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, vertex_head + std::string(R"(
    readonly buffer A { float a; };
    buffer B { float b; };
    void main() { b = a; gl_Position = p; })")));
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    buffer B { float b; };
    readonly buffer C { float c; };
    out vec4 o;
    void main() { b = c; o = vec4(0); })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  ASSERT_EQ(f.data().storage_blocks.size(), 3u);
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT}) {
    const std::vector<buffer_block*>& own = f.stage(stage).linked.storage_blocks;
    ASSERT_EQ(own.size(), 2u);
    // The order of the stage's list is not assumed; the test finds B in it and expects the bit of
    // that position. If the program lists A, B, C and the fragment stage B, C, then B is number 1
    // in the program but 0 in the stage, and the mask must be 1, not 2.
    const unsigned written = own[0]->name.string == "B" ? 0 : 1;
    EXPECT_EQ(own[written]->name.string, "B");
    EXPECT_EQ(f.stage(stage).linked.storage_blocks_written, 1u << written) << shader_stage_name(stage);
  }
}

TEST(uniform_storage, entries_are_named_and_arrays_shrink_to_their_use) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, vertex_head + std::string(R"(
    struct S { vec4 a[3]; float b; };
    uniform S s[2];
    uniform float shrunk[10];
    uniform float kept[10];
    uniform int i;
    void main() { gl_Position = p * s[1].a[2] * s[0].b * shrunk[3] * kept[i]; })")));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  // The shader does not read s[0].a or s[1].b, yet both have entries beside the members it does
  // read.
  for (const char* name : {"s[0].a", "s[0].b", "s[1].a", "s[1].b", "shrunk", "kept", "i"})
    EXPECT_TRUE(f.uniform(name)) << name;
  // An array ends after the highest element used: a[2] needs 3 elements and shrunk[3] needs 4. The
  // index of kept is known only at run time, so it has to keep its 10.
  EXPECT_EQ(f.uniform("s[1].a")->array_elements, 3u);
  EXPECT_EQ(f.uniform("shrunk")->array_elements, 4u);
  EXPECT_EQ(f.uniform("kept")->array_elements, 10u);

  // Every element of every uniform has its own location, and a uniform's values lie in its slots.
  const uniform_location_table& table = f.program.uniform_remap_table;
  const uniform_storage* kept = f.uniform("kept");
  // The locations of an array are consecutive and lead to the same entry; the element is the
  // distance from remap_location.
  for (unsigned j = 0; j < 10; j++) EXPECT_EQ(table.at(kept->remap_location + j), kept);
  ASSERT_TRUE(kept->storage);
  EXPECT_GE(kept->storage, f.data().uniform_data_slots.data());
  // A float takes one slot, so ten elements end at storage + 10, which may be exactly the end of
  // the slots.
  EXPECT_LE(kept->storage + 10, f.data().uniform_data_slots.data() + f.data().uniform_data_slots.size());
}

// A uniform of two stages is one entry, active in both, with each stage's own unit.
TEST(uniform_storage, a_sampler_of_two_stages_has_a_unit_in_each) {
  interface_fixture f;
  ASSERT_TRUE(
      f.add(VORL_SHADER_VERTEX, vertex_head + std::string("uniform sampler2D s;\n"
                                                          "void main() { gl_Position = p * texture(s, p.xy); }\n")));
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT,
                    "#version 460\nuniform sampler2D t;\nuniform sampler2D s;\nout vec4 c;\n"
                    "void main() { c = texture(t, vec2(0)) + texture(s, vec2(0)); }\n"));
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT}) link_nir_inline_functions(&f.nir(stage));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  const uniform_storage* s = f.uniform("s");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::ranges::count(f.data().uniforms, "s", [](const uniform_storage& u) { return u.name.string; }), 1);
  EXPECT_EQ(s->active_stage_mask, shader_stage_bit(VORL_SHADER_VERTEX) | shader_stage_bit(VORL_SHADER_FRAGMENT));
  EXPECT_TRUE(s->opaque[VORL_SHADER_VERTEX].active);
  EXPECT_TRUE(s->opaque[VORL_SHADER_FRAGMENT].active);
  // Units are counted for each stage by itself. The vertex stage has only s, which gets 0; the
  // fragment stage declares t first, so s follows it there.
  EXPECT_EQ(s->opaque[VORL_SHADER_VERTEX].index, 0);
  EXPECT_EQ(s->opaque[VORL_SHADER_FRAGMENT].index, f.uniform("t")->opaque[VORL_SHADER_FRAGMENT].index + 1);
}

TEST(uniform_storage, samplers_of_arrays_of_structures_are_consecutive_per_member) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    struct S { sampler2D first; sampler2DShadow second; };
    uniform S s[2];
    out vec4 c;
    void main() { c = texture(s[0].first, vec2(0)) + texture(s[1].first, vec2(0)) +
                      texture(s[0].second, vec3(0)) + texture(s[1].second, vec3(0)); })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  // Rows are elements of s, columns its members. Both first samplers come before both second ones,
  // so s[0].first and s[1].first get 0 and 1, and the second members 2 and 3. That keeps the units
  // of one member consecutive as the index into s changes.
  const unsigned expected[][2] = {{0, 2}, {1, 3}};
  for (unsigned e = 0; e < 2; e++) {
    const std::string element = "s[" + std::to_string(e) + "]";
    EXPECT_EQ(f.uniform(element + ".first")->opaque[VORL_SHADER_FRAGMENT].index, expected[e][0]);
    EXPECT_EQ(f.uniform(element + ".second")->opaque[VORL_SHADER_FRAGMENT].index, expected[e][1]);
  }
  EXPECT_EQ(f.stage(VORL_SHADER_FRAGMENT).samplers_used, 0xfu);
  // Bits 2 and 3 are the units of the two shadow samplers.
  EXPECT_EQ(f.program.linked_shaders[VORL_SHADER_FRAGMENT]->shadow_samplers, 0xcu);
  // Unit 3 belongs to s[1].second. A shadow sampler has the same target as a plain one; only
  // shadow_samplers tells them apart.
  EXPECT_EQ(f.stage(VORL_SHADER_FRAGMENT).sampler_targets[3], TEXTURE_2D_INDEX);
}

// A sparse load is a use like any other load of an image.
TEST(uniform_storage, sparse_image_loads_are_uses) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    #extension GL_ARB_sparse_texture2 : enable
    layout(rgba8) uniform image2D images[4];
    out vec4 c;
    void main() { vec4 texel; sparseImageLoadARB(images[1], ivec2(0), texel); c = texel; })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  const uniform_storage* images = f.uniform("images");
  ASSERT_TRUE(images);
  // Only images[1] is loaded, so the array shrinks from 4 elements to 2. Were the sparse load not
  // counted as a use, neither this size nor the stage mask below would come out.
  EXPECT_EQ(images->array_elements, 2u);
  EXPECT_EQ(images->active_stage_mask, shader_stage_bit(VORL_SHADER_FRAGMENT));
}

TEST(uniform_storage, too_many_samplers_are_reported) {
  interface_fixture f;
  // Only s[0] and s[2] are sampled, but the array reaches up to element 2 and so needs three
  // units, one more than this limit.
  f.context.constants.stage[VORL_SHADER_FRAGMENT].max_texture_image_units = 2;
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    uniform sampler2D s[3];
    out vec4 c;
    void main() { c = texture(s[0], vec2(0)) + texture(s[2], vec2(0)); })"));
  // The uniform step still returns true. The failure is in the link status and the log, so a
  // caller has to look at those as well.
  EXPECT_TRUE(link_uniforms(f));
  EXPECT_FALSE(f.linked());
  EXPECT_NE(f.data().info_log.find("Too many fragment shader texture samplers"), std::string::npos);
}

TEST(uniform_locations, implicit_locations_fill_the_gaps_first_fit) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, vertex_head + std::string(R"(
    layout(location = 0) uniform float e0;
    layout(location = 5) uniform float e5;
    uniform float a, b, c;
    uniform float d[4];
    void main() { gl_Position = p * e0 * e5 * a * b * c * d[3]; })")));
  // The link driver reserves the explicit locations first.
  f.program.uniform_remap_table.assign(6, nullptr);
  // Locations 0 and 5 are taken by the explicit uniforms, which leaves 1 to 4 as the only gap. The
  // gaps have to be collected from this table before the uniforms are linked, since the implicit
  // ones are placed into them.
  f.program.uniform_remap_table[0] = f.program.uniform_remap_table[5] = inactive_explicit_location;
  f.program.num_explicit_uniform_locations = 2;
  collect_free_uniform_locations(f.program);
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  EXPECT_EQ(f.uniform("e5")->remap_location, 5u);
  // The three floats take 1, 2 and 3, the first free locations, and leave only 4 open.
  EXPECT_EQ(f.uniform("a")->remap_location, 1u);
  EXPECT_EQ(f.uniform("b")->remap_location, 2u);
  EXPECT_EQ(f.uniform("c")->remap_location, 3u);
  // The use of d[3] keeps all four elements, and they need consecutive locations. The single gap
  // at 4 is too small, so d goes to the end as 6 to 9. The table grows to 10 entries and location
  // 4 stays null.
  EXPECT_EQ(f.uniform("d")->remap_location, 6u);
  EXPECT_EQ(f.program.uniform_remap_table.size(), 10u);
  EXPECT_EQ(f.program.uniform_remap_table[4], nullptr);
}

// Block members have locations but no data slots, storage-block members have neither, and subroutine uniforms are
// found through their own stage's table: at their layout location, or appended after the others.
TEST(uniform_locations, block_members_and_subroutines_take_their_own_places) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, vertex_head + std::string(R"(
    subroutine vec4 scale(vec4 x);
    subroutine(scale) vec4 once(vec4 x) { return x; }
    layout(location = 2) subroutine uniform scale pick;
    layout(std140) uniform U { vec4 u; };
    layout(std430) buffer B { vec4 b; };
    uniform float plain;
    void main() { gl_Position = pick(p) * u * b * plain; })")));
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    subroutine vec4 shade(vec4 x);
    subroutine(shade) vec4 same(vec4 x) { return x; }
    subroutine uniform shade first, second;
    out vec4 c;
    void main() { c = first(vec4(1)) + second(vec4(2)); })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;

  const uniform_storage *u = f.uniform("u"), *b = f.uniform("b"), *plain = f.uniform("plain");
  ASSERT_TRUE(u && b && plain);
  EXPECT_NE(u->remap_location, UNMAPPED_UNIFORM_LOCATION);
  EXPECT_EQ(u->storage, nullptr);
  EXPECT_EQ(b->remap_location, UNMAPPED_UNIFORM_LOCATION);
  EXPECT_EQ(b->storage, nullptr);
  EXPECT_EQ(f.program.uniform_remap_table[plain->remap_location], plain);

  std::vector<const uniform_storage*> subroutines;
  // The type is stripped of its arrays first, so an array of subroutine uniforms would be found
  // too. The entries come out as pick, first, second, and the indices below rely on that order.
  for (const uniform_storage& uniform : f.data().uniforms)
    if (glsl_type_strip_arrays(uniform.type)->is_subroutine()) subroutines.push_back(&uniform);
  ASSERT_EQ(subroutines.size(), 3u);
  const uniform_location_table& vertex = f.stage(VORL_SHADER_VERTEX).linked.subroutine_uniform_remap_table;
  const uniform_location_table& fragment = f.stage(VORL_SHADER_FRAGMENT).linked.subroutine_uniform_remap_table;
  // The explicit location 2 makes the table three entries long, with 0 and 1 left empty.
  ASSERT_EQ(vertex.size(), 3u);
  EXPECT_EQ(vertex[0], nullptr);
  EXPECT_EQ(vertex[2], subroutines[0]);
  // The fragment stage has a table of its own and starts again at 0, so its locations may repeat
  // those of the vertex stage.
  ASSERT_EQ(fragment.size(), 2u);
  EXPECT_EQ(fragment[0], subroutines[1]);
  EXPECT_EQ(fragment[1], subroutines[2]);
  EXPECT_EQ(subroutines[2]->remap_location, 1u);

  // Each entry with data has slots of its own.
  std::set<const constant_value*> slots{plain->storage};
  for (const uniform_storage* subroutine : subroutines) slots.insert(subroutine->storage);
  EXPECT_EQ(slots.size(), 4u);
  for (const constant_value* slot : slots) {
    ASSERT_NE(slot, nullptr);
    EXPECT_LT(slot, f.data().uniform_data_slots.data() + f.data().uniform_data_slots.size());
  }
}

TEST(uniform_locations, initialisers_and_bindings_reach_the_slots) {
  interface_fixture f;
  // This is the value that stands for true in a uniform's slot. It has to be set before the link,
  // which writes the initialisers; yes must then hold all ones and not 1.
  f.context.constants.uniform_boolean_true = ~0u;
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    uniform bool yes = true, no = false;
    uniform double d = 2.5;
    uniform mat2 m = mat2(1, 2, 3, 4);
    layout(binding = 3) uniform sampler2D s[4];
    out vec4 c;
    void main() { c = vec4(yes, no, d, m[1][1]) + texture(s[0], vec2(0)) + texture(s[3], vec2(0)); })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  EXPECT_EQ(f.uniform("yes")->storage[0].u, ~0u);
  EXPECT_EQ(f.uniform("no")->storage[0].u, 0u);
  // A double takes two slots, the low half first. For 2.5 the whole is 0x4004000000000000, so slot
  // 0 holds 0 and slot 1 holds 0x40040000.
  uint64_t bits = f.uniform("d")->storage[0].u | uint64_t(f.uniform("d")->storage[1].u) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  EXPECT_EQ(d, 2.5);
  // Matrices are stored column by column, in the order of the constructor's arguments, so m[1][1]
  // is the 4 in slot 3.
  for (unsigned i = 0; i < 4; i++) EXPECT_EQ(f.uniform("m")->storage[i].f, float(i + 1));
  const uniform_storage* s = f.uniform("s");
  const unsigned first = s->opaque[VORL_SHADER_FRAGMENT].index;
  // The binding is the unit of the first element and the others count on from it, so s holds 3, 4,
  // 5 and 6. The same units must be both in the uniform's slots and in the stage's table, which is
  // indexed from the sampler's own first index.
  for (unsigned i = 0; i < 4; i++) {
    EXPECT_EQ(s->storage[i].i, int(3 + i));
    EXPECT_EQ(f.stage(VORL_SHADER_FRAGMENT).sampler_units[first + i], 3 + i);
  }
  // The defaults have to be a copy made after the initialisers and bindings are written, so the
  // two are equal right after a link.
  EXPECT_EQ(f.data().uniform_data_defaults.size(), f.data().uniform_data_slots.size());
  EXPECT_EQ(std::memcmp(f.data().uniform_data_defaults.data(), f.data().uniform_data_slots.data(),
                        f.data().uniform_data_slots.size() * sizeof(constant_value)),
            0);
}

// A bindless sampler array with a binding has records of its own, each bound to its unit; bound samplers beside it
// keep the unit table.
TEST(uniform_locations, bindless_samplers_with_a_binding_are_bound) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_FRAGMENT, R"(#version 460
    #extension GL_ARB_bindless_texture : require
    layout(bindless_sampler, binding = 2) uniform sampler2D b[2];
    layout(binding = 5) uniform sampler3D t;
    out vec4 c;
    void main() { c = texture(b[0], vec2(0)) + texture(b[1], vec2(0)) + texture(t, vec3(0)); })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  const gl_program& stage = f.stage(VORL_SHADER_FRAGMENT);
  const uniform_storage* b = f.uniform("b");
  ASSERT_TRUE(b && b->is_bindless);
  // For a bindless uniform this index counts in bindless_samplers, while for t below it counts in
  // sampler_units and sampler_targets. The two must not be mixed up.
  const unsigned first = b->opaque[VORL_SHADER_FRAGMENT].index;
  ASSERT_GE(stage.linked.bindless_samplers.size(), first + 2);
  for (unsigned i = 0; i < 2; i++) {
    EXPECT_TRUE(stage.linked.bindless_samplers[first + i].bound);
    // The binding 2 belongs to b[0], so b[1] is bound to unit 3.
    EXPECT_EQ(stage.linked.bindless_samplers[first + i].unit, 2 + i);
    EXPECT_EQ(stage.linked.bindless_samplers[first + i].target, TEXTURE_2D_INDEX);
  }
  EXPECT_TRUE(stage.linked.has_bound_bindless_sampler);
  const uniform_storage* t = f.uniform("t");
  EXPECT_EQ(stage.sampler_units[t->opaque[VORL_SHADER_FRAGMENT].index], 5);
  EXPECT_EQ(stage.sampler_targets[t->opaque[VORL_SHADER_FRAGMENT].index], TEXTURE_3D_INDEX);
}

TEST(resource_list, lists_block_members_under_the_block_type_and_only_the_first_storage_element) {
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_COMPUTE, R"(#version 460
    layout(local_size_x = 1) in;
    struct S { float x; vec4 y; };
    buffer B { S s[4]; float tail; } b;
    uniform S u[2];
    void main() { b.s[3].x = u[1].x + u[0].y.x + b.tail; })"));
  // The resource list is made from the linked blocks and uniforms, so this has to succeed before
  // the list is built.
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  link_build_program_resource_list(f.context.constants, f.program, false);
  std::vector<std::string> buffer_variables, uniforms, blocks, inputs;
  for (const program_resource& resource : f.data().resources) {
    if (resource.interface == GL_BUFFER_VARIABLE)
      buffer_variables.push_back(resource.as<uniform_storage>().name.string);
    if (resource.interface == GL_UNIFORM) uniforms.push_back(resource.as<uniform_storage>().name.string);
    if (resource.interface == GL_SHADER_STORAGE_BLOCK) blocks.push_back(resource.as<buffer_block>().name.string);
    if (resource.interface == GL_PROGRAM_INPUT) {
      const shader_variable& input = resource.as<shader_variable>();
      // A compute shader cannot declare inputs of its own, so an input found here is a built-in,
      // and those have no location.
      EXPECT_EQ(input.location, -1) << input.name.string;
      inputs.push_back(input.name.string);
    }
  }
  // Although the shader writes s[3], the top-level array of a storage block is listed by element 0
  // alone. The array u is a plain uniform, and both of its elements are listed below.
  EXPECT_EQ(buffer_variables, (std::vector<std::string>{"B.s[0].x", "B.s[0].y", "B.tail"}));
  EXPECT_EQ(uniforms, (std::vector<std::string>{"u[0].x", "u[0].y", "u[1].x", "u[1].y"}));
  EXPECT_EQ(blocks, (std::vector<std::string>{"B"}));
  EXPECT_TRUE(inputs.empty() || inputs.front().starts_with("gl_"));
}

// The offsets that a storage block's top-level array covers say nothing of the members of the next block.
TEST(resource_list, a_top_level_array_at_the_end_of_a_block_hides_nothing_of_the_next) {
  // The two blocks are made to overlap in their offsets. By the std140 or std430 rules an S takes
  // 32 bytes, so s[1] to s[3] cover bytes 32 to 127 of B, and C.third starts at 32 in C. If the
  // range skipped in one block were carried over to the other, C.third would be missing.
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_COMPUTE, R"(#version 460
    layout(local_size_x = 1) in;
    struct S { float x; vec4 y; };
    buffer C { vec4 first; vec4 second; vec4 third; } c;
    buffer B { S s[4]; } b;
    void main() { b.s[3].x = c.first.x + c.second.y + c.third.z; })"));
  ASSERT_TRUE(link_uniforms(f)) << f.data().info_log;
  link_build_program_resource_list(f.context.constants, f.program, false);
  std::vector<std::string> buffer_variables;
  for (const program_resource& resource : f.data().resources)
    if (resource.interface == GL_BUFFER_VARIABLE)
      buffer_variables.push_back(resource.as<uniform_storage>().name.string);
  // Sorted because the order of the blocks in the list does not matter here, only which members
  // are in it.
  std::ranges::sort(buffer_variables);
  EXPECT_EQ(buffer_variables, (std::vector<std::string>{"B.s[0].x", "B.s[0].y", "C.first", "C.second", "C.third"}));
}

}  // namespace
}  // namespace brelind
