/*
 * Opens EGL displays, contexts and surfaces for the API tests, with a few helpers for libraries,
 * shaders and framebuffers. `each_driver` checks that the EGL library is the one under test, then
 * opens a session on a headless display. A test then makes a context current on a pbuffer, and may
 * release it and make another; the surface and context handles are the state that these steps
 * share. The triangle scene draws one picture by fixed function, ARB programs or GLSL, so its
 * geometry and colours are written twice, as arrays and in shader source.
 */
#include "egl_fixture.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>

#include "examples/common/program.h"

namespace brelind {

std::filesystem::path build_folder() {
  // The program lies in a folder directly below the build: /b/bin/tests gives /b once the name and
  // bin are taken off.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[256];
  while (size_t read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, which no exit status can equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool has_extension(std::string_view name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (name == reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)))) return true;
  return false;
}

bool is_our_egl() {
  Dl_info found;
  // dladdr finds the loaded library that holds the address of eglGetDisplay, which tells which
  // libEGL the linker really bound.
  if (!dladdr(reinterpret_cast<void*>(eglGetDisplay), &found) || !found.dli_fname) return false;
  return std::filesystem::canonical(found.dli_fname) == build_folder() / "lib/libEGL.so.1";
}

egl_session::egl_session(EGLDisplay display, const std::string& driver) : display_(display) {
  environment_.set("BRELIND_DRIVER", driver);
  // ASSERT returns from the function and cannot be used in a constructor, so a failure is recorded
  // here and the object is still made.
  EXPECT_TRUE(eglInitialize(display_, nullptr, nullptr)) << std::hex << eglGetError();
}

egl_session::~egl_session() {
  // A context that is current outlives eglTerminate until it is released, so it is released first.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(display_);
}

EGLConfig egl_session::config(EGLint surface_type, EGLint renderable_type, int samples) const {
  const EGLint wanted[] = {EGL_SURFACE_TYPE,
                           surface_type,
                           EGL_RENDERABLE_TYPE,
                           renderable_type,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_ALPHA_SIZE,
                           8,
                           EGL_DEPTH_SIZE,
                           24,
                           EGL_STENCIL_SIZE,
                           8,
                           EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, with a count of 0, so both are checked.
  // The sizes asked for are minimums, and the first match in EGL's order is taken.
  return eglChooseConfig(display_, wanted, &config, 1, &count) && count == 1 ? config : nullptr;
}

EGLDisplay headless_display(scoped_environment& environment) {
  // DISPLAY is removed before the default display is looked up. The caller's object holds the
  // change, so it has to outlive the use of the display.
  environment.unset("DISPLAY");
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

texture_framebuffer bind_texture_framebuffer(int width, int height, GLenum internal_format, GLenum format,
                                             GLenum type) {
  texture_framebuffer made;
  glGenTextures(1, &made.texture);
  glBindTexture(GL_TEXTURE_2D, made.texture);
  // Even without texels, GL checks that format and type suit the internal format, so a caller that
  // changes one may have to change the others.
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, height, 0, format, type, nullptr);
  glGenFramebuffers(1, &made.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, made.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, made.texture, 0);
  return made;
}

void each_driver::SetUp() {
  ASSERT_TRUE(is_our_egl());
  // `environment_` is declared before `session_`, so the session ends before the environment is
  // destroyed.
  session_.emplace(headless_display(environment_), GetParam());
}

void each_driver::TearDown() {
  // There is no session when SetUp stopped at its first check.
  if (session_) release_pbuffer_context();
}

void each_driver::release_pbuffer_context() {
  const EGLDisplay display = session_->display();
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display, context_);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display, surface_);
  // Clearing the handles makes a second release harmless, such as the one in TearDown after a test
  // has released them itself.
  context_ = EGL_NO_CONTEXT;
  surface_ = EGL_NO_SURFACE;
}

void each_driver::make_current_on_pbuffer(int size, context_api api) {
  const bool es = api == context_api::es2 || api == context_api::es3;
  const EGLDisplay display = session_->display();
  // es3 asks for the ES 3 bit and es2 for the ES 2 bit; desktop and core share the desktop bit and
  // differ only in the attributes of the context.
  const EGLint renderable = api == context_api::es3 ? EGL_OPENGL_ES3_BIT : es ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_BIT;
  const EGLConfig config = session_->config(EGL_PBUFFER_BIT, renderable);
  ASSERT_TRUE(config);
  const EGLint extent[] = {EGL_WIDTH, size, EGL_HEIGHT, size, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display, config, extent);
  ASSERT_NE(surface_, EGL_NO_SURFACE) << std::hex << eglGetError();
  // This has to precede eglCreateContext, which makes a context for the API bound at that moment.
  ASSERT_TRUE(eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API));
  const EGLint es_version[] = {EGL_CONTEXT_MAJOR_VERSION, api == context_api::es3 ? 3 : 2, EGL_NONE};
  constexpr EGLint core_version[] = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  context_ = eglCreateContext(display, config, EGL_NO_CONTEXT,
                              es                         ? es_version
                              : api == context_api::core ? core_version
                                                         : nullptr);
  ASSERT_NE(context_, EGL_NO_CONTEXT) << std::hex << eglGetError();
  ASSERT_TRUE(eglMakeCurrent(display, surface_, surface_, context_));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
}

