// A seeded stream of random calls, invalid ones among them, gives the same pixels, query answers and glGetError
// sequence with the GL thread as without it. Client arrays, indices and commands are overwritten straight after
// every call that reads them.

#include <gtest/gtest.h>

#include <random>

#include "threaded_context.h"

namespace brelind {
namespace {

// Indices stay below this but for restart markers; the client array holds that many vertices of the widest layout,
// 32 bytes apart, and zeros up to the largest 16-bit index, which a marker that is not the restart index reads.
constexpr unsigned client_vertices = 64;
constexpr size_t vertex_floats = 8;
// 65536 vertices of 8 floats are 524288 floats; vertex 0xFFFF takes the last eight.
constexpr size_t client_floats = (size_t{0xFFFF} + 1) * vertex_floats;
constexpr unsigned calls_per_stream = 400;

// What a stream observed, in order: query answers and errors.
using observations = std::vector<int64_t>;

// The seed alone decides the calls: no answer from GL changes how many numbers are drawn, so the
// direct and the threaded run stay in step even after their observations differ. Keep it so when
// adding a case, or one difference would turn into a different stream.
class random_stream {
 public:
  explicit random_stream(uint32_t seed) : random_(seed), vertices_(client_floats) {}

  observations run() {
    // With additive blending, overlapping draws add up, so a draw that is lost or repeated can
    // show even beneath later ones.
    gl().Enable(GL_BLEND);
    gl().BlendFunc(GL_ONE, GL_ONE);
    make_lists();
    for (unsigned i = 0; i < calls_per_stream; ++i) step();
    observe_errors();
    return seen_;
  }

 private:
  // The distribution includes both ends: pick(8) gives 0 to 7. The argument has to be at least 1.
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
  float coordinate() { return std::uniform_real_distribution<float>(-1, 1)(random_); }
  template <class T, size_t N>
  T pick_from(const T (&values)[N]) {
    return values[pick(int(N))];
  }

  // Only the first 64 vertices are refilled and scribbled over; those behind them keep the zeros
  // from the constructor.
  void fill_vertices() {
    for (size_t i = 0; i < client_vertices * vertex_floats; ++i) vertices_[i] = coordinate();
  }
  // A draw that reads the array only after its call has returned finds positions far outside the
  // window, and the pixels differ.
  void scribble() { std::fill_n(vertices_.begin(), client_vertices * vertex_floats, 1e30f); }

  void observe_errors() {
    for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) seen_.push_back(error);
    // Closes each group of errors, so that an error reported at a later check than in the other
    // run counts as a difference. No GLenum is negative, so the mark cannot be mistaken for an
    // error.
    seen_.push_back(-1);
  }

  // List 1 leaves the projection stack selected and one deeper, with primitive restart on; list 3
  // pops whichever stack is current and goes back to the modelview. Called in any order, they
  // change state that the later queries ask for, and their pushes and pops can overrun a stack.
  void make_lists() {
    gl().NewList(1, GL_COMPILE);
    gl().MatrixMode(GL_PROJECTION);
    gl().PushMatrix();
    gl().Enable(GL_PRIMITIVE_RESTART);
    gl().EndList();
    gl().NewList(2, GL_COMPILE);
    gl().Begin(GL_TRIANGLES);
    gl().Color4f(0.1f, 0, 0.2f, 1);
    gl().Vertex2f(-1, -1);
    gl().Vertex2f(1, -1);
    gl().Vertex2f(0, 1);
    gl().End();
    gl().EndList();
    gl().NewList(3, GL_COMPILE);
    gl().PopMatrix();
    gl().MatrixMode(GL_MODELVIEW);
    gl().Disable(GL_PRIMITIVE_RESTART);
    gl().ActiveTexture(GL_TEXTURE2);
    gl().EndList();
    gl().GenBuffers(3, buffers_);
  }

