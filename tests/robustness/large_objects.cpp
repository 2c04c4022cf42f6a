// Objects near the drivers' limits on memory, however the context runs: a buffer larger than 2 GiB is either refused
// or reached at each of its offsets, a texture of one level is measured as one level, a bitmap of any size draws or
// draws nothing, a range past a buffer's end reads nothing of what the program gave, and client images whose rows or
// slices lie gigabytes apart are read where they lie.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "contexts.h"
#include "examples/common/picture.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

constexpr GLsizeiptr two_gib = GLsizeiptr(1) << 31;

// What the system could still give without swapping, in bytes; 0 when it does not say.
uint64_t available_memory() {
  std::ifstream info("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  while (info >> name >> kib) {
    if (name == "MemAvailable:") return kib * 1024;
    info.ignore(256, '\n');
  }
  return 0;
}

// How a context hands its commands to the driver.
enum class threading { none, gl_thread, threaded_context };

const char* name_of(threading how) {
  switch (how) {
    case threading::none: return "the application's thread";
    case threading::gl_thread: return "the GL thread";
    case threading::threaded_context: return "the threaded context";
  }
  return "";
}

class large_objects : public testing::TestWithParam<std::string> {
 protected:
  // A desktop context current on a small pbuffer, on a display of its own. Call it under ASSERT_NO_FATAL_FAILURE.
  void make_current(threading how) {
    context_.reset();
    session_.reset();
    environment_.set("vorl_glthread", how == threading::gl_thread ? "true" : "false");
    environment_.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
    environment_.set("BRELIND_THREAD_SOFTWARE", how == threading::threaded_context ? "1" : "0");
    // zarn puts its contexts behind a driver thread unless told not to, and draws on the CPU device only when
    // software drawing is asked for.
    environment_.set("BRELIND_THREAD", how == threading::none ? "false" : "true");
    if (GetParam() == "zarn") environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    session_.emplace(headless_display(environment_), GetParam());
    context_.emplace(*session_);
    ASSERT_TRUE(context_->valid());
    ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  }

  void TearDown() override {
    context_.reset();
    session_.reset();
  }

 private:
  // The desktop counterpart of `pbuffer_context`.
  struct desktop_context {
    explicit desktop_context(const egl_session& session) : display(session.display()) {
      const EGLConfig config = session.config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
      const EGLint extent[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, extent);
      eglBindAPI(EGL_OPENGL_API);
      context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
      current = eglMakeCurrent(display, surface, surface, context);
    }
    ~desktop_context() {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
      eglDestroySurface(display, surface);
    }
    bool valid() const { return current; }

    EGLDisplay display;
    EGLSurface surface;
    EGLContext context;
    bool current;
  };

  scoped_environment environment_;
  std::optional<egl_session> session_;
  std::optional<desktop_context> context_;
};

// A buffer of that many undefined bytes, bound to GL_ARRAY_BUFFER; the caller deletes it.
GLuint bind_new_array_buffer(GLsizeiptr size) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
  return buffer;
}

std::array<uint8_t, 16> pattern(uint8_t seed) {
  std::array<uint8_t, 16> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + 17 * i);
  return bytes;
}

std::array<uint8_t, 16> read_back(GLenum target, GLintptr offset) {
  std::array<uint8_t, 16> bytes{};
  glGetBufferSubData(target, offset, bytes.size(), bytes.data());
  return bytes;
}

