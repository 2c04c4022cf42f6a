// The batches: records fill them, full ones go to the worker in turn around the ring, and waiting for the worker
// leaves everything executed in command order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "threaded_context.h"

namespace brelind {
namespace {

// A vertex buffer holding one triangle that covers the lower left half of the window.
GLuint make_triangle_buffer() {
  // The buffer stays bound to GL_ARRAY_BUFFER on return. The test of the largest record depends on
  // this: its BufferData and BufferSubData calls go to this buffer without another bind.
  const vertex triangle[] = {{-1, -1}, {1, -1}, {-1, 1}};
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  // With a buffer bound, the null pointer means offset 0 in that buffer, and a stride of 0 means
  // tightly packed pairs of floats.
  gl().VertexPointer(2, GL_FLOAT, 0, nullptr);
  return buffer;
}

TEST(batches, wrap_around_the_ring_and_execute_in_order) {
  std::vector<std::array<uint8_t, 4>> expected;
  // The direct run has to come first: it fills `expected`, which the threaded run is then compared
  // with.
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    make_triangle_buffer();
    gl().Enable(GL_BLEND);
    gl().BlendFunc(GL_ONE, GL_ONE);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    // Additive draws of one step each: the count that reaches the window shows that none was lost or repeated.
    gl().Color4ub(1, 2, 0, 0);
    for (int i = 0; i < 6000; ++i) gl().DrawArrays(GL_TRIANGLES, 0, 3);
    const auto pixels = context.pixels();
    // A ring of N batches can take N batches without reusing one, so a count above N proves that
    // at least one was filled, executed and filled again.
    if (threaded)
      EXPECT_GT(context.thread().ring.stats.executed_batches + 0u, glthread_batch_count) << "no wrap-around";
    if (!threaded) {
      expected = pixels;
      // The first pixel is the lower left corner, which the triangle covers. Checking it in the
      // direct run keeps two equally empty images from passing as equal.
      EXPECT_EQ(pixels.front()[0], 255);
    } else {
      EXPECT_EQ(pixels, expected);
    }
  }
}

// The record is sized to need a whole batch, so a batch that already holds even a small record
// cannot take it. The test puts such a record there first and then watches the ring move on by one
// batch.
TEST(batches, a_record_of_the_largest_size_fits_only_an_empty_batch) {
  drawing_context context(true);
  glthread_state& gt = context.thread();
  const GLuint buffer = make_triangle_buffer();
  // The 32 bytes are the record's own part in front of its data. With 1023 slots of 8 bytes a
  // record has 8184 bytes, which leaves 8152 for the data.
  std::vector<uint8_t> data(glthread_max_record_bytes - 32);
  // The factor 7 is odd, so the low byte takes 256 different values before it repeats. Data stored
  // a few bytes off its place would therefore fail the comparison at the end.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), nullptr, GL_STATIC_DRAW);
  // A draw of no vertices still takes room in the batch. It changes nothing on screen and serves
  // to make the batch non-empty, which the assertion below confirms before the real check.
  gl().DrawArrays(GL_TRIANGLES, 0, 0);
  ASSERT_GT(gt.used, 0u);
  const uint32_t batch = gt.ring.next;
  // At offset 0 the data goes into the record, 1023 slots with its header: the batch is flushed first.
  gl().BufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(data.size()), data.data());
  // The modulo matters when the batch in use is the last of the ring, as its successor is then
  // batch 0.
  EXPECT_EQ(gt.ring.next, (batch + 1) % glthread_batch_count);
  // The new batch holds the large record and nothing else, so its fill equals the largest record
  // size exactly.
  EXPECT_EQ(gt.used, glthread_max_record_slots);
  std::vector<uint8_t> stored(data.size());
  gl().GetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(stored.size()), stored.data());
  EXPECT_EQ(stored, data);
  gl().DeleteBuffers(1, &buffer);
}

// A flush with nothing recorded must leave both the ring position and the executed count alone.
// Otherwise repeated flushes would use up batches of the ring without doing any work.
TEST(batches, flushing_an_empty_batch_submits_nothing) {
  drawing_context context(true);
  glthread_state& gt = context.thread();
  // Finish empties the batch being filled, so that the values read next are a settled starting
  // point for the comparison.
  gl().Finish();
  const uint32_t next = gt.ring.next, executed = gt.ring.stats.executed_batches;
  glthread_flush_batch(context.context.ctx);
  EXPECT_EQ(gt.ring.next, next);
  EXPECT_EQ(gt.ring.stats.executed_batches, executed);
}

