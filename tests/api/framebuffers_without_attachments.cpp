// A framebuffer object without attachments renders with the sample count of its default parameters, and every query
// of that count answers with it before anything has been drawn.
#include "egl_fixture.h"

namespace brelind {
namespace {

using framebuffers_without_attachments = each_driver;

// The -1 defaults can't be mistaken for a real answer: a query that fails writes nothing, so its
// field stays at -1 and the comparisons in the test fail.
struct sample_answers {
  GLint samples = -1, sample_buffers = -1, parameter_samples = -1, parameter_sample_buffers = -1, named_samples = -1;
};

// The first four queries read whatever is bound for drawing, so the caller must have bound the
// same framebuffer it passes in. Only the last query goes by name.
sample_answers query_samples(GLuint framebuffer) {
  sample_answers answers;
  glGetIntegerv(GL_SAMPLES, &answers.samples);
  glGetIntegerv(GL_SAMPLE_BUFFERS, &answers.sample_buffers);
  glGetFramebufferParameteriv(GL_DRAW_FRAMEBUFFER, GL_SAMPLES, &answers.parameter_samples);
  glGetFramebufferParameteriv(GL_DRAW_FRAMEBUFFER, GL_SAMPLE_BUFFERS, &answers.parameter_sample_buffers);
  glGetNamedFramebufferParameteriv(framebuffer, GL_SAMPLES, &answers.named_samples);
  return answers;
}

TEST_P(framebuffers_without_attachments, report_their_default_samples_before_any_draw) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(8));
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_FRAMEBUFFER_SAMPLES, &max_samples);
  for (GLint wanted : {0, 1, 3, 4}) {
    // A default sample count above the limit raises GL_INVALID_VALUE, which would trip the error
    // check further down.
    if (wanted > max_samples) continue;
    SCOPED_TRACE(testing::Message() << wanted << " samples asked for");
    GLuint framebuffer = 0, unbound = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Width and height start at zero, and without attachments the framebuffer is complete only
    // once both are nonzero.
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 8);
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 8);
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_SAMPLES, wanted);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // Another framebuffer, never bound, with the same defaults.
    glCreateFramebuffers(1, &unbound);
    glNamedFramebufferParameteri(unbound, GL_FRAMEBUFFER_DEFAULT_WIDTH, 8);
    glNamedFramebufferParameteri(unbound, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 8);
    glNamedFramebufferParameteri(unbound, GL_FRAMEBUFFER_DEFAULT_SAMPLES, wanted);
    GLint unbound_samples = -1;
    // Read ahead of the draw and without binding, so the answer can come only from the parameters
    // just set.
    glGetNamedFramebufferParameteriv(unbound, GL_SAMPLES, &unbound_samples);

    const sample_answers before = query_samples(framebuffer);
    glDrawArrays(GL_POINTS, 0, 1);
    const sample_answers after = query_samples(framebuffer);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The driver may raise the count, never lower it unless it renders none.
    EXPECT_TRUE(after.samples == 0 || after.samples >= wanted) << after.samples;
    // Requests of 3 and 4 must both end at 4 here, so 3 shows a raised count; 0 and 1 are exempt.
    if (wanted > 1 && GetParam() == "lanepipe") EXPECT_EQ(after.samples, 4);
    // The count after the draw is the reference. If 3 was raised to 4, a 3 in the earlier answers
    // fails.
    for (const sample_answers& answers : {before, after}) {
      EXPECT_EQ(answers.samples, after.samples);
      EXPECT_EQ(answers.parameter_samples, after.samples);
      EXPECT_EQ(answers.named_samples, after.samples);
      // The comparison yields 0 or 1, the expected number of sample buffers: 4 samples give 1,
      // none give 0.
      EXPECT_EQ(answers.sample_buffers, after.samples > 0);
      EXPECT_EQ(answers.parameter_sample_buffers, after.samples > 0);
    }
    EXPECT_EQ(unbound_samples, after.samples);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteFramebuffers(1, &unbound);
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, framebuffers_without_attachments, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