// Every way of reaching a buffer's bytes, at an offset below 2 GiB, at 2 GiB and at the end.
void expect_reached_at_each_offset(GLsizeiptr size) {
  GLuint other = 0;
  glGenBuffers(1, &other);
  glBindBuffer(GL_COPY_READ_BUFFER, other);
  const std::array source = pattern(200);
  glBufferData(GL_COPY_READ_BUFFER, source.size(), source.data(), GL_STATIC_DRAW);
  for (const GLintptr offset : {two_gib - 16, two_gib, size - 16}) {
    SCOPED_TRACE("at " + std::to_string(offset));
    const std::array written = pattern(uint8_t(offset));
    glBufferSubData(GL_ARRAY_BUFFER, offset, written.size(), written.data());
    EXPECT_EQ(read_back(GL_ARRAY_BUFFER, offset), written) << "glBufferSubData";

    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, offset, 16, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    ASSERT_TRUE(mapped);
    const std::array through_map = pattern(uint8_t(offset + 1));
    std::memcpy(mapped, through_map.data(), through_map.size());
    EXPECT_TRUE(glUnmapBuffer(GL_ARRAY_BUFFER));
    EXPECT_EQ(read_back(GL_ARRAY_BUFFER, offset), through_map) << "a mapping";

    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 0, offset, GLsizeiptr(source.size()));
    EXPECT_EQ(read_back(GL_ARRAY_BUFFER, offset), source) << "glCopyBufferSubData";

    const uint8_t cleared = 0x5a;
    glClearBufferSubData(GL_ARRAY_BUFFER, GL_R8UI, offset, 16, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &cleared);
    std::array<uint8_t, 16> expected;
    expected.fill(cleared);
    EXPECT_EQ(read_back(GL_ARRAY_BUFFER, offset), expected) << "glClearBufferSubData";
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteBuffers(1, &other);
}

// The driver interface addresses a buffer's bytes in 32 bits, the lowest 31 of them as a signed count.
TEST_P(large_objects, a_buffer_past_2_gib_is_refused_or_reached_at_its_offsets) {
  constexpr GLsizeiptr size = two_gib + 4096;
  if (available_memory() < uint64_t(size)) GTEST_SKIP() << "the machine cannot hold a buffer of " << size << " bytes";
  for (const threading how : {threading::none, threading::gl_thread, threading::threaded_context}) {
    SCOPED_TRACE(name_of(how));
    ASSERT_NO_FATAL_FAILURE(make_current(how));
    const GLuint buffer = bind_new_array_buffer(size);
    const GLenum error = glGetError();
    GLint64 stored = -1;
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &stored);
    if (error == GL_OUT_OF_MEMORY) {
      EXPECT_EQ(stored, 0);
      // Nothing reaches the store that was not made, however late the context checks.
      const std::array written = pattern(1);
      glBufferSubData(GL_ARRAY_BUFFER, two_gib, written.size(), written.data());
      EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
      EXPECT_FALSE(glMapBufferRange(GL_ARRAY_BUFFER, two_gib, 16, GL_MAP_WRITE_BIT));
      EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
      // The buffer still takes sizes that fit.
      glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    } else {
      ASSERT_EQ(error, GLenum(GL_NO_ERROR));
      EXPECT_EQ(stored, size);
      expect_reached_at_each_offset(size);
    }
    glDeleteBuffers(1, &buffer);
  }
}

// Whether the driver can hold a texture of this many levels, by what immutable storage of them answers.
bool stores(GLsizei levels, GLsizei width, GLsizei height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA32F, width, height);
  const GLenum error = glGetError();
  glDeleteTextures(1, &texture);
  return error == GL_NO_ERROR;
}

// A texture whose filter reads one level is asked about one level, not about the chain that it does not have.
TEST_P(large_objects, a_texture_of_one_level_is_measured_as_one_level) {
  // A driver may zero what it allocates, and a sanitiser shadows it.
  if (available_memory() < 2 * uint64_t(two_gib)) GTEST_SKIP() << "the machine cannot hold a texture of 2 GiB";
  ASSERT_NO_FATAL_FAILURE(make_current(threading::none));
  struct extent {
    GLsizei width, height;
  };
  // Each holds 768 MiB or 2 GiB in one level, and more than a driver's limit with its whole chain.
  const extent sizes[] = {{8192, 6145}, {16384, 8192}};
  int tried = 0;
  for (const auto [width, height] : sizes) {
    const GLsizei chain = GLsizei(std::bit_width(unsigned(std::max(width, height))));
    if (!stores(1, width, height) || stores(chain, width, height)) continue;
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    ++tried;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    GLint defined = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &defined);
    EXPECT_EQ(defined, height);
    glDeleteTextures(1, &texture);
  }
  EXPECT_GT(tried, 0) << "no size lies between the driver's limits for one level and for a chain";
}