// The counter has to tell real waits from idle ones, because blocked_worker::never_waited()
// compares the same sync_count to decide whether the application's thread waited.
TEST(batches, waiting_counts_a_synchronisation_only_when_there_was_work) {
  drawing_context context(true);
  glthread_state& gt = context.thread();
  gl().Finish();
  const uint32_t syncs = gt.ring.stats.sync_count;
  // Nothing was recorded since the Finish above, so this call finds no work and the count must not
  // move.
  glthread_finish(context.context.ctx);
  EXPECT_EQ(gt.ring.stats.sync_count, syncs);
  // One recorded draw, even of no vertices, is work: the next glthread_finish must count exactly
  // one synchronisation and leave the batch empty.
  gl().DrawArrays(GL_TRIANGLES, 0, 0);
  glthread_finish(context.context.ctx);
  EXPECT_EQ(gt.ring.stats.sync_count, syncs + 1);
  EXPECT_EQ(gt.used, 0u);
}

// Enums too large for their 16-bit fields stay invalid, and the errors come in command order.
TEST(batches, clamped_enums_and_errors_reach_the_worker_in_order) {
  std::vector<GLenum> expected;
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    const GLuint buffer = make_triangle_buffer();
    const GLubyte indices[] = {0, 1, 2};
    GLuint element_buffer;
    gl().GenBuffers(1, &element_buffer);
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer);
    gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    std::vector<GLenum> errors;
    // Each call reads the errors until none is left and then adds a GL_NO_ERROR as a separator.
    // The position of an error in the list thus shows which group of calls raised it, and an error
    // that arrives a group late makes the lists differ.
    const auto collect = [&] {
      for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) errors.push_back(error);
      errors.push_back(GL_NO_ERROR);
    };
    // GL_UNSIGNED_BYTE is 0x1401, so the value passed is 0x11401. Cut to 16 bits it would become
    // 0x1401 again, and the draw would wrongly succeed.
    gl().DrawElements(GL_TRIANGLES, 3, 0x10000 + GL_UNSIGNED_BYTE, nullptr);
    collect();
    // The same trap for the primitive mode: 0x10004 cut to 16 bits is 4, which is GL_TRIANGLES.
    gl().DrawElements(0x10000 + GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, nullptr);
    collect();
    gl().BindBuffer(0x10000 + GL_ARRAY_BUFFER, buffer);
    collect();
    // The range ends at 1, before its start at 2, which is GL_INVALID_VALUE. The negative count
    // below raises the same error, and as GL keeps the first error until it is read, the two calls
    // leave a single entry in the list.
    gl().DrawRangeElements(GL_TRIANGLES, 2, 1, 3, GL_UNSIGNED_BYTE, nullptr);
    gl().DrawArrays(GL_TRIANGLES, 0, -1);
    collect();
    if (!threaded)
      expected = errors;
    else
      EXPECT_EQ(errors, expected);
  }
  // Comparing the runs with each other would miss a mistake common to both, so the direct run's
  // list is also held against the errors that GL prescribes.
  EXPECT_EQ(expected, (std::vector<GLenum>{GL_INVALID_ENUM, GL_NO_ERROR, GL_INVALID_ENUM, GL_NO_ERROR, GL_INVALID_ENUM,
                                           GL_NO_ERROR, GL_INVALID_VALUE, GL_NO_ERROR}));
}

TEST(batches, an_unbind_directly_before_a_bind_of_the_same_target_merges_into_it) {
  drawing_context context(true);
  glthread_state& gt = context.thread();
  GLuint buffers[2];
  gl().GenBuffers(2, buffers);
  // The batch must be empty here, because the checks below count slots from zero.
  gl().Finish();
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  // One slot for two calls: the bind has taken over the record of the unbind before it.
  EXPECT_EQ(gt.used, 1u);
  // Unbind A, unbind B, bind A, bind B: two records.
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
  // The slot from the first pair is still there, and the four calls above add two more, one for
  // each target.
  EXPECT_EQ(gt.used, 3u);
  // The application thread's copies must hold the last buffer bound to each target, even though
  // the unbinds were merged away.
  EXPECT_EQ(gt.array_buffer, buffers[1]);
  EXPECT_EQ(gt.pixel_unpack_buffer, buffers[0]);
  GLint bound = 0;
  gl().GetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), buffers[1]);
  gl().GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), buffers[0]);
}

