/*
 * Exercises the named strings of GL_ARB_shading_language_include: how paths are checked and
 * resolved, how strings are read and deleted, and how a compile finds them. Strings are stored
 * under absolute paths through name(), and a shader then includes them by relative names that are
 * joined to the search paths given to the compile. The tests that compile put the proof into the
 * shader text, so a string that is missing or wrongly chosen shows as a failed compile.
 */
#include <functional>
#include <string>

#include "program_fixture.h"

namespace brelind {
namespace {

struct shader_includes : program_test {
  // A length of -1 marks the path and the text as zero-terminated. An error is left pending for
  // the test to take.
  void name(const char* path, const char* text) { gl().NamedStringARB(GL_SHADER_INCLUDE_ARB, -1, path, -1, text); }
  bool is_named(const char* path) { return gl().IsNamedStringARB(-1, path); }
};

TEST_F(shader_includes, paths_resolve_through_dots_and_folders) {
  // Naming this string also brings the folders /a and /a/b into being, which are paths but hold no
  // string.
  name("/a/b/c.h", "#define C 1\n");
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_FALSE(is_named("/a/b")) << "a folder";
  EXPECT_TRUE(is_named("/a/./b/../b/c.h"));
  // In turn: no leading slash, an empty part, a trailing slash, an empty path and a character that
  // paths may not hold.
  for (const char* bad : {"a.h", "/a//b", "/a/", "", "/a#b"}) {
    name(bad, "x");
    EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << bad;
  }
  // The length 4 covers the slash, "a", the zero byte and "b"; with -1 the path would have ended
  // as "/a".
  gl().NamedStringARB(GL_SHADER_INCLUDE_ARB, 4, "/a\0b", -1, "x");
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << "a zero byte inside a name given with its length";

  char text[16] = {};
  GLint length = 0;
  name("/ten", "0123456789");
  // Four bytes hold three characters and the terminator, and the length returned leaves the
  // terminator out. GL_NAMED_STRING_LENGTH_ARB counts it, hence 10 + 1 = 11 below.
  gl().GetNamedStringARB(-1, "/ten", 4, &length, text);
  EXPECT_STREQ(text, "012");
  EXPECT_EQ(length, 3);
  gl().GetNamedStringivARB(-1, "/ten", GL_NAMED_STRING_LENGTH_ARB, &length);
  EXPECT_EQ(length, 11);

  gl().DeleteNamedStringARB(-1, "/ten");
  gl().GetNamedStringivARB(-1, "/ten", GL_NAMED_STRING_LENGTH_ARB, &length);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  // A deleted path can be named again.
  name("/ten", "again");
  EXPECT_TRUE(is_named("/ten"));
}

TEST_F(shader_includes, refusals_name_the_call_and_the_path) {
  keep_messages();
  // This string has to exist so that the row with a wrong pname gets past the path lookup and
  // fails on the pname.
  name("/there", "x");
  GLint value = 0;
  char text[4] = {};
  const char* search[] = {"/there"};
  struct refusal {
    std::function<void()> call;
    GLenum error;
    std::string message;
  } cases[] = {
      {[&] { name("a.h", "x"); }, GL_INVALID_VALUE, "glNamedStringARB(invalid name a.h)"},
      {[&] { name("/a#b", "x"); }, GL_INVALID_VALUE, "glNamedStringARB(invalid name /a#b)"},
      {[&] { gl().NamedStringARB(GL_RGBA, -1, "/x", -1, "x"); }, GL_INVALID_VALUE, "glNamedStringARB(invalid type)"},
      {[&] { name(nullptr, "x"); }, GL_INVALID_VALUE, "glNamedStringARB(NULL string)"},
      {[&] { gl().DeleteNamedStringARB(-1, "/missing"); }, GL_INVALID_OPERATION,
       "glDeleteNamedStringARB(no string associated with path /missing)"},
      {[&] { gl().GetNamedStringARB(-1, "/missing", 4, nullptr, text); }, GL_INVALID_OPERATION,
       "glGetNamedStringARB(no string associated with path /missing)"},
      {[&] { gl().GetNamedStringivARB(-1, "/there", GL_SHADER_TYPE, &value); }, GL_INVALID_ENUM,
       "glGetNamedStringivARB(pname)"},
      {[&] { gl().CompileShaderIncludeARB(gl().CreateShader(GL_VERTEX_SHADER), 1, nullptr, nullptr); },
       GL_INVALID_VALUE, "glCompileShaderIncludeARB(count > 0 && path == NULL)"},
      {[&] { gl().CompileShaderIncludeARB(12345, 1, search, nullptr); }, GL_INVALID_OPERATION,
       "glCompileShaderIncludeARB(shader)"},
  };
  for (const refusal& c : cases) {
    // Emptied for each row, so that an old message cannot satisfy the check.
    last_message.clear();
    c.call();
    EXPECT_EQ(context.take_error(), c.error) << c.message;
    EXPECT_EQ(last_message, c.message);
  }
  gl().GetNamedStringivARB(-1, "/there", GL_NAMED_STRING_TYPE_ARB, &value);
  EXPECT_EQ(value, GL_SHADER_INCLUDE_ARB);
  // A null name is answered with false and raises no error, as the last check of this test
  // confirms.
  EXPECT_FALSE(gl().IsNamedStringARB(-1, nullptr));
  name("/a b.h", "x");
  EXPECT_TRUE(is_named("/a b.h")) << "a blank is one of the characters that paths may hold";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(shader_includes, compiles_find_strings_on_their_search_paths) {
  name("/lib/colour.glsl", "const vec4 included = vec4(0.0, 0.0, 1.0, 1.0);\n");
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  const char* source =
      "#version 450\n#extension GL_ARB_shading_language_include : require\n"
      "#include \"colour.glsl\"\nout vec4 colour;\nvoid main() { colour = included; }\n";
  gl().ShaderSource(shader, 1, &source, nullptr);
  GLint status = 0;
  // Without a leading slash the search path is refused before the compile starts, so the status
  // stays false.
  const char* relative[] = {"lib"};
  gl().CompileShaderIncludeARB(shader, 1, relative, nullptr);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << "search paths are absolute";
  gl().GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  EXPECT_FALSE(status) << "nothing was compiled";

  // The name is tried on each path in turn: /nothing/colour.glsl does not exist, /lib/colour.glsl
  // does. A search path that leads nowhere is no error.
  const char* search[] = {"/nothing", "/lib"};
  gl().CompileShaderIncludeARB(shader, 2, search, nullptr);
  gl().GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  EXPECT_TRUE(status) << info_log(shader, false);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A relative name inside an included string is looked for first on the search path where that string was found.
TEST_F(shader_includes, nested_names_are_found_beside_their_includer_first) {
  name("/first/inner.h", "#define INNER 1\n");
  name("/second/inner.h", "#define INNER 2\n");
  name("/second/outer.h", "#include \"inner.h\"\n");
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  // Only /second holds outer.h, so its own include must give 2 although /first is searched
  // earlier. Back in the shader, the same name must start again from /first and give 1. The #undef
  // lets INNER be defined a second time with another value, and each #error turns a wrong choice
  // into a failed compile.
  const char* source =
      "#version 450\n#extension GL_ARB_shading_language_include : require\n#include \"outer.h\"\n"
      "#if INNER != 2\n#error the inner string of the first path\n#endif\n"
      "#undef INNER\n#include \"inner.h\"\n#if INNER != 1\n#error the cursor was not restored\n#endif\n"
      "out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
  gl().ShaderSource(shader, 1, &source, nullptr);
  const char* search[] = {"/first", "/second"};
  gl().CompileShaderIncludeARB(shader, 2, search, nullptr);
  GLint status = 0;
  gl().GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  EXPECT_TRUE(status) << info_log(shader, false);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