// Readable bytes followed by a page that faults when read.
class guarded_bytes {
 public:
  explicit guarded_bytes(size_t readable) : page_(size_t(sysconf(_SC_PAGESIZE))), readable_(readable) {
    mapping_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) return;
    mprotect(static_cast<uint8_t*>(mapping_) + page_, page_, PROT_NONE);
    std::memset(data(), 0x3c, readable_);
  }
  guarded_bytes(const guarded_bytes&) = delete;
  ~guarded_bytes() {
    if (mapping_ != MAP_FAILED) munmap(mapping_, 2 * page_);
  }

  bool valid() const { return mapping_ != MAP_FAILED; }
  uint8_t* data() const { return static_cast<uint8_t*>(mapping_) + page_ - readable_; }

 private:
  size_t page_, readable_;
  void* mapping_;
};

// A range past a buffer's end is refused before anything of the program's is read, also where the GL thread copies
// the data for later: the bytes after the 64 that the program gave would fault. So on every target that
// glBufferSubData takes, bound by glBindBuffer or through an indexed binding point.
TEST_P(large_objects, a_sub_data_range_past_the_buffer_is_refused_unread) {
  constexpr GLsizeiptr buffer_size = 64;
  const guarded_bytes bytes(buffer_size);
  ASSERT_TRUE(bytes.valid());
  struct range {
    GLintptr offset;
    GLsizeiptr size;
  };
  // From offset 0 the data is copied into the command; from a later offset through the upload buffer.
  const range refused[] = {{0, 65}, {0, 4000}, {0, 8192}, {0, INT32_MAX}, {32, 65}, {1, 4000}};
  // Through its binding to the target, and by name; then the whole buffer is written and read back there.
  const auto refuses_every_range = [&](GLenum target, GLuint buffer) {
    for (const auto [offset, size] : refused) {
      SCOPED_TRACE(std::to_string(offset) + " + " + std::to_string(size));
      glBufferSubData(target, offset, size, bytes.data());
      EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
      if (!has_extension("GL_ARB_direct_state_access")) continue;
      glNamedBufferSubData(buffer, offset, size, bytes.data());
      EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
    }
    glBufferSubData(target, 0, buffer_size, bytes.data());
    std::array<uint8_t, 16> expected;
    expected.fill(0x3c);
    EXPECT_EQ(read_back(target, buffer_size - 16), expected);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  };
  struct target_row {
    GLenum target;
    const char* name;
    bool indexed;  // also bound through glBindBufferBase
  };
  const target_row targets[] = {
      {GL_ARRAY_BUFFER, "GL_ARRAY_BUFFER", false},
      {GL_ELEMENT_ARRAY_BUFFER, "GL_ELEMENT_ARRAY_BUFFER", false},
      {GL_PIXEL_PACK_BUFFER, "GL_PIXEL_PACK_BUFFER", false},
      {GL_PIXEL_UNPACK_BUFFER, "GL_PIXEL_UNPACK_BUFFER", false},
      {GL_COPY_READ_BUFFER, "GL_COPY_READ_BUFFER", false},
      {GL_COPY_WRITE_BUFFER, "GL_COPY_WRITE_BUFFER", false},
      {GL_UNIFORM_BUFFER, "GL_UNIFORM_BUFFER", true},
      {GL_TEXTURE_BUFFER, "GL_TEXTURE_BUFFER", false},
      {GL_TRANSFORM_FEEDBACK_BUFFER, "GL_TRANSFORM_FEEDBACK_BUFFER", true},
      {GL_SHADER_STORAGE_BUFFER, "GL_SHADER_STORAGE_BUFFER", true},
      {GL_ATOMIC_COUNTER_BUFFER, "GL_ATOMIC_COUNTER_BUFFER", true},
      {GL_DRAW_INDIRECT_BUFFER, "GL_DRAW_INDIRECT_BUFFER", false},
      {GL_DISPATCH_INDIRECT_BUFFER, "GL_DISPATCH_INDIRECT_BUFFER", false},
      {GL_QUERY_BUFFER, "GL_QUERY_BUFFER", false},
      {GL_PARAMETER_BUFFER_ARB, "GL_PARAMETER_BUFFER", false},
  };
  for (const threading how : {threading::none, threading::gl_thread, threading::threaded_context}) {
    SCOPED_TRACE(name_of(how));
    ASSERT_NO_FATAL_FAILURE(make_current(how));
    // Immutable stores, made through a binding and by name, are refused the same ranges.
    if (has_extension("GL_ARB_buffer_storage")) {
      GLuint stores[2] = {};
      glGenBuffers(1, &stores[0]);
      glBindBuffer(GL_ARRAY_BUFFER, stores[0]);
      glBufferStorage(GL_ARRAY_BUFFER, buffer_size, nullptr, GL_DYNAMIC_STORAGE_BIT);
      if (has_extension("GL_ARB_direct_state_access")) {
        glCreateBuffers(1, &stores[1]);
        glNamedBufferStorage(stores[1], buffer_size, nullptr, GL_DYNAMIC_STORAGE_BIT);
      }
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      for (const GLuint store : stores) {
        SCOPED_TRACE(store == stores[0] ? "glBufferStorage" : "glNamedBufferStorage");
        glBindBuffer(GL_ARRAY_BUFFER, store);
        if (store) refuses_every_range(GL_ARRAY_BUFFER, store);
      }
      glDeleteBuffers(2, stores);
    }
    // A buffer sized through each target, and one sized through another and then bound there.
    for (const auto& [target, target_name, indexed] : targets) {
      SCOPED_TRACE(target_name);
      GLuint buffer = 0;
      glGenBuffers(1, &buffer);
      glBindBuffer(target, buffer);
      if (glGetError() != GL_NO_ERROR) {
        glDeleteBuffers(1, &buffer);
        continue;  // a target that this context lacks
      }
      glBufferData(target, buffer_size, nullptr, GL_DYNAMIC_DRAW);
      refuses_every_range(target, buffer);
      glBindBuffer(target, 0);
      const GLuint other = bind_new_array_buffer(buffer_size);
      glBindBuffer(target, other);
      refuses_every_range(target, other);
      // GL refuses a bind between glBegin and glEnd, which leaves the buffer bound that was.
      const GLuint larger = bind_new_array_buffer(100 * buffer_size);
      glBindBuffer(target, other);
      glBegin(GL_POINTS);
      glBindBuffer(target, larger);
      glEnd();
      EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
      refuses_every_range(target, other);
      if (indexed) {
        SCOPED_TRACE("glBindBufferBase");
        glBindBuffer(target, 0);
        glBindBufferBase(target, 0, buffer);
        refuses_every_range(target, buffer);
        // A bind that GL refuses leaves the buffer bound that was.
        GLint bindings = 0;
        glGetIntegerv(target == GL_UNIFORM_BUFFER          ? GL_MAX_UNIFORM_BUFFER_BINDINGS
                      : target == GL_SHADER_STORAGE_BUFFER ? GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS
                      : target == GL_ATOMIC_COUNTER_BUFFER ? GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS
                                                           : GL_MAX_TRANSFORM_FEEDBACK_BUFFERS,
                      &bindings);
        glBindBufferRange(target, GLuint(bindings), larger, 0, 16);
        EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
        refuses_every_range(target, buffer);
        glBegin(GL_POINTS);
        glBindBufferBase(target, 0, larger);
        glEnd();
        EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
        refuses_every_range(target, buffer);
      }
      GLuint all[] = {buffer, other, larger};
      glDeleteBuffers(3, all);
    }
    // What the program gave arrives, and a buffer made larger takes a range that the old size refused.
    const GLuint buffer = bind_new_array_buffer(buffer_size);
    glBufferData(GL_ARRAY_BUFFER, 2 * buffer_size, nullptr, GL_DYNAMIC_DRAW);
    const std::array written = pattern(7);
    glBufferSubData(GL_ARRAY_BUFFER, buffer_size, written.size(), written.data());
    EXPECT_EQ(read_back(GL_ARRAY_BUFFER, buffer_size), written);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteBuffers(1, &buffer);
  }
}

