// Two contexts of one share group, each current on a thread of its own: one makes objects, publishes their names and
// deletes what it published before, while the other binds whatever names it finds and writes into, draws with and
// waits on them. What the second thread sees depends on the order of the calls. The process must hold whatever the
// order, and what that thread wrote into an object that it has bound must read back, since its binding keeps the
// object alive after the first thread deleted the name; unless the first thread has since filled the object afresh,
// which it may, with names reused, be doing to a new object under a name that the second has just bound.

#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contexts.h"
#include "examples/common/program.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

// How long each case runs, in seconds; this variable lengthens it.
constexpr char seconds_variable[] = "BRELIND_SHARING_SECONDS";

std::chrono::duration<double> time_per_case() {
  const char* seconds = std::getenv(seconds_variable);
  return std::chrono::duration<double>(seconds ? std::atof(seconds) : 1.0);
}

enum object_kind : unsigned { BUFFER, TEXTURE, PROGRAM, SAMPLER, RENDERBUFFER, FENCE, OBJECT_KIND_COUNT };

constexpr unsigned published_slots = 8;
constexpr GLsizei texture_size = 8, buffer_size = 256;
constexpr uint8_t fresh_byte = 0x40;  // what the making thread fills its objects with

// A name, or a fence's handle, that the making thread has published and not yet deleted; 0 where there is none.
using published_objects = std::array<std::array<std::atomic<uintptr_t>, published_slots>, OBJECT_KIND_COUNT>;

void drain_errors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

std::string sampling_shader(context_kind kind, GLenum stage) {
  if (kind == context_kind::es2) {
    // Without gl_VertexID the corners come from an attribute, which a draw may leave disabled.
    if (stage == GL_VERTEX_SHADER)
      return "#version 100\n"
             "attribute vec2 corner;\n"
             "void main() { gl_Position = vec4(corner, 0, 1); }\n";
    return "#version 100\n"
           "precision mediump float;\n"
           "uniform sampler2D image;\n"
           "uniform vec4 tint;\n"
           "void main() { gl_FragColor = texture2D(image, vec2(0.5)) * tint; }\n";
  }
  const std::string version =
      kind == context_kind::es3 ? "#version 300 es\nprecision mediump float;\n" : "#version 330 core\n";
  if (stage == GL_VERTEX_SHADER)
    return version +
           "void main() {\n"
           "  const vec2 corners[3] = vec2[3](vec2(-1, -1), vec2(3, -1), vec2(-1, 3));\n"
           "  gl_Position = vec4(corners[gl_VertexID], 0, 1);\n"
           "}\n";
  return version +
         "uniform sampler2D image;\n"
         "uniform vec4 tint;\n"
         "out vec4 color;\n"
         "void main() { color = texture(image, vec2(0.5)) * tint; }\n";
}

// A vertex array of the current context, bound while it lives: a core context draws only with one. OpenGL ES 2 has
// none, and draws without.
struct bound_vertex_array {
  explicit bound_vertex_array(context_kind api) {
    if (api == context_kind::es2) return;
    glGenVertexArrays(1, &name);
    glBindVertexArray(name);
  }
  bound_vertex_array(const bound_vertex_array&) = delete;
  ~bound_vertex_array() {
    if (!name) return;
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &name);
  }
  GLuint name = 0;
};

// A linked program whose fragment shader differs from that of any other `index`, so that no cache finds it again.
GLuint program_of_its_own(context_kind api, unsigned index) {
  const GLuint program = glCreateProgram();
  for (const GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
    std::string text = sampling_shader(api, stage);
    if (stage == GL_FRAGMENT_SHADER)
      text.replace(text.find("* tint"), 0, "+ vec4(" + std::to_string(index) + ".0 / 1024.0) ");
    const GLuint shader = compile_shader({stage, text});
    glAttachShader(program, shader);
    glDeleteShader(shader);  // it lives on in the program
  }
  glLinkProgram(program);
  return program;
}

