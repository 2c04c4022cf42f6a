// The primitives of glBegin and glEnd become draws: lists that follow each other are joined, a strip or fan of one
// primitive becomes a list, a line loop becomes a closed strip on a driver that draws no loops, and a full list of
// primitives is drawn at once. The commands are refused outside their place, and a refused glBegin opens nothing.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gl/vbo/primitive.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The place of the vertices in the store is left out, so a case states only how they are grouped.
struct drawn_range {
  GLenum mode;
  unsigned count;
  bool operator==(const drawn_range&) const = default;
};

// Outlives a test, so it has to be cleared before the first primitive of each one that records.
std::vector<drawn_range> drawn;

// One draw may bring several ranges. Each becomes an entry of its own, so the result does not
// depend on how ranges were gathered into draws.
void record_draws(gl_context&, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                  std::span<const pipe_draw_start_count_bias> ranges) {
  for (const pipe_draw_start_count_bias& range : ranges) drawn.push_back({info.mode, range.count});
}

// The vertices go up in rows of two: (0,0), (1,0), (0,1), (1,1). With none, glEnd follows glBegin
// directly.
void primitive(GLenum mode, unsigned vertices) {
  gl().Begin(mode);
  for (unsigned i = 0; i < vertices; ++i) gl().Vertex2f(float(i % 2), float(i / 2));
  gl().End();
}

// With native_line_loops false, the test takes line loops out of the modes that the driver
// supports.
struct records_case {
  const char* name;
  std::function<void()> primitives;
  std::vector<drawn_range> draws;
  bool native_line_loops = true;
};

const records_case cases[] = {
    {"two lists of triangles are one",
     [] {
       primitive(GL_TRIANGLES, 3);
       primitive(GL_TRIANGLES, 3);
     },
     {{GL_TRIANGLES, 6}}},
    {"a list with a vertex left over joins nothing",
     [] {
       // The fourth vertex belongs to no triangle. In a joined list of seven it would become the
       // first corner of the second triangle and shift all that follow.
       primitive(GL_TRIANGLES, 4);
       primitive(GL_TRIANGLES, 3);
     },
     {{GL_TRIANGLES, 4}, {GL_TRIANGLES, 3}}},
    {"strips and fans of one triangle become lists and join",
     [] {
       // Three vertices make the same single triangle in each of these modes, so the counts add up
       // to 3 + 3 + 3 = 9.
       primitive(GL_TRIANGLE_STRIP, 3);
       primitive(GL_TRIANGLE_FAN, 3);
       primitive(GL_TRIANGLES, 3);
     },
     {{GL_TRIANGLES, 9}}},
    {"line strips of one line become lines, longer ones stay apart",
     [] {
       // The short strips give 2 + 2 = 4 vertices of separate lines. Joining the strips of three
       // would draw an extra line from the end of one to the start of the next.
       primitive(GL_LINE_STRIP, 2);
       primitive(GL_LINE_STRIP, 2);
       primitive(GL_LINE_STRIP, 3);
       primitive(GL_LINE_STRIP, 3);
     },
     {{GL_LINES, 4}, {GL_LINE_STRIP, 3}, {GL_LINE_STRIP, 3}}},
    {"quads and points join in whole primitives",
     [] {
       // 4 + 8 = 12 quad vertices and 1 + 2 = 3 points; the change of mode keeps the two ranges
       // apart.
       primitive(GL_QUADS, 4);
       primitive(GL_QUADS, 8);
       primitive(GL_POINTS, 1);
       primitive(GL_POINTS, 2);
     },
     {{GL_QUADS, 12}, {GL_POINTS, 3}}},
    {"a line loop stays one on a driver that draws loops", [] { primitive(GL_LINE_LOOP, 4); }, {{GL_LINE_LOOP, 4}}},
    {"a line loop is closed by a copy of its first vertex on one that does not",
     [] { primitive(GL_LINE_LOOP, 4); },
     {{GL_LINE_STRIP, 5}},
     false},
    {"a restart ends the primitive and begins another of its mode",
     [] {
       // The part after the restart has only two vertices, so it is turned into a list of lines
       // like any other strip of one line.
       gl().Begin(GL_LINE_STRIP);
       gl().Vertex2f(0, 0);
       gl().Vertex2f(1, 0);
       gl().Vertex2f(1, 1);
       gl().PrimitiveRestartNV();
       gl().Vertex2f(0, 1);
       gl().Vertex2f(0, 0);
       gl().End();
     },
     {{GL_LINE_STRIP, 3}, {GL_LINES, 2}}},
    {"an empty primitive draws nothing", [] { primitive(GL_TRIANGLES, 0); }, {}},
};