struct bitmap_extent {
  GLsizei width, height;
  bool drawn;  // whether every driver holds a texture of that size
};

// Draws a bitmap of every bit set in red at the lower left corner, on black, and tells whether it came out. The
// program gives exactly the bytes that GL reads.
bool draws_bitmap(GLsizei width, GLsizei height) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glColor4f(1, 0, 0, 1);
  glWindowPos2i(0, 0);
  const std::vector<GLubyte> bits(size_t(width + 7) / 8 * size_t(height), 0xff);
  glBitmap(width, height, 0, 0, 1, 0, bits.data());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  return read_pixel(0, 0) == rgba8{255, 0, 0, 255};
}

// glBitmap has no size limit. A bitmap whose texture no driver can hold draws nothing, and nothing is written past
// the texture that would have held it; the context goes on drawing.
TEST_P(large_objects, a_bitmap_of_any_height_draws_or_draws_nothing) {
  const bitmap_extent extents[] = {{2, 65535, true},  {65536, 2, true},   {16384, 65535, true}, {2, 65536, false},
                                   {2, 65537, false}, {2, 131072, false}, {64, 65536, false}};
  for (const threading how : {threading::none, threading::gl_thread, threading::threaded_context}) {
    SCOPED_TRACE(name_of(how));
    ASSERT_NO_FATAL_FAILURE(make_current(how));
    for (const auto [width, height, drawn] : extents) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      // The texture of the largest, and the program's bits, with room for a driver's copy.
      if (uint64_t(width) * uint64_t(height) * 2 > available_memory()) continue;
      EXPECT_EQ(draws_bitmap(width, height), drawn);
    }
    EXPECT_TRUE(draws_bitmap(8, 8));
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, large_objects, testing::Values("lanepipe", "spanpipe"));