// Gives the object a label, or with none reads its label back: either thread may do so while the other deletes it.
void label_object(object_kind kind, uintptr_t object, const char* text) {
  static constexpr GLenum identifiers[] = {GL_BUFFER, GL_TEXTURE, GL_PROGRAM, GL_SAMPLER, GL_RENDERBUFFER};
  std::array<char, 32> read{};
  if (kind == FENCE) {
    void* const sync = reinterpret_cast<void*>(object);
    return text ? glObjectPtrLabel(sync, -1, text) : glGetObjectPtrLabel(sync, read.size(), nullptr, read.data());
  }
  const GLenum identifier = identifiers[kind];
  if (text) return glObjectLabel(identifier, GLuint(object), -1, text);
  glGetObjectLabel(identifier, GLuint(object), read.size(), nullptr, read.data());
}

// The making thread's side of each kind.
uintptr_t make_object(object_kind kind, context_kind api) {
  GLuint name = 0;
  switch (kind) {
    case BUFFER: {
      const std::vector<uint8_t> bytes(buffer_size, fresh_byte);
      glGenBuffers(1, &name);
      glBindBuffer(GL_COPY_WRITE_BUFFER, name);
      glBufferData(GL_COPY_WRITE_BUFFER, buffer_size, bytes.data(), GL_DYNAMIC_DRAW);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
      return name;
    }
    case TEXTURE: {
      const std::vector<uint8_t> texels(texture_size * texture_size * 4, fresh_byte);
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture_size, texture_size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
      return name;
    }
    case PROGRAM: {
      name = glCreateProgram();
      for (const GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
        const std::string text = sampling_shader(api, stage);
        const GLuint shader = compile_shader({stage, text});
        glAttachShader(name, shader);
        glDeleteShader(shader);  // it lives on in the program
      }
      glLinkProgram(name);
      return name;
    }
    case SAMPLER:
      glGenSamplers(1, &name);
      glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      return name;
    case RENDERBUFFER:
      glGenRenderbuffers(1, &name);
      glBindRenderbuffer(GL_RENDERBUFFER, name);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, texture_size, texture_size);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      return name;
    case FENCE: {
      const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      glFlush();
      return reinterpret_cast<uintptr_t>(fence);
    }
    case OBJECT_KIND_COUNT: break;
  }
  return 0;
}

// The making thread's changes to an object that it has published, which the other thread may be using.
void change_published(object_kind kind, uintptr_t object, std::minstd_rand& random) {
  if (kind != PROGRAM) return label_object(kind, object, "changed");
  const GLuint program = GLuint(object);
  if (random() % 2) return label_object(kind, object, "changed");
  const float value = float(random() % 256) / 255;
  glProgramUniform4f(program, glGetUniformLocation(program, "tint"), value, value, value, 1);
}

void delete_object(object_kind kind, uintptr_t object) {
  const GLuint name = GLuint(object);
  switch (kind) {
    case BUFFER: return glDeleteBuffers(1, &name);
    case TEXTURE: return glDeleteTextures(1, &name);
    case PROGRAM: return glDeleteProgram(name);
    case SAMPLER: return glDeleteSamplers(1, &name);
    case RENDERBUFFER: return glDeleteRenderbuffers(1, &name);
    case FENCE: return glDeleteSync(reinterpret_cast<GLsync>(object));
    case OBJECT_KIND_COUNT: break;
  }
}