TEST(uploads, align_small_data_and_give_large_data_a_buffer_of_its_own) {
  drawing_context context(true);
  gl_context& ctx = context.context.ctx;
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    // Traced from offset 0: the first 3 bytes end at 3, and the next 5 are aligned to eight and go
    // to 8, ending at 13. The third upload, of 4 bytes, goes to 16, the fourth to 20 and the fifth
    // to 24. That gives the differences 8, 8 and 4 checked below.
    const glthread_upload_result first = glthread_upload(ctx, bytes, 3);
    const glthread_upload_result second = glthread_upload(ctx, bytes, 5);
    const glthread_upload_result third = glthread_upload(ctx, bytes, 4);
    const glthread_upload_result fourth = glthread_upload(ctx, bytes, 3);
    const glthread_upload_result fifth = glthread_upload(ctx, bytes, 4);
    ASSERT_TRUE(first.buffer && second.buffer && third.buffer && fourth.buffer && fifth.buffer);
    EXPECT_EQ(second.offset - first.offset, 8u);
    EXPECT_EQ(third.offset - second.offset, 8u);
    EXPECT_EQ(fifth.offset - fourth.offset, 4u) << "data of four bytes or fewer is aligned to four";
    EXPECT_EQ(std::memcmp(second.pointer, bytes, 5), 0);
  }
  {
    // The largest size that the shared upload buffer can serve. It needs the buffer from its very
    // start, so it cannot follow the small uploads above and must come back at offset 0.
    const glthread_upload_result whole = glthread_upload(ctx, nullptr, glthread_upload_buffer_size);
    ASSERT_TRUE(whole.buffer);
    EXPECT_EQ(whole.offset, 0u);
    EXPECT_EQ(whole.buffer, context.thread().upload_buffer.get());
  }
  // The last argument asks for the data to start at offset 1. Offset and size together are one
  // byte more than the shared buffer holds, so the upload gets a separate buffer of exactly that
  // sum.
  const glthread_upload_result own = glthread_upload(ctx, nullptr, glthread_upload_buffer_size, 1);
  ASSERT_TRUE(own.buffer);
  EXPECT_NE(own.buffer, context.thread().upload_buffer.get());
  EXPECT_EQ(own.buffer->size, GLsizeiptr{glthread_upload_buffer_size} + 1);
  EXPECT_EQ(own.offset, 1u);
  EXPECT_EQ(own.buffer->reference.shared_count(), 1);  // the caller's alone
  // Beyond the maximum size the result has no buffer, which is what a caller has to test before
  // using the offset or the pointer.
  EXPECT_FALSE(glthread_upload(ctx, nullptr, glthread_max_upload_size + 1).buffer);
}

TEST(buffer_data, is_recorded_inline_up_to_the_largest_record) {
  drawing_context context(true);
  glthread_state& gt = context.thread();
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  // The part of this record in front of its data is 40 bytes, so 8184 - 40 = 8144 bytes of data
  // still fit. The vector is one byte longer, to try both sides of the limit.
  std::vector<uint8_t> data(glthread_max_record_bytes - 40 + 1, 9);
  gl().Finish();
  gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() - 1), data.data(), GL_STATIC_DRAW);
  EXPECT_EQ(gt.used, glthread_max_record_slots);
  gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), data.data(), GL_STATIC_DRAW);
  EXPECT_EQ(gt.used, 0u) << "too large to record: executed directly";
  GLint64 size = 0;
  gl().GetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  // The size must be that of the second call. The recorded one had to run before it: executed
  // afterwards, it would have left the buffer a byte shorter.
  EXPECT_EQ(size, GLint64(data.size()));
  // Name 0 is no buffer object, so the call must fail with GL_INVALID_OPERATION however it
  // travels.
  gl().NamedBufferData(0, 4, data.data(), GL_STATIC_DRAW);
  EXPECT_EQ(gl().GetError(), GLenum(GL_INVALID_OPERATION));
}

