// The value counts of the setters sized by a parameter name, against the executing side: each name is set from an
// array of exactly the counted length (which the address sanitiser bounds in the direct run), and with the GL thread
// it must leave the same error and the same state as without it.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

#include "../threaded_context.h"
#include "gl/glthread/value_counts.h"

namespace brelind {
namespace {

// Pairs the function that counts a parameter name's values with the GL setter those values go to,
// and where there is one, with the getter that reads them back. One walk over a family's names, in
// a context of its own, sets each name from an array of the counted length and collects the error
// and the state read back. The parameterised test makes that walk directly, then threaded, and
// compares the two results. A last test gives the counters names too large for 16 bits.
struct value_family {
  const char* name;
  std::span<const GLenum> names;
  int (*count)(GLenum);
  std::function<void(GLenum, const GLfloat*)> set;
  std::function<void(GLenum, GLfloat*)> get;  // may be empty
};

// The position in this list is the test's parameter: 0 is the texture parameters, 9 the clear
// buffers. Each lambda calls gl() only when it runs, so one list serves both the direct and the
// threaded context.
const std::vector<value_family>& families() {
  static const std::vector<value_family> list = {
      {"texture parameter", glthread_texture_param_names, glthread_texture_param_value_count,
       [](GLenum pname, const GLfloat* v) { gl().TexParameterfv(GL_TEXTURE_2D, pname, v); },
       [](GLenum pname, GLfloat* v) { gl().GetTexParameterfv(GL_TEXTURE_2D, pname, v); }},
      {"light", glthread_light_names, glthread_light_value_count,
       [](GLenum pname, const GLfloat* v) { gl().Lightfv(GL_LIGHT1, pname, v); },
       [](GLenum pname, GLfloat* v) { gl().GetLightfv(GL_LIGHT1, pname, v); }},
      {"material",
       glthread_material_names,
       glthread_material_value_count,
       [](GLenum pname, const GLfloat* v) { gl().Materialfv(GL_FRONT, pname, v); },
       {}},
      {"light model",
       glthread_light_model_names,
       glthread_light_model_value_count,
       [](GLenum pname, const GLfloat* v) { gl().LightModelfv(pname, v); },
       {}},
      {"fog",
       glthread_fog_names,
       glthread_fog_value_count,
       [](GLenum pname, const GLfloat* v) { gl().Fogfv(pname, v); },
       {}},
      {"texture coordinate generation", glthread_texgen_names, glthread_texgen_value_count,
       [](GLenum pname, const GLfloat* v) { gl().TexGenfv(GL_T, pname, v); },
       [](GLenum pname, GLfloat* v) { gl().GetTexGenfv(GL_T, pname, v); }},
      {"texture environment",
       glthread_texenv_names,
       glthread_texenv_value_count,
       [](GLenum pname, const GLfloat* v) { gl().TexEnvfv(GL_TEXTURE_ENV, pname, v); },
       {}},
      {"point parameter",
       glthread_point_param_names,
       glthread_point_param_value_count,
       [](GLenum pname, const GLfloat* v) { gl().PointParameterfv(pname, v); },
       {}},
      {"patch parameter",
       glthread_patch_param_names,
       glthread_patch_param_value_count,
       [](GLenum pname, const GLfloat* v) { gl().PatchParameterfv(pname, v); },
       {}},
      {"clear buffer",
       glthread_clear_buffer_names,
       glthread_clear_buffer_value_count,
       [](GLenum buffer, const GLfloat* v) { gl().ClearBufferfv(buffer, 0, v); },
       {}},
  };
  return list;
}

// One error for each name, in the family's order, and one block of state for each name if the
// family has a getter.
struct outcome {
  std::vector<GLenum> errors;
  std::vector<std::vector<GLfloat>> state;
  bool operator==(const outcome&) const = default;
};

outcome set_every_name(const value_family& family, bool threaded) {
  drawing_context context(threaded);
  gl_context& ctx = context.context.ctx;
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  if (threaded) glthread_finish(ctx);
  // Drops what the setup raised, so that the first name is not blamed for it. The finish before it
  // makes sure that recorded setup calls have been executed by then.
  context.context.take_error();
  outcome result;
  for (const GLenum name : family.names) {
    const int count = family.count(name);
    // Values that most names take: a fraction, which clamps, filters and scales may still refuse.
    const std::vector<GLfloat> values(size_t(count), 0.5f);
    family.set(name, values.data());
    // The recorded setter may not have run yet; without this wait its error could be taken for a
    // later name.
    if (threaded) glthread_finish(ctx);
    result.errors.push_back(context.context.take_error());
    if (family.get) {
      // Longer than a getter should need. Elements it leaves alone stay at -7, so the comparison
      // also shows how many were written: four values leave twelve at -7.
      std::vector<GLfloat> read(16, -7.0f);
      family.get(name, read.data());
      context.context.take_error();
      result.state.push_back(read);
    }
  }
  return result;
}

struct value_counts : testing::TestWithParam<size_t> {};

TEST_P(value_counts, each_name_reads_its_count_and_sets_what_it_sets_directly) {
  const value_family& family = families()[GetParam()];
  const outcome direct = set_every_name(family, false);
  EXPECT_EQ(set_every_name(family, true), direct) << family.name;
}

// The range excludes its end, so a family added to the list is tested without a change here.
INSTANTIATE_TEST_SUITE_P(families, value_counts, testing::Range<size_t>(0, families().size()));

TEST(value_counts, names_beyond_sixteen_bits_count_nothing) {
  // GL_AMBIENT is 0x1200, so this name is 0x11200: cut to 16 bits, it would pass for GL_AMBIENT.
  EXPECT_EQ(glthread_light_value_count(0x10000 + GL_AMBIENT), 0);
  EXPECT_EQ(glthread_texture_param_value_count(0x10000 + GL_TEXTURE_WRAP_S), 0);
}

}  // namespace
}  // namespace brelind