struct primitive_records : testing::TestWithParam<records_case> {};

TEST_P(primitive_records, draw_as_joined_lists_where_they_can) {
  const records_case& records = GetParam();
  test_context c;
  c.ctx.draw.hook = record_draws;
  // Has to come before the first primitive, as the loop is drawn according to this mask.
  if (!records.native_line_loops) c.ctx.consts.driver_supported_prim_mask &= ~(1u << GL_LINE_LOOP);
  drawn.clear();
  records.primitives();
  // glEnd may leave primitives waiting to be joined, so they reach the hook only with the flush.
  gl().Flush();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(drawn, records.draws);
}

INSTANTIATE_TEST_SUITE_P(primitives, primitive_records, testing::ValuesIn(cases),
                         [](const auto& info) { return test_name_of(info.param.name); });

// Patches, which need a tessellation program to be drawn, join by the patch size in force.
TEST(primitive_records_of_patches, join_only_after_whole_patches) {
  // Only the size of the earlier record matters: 6 vertices are two whole patches of 3, 4 leave
  // one over, and 3 do not fill a patch of 4. A patch size of 0 must join nothing.
  const struct {
    uint32_t earlier_count;
    unsigned patch_vertices;
    bool joined;
  } joins[] = {{3, 3, true}, {6, 3, true}, {4, 3, false}, {3, 4, false}, {3, 0, false}};
  for (const auto& join : joins) {
    stored_primitive earlier{VORL_PRIM_PATCHES, 0, join.earlier_count};
    // Starts where the earlier record ends, so a refusal can only come from the patch size.
    const stored_primitive later{VORL_PRIM_PATCHES, join.earlier_count, 3};
    EXPECT_EQ(vbo_try_merge_prims(earlier, later, join.patch_vertices), join.joined)
        << join.earlier_count << " vertices in patches of " << join.patch_vertices;
    // A join lengthens the earlier record in place, 6 becoming 9 for instance; a refusal must
    // leave it untouched.
    EXPECT_EQ(earlier.count, join.joined ? join.earlier_count + 3 : join.earlier_count);
  }
}

TEST(primitive_records_limit, a_full_list_of_primitives_is_drawn_at_its_last_glend) {
  constexpr unsigned most_primitives = 64;
  test_context c;
  c.ctx.draw.hook = record_draws;
  drawn.clear();
  // Runs 63 times, one short of the limit. Strips of three vertices are used because they never
  // join, so each one takes a record.
  for (unsigned i = 0; i + 1 < most_primitives; ++i) primitive(GL_LINE_STRIP, 3);
  EXPECT_TRUE(drawn.empty());
  primitive(GL_LINE_STRIP, 3);
  EXPECT_EQ(drawn, std::vector<drawn_range>(most_primitives, {GL_LINE_STRIP, 3}));
  // The list must be usable again after it was drawn: the 65th strip waits in it until the flush.
  primitive(GL_LINE_STRIP, 3);
  gl().Flush();
  EXPECT_EQ(drawn.size(), most_primitives + 1);
}

TEST(primitive_records_refusals, name_the_command_and_leave_the_primitive_as_it_was) {
  test_context c;
  c.ctx.draw.hook = record_draws;
  drawn.clear();
  message_log log;
  // A refused glBegin must not switch the dispatch table, so the table in use now is kept for
  // comparison.
  const gl_dispatch_table* outside = c.ctx.dispatch.current;
  gl().End();
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glEnd")) << log.last();
  gl().PrimitiveRestartNV();
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glPrimitiveRestartNV")) << log.last();
  // GL_PATCHES is the highest primitive mode, so the next number is the first invalid one.
  constexpr GLenum no_mode = GL_PATCHES + 1;
  gl().Begin(no_mode);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glBegin")) << log.last();
  EXPECT_FALSE(c.ctx.inside_begin_end());
  EXPECT_EQ(c.ctx.dispatch.current, outside);

  gl().Begin(GL_POINTS);
  gl().Vertex2f(0, 0);
  // The refusal must neither end the points nor change their mode: the vertex after it still joins
  // them, which gives one range of two points.
  gl().Begin(GL_LINES);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glBegin")) << log.last();
  gl().Vertex2f(1, 0);
  gl().End();
  EXPECT_EQ(c.ctx.dispatch.current, outside);
  gl().Flush();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(drawn, (std::vector<drawn_range>{{GL_POINTS, 2}}));
}

}  // namespace
}  // namespace brelind