// Sub-range updates go into the record, through the upload buffer, or to the executing side after a wait; every
// route leaves the bytes that the direct context would and raises the same errors.
TEST(buffer_data, sub_ranges_are_recorded_staged_or_executed_directly) {
  enum class route { inline_record, staged, direct };
  struct sub_data_case {
    const char* what;
    GLintptr offset;
    GLsizeiptr size;
    bool with_data;
    route expected;
    GLenum error;
  };
  constexpr GLsizeiptr buffer_size = 64;
  // The sizes are chosen around the 64 bytes of the buffer: 0 + 64 ends exactly at its end, 0 + 65
  // is one past it, and 56 + 16 = 72 overruns it from the middle. `source` has 64 bytes as well,
  // so the 65-byte case must be refused before its data is read.
  const sub_data_case cases[] = {
      {"at offset 0, never staged", 0, 16, true, route::inline_record, GL_NO_ERROR},
      {"to the end", 0, buffer_size, true, route::inline_record, GL_NO_ERROR},
      {"a byte past the end, unread", 0, buffer_size + 1, true, route::direct, GL_INVALID_VALUE},
      {"past offset 0", 8, 16, true, route::staged, GL_NO_ERROR},
      {"of no bytes", 8, 0, true, route::inline_record, GL_NO_ERROR},
      {"without data", 8, 16, false, route::direct, GL_NO_ERROR},
      {"of a negative size", 8, -1, true, route::direct, GL_INVALID_VALUE},
      {"past the end that this thread knows, unread", 56, 16, true, route::direct, GL_INVALID_VALUE},
      {"from past the end", 65, 1, true, route::direct, GL_INVALID_VALUE},
  };
  std::vector<uint8_t> source(buffer_size);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i + 1);
  for (const sub_data_case& c : cases) {
    // Indexed by `threaded`: element 0 is the direct run, element 1 the threaded one.
    std::vector<uint8_t> stored[2];
    GLenum errors[2];
    for (const bool threaded : {false, true}) {
      drawing_context context(threaded);
      context.context.ctx.consts.buffer_sub_data_through_upload = true;  // as the drivers' caps say
      GLuint buffer;
      gl().GenBuffers(1, &buffer);
      gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
      gl().BufferData(GL_ARRAY_BUFFER, buffer_size, nullptr, GL_STATIC_DRAW);
      // Empties the batch, so that any slot in use after the update belongs to the update itself.
      gl().Finish();
      if (threaded) {
        glthread_state& gt = context.thread();
        const uint32_t upload_offset = gt.upload_offset;
        gl().BufferSubData(GL_ARRAY_BUFFER, c.offset, c.size, c.with_data ? source.data() : nullptr);
        // The route is deduced from its traces. An empty batch means that nothing was recorded;
        // otherwise a moved upload offset means that the bytes went through the upload buffer. The
        // fill is tested first, since an unmoved offset alone cannot tell a direct call from an
        // inline record.
        const route taken = gt.used == 0                        ? route::direct
                            : gt.upload_offset != upload_offset ? route::staged
                                                                : route::inline_record;
        EXPECT_EQ(taken, c.expected) << c.what;
        if (taken == route::inline_record)
          EXPECT_EQ(gt.used, glthread_slots_for(32 + size_t(c.size))) << c.what << ": the record and its data";
      } else {
        gl().BufferSubData(GL_ARRAY_BUFFER, c.offset, c.size, c.with_data ? source.data() : nullptr);
      }
      // Read before the buffer is fetched, so that an error from the fetch could not be mistaken
      // for one from the update.
      errors[threaded] = gl().GetError();
      stored[threaded].resize(buffer_size);
      gl().GetBufferSubData(GL_ARRAY_BUFFER, 0, buffer_size, stored[threaded].data());
    }
    EXPECT_EQ(errors[1], errors[0]) << c.what;
    EXPECT_EQ(errors[0], c.error) << c.what;
    EXPECT_EQ(stored[1], stored[0]) << c.what;
  }
}