// Address space for a client image whose rows or slices lie gigabytes apart: its pages take memory only once written.
class sparse_bytes {
 public:
  explicit sparse_bytes(size_t size)
      : size_(size),
        mapping_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
  sparse_bytes(const sparse_bytes&) = delete;
  ~sparse_bytes() {
    if (mapping_ != MAP_FAILED) munmap(mapping_, size_);
  }

  bool valid() const { return mapping_ != MAP_FAILED; }
  uint8_t* data() const { return static_cast<uint8_t*>(mapping_); }

 private:
  size_t size_;
  void* mapping_;
};

// Images of a few texels from client memory, whose rows or slices lie 2^31 bytes and more apart.
class client_strides : public large_objects {};

struct stride_case {
  const char* name;
  GLenum target, internal_format, type;
  GLint row_length, image_height;
  GLsizei width, height, depth;  // of layers, for an array
};

constexpr GLint gibi_texels = GLint(1) << 30;

constexpr stride_case stride_cases[] = {
    {"rows 2^31 bytes apart", GL_TEXTURE_2D, GL_RGBA8, GL_UNSIGNED_BYTE, gibi_texels / 2, 0, 2, 2, 1},
    {"rows 2^32 bytes apart", GL_TEXTURE_2D, GL_RGBA8, GL_UNSIGNED_BYTE, gibi_texels, 0, 2, 2, 1},
    {"rows 2^32 + 4 bytes apart", GL_TEXTURE_2D, GL_RGBA8, GL_UNSIGNED_BYTE, gibi_texels + 1, 0, 2, 2, 1},
    {"float rows 2^32 bytes apart", GL_TEXTURE_2D, GL_RGBA32F, GL_FLOAT, gibi_texels / 4, 0, 2, 2, 1},
    {"slices 2^31 bytes apart", GL_TEXTURE_3D, GL_RGBA8, GL_UNSIGNED_BYTE, 1, gibi_texels / 2, 1, 1, 2},
    {"slices 2^32 bytes apart", GL_TEXTURE_3D, GL_RGBA8, GL_UNSIGNED_BYTE, 1, gibi_texels, 1, 1, 2},
    {"slices of two rows 2^32 bytes apart", GL_TEXTURE_3D, GL_RGBA8, GL_UNSIGNED_BYTE, 2, gibi_texels / 2, 2, 2, 2},
    {"layers 2^32 bytes apart", GL_TEXTURE_2D_ARRAY, GL_RGBA8, GL_UNSIGNED_BYTE, 1, gibi_texels, 1, 1, 2},
};

// Four channels of one byte or one float each.
size_t texel_bytes(GLenum type) { return type == GL_FLOAT ? 4 * sizeof(float) : 4; }

// The texels, tightly packed, each unlike every other.
std::vector<uint8_t> distinct_texels(const stride_case& c) {
  const size_t count = size_t(c.width) * size_t(c.height) * size_t(c.depth) * 4;
  std::vector<uint8_t> bytes(count * texel_bytes(c.type) / 4);
  for (size_t i = 0; i < count; ++i)
    if (c.type == GL_FLOAT) {
      const float value = float(i) + 0.25f;
      std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
    } else {
      bytes[i] = uint8_t(16 + 37 * i);
    }
  return bytes;
}