namespace {

// The same corners and colours stand in `vertex_shader`; a change to one needs the same change in
// the other, or the ways of shading would draw different pictures.
constexpr float corners[3][2] = {{-0.8f, -0.6f}, {0.7f, -0.9f}, {0.1f, 0.8f}};
constexpr float colors[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// There is no #version here: it must come before everything else, so the constructor of
// triangle_scene puts it in front, with the one for desktop or for ES. Positions come from
// gl_VertexID, so no vertex arrays are needed.
constexpr std::string_view vertex_shader = R"(
out vec4 color;
const vec2 corners[3] = vec2[3](vec2(-0.8, -0.6), vec2(0.7, -0.9), vec2(0.1, 0.8));
const vec4 colors[3] = vec4[3](vec4(1, 0, 0, 1), vec4(0, 1, 0, 1), vec4(0, 0, 1, 1));
void main() {
  gl_Position = vec4(corners[gl_VertexID], 0, 1);
  color = colors[gl_VertexID];
}
)";

constexpr std::string_view fragment_shader = R"(
precision mediump float;
in vec4 color;
out vec4 result;
void main() { result = color; }
)";

// The position passes through untransformed, which matches fixed function as long as the matrices
// are the identity.
constexpr std::string_view arb_vertex_program =
    "!!ARBvp1.0\n"
    "MOV result.position, vertex.position;\n"
    "MOV result.color, vertex.color;\n"
    "END\n";

constexpr std::string_view arb_fragment_program =
    "!!ARBfp1.0\n"
    "MOV result.color, fragment.color;\n"
    "END\n";

GLuint load_arb_program(GLenum target, std::string_view text) {
  GLuint program;
  glGenProgramsARB(1, &program);
  glBindProgramARB(target, program);
  // The length is passed because a string_view need not end in a null character.
  glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, text.size(), text.data());
  // A program that does not load raises GL_INVALID_OPERATION.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << glGetString(GL_PROGRAM_ERROR_STRING_ARB);
  return program;
}

}  // namespace

GLuint compiled_shader(GLenum kind, const std::string& source) {
  const GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  // A null array of lengths tells GL to read up to the terminating null, which c_str() provides.
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

const char* name_of(shading how) {
  // The names follow the order of `shading`, whose values index them, so a new value needs its
  // name at the same place.
  constexpr const char* names[] = {"fixed function", "ARB programs", "GLSL", "GLSL ES"};
  return names[int(how)];
}

triangle_scene::triangle_scene(shading how) : how_(how) {
  if (how == shading::arb_programs) {
    programs_[0] = load_arb_program(GL_VERTEX_PROGRAM_ARB, arb_vertex_program);
    programs_[1] = load_arb_program(GL_FRAGMENT_PROGRAM_ARB, arb_fragment_program);
  } else if (how == shading::glsl || how == shading::glsl_es) {
    const std::string version = how == shading::glsl_es ? "#version 300 es\n" : "#version 330 core\n";
    const std::string vertex = version + std::string(vertex_shader);
    const std::string fragment = version + std::string(fragment_shader);
    programs_[0] = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
    // The core profile refuses to draw with no vertex array object bound, even when the shader
    // reads no attributes.
    glGenVertexArrays(1, &vertex_array_);
  }
}

void triangle_scene::draw(int width, int height) const {
  glViewport(0, 0, width, height);
  // The bytes are divided by 255 so that an 8-bit buffer gets them back: 51 becomes 0.2 and is
  // stored as 51.
  glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (how_ == shading::glsl || how_ == shading::glsl_es) {
    glUseProgram(programs_[0]);
    glBindVertexArray(vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // The program and the vertex array stay bound after this return.
    return;
  }
  if (how_ == shading::arb_programs) {
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, programs_[0]);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs_[1]);
  }
  glBegin(GL_TRIANGLES);
  for (int corner = 0; corner < 3; ++corner) {
    glColor3fv(colors[corner]);
    glVertex2fv(corners[corner]);
  }
  glEnd();
  // Both are turned off so that later immediate-mode drawing is fixed function again. For the
  // fixed function scene they are already off, and this changes nothing.
  glDisable(GL_VERTEX_PROGRAM_ARB);
  glDisable(GL_FRAGMENT_PROGRAM_ARB);
}

}  // namespace brelind