  void step() {
    static constexpr GLenum modes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_POINTS, GL_LINES, 0x7777};
    static constexpr GLenum index_types[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT, GL_FLOAT};
    // The buffers hold random bytes: no draw reads its indices or commands from one.
    static constexpr GLenum targets[] = {GL_ARRAY_BUFFER, GL_PIXEL_UNPACK_BUFFER, GL_COPY_READ_BUFFER, 0x1234};
    static constexpr GLenum queried[] = {GL_MATRIX_MODE,
                                         GL_MODELVIEW_STACK_DEPTH,
                                         GL_PROJECTION_STACK_DEPTH,
                                         GL_TEXTURE_STACK_DEPTH,
                                         GL_ATTRIB_STACK_DEPTH,
                                         GL_CLIENT_ATTRIB_STACK_DEPTH,
                                         GL_ACTIVE_TEXTURE,
                                         GL_VERTEX_ARRAY,
                                         GL_COLOR_ARRAY,
                                         GL_ARRAY_BUFFER_BINDING,
                                         GL_PIXEL_UNPACK_BUFFER_BINDING,
                                         GL_DRAW_INDIRECT_BUFFER_BINDING,
                                         GL_CURRENT_PROGRAM,
                                         GL_PRIMITIVE_RESTART_INDEX,
                                         0x4321};
    static constexpr GLenum matrix_modes[] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE, 0x5555};
    static constexpr GLenum caps[] = {GL_BLEND, GL_PRIMITIVE_RESTART, GL_DEPTH_TEST, 0x6666};

