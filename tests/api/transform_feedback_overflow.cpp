// The transform feedback overflow queries: whether some primitive that transform feedback recorded, and only such a
// primitive, found no room in its buffers, on each driver.
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

using transform_feedback_overflow = each_driver;

constexpr int room = 2;  // triangles that the buffer holds

// One draw call of a scenario. Feedback is paused just around a `paused` draw and resumed after
// it, while `outside` belongs to scenarios that never begin feedback.
struct draw {
  int triangles;
  enum { recorded, paused, outside } how;
};

struct scenario {
  const char* name;
  std::vector<draw> draws;
  bool counts_generated;  // a primitives-generated query runs alongside
  bool overflows;
};

// Room is used up across the draws of a scenario: 2 recorded triangles fill it and 1 more
// overflows, whereas 1 + 1 recorded around 3 paused ones still fit.
const scenario scenarios[] = {
    {"within the room", {{1, draw::recorded}}, false, false},
    {"past the room", {{3, draw::recorded}}, false, true},
    {"past the room over two draws", {{2, draw::recorded}, {1, draw::recorded}}, false, true},
    {"past the room while paused", {{1, draw::recorded}, {3, draw::paused}, {1, draw::recorded}}, false, false},
    {"past the room while paused, counting generated primitives",
     {{1, draw::recorded}, {3, draw::paused}},
     true,
     false},
    {"without transform feedback", {{3, draw::outside}}, false, false},
    {"without transform feedback, counting generated primitives", {{3, draw::outside}}, true, false},
};

TEST_P(transform_feedback_overflow, only_recorded_primitives_can_overflow) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(8));
  if (!has_extension("GL_ARB_transform_feedback_overflow_query")) GTEST_SKIP() << "no overflow queries";
  const GLuint vertices = compile_shader({GL_VERTEX_SHADER,
                                          "#version 130\nin vec4 position;\nout vec4 captured;\n"
                                          "void main() { captured = position; gl_Position = position; }\n"});
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertices);
  const char* captured = "captured";
  // The captured varyings, like the attribute location below, take effect only at the next link,
  // so both come before it.
  glTransformFeedbackVaryings(program, 1, &captured, GL_INTERLEAVED_ATTRIBS);
  glBindAttribLocation(program, 0, "position");
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program)) << info_log(program);
  glUseProgram(program);
  // Nothing is rasterized, so the program does without a fragment shader.
  glEnable(GL_RASTERIZER_DISCARD);

  GLuint buffer, queries[3];
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
  // Three vertices of four floats per triangle: 2 * 3 * 4 * 4 = 96 bytes.
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, room * 3 * 4 * sizeof(float), nullptr, GL_STATIC_DRAW);
  glGenQueries(3, queries);
  // Enough for 8 triangles, where the largest draw takes 3. No array buffer is bound, so the draws
  // read this memory directly and it must outlive them.
  const std::vector<float> positions(3 * 4 * 8, 0.5f);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, positions.data());
  glEnableVertexAttribArray(0);

  for (const scenario& s : scenarios) {
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_OVERFLOW_ARB, queries[0]);
    // Without a geometry shader all output goes to stream 0, so this query must agree with the one
    // over all streams.
    glBeginQueryIndexed(GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW_ARB, 0, queries[1]);
    if (s.counts_generated) glBeginQuery(GL_PRIMITIVES_GENERATED, queries[2]);
    // The first draw decides for the whole scenario, so `outside` can't be mixed with the other
    // kinds.
    const bool records = s.draws.front().how != draw::outside;
    // Beginning feedback starts writing at the front of the buffer again, which gives each
    // scenario the full room.
    if (records) glBeginTransformFeedback(GL_TRIANGLES);
    int generated = 0;
    for (const draw& d : s.draws) {
      if (d.how == draw::paused) glPauseTransformFeedback();
      glDrawArrays(GL_TRIANGLES, 0, 3 * d.triangles);
      if (d.how == draw::paused) glResumeTransformFeedback();
      // Paused and outside draws count here too, as the primitives-generated query doesn't depend
      // on feedback: 1 recorded and 3 paused make 4.
      generated += d.triangles;
    }
    if (records) glEndTransformFeedback();
    if (s.counts_generated) glEndQuery(GL_PRIMITIVES_GENERATED);
    glEndQueryIndexed(GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW_ARB, 0);
    glEndQuery(GL_TRANSFORM_FEEDBACK_OVERFLOW_ARB);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << s.name;

    // Starts at 2, neither false nor true, so a result that was never written fails both
    // comparisons.
    GLuint any = 2, stream = 2;
    glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT, &any);
    glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT, &stream);
    EXPECT_EQ(any, GLuint(s.overflows)) << s.name;
    EXPECT_EQ(stream, GLuint(s.overflows)) << s.name;
    if (s.counts_generated) {
      GLuint counted = 0;
      glGetQueryObjectuiv(queries[2], GL_QUERY_RESULT, &counted);
      EXPECT_EQ(counted, GLuint(generated)) << s.name;
    }
  }
  glDeleteQueries(3, queries);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
  glDeleteShader(vertices);
}

INSTANTIATE_TEST_SUITE_P(drivers, transform_feedback_overflow, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
