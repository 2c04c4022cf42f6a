// Workloads that are whole frames: the scene, its first frame, many small draws, and the memory that they take.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#include "examples/common/headless_context.h"
#include "examples/common/knot_scene.h"
#include "examples/common/picture.h"
#include "examples/common/program.h"
#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

constexpr int width = 1920, height = 1080;
constexpr double mebibyte = 1 << 20;

// The knot is the only thing in the scene that is more red than blue.
void check_scene() {
  const picture frame = read_picture(width, height);
  const auto knot_pixels = std::ranges::count_if(frame.pixels, [](rgba8 pixel) { return pixel.r > pixel.b; });
  // At 1920x1080 the count must lie between 207,360 and 1,036,800 pixels, so a blank frame fails
  // and so does one flooded with red.
  check_output(knot_pixels > width * height / 10 && knot_pixels < width * height / 2, "scene");
}

// Counts the memory that no file backs: statm reports pages, and its third field, the shared ones,
// is taken off the resident count. If the read fails, the result is 0.
double resident_mebibytes() {
  size_t total_pages = 0, resident_pages = 0, file_pages = 0;
  std::ifstream("/proc/self/statm") >> total_pages >> resident_pages >> file_pages;
  return (resident_pages - file_pages) * getpagesize() / mebibyte;
}

class tiny_draws {
 public:
  static constexpr int count = 20000;

  // `context_` is initialised before this body runs, which is what makes GL calls possible here.
  // The program and the vertex array stay bound for later draws; the array has no attributes, but
  // a core profile needs one bound to draw.
  tiny_draws() {
    constexpr char vertex_shader[] = R"(#version 330 core
void main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 0.1, 0, 1); })";
    constexpr char fragment_shader[] = R"(#version 330 core
uniform vec4 tint;
out vec4 color;
void main() { color = tint; })";
    const GLuint program = build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}});
    glUseProgram(program);
    tint_ = glGetUniformLocation(program, "tint");
    GLuint array;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
  }

  // Of the draws with no change and with a change, each timed in turn with the other.
  std::pair<double, double> seconds() const {
    const auto draw = [&](bool change_uniform) {
      glUniform4f(tint_, 1, 1, 0, 1);
      // Counting from 1 makes the last red 20000 / 20000 = 1, the same yellow as the tint set
      // above, so both kinds of run end in the same picture.
      for (int i = 1; i <= count; ++i) {
        if (change_uniform) glUniform4f(tint_, float(i) / count, 1, 0, 1);
        glDrawArrays(GL_TRIANGLES, 0, 3);
      }
    };
    const auto result = median_seconds_in_turn([&] { draw(false), glFinish(); }, [&] { draw(true), glFinish(); });
    // Vertices 0, 1 and 2 land at (0, 0), (0.1, 0) and (0, 0.1), a triangle about three pixels
    // wide with a corner at the image's centre, so pixel (32, 32) is inside it.
    check_output(read_picture(size, size).at(size / 2, size / 2) == rgba8{255, 255, 0, 255}, "draws");
    return result;
  }

 private:
  static constexpr int size = 64;

  headless_context context_{{.width = size, .height = size}};
  GLint tint_;
};

// A lit pair, whose `unique` constant is replaced in each copy.
constexpr char lit_vertex_shader[] = R"(#version 330 core
in vec3 position, normal;
uniform mat4 transform;
out vec3 n;
void main() { n = mat3(transform) * normal; gl_Position = transform * vec4(position, unique); })";
constexpr char lit_fragment_shader[] = R"(#version 330 core
in vec3 n;
uniform sampler2D image;
out vec4 color;
void main() { color = texture(image, n.xy) * pow(max(normalize(n).z, 0.0), unique); })";