    // Drawn on every step, also for the cases that make no draw.
    const GLenum mode = pick_from(modes);
    switch (pick(22)) {
      case 0:
      case 1: {
        fill_vertices();
        // The count runs from -3, which is refused, to 18. With first at most 7, no vertex beyond
        // the refilled 64 is read.
        const int first = pick(8), count = pick(8) * 3 - 3;
        gl().DrawArrays(mode, first, count);
        break;
      }
      case 2:
      case 3: {
        fill_vertices();
        const GLenum type = pick_from(index_types);
        uint8_t indices[48 * 4];
        for (unsigned i = 0; i < 48; ++i) {
          // One index in eight is a marker. Narrowed to its type it becomes 0xFF or 0xFFFF, the
          // two values that case 15 sets as restart index. The 32-bit branch reduces it to 63
          // instead, as a marker read as an index would lie far outside the client array.
          const uint32_t index = pick(8) == 0 ? 0xFFFFFFFF : uint32_t(pick(client_vertices));
          if (type == GL_UNSIGNED_BYTE)
            indices[i] = uint8_t(index);
          else if (type == GL_UNSIGNED_SHORT)
            reinterpret_cast<uint16_t*>(indices)[i] = uint16_t(index);
          else
            reinterpret_cast<uint32_t*>(indices)[i] = index % client_vertices;
        }
        // The count runs from -2 to 45, within the 48 indices written.
        gl().DrawElements(mode, pick(48) - 2, type, pick(4) ? indices : nullptr);
        std::fill(std::begin(indices), std::end(indices), 0xEE);
        break;
      }
      case 4: {
        const GLenum target = pick_from(targets);
        gl().BindBuffer(target, pick(5) ? buffers_[pick(3)] : 0);
        break;
      }
      case 5: {
        fill_vertices();
        // As large as the client array, so that a draw from the buffer reads only what it holds; or refused.
        const GLsizeiptr bytes = pick(8) ? GLsizeiptr(client_vertices * vertex_floats * sizeof(float)) : -8;
        gl().BufferData(pick_from(targets), bytes, vertices_.data(), GL_STREAM_DRAW);
        break;
      }
      case 6:
        // Weighted so that the vertex array is mostly on and the colour array mostly off.
        if (pick(2))
          gl().EnableClientState(pick(4) ? GL_VERTEX_ARRAY : GL_COLOR_ARRAY);
        else
          gl().DisableClientState(pick(4) ? GL_COLOR_ARRAY : GL_VERTEX_ARRAY);
        break;
      case 7: {
        // A client pointer, or an offset into whatever array buffer is bound.
        GLint bound = 0;
        gl().GetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        seen_.push_back(bound);
        const void* pointer = bound ? nullptr : vertices_.data();
        // A size of 1 is refused for positions. The colour stride is 0, which packs them 16 bytes
        // apart, or 32, the widest layout.
        if (pick(2)) {
          gl().VertexPointer(pick(4) + 1, GL_FLOAT, 0, pointer);
        } else {
          gl().ColorPointer(4, GL_FLOAT, pick(2) * 32, pointer);
        }
        break;
      }
      case 8: gl().Color4f(coordinate() * 0.3f, 0.1f, coordinate() * 0.3f, 1); break;
      case 9: gl().MatrixMode(pick_from(matrix_modes)); break;
      case 10:
        // Pushes come twice as often as pops, so the stacks tend to deepen.
        if (pick(3))
          gl().PushMatrix();
        else
          gl().PopMatrix();
        break;
      case 11: {
        // An identity but for a shift along x of at most 0.1, so that repeated products move the
        // drawing only gradually.
        const GLfloat m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, coordinate() * 0.1f, 0, 0, 1};
        gl().MultMatrixf(m);
        break;
      }
      case 12:
        if (pick(2))
          gl().PushAttrib(pick(2) ? GL_ENABLE_BIT : GL_TRANSFORM_BIT | GL_TEXTURE_BIT);
        else
          gl().PopAttrib();
        break;
      case 13: gl().ActiveTexture(GL_TEXTURE0 + pick(40)); break;
      case 14:
        if (pick(2))
          gl().Enable(pick_from(caps));
        else
          gl().Disable(pick_from(caps));
        break;
      // The value may belong to the other index type: with 0xFFFF set, a byte marker is the
      // ordinary index 255 and reads a zero vertex.
      case 15: gl().PrimitiveRestartIndex(pick(2) ? 0xFFFF : 0xFF); break;
      // Lists 0 and 4 are not made by this stream.
      case 16: gl().CallList(GLuint(pick(5))); break;
      case 17: {
        uint8_t image[16 * 16 * 4];
        for (uint8_t& byte : image) byte = uint8_t(pick(256));
        gl().WindowPos2i(pick(16), pick(16));
        if (pick(2))
          gl().Bitmap(pick(20) - 2, pick(20), 0, 0, 1, 0, image);
        else
          gl().DrawPixels(pick(16), pick(16), pick(8) ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image);
        std::fill(std::begin(image), std::end(image), 0);
        break;
      }
      case 18:
      case 19: {
        // A refused query writes nothing, so this value is what gets recorded for it.
        GLint value = -12345;
        gl().GetIntegerv(pick_from(queried), &value);
        seen_.push_back(value);
        break;
      }
      case 20: observe_errors(); break;
      case 21: {
        fill_vertices();
        // Vertex count, instance count, first vertex and base instance: at most 15 vertices from 3
        // on, well within the refilled 64.
        GLuint command[4] = {GLuint(pick(6) * 3), GLuint(pick(2) + 1), GLuint(pick(4)), 0};
        gl().DrawArraysIndirect(mode, pick(6) ? command : nullptr);
        std::fill(std::begin(command), std::end(command), 0xFFFFFFFF);
        break;
      }
    }
    scribble();
  }

  std::mt19937 random_;
  // Must not be resized: the client pointers set in one step are still used by draws in later
  // ones.
  std::vector<float> vertices_;
  GLuint buffers_[3] = {};
  observations seen_;
};

TEST(random_stream, gives_the_same_pixels_answers_and_errors_with_the_thread) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    observations seen[2];
    std::vector<std::array<uint8_t, 4>> pixels[2];
    // Index 0 holds the direct run, 1 the threaded one. Each run has its own context, so no state
    // carries over.
    for (const bool threaded : {false, true}) {
      drawing_context context(threaded);
      gl().Clear(GL_COLOR_BUFFER_BIT);
      seen[threaded] = random_stream(seed).run();
      // A thread that was given nothing would also produce equal results, so some slots must have
      // been counted.
      if (threaded)
        EXPECT_GT(context.thread().ring.stats.offloaded_slots + context.thread().ring.stats.direct_slots, 0u);
      // Whatever the stream left bound, read the window as it stands.
      gl().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      pixels[threaded] = context.pixels();
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(pixels[1], pixels[0]);
  }
}

}  // namespace
}  // namespace brelind