// The using thread: its own framebuffer and vertex array, which are not shared, and what it has found wrong.
class object_user {
 public:
  object_user(context_kind api, unsigned seed) : api_(api), random_(seed) {
    glGenFramebuffers(1, &framebuffer_);
    glGenVertexArrays(1, &vertex_array_);
    glBindVertexArray(vertex_array_);
  }
  ~object_user() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteVertexArrays(1, &vertex_array_);
  }

  // `published` is where the name was found, or null for a name taken blindly.
  void use(object_kind kind, uintptr_t object, const std::atomic<uintptr_t>* published) {
    const GLuint name = GLuint(object);
    drain_errors();
    if (random_() % 4 == 0) label_object(kind, object, random_() % 2 ? "used" : nullptr);
    switch (kind) {
      case BUFFER: return random_() % 4 ? write_buffer(name) : read_vertices_from(name);
      case TEXTURE: return write_texture(name);
      case PROGRAM: {
        // The making thread may be linking a new program under the name meanwhile, or setting its uniforms.
        glUseProgram(name);
        if (glGetError() == GL_NO_ERROR) {
          if (random_() % 8 == 0) glLinkProgram(name);
          glUniform1i(glGetUniformLocation(name, "image"), 0);
          glUniform4f(glGetUniformLocation(name, "tint"), 1, 1, 1, 1);
          draw();
        }
        GLint length = 0;
        glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &length);
        return;
      }
      case SAMPLER: return glBindSampler(0, name);
      case RENDERBUFFER: return clear_renderbuffer(name, published);
      case FENCE: {
        const GLsync fence = reinterpret_cast<GLsync>(object);
        if (random_() % 2) return glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
        glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000);
        return;
      }
      case OBJECT_KIND_COUNT: break;
    }
  }

  // Descriptions of what did not read back as it was written.
  std::vector<std::string> faults;

 private:
  std::array<uint8_t, 4> next_colour() {
    const uint8_t value = uint8_t(++writes_ * 37 + 1);
    return {value, uint8_t(value ^ 0x5a), uint8_t(value + 7), 255};
  }

  void write_buffer(GLuint name) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    if (glGetError() != GL_NO_ERROR) return;
    std::array<uint8_t, 16> written;
    written.fill(next_colour()[0]);
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, written.size(), written.data());
    // The buffer may be one that this thread's bind made, with no store; then nothing was written.
    if (glGetError() != GL_NO_ERROR) return;
    std::array<uint8_t, 16> fresh;
    fresh.fill(fresh_byte);
    const void* mapped = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, written.size(), GL_MAP_READ_BIT);
    if (!mapped || (std::memcmp(mapped, written.data(), written.size()) != 0 &&
                    std::memcmp(mapped, fresh.data(), fresh.size()) != 0))
      faults.push_back("buffer " + std::to_string(name) + (mapped ? " read back otherwise" : " did not map"));
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
  }

  void read_vertices_from(GLuint name) {
    glBindBuffer(GL_ARRAY_BUFFER, name);
    if (glGetError() != GL_NO_ERROR) return;
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    draw();
  }

  void write_texture(GLuint name) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    if (glGetError() != GL_NO_ERROR) return;
    const std::array<uint8_t, 4> colour = next_colour();
    std::array<std::array<uint8_t, 4>, 4> texels;
    texels.fill(colour);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    if (glGetError() != GL_NO_ERROR) return;
    // Only the binding is sure to reach what was written: the name may stand for a new texture by now.
    if (api_ == context_kind::core) {
      std::vector<std::array<uint8_t, 4>> read(texture_size * texture_size);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
      const std::array<uint8_t, 4> fresh = {fresh_byte, fresh_byte, fresh_byte, fresh_byte};
      if (read[texture_size + 1] != colour && read[texture_size + 1] != fresh)
        faults.push_back("texture " + std::to_string(name) + " read back otherwise");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (random_() % 2) draw();
  }

  void clear_renderbuffer(GLuint name, const std::atomic<uintptr_t>* published) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, name);
    if (glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      glClearColor(0, 1, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      std::array<uint8_t, 4> read{};
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
      // A name that the making thread deleted meanwhile may stand for a renderbuffer that it is giving storage.
      if (read != std::array<uint8_t, 4>{0, 255, 0, 255} && published && published->load() == name)
        faults.push_back("renderbuffer " + std::to_string(name) + " read back otherwise");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  void draw() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }

  context_kind api_;
  std::minstd_rand random_;
  GLuint framebuffer_ = 0, vertex_array_ = 0;
  unsigned writes_ = 0;
};

// Which kinds a case makes and uses, whether the using thread takes published names or any small ones, and whether
// it leaves the share group now and then and joins it again with a new context, while the making thread works alone
// in the group.
struct sharing_case {
  const char* name;
  std::vector<object_kind> kinds;
  bool blind = false;
  bool rejoins = false;
};

const sharing_case sharing_cases[] = {
    {"buffers", {BUFFER}},
    {"textures", {TEXTURE}},
    {"buffer_and_texture_names_bound_blindly", {BUFFER, TEXTURE}, true},
    {"programs", {PROGRAM}},
    {"every_kind_at_random", {BUFFER, TEXTURE, PROGRAM, SAMPLER, RENDERBUFFER, FENCE}},
    {"buffers_and_textures_of_a_group_joined_again", {BUFFER, TEXTURE}, false, true},
};

