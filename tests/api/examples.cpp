/*
 * Runs two example programs as shell commands, once for each driver, and judges them by exit
 * status, printed text and the size of the PNG they write. The driver is chosen through
 * BRELIND_DRIVER in front of the command. Pictures go to a temporary folder, and so does the
 * shader cache, so the demo's first run finds that cache empty. The status is checked before the
 * picture, with the program's output as the message.
 */
#include <png.h>

#include "egl_fixture.h"
#include "support/main/temporary_folder.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

struct driver {
  std::string name;
  bool has_shader_cache;  // spanpipe keeps none.

  // GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
  // printed as raw bytes.
  friend void PrintTo(const driver& driver, std::ostream* out) { *out << driver.name; }
};

using examples = testing::TestWithParam<driver>;

// The demo as `make demo` runs it, twice, with a shader cache of its own.
TEST_P(examples, the_demo_draws_its_picture_and_takes_its_shaders_from_the_cache_the_second_time) {
  const temporary_folder folder;
  const std::string picture = folder.path() + "/demo.png";
  const std::string command = "env BRELIND_DRIVER=" + GetParam().name + " VORL_SHADER_CACHE_DIR=" + folder.path() +
                              "/cache VORL_GLSL=cache_info " + (build_folder() / "bin/brelind-demo").string() + " " +
                              picture;

  const auto [first_status, first] = run(command);
  ASSERT_EQ(first_status, 0) << first;
  EXPECT_NE(first.find("renderer: " + GetParam().name), std::string::npos) << first;
  EXPECT_NE(first.find("frames a second"), std::string::npos) << first;

  // libpng's simplified reader wants the version set and the other fields zero, as the designated
  // initializer leaves them.
  png_image image = {.version = PNG_IMAGE_VERSION};
  ASSERT_TRUE(png_image_begin_read_from_file(&image, picture.c_str())) << image.message;
  EXPECT_EQ(image.width, 960u);
  EXPECT_EQ(image.height, 540u);
  // Only the header was read, so the reader's memory has to be released here; finishing the read
  // would have done it.
  png_image_free(&image);

  if (!GetParam().has_shader_cache) return;
  EXPECT_NE(first.find("putting program metadata in cache"), std::string::npos) << first;
  const auto [second_status, second] = run(command);
  ASSERT_EQ(second_status, 0) << second;
  EXPECT_NE(second.find("loading shader program meta data from cache"), std::string::npos) << second;
}

// The GLX example, in the style of OpenGL 1.1, on an X server of the test's own.
TEST_P(examples, the_fixed_function_one_draws_its_picture_through_glx) {
  const xvfb server;
  // An empty name stands for a server that did not start, so there is no display to draw on.
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  const temporary_folder folder;
  const std::string picture = folder.path() + "/cubes.png";
  const auto [status, output] = run("env DISPLAY=" + server.name() + " BRELIND_DRIVER=" + GetParam().name + " " +
                                    (build_folder() / "bin/brelind-fixed-function").string() + " 5 " + picture);
  ASSERT_EQ(status, 0) << output;
  png_image image = {.version = PNG_IMAGE_VERSION};
  ASSERT_TRUE(png_image_begin_read_from_file(&image, picture.c_str())) << image.message;
  EXPECT_EQ(image.width, 480u);
  EXPECT_EQ(image.height, 360u);
  png_image_free(&image);
}

// The generator makes the driver's name the suffix of the test name, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(drivers, examples, testing::Values(driver{"lanepipe", true}, driver{"spanpipe", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brelind