// A copy of `source` that no cache has seen: `unique` is defined, as 1.0 give or take a different tiny amount each
// time, after its #version line.
GLuint compile_unique_shader(shader_source source) {
  // Seeded afresh in each process, so that a cache kept on disk by an earlier run does not already
  // hold these texts.
  static std::mt19937 random(std::random_device{}());
  // The largest random value, 4294967295, adds only about 4.3e-6.
  const std::string constant = "const float unique = 1.0 + " + std::to_string(random()) + ".0e-15;\n";
  std::string text(source.text);
  // GLSL allows no declaration before #version, so `source` must have that directive on its first
  // line.
  text.insert(text.find('\n') + 1, constant);
  const GLuint shader = compile_shader({source.stage, text});
  check_output(is_compiled(shader), "compile");
  return shader;
}

// The timed work is the whole of building the new text, compiling it, checking it and deleting the
// shader.
double compile_milliseconds(shader_source source) {
  const headless_context context;
  return 1e3 * median_seconds([&] { glDeleteShader(compile_unique_shader(source)); });
}

double link_milliseconds(std::initializer_list<shader_source> sources) {
  constexpr int repeats = 9;
  const headless_context context;
  std::vector<GLuint> programs;
  // Makes ten programs for nine repeats, because median_seconds runs its work once more to warm
  // up. Compiling happens here, outside the timing.
  for (int i = 0; i <= repeats; ++i) {
    programs.push_back(glCreateProgram());
    for (const shader_source& source : sources) glAttachShader(programs.back(), compile_unique_shader(source));
  }
  // Taken after the last push_back, which could have moved the elements. Each run links the next
  // program, so none is linked twice.
  auto next = programs.begin();
  const double seconds = median_seconds([&] { glLinkProgram(*next++); }, repeats);
  check_output(std::ranges::all_of(programs, is_linked), "link");
  return 1e3 * seconds;
}

}  // namespace

double scene_seconds() {
  const headless_context context({.width = width, .height = height});
  const knot_scene scene;
  // The untimed first run takes on the work that only a first frame has; the five timed ones draw
  // the same moment, 0.6.
  const double seconds = median_gl_seconds([&] { scene.draw(width, height, 0.6f); }, 5);
  check_scene();
  return seconds;
}

// Above 1 when lanepipe is faster: 0.6 s over 0.02 s gives 30. The driver is chosen by the
// environment, so each side needs its own process.
double scene_ratio() {
  return measure_in_child("scene_seconds", "BRELIND_DRIVER=spanpipe") /
         measure_in_child("scene_seconds", "BRELIND_DRIVER=lanepipe");
}

double compatibility_scene_seconds() {
  const headless_context context({.profile = gl_profile::compatibility, .width = width, .height = height});
  const knot_scene scene;
  const double seconds = median_gl_seconds([&] { scene.draw(width, height, 0.6f); }, 5);
  check_scene();
  return seconds;
}

// Returns an empty string when the Vulkan loader cannot be read in the folder, which callers take
// as a reason to skip zarn.
std::string zarn_on_the_cpu_device_environment() {
  const std::string folder = BRELIND_VULKAN_FOLDER;
  if (access((folder + "/libvulkan.so.1").c_str(), R_OK) != 0) return "";
  const std::string icd = folder + "/vk_swiftshader_icd.json";
  // The shell that starts the child expands $LD_LIBRARY_PATH, so the folder is searched first and
  // the existing entries are kept.
  return "BRELIND_DRIVER=zarn LIBGL_ALWAYS_SOFTWARE=1 VK_ICD_FILENAMES=" + icd + " VK_DRIVER_FILES=" + icd +
         " LD_LIBRARY_PATH=" + folder + ":$LD_LIBRARY_PATH";
}

// Both sides draw in the compatibility profile, so they differ only in driver and environment. 0
// means that there was no device to measure.
double scene_over_zarn_ratio() {
  const std::string zarn = zarn_on_the_cpu_device_environment();
  if (zarn.empty()) return 0;
  return measure_in_child("compatibility_scene_seconds", zarn) /
         measure_in_child("compatibility_scene_seconds", "BRELIND_DRIVER=lanepipe");
}

double triangles_a_second() { return knot_scene::triangle_count / scene_seconds(); }