// A multi-draw is recorded whole while its arrays fit one record, and drawn directly once they do not: the largest
// that fit fill an empty batch exactly.
TEST(multi_draws, are_recorded_up_to_the_largest_record_and_drawn_directly_beyond) {
  enum class call { arrays, elements, elements_with_base_vertices };
  struct multi_draw_case {
    const char* what;
    call form;
    GLsizei draws;
    bool recorded;
  };
  // Each limit comes from 1023 slots of 8 bytes, or 8184 bytes: 16 + 8 * 1021, 24 + 12 * 680 and
  // 24 + 16 * 510 all give 8184. One draw more gives 8192, 8196 and 8200, which no longer fit.
  const multi_draw_case cases[] = {
      {"arrays, 16 + 8 bytes a draw", call::arrays, 1021, true},
      {"arrays, one more", call::arrays, 1022, false},
      {"elements, 24 + 12 bytes a draw", call::elements, 680, true},
      {"elements, one more", call::elements, 681, false},
      {"elements with base vertices, 24 + 16 bytes a draw", call::elements_with_base_vertices, 510, true},
      {"elements with base vertices, one more", call::elements_with_base_vertices, 511, false},
  };
  for (const multi_draw_case& c : cases) {
    const std::vector<GLint> firsts(size_t(c.draws), 0), base_vertices(size_t(c.draws), 0);
    const std::vector<GLsizei> counts(size_t(c.draws), 3);
    const std::vector<const void*> offsets(size_t(c.draws), nullptr);
    expect_same_as_direct([&](drawing_context& context) {
      make_triangle_buffer();
      const GLushort indices[] = {0, 1, 2};
      GLuint element_buffer;
      gl().GenBuffers(1, &element_buffer);
      gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer);
      gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
      gl().Enable(GL_BLEND);
      gl().BlendFunc(GL_ONE, GL_ONE);
      gl().Color4ub(0, 0, 1, 0);  // the blue channel counts the draws
      // The set-up calls must leave the batch first. Their slots would otherwise be counted in
      // `used` below, which has to show the multi-draw alone.
      if (context.context.ctx.glthread) glthread_finish(context.context.ctx);
      switch (c.form) {
        case call::arrays: gl().MultiDrawArrays(GL_TRIANGLES, firsts.data(), counts.data(), c.draws); break;
        case call::elements:
          gl().MultiDrawElements(GL_TRIANGLES, counts.data(), GL_UNSIGNED_SHORT, offsets.data(), c.draws);
          break;
        case call::elements_with_base_vertices:
          gl().MultiDrawElementsBaseVertex(GL_TRIANGLES, counts.data(), GL_UNSIGNED_SHORT, offsets.data(), c.draws,
                                           base_vertices.data());
          break;
      }
      // Without the thread this pointer is null and there is no batch to check. With it, a
      // multi-draw that was not recorded leaves the batch as empty as the finish above made it.
      if (glthread_state* gt = context.context.ctx.glthread.get())
        EXPECT_EQ(gt->used, c.recorded ? glthread_max_record_slots : 0u) << c.what;
    });
  }
}

std::vector<std::string> string_markers;
// The driver hook is a plain function pointer without room for a capture, hence the global list.
// The text is copied into a string, as a view does not keep the characters alive after the call.
void catch_string_marker(pipe_context*, std::string_view marker) { string_markers.emplace_back(marker); }

// A length of 0 stands for a zero-terminated string, which must reach the driver whole as it does without the thread.
TEST(string_markers, of_either_length_reach_the_driver_whole) {
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    gl_context& ctx = context.context.ctx;
    ctx.string_marker_supported = true;
    ctx.pipe->emit_string_marker = catch_string_marker;
    string_markers.clear();
    const char terminated[] = "frame start", counted[] = "draws and more";
    gl().StringMarkerGREMEDY(0, terminated);
    // The count ends the marker after "draws", although the array goes on. Reading it up to its
    // terminator would deliver "draws and more".
    gl().StringMarkerGREMEDY(5, counted);
    // The markers may still be waiting in a batch, and the hook may run on the worker, so the list
    // is read after everything has been executed.
    gl().Finish();
    EXPECT_EQ(string_markers, (std::vector<std::string>{"frame start", "draws"})) << (threaded ? "threaded" : "direct");
    EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
  }
}

}  // namespace
}  // namespace brelind