// Contexts on one driver, the first element of the parameters; on zarn the validation layer must stay silent.
template <class Parameters>
class sharing_fixture : public testing::TestWithParam<Parameters> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    if (on_zarn()) {
      // zarn takes the CPU device only where software drawing is asked for; the mock device stands for a GPU.
      if (!vulkan_device_returns_no_data()) environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
      log_validation_to(validation_log);
    }
    session_.emplace(headless_display(environment_), driver());
  }

  void TearDown() override {
    session_.reset();
    if (on_zarn() && !this->IsSkipped())
      EXPECT_EQ(unexpected_validation_messages(validation_log_text(validation_log)), "");
  }

  const std::string& driver() const { return std::get<0>(this->GetParam()); }
  bool on_zarn() const { return driver() == "zarn"; }
  // The mock device draws nothing and returns no data: there only what the process and the layer do counts.
  bool reads_back() const { return !on_zarn() || !vulkan_device_returns_no_data(); }

  static constexpr char validation_log[] = "two_threads_sharing_validation.log";
  scoped_environment environment_;
  std::optional<egl_session> session_;
};

using sharing_parameters = std::tuple<std::string, context_kind, sharing_case>;
using two_threads_sharing = sharing_fixture<sharing_parameters>;

TEST_P(two_threads_sharing, hold_while_one_deletes_what_the_other_uses) {
  const auto& [driver, api, objects] = GetParam();
  const pbuffer_context making(*session_, EGL_NO_CONTEXT, api);
  // On the CPU Vulkan device zarn offers OpenGL 2.1 and OpenGL ES 2 alone; the mock device shows a desktop GPU.
  if (!making.is_valid() && driver == "zarn") GTEST_SKIP() << "zarn offers no such context on this device";
  ASSERT_TRUE(making.is_valid());
  const pbuffer_context using_(*session_, making.context, api);
  ASSERT_TRUE(using_.is_valid());

  published_objects published{};
  const auto deadline = std::chrono::steady_clock::now() + time_per_case();
  const auto over = [&] { return std::chrono::steady_clock::now() > deadline; };
  std::atomic<bool> current[2] = {false, false};
  std::vector<std::string> faults;

  std::thread maker([&] {
    if (!(current[0] = making.make_current())) return;
    std::minstd_rand random(1);
    while (!over()) {
      const object_kind kind = objects.kinds[random() % objects.kinds.size()];
      std::atomic<uintptr_t>& slot = published[kind][random() % published_slots];
      const uintptr_t made = make_object(kind, api);
      label_object(kind, made, "made");
      if (const uintptr_t old = slot.exchange(made)) delete_object(kind, old);
      if (const uintptr_t other = published[kind][random() % published_slots].load()) {
        change_published(kind, other, random);
      }
      drain_errors();
    }
    for (const object_kind kind : objects.kinds)
      for (std::atomic<uintptr_t>& slot : published[kind])
        if (const uintptr_t old = slot.exchange(0)) delete_object(kind, old);
    glFinish();
    eglReleaseThread();
  });
  std::thread user([&] {
    std::minstd_rand random(3);
    // Uses objects in `context` until the time is over, or, in a case that joins again, for a while.
    const auto use_in = [&](const pbuffer_context& context) {
      if (!(current[1] = context.make_current())) return;
      object_user user(api, unsigned(random()));
      constexpr unsigned blind_names = 64, uses_before_leaving = 200;
      for (unsigned uses = 0; !over() && !(objects.rejoins && uses == uses_before_leaving); ++uses) {
        const object_kind kind = objects.kinds[random() % objects.kinds.size()];
        if (objects.blind) {
          user.use(kind, random() % blind_names + 1, nullptr);
        } else {
          const std::atomic<uintptr_t>& slot = published[kind][random() % published_slots];
          user.use(kind, slot.load(), &slot);
        }
      }
      faults.insert(faults.end(), user.faults.begin(), user.faults.end());
    };
    use_in(using_);
    while (current[1] && !over()) {
      // The making thread is alone in the group until the new context joins it, in the middle of its commands.
      eglMakeCurrent(using_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      const pbuffer_context joining(*session_, making.context, api);
      if (!(current[1] = joining.is_valid())) break;
      use_in(joining);
      eglMakeCurrent(using_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (current[1] && (current[1] = using_.make_current())) {
      drain_errors();
      // Whatever it found, the context still draws.
      const triangle_scene scene(api == context_kind::es3 ? shading::glsl_es : shading::glsl);
      current[1] = draws_the_triangle(scene) || !reads_back();
    }
    eglReleaseThread();
  });
  maker.join();
  user.join();
  EXPECT_TRUE(current[0] && current[1]);
  if (reads_back()) EXPECT_EQ(faults, std::vector<std::string>());
}

using driver_and_api = std::tuple<std::string, context_kind>;
using shaders_deleted_elsewhere = sharing_fixture<driver_and_api>;

// One context draws with a program and moves on to another, so that only the program's name keeps it; the other
// context deletes the name and waits for its own work. The first context's draws, recorded but not flushed (behind the
// threaded context, not yet replayed), must still find the program's shaders when that context finishes them.
TEST_P(shaders_deleted_elsewhere, outlive_the_draws_that_another_context_recorded_with_them) {
  const auto& [driver, api] = GetParam();
  const pbuffer_context making(*session_, EGL_NO_CONTEXT, api);
  if (!making.is_valid() && driver == "zarn") GTEST_SKIP() << "zarn offers no such context on this device";
  ASSERT_TRUE(making.is_valid());
  const pbuffer_context using_(*session_, making.context, api);
  ASSERT_TRUE(using_.is_valid());

  constexpr unsigned rounds = 16;
  std::atomic<GLuint> published = 0;  // made, and not yet taken
  std::atomic<unsigned> drawn = 0;    // rounds whose draws the using context has recorded
  std::atomic<unsigned> deleted = 0;  // rounds whose program the making context has deleted, its work finished
  std::atomic<bool> failed = false;   // a thread could not make its context current
  const auto wait_until = [&](auto done) {
    while (!done() && !failed) std::this_thread::yield();
    return !failed;
  };
  bool draws = false;
  std::thread maker([&] {
    if (!making.make_current()) return void(failed = true);
    for (unsigned i = 0; i < rounds; ++i) {
      published = program_of_its_own(api, i);
      if (!wait_until([&] { return drawn == i + 1; })) break;
      const GLuint program = published.exchange(0);
      glDeleteProgram(program);
      glFinish();
      deleted = i + 1;
    }
    eglReleaseThread();
  });
  std::thread user([&] {
    if (!using_.make_current()) return void(failed = true);
    {
      const bound_vertex_array vertex_array(api);
      const GLuint kept = program_of_its_own(api, rounds);
      for (unsigned i = 0; i < rounds; ++i) {
        GLuint program = 0;
        if (!wait_until([&] { return (program = published.load()) != 0; })) break;
        glUseProgram(program);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glUseProgram(kept);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        drawn = i + 1;
        if (!wait_until([&] { return deleted == i + 1; })) break;
        glFinish();
      }
      glUseProgram(0);
      glDeleteProgram(kept);
    }
    drain_errors();
    const triangle_scene scene(api == context_kind::es3 ? shading::glsl_es : shading::glsl);
    draws = draws_the_triangle(scene) || !reads_back();
    eglReleaseThread();
  });
  maker.join();
  user.join();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(draws);
}

// One context binds a program, draws with it and moves on to a program of its own; the other deletes the program's
// name as the first draws with the next one. Whichever lets go last frees the program's shaders, which the first
// context's driver must no longer have bound by then. Drivers whose shaders every context of the group shares show it.
using shaders_deleted_as_they_are_replaced = sharing_fixture<driver_and_api>;

TEST_P(shaders_deleted_as_they_are_replaced, stay_bound_until_the_context_has_bound_the_next) {
  const auto& [driver, api] = GetParam();
  for (const char* threaded : {"false", "true"}) {
    SCOPED_TRACE(testing::Message() << "BRELIND_THREAD=" << threaded);
    session_.reset();
    environment_.set("BRELIND_THREAD", threaded);
    session_.emplace(headless_display(environment_), driver);
    const pbuffer_context deleting(*session_, EGL_NO_CONTEXT, api);
    if (!deleting.is_valid() && driver == "zarn") GTEST_SKIP() << "zarn offers no such context on this device";
    ASSERT_TRUE(deleting.is_valid());
    const pbuffer_context binding(*session_, deleting.context, api);
    ASSERT_TRUE(binding.is_valid());

    constexpr unsigned threads = 2, most_rounds = 400;
    const auto deadline = std::chrono::steady_clock::now() + time_per_case();
    std::atomic<GLuint> program = 0;
    std::atomic<unsigned> arrived = 0;  // at the steps of every round, by both threads
    std::atomic<bool> failed = false, over = false;
    // Each thread passes a step once both have reached it.
    const auto step = [&](unsigned& passed) {
      passed += threads;
      ++arrived;
      while (arrived < passed && !failed) std::this_thread::yield();
    };
    std::thread deleter([&] {
      if (!deleting.make_current()) return void(failed = true);
      std::minstd_rand random(5);
      unsigned passed = 0;
      for (unsigned i = 0; !over && !failed; ++i) {
        program = program_of_its_own(api, i);
        over = i + 1 == most_rounds || std::chrono::steady_clock::now() > deadline;
        step(passed);
        step(passed);
        // Now and then a little after the other context's draw has begun.
        for (unsigned spins = random() % 64; spins; --spins) std::this_thread::yield();
        glDeleteProgram(program);
        step(passed);
      }
      drain_errors();
      eglReleaseThread();
    });
    if (!binding.make_current()) {
      failed = true;
    } else {
      const bound_vertex_array vertex_array(api);
      const GLuint own = program_of_its_own(api, most_rounds);
      unsigned passed = 0;
      for (bool last = false; !last && !failed;) {
        step(passed);
        last = over;  // decided for this round before the step, and for the next only after the round's last
        glUseProgram(program);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glUseProgram(own);
        step(passed);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        step(passed);
      }
      glFinish();
      glUseProgram(0);
      glDeleteProgram(own);
      drain_errors();
    }
    deleter.join();
    eglReleaseThread();
    ASSERT_FALSE(failed);
  }
}

// A mapping is ended only by the context that made it, which holds its transfer: another context's glUnmapBuffer
// is refused and leaves it mapped.
TEST(shared_buffer_mapping, is_unmapped_only_by_the_context_that_mapped_it) {
  ASSERT_TRUE(is_our_egl());
  scoped_environment environment;
  const egl_session session(headless_display(environment), "lanepipe");
  const pbuffer_context mapping(session);
  const pbuffer_context other(session, mapping.context);
  ASSERT_TRUE(mapping.is_valid() && other.is_valid());

  ASSERT_TRUE(mapping.make_current());
  const std::vector<uint8_t> bytes(buffer_size, fresh_byte);
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferData(GL_COPY_WRITE_BUFFER, buffer_size, bytes.data(), GL_DYNAMIC_DRAW);
  uint8_t* const mapped =
      static_cast<uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, buffer_size, GL_MAP_WRITE_BIT));
  ASSERT_NE(mapped, nullptr);
  glFinish();

  ASSERT_TRUE(other.make_current());
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  EXPECT_EQ(glUnmapBuffer(GL_COPY_WRITE_BUFFER), GL_FALSE);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
  GLint still_mapped = GL_FALSE;
  glGetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_MAPPED, &still_mapped);
  EXPECT_EQ(still_mapped, GL_TRUE);
  glFinish();

  ASSERT_TRUE(mapping.make_current());
  mapped[0] = fresh_byte + 1;
  EXPECT_EQ(glUnmapBuffer(GL_COPY_WRITE_BUFFER), GL_TRUE);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const auto* read = static_cast<const uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, 1, GL_MAP_READ_BIT));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[0], fresh_byte + 1);
  glUnmapBuffer(GL_COPY_WRITE_BUFFER);
  glDeleteBuffers(1, &name);
  eglMakeCurrent(session.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// The bytes of the heap that are allocated, on every thread. Resident memory also counts what the allocator keeps of
// freed memory, which depends on how many threads were allocating at once, and so on the load of the machine.
size_t heap_bytes_in_use() {
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

// A program that one context deletes while another still uses it is freed when the other lets go, and what the
// deleting context made of it waits for that context's thread. Neither thread flushes: the deleting one only links,
// and the using one only draws. Each program has code of its own, so that none is found again in a cache.
TEST(shared_programs, are_freed_although_neither_context_flushes) {
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitisers' own memory hides what the driver keeps";
#endif
  ASSERT_TRUE(is_our_egl());
  scoped_environment environment;
  const egl_session session(headless_display(environment), "lanepipe");
  const pbuffer_context making(session, EGL_NO_CONTEXT, context_kind::core);
  const pbuffer_context using_(session, making.context, context_kind::core);
  ASSERT_TRUE(making.is_valid() && using_.is_valid());

  // By the settled count the caches have filled.
  constexpr unsigned programs = 600, settled = 250;
  std::atomic<GLuint> published = 0;  // made, and not yet taken
  std::atomic<unsigned> bound = 0;    // programs that the using thread has bound
  std::atomic<bool> failed = false;   // a thread could not make its context current
  const auto wait_until = [&](auto done) {
    while (!done() && !failed) std::this_thread::yield();
    return !failed;
  };
  size_t settled_bytes = 0, final_bytes = 0;
  std::thread maker([&] {
    if (!making.make_current()) return void(failed = true);
    for (unsigned i = 0; i < programs; ++i) {
      const GLuint program = program_of_its_own(context_kind::core, i);
      published = program;
      if (!wait_until([&] { return bound == i + 1; })) break;
      // The using context still has it bound, and draws with it meanwhile.
      glDeleteProgram(program);
      if (i + 1 == settled) settled_bytes = heap_bytes_in_use();
    }
    final_bytes = heap_bytes_in_use();
    eglReleaseThread();
  });
  std::thread user([&] {
    if (!using_.make_current()) return void(failed = true);
    {
      const bound_vertex_array vertex_array(context_kind::core);
      for (unsigned i = 0; i < programs; ++i) {
        GLuint program = 0;
        if (!wait_until([&] { return (program = published.exchange(0)) != 0; })) break;
        glUseProgram(program);
        bound = i + 1;
        glDrawArrays(GL_TRIANGLES, 0, 3);
      }
      glUseProgram(0);
    }
    eglReleaseThread();
  });
  maker.join();
  user.join();
  ASSERT_FALSE(failed);
  // Each program kept would hold its shaders' IR and code, a hundred kilobytes or more.
  constexpr size_t allowed_growth = size_t(24) << 20;
  EXPECT_LT(final_bytes, settled_bytes + allowed_growth)
      << "the heap in use grew from " << settled_bytes << " to " << final_bytes << " bytes";
}

const char* name_of(context_kind api) {
  static constexpr const char* names[] = {"es2", "es3", "core"};
  return names[unsigned(api)];
}

std::string name_of_case(const testing::TestParamInfo<sharing_parameters>& info) {
  const auto& [driver, api, objects] = info.param;
  return driver + "_" + name_of(api) + "_" + objects.name;
}

std::string name_of_driver_and_api(const testing::TestParamInfo<driver_and_api>& info) {
  const auto& [driver, api] = info.param;
  return driver + "_" + name_of(api);
}

INSTANTIATE_TEST_SUITE_P(drivers, shaders_deleted_elsewhere,
                         testing::Combine(testing::ValuesIn(drivers()),
                                          testing::Values(context_kind::es3, context_kind::core)),
                         name_of_driver_and_api);

// On the CPU Vulkan device zarn offers OpenGL ES 2 alone of these.
INSTANTIATE_TEST_SUITE_P(drivers, shaders_deleted_as_they_are_replaced,
                         testing::Combine(testing::ValuesIn(drivers()),
                                          testing::Values(context_kind::es2, context_kind::es3, context_kind::core)),
                         name_of_driver_and_api);

INSTANTIATE_TEST_SUITE_P(drivers, two_threads_sharing,
                         testing::Combine(testing::ValuesIn(drivers()),
                                          testing::Values(context_kind::es3, context_kind::core),
                                          testing::ValuesIn(sharing_cases)),
                         name_of_case);

}  // namespace
}  // namespace brelind