// Places the tightly packed texels where the unpack state of the case finds them.
void spread(const stride_case& c, const std::vector<uint8_t>& texels, uint8_t* client) {
  const size_t texel = texel_bytes(c.type), row = size_t(c.row_length) * texel;
  const size_t slice = size_t(c.image_height ? c.image_height : c.height) * row;
  for (GLsizei z = 0; z < c.depth; ++z)
    for (GLsizei y = 0; y < c.height; ++y)
      std::memcpy(client + z * slice + y * row, texels.data() + (size_t(z) * c.height + y) * c.width * texel,
                  c.width * texel);
}

// glTexImage or glTexSubImage of the case from the client's memory, read back tightly packed.
std::vector<uint8_t> upload_and_read_back(const stride_case& c, bool sub_image, const uint8_t* client) {
  const GLenum target = c.target;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, c.row_length);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, c.image_height);
  const void* pixels = sub_image ? nullptr : client;
  if (target != GL_TEXTURE_2D)
    glTexImage3D(target, 0, GLint(c.internal_format), c.width, c.height, c.depth, 0, GL_RGBA, c.type, pixels);
  else
    glTexImage2D(target, 0, GLint(c.internal_format), c.width, c.height, 0, GL_RGBA, c.type, pixels);
  if (sub_image && target != GL_TEXTURE_2D)
    glTexSubImage3D(target, 0, 0, 0, 0, c.width, c.height, c.depth, GL_RGBA, c.type, client);
  else if (sub_image)
    glTexSubImage2D(target, 0, 0, 0, c.width, c.height, GL_RGBA, c.type, client);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);

  std::vector<uint8_t> texels(size_t(c.width) * c.height * c.depth * texel_bytes(c.type));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(target, 0, GL_RGBA, c.type, texels.data());
  glDeleteTextures(1, &texture);
  return texels;
}

// Whether the context offers float textures and array textures, of OpenGL 3.0 or as the extensions give them.
bool offers_what_the_case_needs(const stride_case& c) {
  // Before OpenGL 3.0 there is neither GL_MAJOR_VERSION nor glGetStringi to ask with.
  const auto text = [](GLenum name) { return std::string(reinterpret_cast<const char*>(glGetString(name))); };
  const auto listed = [&](const char* extension) {
    return (" " + text(GL_EXTENSIONS) + " ").find(" " + std::string(extension) + " ") != std::string::npos;
  };
  if (std::atoi(text(GL_VERSION).c_str()) >= 3) return true;
  return (c.type != GL_FLOAT || listed("GL_ARB_texture_float")) &&
         (c.target != GL_TEXTURE_2D_ARRAY || listed("GL_EXT_texture_array"));
}

// Every row and image stride that GL takes reaches the driver's copy whole: row 1 is not taken from row 0 or from
// a few bytes past it, nor slice 1 from slice 0, and no copy reads past what the device can reach.
TEST_P(client_strides, rows_and_slices_gigabytes_apart_land_where_they_belong) {
  if (GetParam() == "zarn" && vulkan_device_returns_no_data()) GTEST_SKIP() << "the Vulkan device returns no data";
  const sparse_bytes client((size_t(1) << 32) + 8192);
  ASSERT_TRUE(client.valid());
  for (const threading how : {threading::none, threading::gl_thread, threading::threaded_context}) {
    SCOPED_TRACE(name_of(how));
    ASSERT_NO_FATAL_FAILURE(make_current(how));
    for (const stride_case& c : stride_cases) {
      SCOPED_TRACE(c.name);
      if (!offers_what_the_case_needs(c)) continue;
      const std::vector<uint8_t> texels = distinct_texels(c);
      spread(c, texels, client.data());
      for (const bool sub_image : {false, true}) {
        SCOPED_TRACE(sub_image ? "glTexSubImage" : "glTexImage");
        EXPECT_EQ(upload_and_read_back(c, sub_image, client.data()), texels);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, client_strides, testing::ValuesIn(drivers()));

}  // namespace
}  // namespace brelind