double first_frame_seconds() {
  // Optional, so that creating the context is inside the timing while the context itself lives on
  // for the check.
  std::optional<headless_context> context;
  const double seconds = seconds_of([&] {
    context.emplace(context_options{.width = width, .height = height});
    knot_scene().draw(width, height, 0.6f);
    glFinish();
  });
  check_scene();
  // Terminating waits for the cache's writers.
  const EGLDisplay display = context->display();
  context.reset();
  eglTerminate(display);
  return seconds;
}

double warm_start_ratio() { return median_cold_over_warm("first_frame_seconds", "", 5); }

double draws_ratio() {
  const tiny_draws draws;
  const auto [unchanged, changed] = draws.seconds();
  return unchanged / changed;
}

double draws_a_second() { return tiny_draws::count / tiny_draws().seconds().first; }

// Measures the processor time of the calling thread alone, so work that the driver hands to other
// threads is left out.
double frame_of_small_draws_cpu_seconds() {
  constexpr int draws_a_frame = 10000;
  const tiny_draws draws;
  const auto thread_seconds = [] {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
  };
  std::vector<double> frames;
  for (int frame = 0; frame < 10; ++frame) {
    const double start = thread_seconds();
    for (int i = 0; i < draws_a_frame; ++i) glDrawArrays(GL_TRIANGLES, 0, 3);
    // Read before glFinish, so waiting for the frame is not counted; finishing then keeps its work
    // from running into the next frame.
    frames.push_back(thread_seconds() - start);
    glFinish();
  }
  std::ranges::sort(frames);
  // Of ten sorted times this is the sixth, and a slow first frame cannot move it far.
  return frames[frames.size() / 2];
}

// Below 1 when the GL thread relieves the caller: 0.5 means that it halves the caller's processor
// time.
double gl_thread_draw_cost_ratio() {
  return measure_in_child("frame_of_small_draws_cpu_seconds", "vorl_glthread=true BRELIND_GLTHREAD_ANY_SCREEN=1") /
         measure_in_child("frame_of_small_draws_cpu_seconds", "vorl_glthread=false");
}

double compile_vertex_milliseconds() { return compile_milliseconds({GL_VERTEX_SHADER, lit_vertex_shader}); }
double compile_fragment_milliseconds() { return compile_milliseconds({GL_FRAGMENT_SHADER, lit_fragment_shader}); }
// This source never uses `unique`; the inserted line still makes each text new.
double compile_compute_milliseconds() { return compile_milliseconds({GL_COMPUTE_SHADER, gravity_shader_source}); }

double link_render_milliseconds() {
  return link_milliseconds({{GL_VERTEX_SHADER, lit_vertex_shader}, {GL_FRAGMENT_SHADER, lit_fragment_shader}});
}
double link_compute_milliseconds() { return link_milliseconds({{GL_COMPUTE_SHADER, gravity_shader_source}}); }

double context_mebibytes() {
  // Two images of four bytes a pixel: 2 * 1920 * 1080 * 4 bytes is about 15.8 MiB.
  constexpr double color_and_depth = 2.0 * width * height * sizeof(rgba8) / mebibyte;
  const double before = resident_mebibytes();
  const headless_context context({.width = width, .height = height});
  // The scene is a temporary, destroyed at the end of this statement, while the context is still
  // alive when memory is read again.
  knot_scene().draw(width, height, 0.6f);
  glFinish();
  return resident_mebibytes() - before - color_and_depth;
}

double growth_mebibytes() {
  constexpr int size = 64, warm_up_frames = 100, frames = 10000;
  const headless_context context({.width = size, .height = size});
  const knot_scene scene;
  const auto draw = [&](int count) {
    // Finishing every frame keeps queued work from piling up and passing for growth.
    for (int frame = 0; frame < count; ++frame) scene.draw(size, size, frame * 0.1f), glFinish();
    return resident_mebibytes();
  };
  // Memory that the first 100 frames claim falls into the baseline, so the difference shows only
  // what the next 10,000 add.
  const double before = draw(warm_up_frames);
  return draw(frames) - before;
}

}  // namespace brelind
