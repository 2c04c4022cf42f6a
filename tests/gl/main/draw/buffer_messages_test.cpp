// The reports of refused buffer calls, where the words depend on the target or on the form of the command.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// One row of a table of refusals. The text is a std::string and not a literal, because some rows
// join it at run time from the alignments of the context.
struct refused_call {
  std::function<void()> call;
  GLenum error;
  std::string text;
};

// Makes the call, which is to record its error with its text.
void expect_reported(test_context& c, const refused_call& row) {
  // The log has to exist before the call is made, or there would be nothing to take the message. A
  // fresh one for each row also keeps an earlier row's message from satisfying this one.
  message_log log;
  row.call();
  // GL keeps the first error until it is read, so taking it here also clears the way for the next
  // row, which may expect a different code.
  EXPECT_EQ(c.take_error(), row.error);
  EXPECT_TRUE(log.took(row.text)) << log.last();
}

// Every row of the table leaves slot 0 and the generic uniform binding empty, which the loop
// checks after each call. The last lines then show the one case in which a range of size 0 is
// accepted.
TEST(buffer_messages, refusals_name_the_limit_and_the_form_of_the_command) {
  test_context c(gl_api::compat);
  // The two limits differ, so a message that quoted the limit of the wrong target would not match.
  // An offset of 1 is misaligned for both of them.
  c.ctx.consts.uniform_buffer_offset_alignment = 256;
  c.ctx.consts.shader_storage_buffer_offset_alignment = 64;
  GLuint buffer;
  gl().CreateBuffers(1, &buffer);
  gl().NamedBufferData(buffer, 4096, nullptr, GL_DYNAMIC_DRAW);
  // The expected texts take the limits from the context, so changing the two constants above needs
  // no change in the rows.
  const std::string uniform_alignment = std::to_string(c.ctx.consts.uniform_buffer_offset_alignment);
  const std::string storage_alignment = std::to_string(c.ctx.consts.shader_storage_buffer_offset_alignment);
  // Binds one range of 64 bytes at index 0. The command takes arrays, so the addresses of single
  // values serve as lists of one. The size is a multiple of 4 and the range ends well inside the
  // 4096 bytes, which leaves the offset as the only fault.
  const auto bind_range = [buffer](GLenum target, GLintptr offset) {
    const GLsizeiptr size = 64;
    gl().BindBuffersRange(target, 0, 1, &buffer, &offset, &size);
  };
  // The uniform and storage rows quote a limit that the context sets, while atomic counters and
  // transform feedback have a fixed 4, which an offset of 2 misses. In the later rows name 0, or a
  // texture target, is the fault.
  const refused_call rows[] = {
      {[&] { bind_range(GL_UNIFORM_BUFFER, 1); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=1 is misaligned; it must be a multiple of the value of "
       "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT=" +
           uniform_alignment + " when target=GL_UNIFORM_BUFFER)"},
      {[&] { bind_range(GL_SHADER_STORAGE_BUFFER, 1); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=1 is misaligned; it must be a multiple of the value of "
       "GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT=" +
           storage_alignment + " when target=GL_SHADER_STORAGE_BUFFER)"},
      {[&] { bind_range(GL_ATOMIC_COUNTER_BUFFER, 2); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=2 is misaligned; it must be a multiple of 4 when "
       "target=GL_ATOMIC_COUNTER_BUFFER)"},
      {[&] { bind_range(GL_TRANSFORM_FEEDBACK_BUFFER, 2); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=2 is misaligned; it must be a multiple of 4 when "
       "target=GL_TRANSFORM_FEEDBACK_BUFFER)"},
      // The size is checked before the target.
      {[&] { gl().BindBufferRange(GL_TEXTURE_2D, 0, buffer, 0, 0); }, GL_INVALID_VALUE, "glBindBufferRange(size=0)"},
      {[&] { gl().BindBufferRange(GL_TEXTURE_2D, 0, buffer, 0, 64); }, GL_INVALID_ENUM, "glBindBufferRange(target)"},
      {[&] { gl().BindBufferBase(GL_TEXTURE_2D, 0, buffer); }, GL_INVALID_ENUM, "glBindBufferBase(target)"},
      {[&] { gl().UnmapNamedBuffer(0); }, GL_INVALID_OPERATION, "glUnmapNamedBufferEXT(buffer=0)"},
      {[&] { gl().NamedBufferStorageEXT(0, 64, nullptr, 0); }, GL_INVALID_OPERATION,
       "glNamedBufferStorageEXT(non-existent buffer object 0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    expect_reported(c, row);
    // Checked after each row and not once at the end, so that a binding left behind is reported
    // under the trace of the row that made it. Name 0 means that no buffer is bound.
    EXPECT_EQ(buffer_name(c.ctx.buffers.uniform_bindings[0].buffer), 0u);
    EXPECT_EQ(buffer_name(c.ctx.buffers.uniform), 0u);
  }

  // Without a buffer a range needs no size.
  gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, 0, 0, 0);
  // The same size of 0 was refused in the table, where a buffer was named. Name 0 empties the slot
  // instead, so the size is not looked at.
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // A slot emptied by the range form does not count as covering a whole buffer, although it holds
  // none.
  EXPECT_FALSE(c.ctx.buffers.uniform_bindings[0].automatic_size);
}

// Each refused call names its command and its fault, and leaves the buffer's store, mapping and contents as they were.
TEST(buffer_messages, refused_stores_maps_copies_and_clears_change_nothing) {
  // The rows need four situations: a mutable store of 64 bytes on the copy-read target, an
  // immutable store that may only be mapped for writing, a buffer without a store on the
  // pixel-pack target, and a copy-write target with nothing bound.
  test_context c(gl_api::compat);
  GLuint buffer, immutable, empty;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_COPY_READ_BUFFER, buffer);
  gl().BufferData(GL_COPY_READ_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  gl().CreateBuffers(1, &immutable);
  gl().NamedBufferStorage(immutable, 64, nullptr, GL_MAP_WRITE_BIT);
  gl().GenBuffers(1, &empty);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, empty);
  // Name 0 stays on this target through the whole test. The rows that expect "no buffer bound"
  // depend on it.
  gl().BindBuffer(GL_COPY_WRITE_BUFFER, 0);
  // Being static, the array can be used by the lambdas that capture nothing.
  static const uint8_t data[64] = {};
  // Most rows break one rule by a small margin: 60 + 8 is 68, past the 64 bytes; a copy of 16
  // bytes from 0 to 8 overlaps in bytes 8 to 15; 20 bytes are no multiple of the 16 that an
  // RGBA32F element takes. INTPTR_MAX + 2 would wrap to a negative number and pass a plain
  // comparison with 64, so those rows expect the unwrapped operands in the text.
  const refused_call rows[] = {
      {[] { gl().BufferStorage(GL_COPY_READ_BUFFER, 64, nullptr, GL_MAP_COHERENT_BIT); }, GL_INVALID_VALUE,
       "glBufferStorage(COHERENT and flags!=PERSISTENT)"},
      {[] { gl().BufferStorage(GL_COPY_READ_BUFFER, 64, nullptr, GL_MAP_PERSISTENT_BIT); }, GL_INVALID_VALUE,
       "glBufferStorage(PERSISTENT and flags!=READ/WRITE)"},
      {[] { gl().BufferStorage(GL_COPY_READ_BUFFER, 0, nullptr, 0); }, GL_INVALID_VALUE, "glBufferStorage(size <= 0)"},
      {[=] { gl().NamedBufferStorage(immutable, 64, nullptr, 0); }, GL_INVALID_OPERATION,
       "glNamedBufferStorage(immutable)"},
      {[=] { gl().NamedBufferData(immutable, 64, nullptr, GL_STATIC_DRAW); }, GL_INVALID_OPERATION,
       "glNamedBufferData(immutable)"},
      {[] { gl().BufferData(GL_COPY_READ_BUFFER, -1, nullptr, GL_STATIC_DRAW); }, GL_INVALID_VALUE,
       "glBufferData(size < 0)"},
      // Without GL_DYNAMIC_STORAGE_BIT the message is the command's name alone.
      {[=] { gl().NamedBufferSubData(immutable, 0, 4, data); }, GL_INVALID_OPERATION, "in glNamedBufferSubData"},
      {[] { gl().BufferSubData(GL_COPY_READ_BUFFER, 60, 8, data); }, GL_INVALID_VALUE,
       "glBufferSubData(offset 60 + size 8 > buffer size 64)"},
      {[] { gl().MapBufferRange(GL_COPY_READ_BUFFER, 0, 0, GL_MAP_WRITE_BIT); }, GL_INVALID_OPERATION,
       "glMapBufferRange(length = 0)"},
      {[] { gl().MapBufferRange(GL_COPY_READ_BUFFER, 0, 4, GL_MAP_READ_BIT | GL_MAP_INVALIDATE_RANGE_BIT); },
       GL_INVALID_OPERATION, "glMapBufferRange(read access with disallowed bits)"},
      {[] { gl().MapBufferRange(GL_COPY_READ_BUFFER, 0, 4, GL_MAP_READ_BIT | GL_MAP_FLUSH_EXPLICIT_BIT); },
       GL_INVALID_OPERATION, "glMapBufferRange(access has flush explicit without write)"},
      {[] { gl().MapBufferRange(GL_COPY_READ_BUFFER, 0, 4, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT); },
       GL_INVALID_OPERATION, "glMapBufferRange(buffer does not allow persistent access)"},
      {[=] { gl().MapNamedBufferRange(immutable, 0, 4, GL_MAP_READ_BIT); }, GL_INVALID_OPERATION,
       "glMapNamedBufferRange(buffer does not allow read access)"},
      {[] { gl().MapBufferRange(GL_COPY_READ_BUFFER, 32, 64, GL_MAP_WRITE_BIT); }, GL_INVALID_VALUE,
       "glMapBufferRange(offset 32 + length 64 > buffer_size 64)"},
      // Offsets and sizes are compared without overflowing.
      {[] { gl().MapBufferRange(GL_COPY_READ_BUFFER, INTPTR_MAX, 2, GL_MAP_WRITE_BIT); }, GL_INVALID_VALUE,
       "glMapBufferRange(offset 9223372036854775807 + length 2 > buffer_size 64)"},
      {[] { gl().BufferSubData(GL_COPY_READ_BUFFER, INTPTR_MAX, 2, data); }, GL_INVALID_VALUE,
       "glBufferSubData(offset 9223372036854775807 + size 2 > buffer size 64)"},
      {[] { gl().CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER, INTPTR_MAX, 0, 2); }, GL_INVALID_VALUE,
       "glCopyBufferSubData(readOffset 9223372036854775807 + size 2 > src_buffer_size 64)"},
      {[] { gl().MapBuffer(GL_PIXEL_PACK_BUFFER, GL_WRITE_ONLY); }, GL_INVALID_OPERATION, "glMapBuffer(length = 0)"},
      {[] { gl().MapBuffer(GL_COPY_READ_BUFFER, GL_STATIC_DRAW); }, GL_INVALID_ENUM, "glMapBuffer(invalid access)"},
      {[] { EXPECT_EQ(gl().UnmapBuffer(GL_COPY_READ_BUFFER), GL_FALSE); }, GL_INVALID_OPERATION,
       "glUnmapBuffer(buffer is not mapped)"},
      {[] { gl().FlushMappedBufferRange(GL_COPY_READ_BUFFER, 0, 4); }, GL_INVALID_OPERATION,
       "glFlushMappedBufferRange(buffer is not mapped)"},
      {[] { gl().CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER, 0, 8, 16); }, GL_INVALID_VALUE,
       "glCopyBufferSubData(overlapping src/dst)"},
      {[] { gl().CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER, 60, 0, 8); }, GL_INVALID_VALUE,
       "glCopyBufferSubData(readOffset 60 + size 8 > src_buffer_size 64)"},
      {[] { gl().ClearBufferData(GL_COPY_WRITE_BUFFER, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr); }, GL_INVALID_VALUE,
       "glClearBufferData(no buffer bound)"},
      {[] { gl().ClearBufferSubData(GL_COPY_READ_BUFFER, GL_RGBA32F, 0, 20, GL_RGBA, GL_FLOAT, nullptr); },
       GL_INVALID_VALUE, "glClearBufferSubData(offset or size is not a multiple of internalformat size)"},
      {[] { gl().ClearBufferSubData(GL_COPY_READ_BUFFER, GL_RGBA8UI, 0, 16, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
       GL_INVALID_OPERATION, "glClearBufferSubData(integer vs non-integer)"},
      // Integer-ness is compared before the format is asked to be a colour format.
      {[] { gl().ClearBufferData(GL_COPY_READ_BUFFER, GL_R32UI, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr); },
       GL_INVALID_OPERATION, "glClearBufferData(integer vs non-integer)"},
      {[] { gl().ClearBufferSubData(GL_COPY_READ_BUFFER, GL_R32F, 0, 16, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr); },
       GL_INVALID_VALUE, "glClearBufferSubData(format is not a color format)"},
      {[] { gl().InvalidateBufferData(0); }, GL_INVALID_VALUE, "glInvalidateBufferData(name = 0) invalid object"},
      {[=] { gl().InvalidateBufferSubData(buffer, 32, 64); }, GL_INVALID_VALUE,
       "glInvalidateBufferSubData(invalid offset or length)"},
      {[] { gl().BufferPageCommitmentARB(GL_COPY_WRITE_BUFFER, 0, 0, GL_TRUE); }, GL_INVALID_ENUM,
       "glBufferPageCommitmentARB(no buffer bound)"},
      {[] { gl().BufferPageCommitmentARB(GL_COPY_READ_BUFFER, 0, 0, GL_TRUE); }, GL_INVALID_OPERATION,
       "glBufferPageCommitmentARB(not a sparse buffer object)"},
      {[] {
         // The buffer and the destination are both valid, so the name of the parameter is the only
         // fault. The message gives it as the name of the enum and not as a number.
         GLint value = 0;
         gl().GetBufferParameteriv(GL_COPY_READ_BUFFER, GL_TEXTURE_2D, &value);
       },
       GL_INVALID_ENUM, "glGetBufferParameteriv(invalid pname: GL_TEXTURE_2D)"},
      {[] {
         // The count is negative but the pointer is good, which leaves the count as the only thing
         // to refuse.
         GLuint never = 0;
         gl().DeleteBuffers(-1, &never);
       },
       GL_INVALID_VALUE, "glDeleteBuffersARB(n)"},
      {[] {
         GLuint name = 0;
         gl().GenBuffers(-1, &name);
       },
       GL_INVALID_VALUE, "glGenBuffers(n -1 < 0)"},
  };
  // A reference suffices for the whole loop, because no row binds another buffer to the copy-read
  // target or deletes this one.
  const gl_buffer_object& object = *c.ctx.buffers.copy_read;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    expect_reported(c, row);
    // These three values are what the setup gave the buffer. A call that changed the store before
    // finding its fault would show here, under the trace of its row.
    EXPECT_EQ(object.size, 64);
    EXPECT_FALSE(object.immutable);
    EXPECT_FALSE(object.is_mapped());
  }

  // Outside a mapping that is not persistent, a range may be written; inside it, not.
  ASSERT_TRUE(gl().MapBufferRange(GL_COPY_READ_BUFFER, 0, 16, GL_MAP_WRITE_BIT));
  message_log log;
  gl().BufferSubData(GL_COPY_READ_BUFFER, 32, 8, data);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().BufferSubData(GL_COPY_READ_BUFFER, 8, 16, data);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glBufferSubData(range is mapped without persistent bit)")) << log.last();
  // The copy from 32 to 47 into 48 to 63 touches no mapped byte, and its ranges do not overlap. It
  // is refused all the same: unlike an update, a copy asks whether the buffer is mapped at all.
  gl().CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER, 32, 48, 16);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glCopyBufferSubData(readBuffer is mapped)")) << log.last();
  EXPECT_EQ(gl().UnmapBuffer(GL_COPY_READ_BUFFER), GL_TRUE);
  // Starts as a pointer that is not null, so that the null seen below must have been written by
  // the query.
  void* pointer = &pointer;
  gl().GetBufferPointerv(GL_COPY_READ_BUFFER, GL_BUFFER_MAP_POINTER, &pointer);
  EXPECT_EQ(pointer, nullptr);
  // Adjacent ranges of one buffer are no overlap.
  gl().CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER, 0, 16, 16);
  // Bytes 0 to 15 go to 16 to 31. The copy also shows that unmapping lifted the refusal met just
  // before.
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A static buffer that keeps being updated is worth a performance message from its fourth update on.
TEST(buffer_messages, the_fourth_update_of_a_static_buffer_is_reported) {
  test_context c(gl_api::compat);
  GLuint buffer;
  gl().CreateBuffers(1, &buffer);
  gl().NamedBufferData(buffer, 64, nullptr, GL_STATIC_DRAW);
  static const uint8_t data[4] = {};
  message_log log(false);
  // An offset of 8 and a size of 4 stay the same in all updates, so the only thing that changes
  // from one to the next is how many there have been. The log has to stay empty through the third.
  for (int update = 1; update <= 3; ++update) {
    gl().NamedBufferSubData(buffer, 8, 4, data);
    EXPECT_EQ(log.last(), "") << update;
  }
  gl().NamedBufferSubData(buffer, 8, 4, data);
  // The buffer's number is chosen at run time, so the expected text is joined from it.
  EXPECT_TRUE(log.took("using glNamedBufferSubData(buffer " + std::to_string(buffer) +
                       ", offset 8, size 4) to update a GL_STATIC_DRAW buffer"))
      << log.last();
  // The message is advice: the fourth update is carried out like the others and records no error.
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Two things vary with the API and its version: whether the copy targets exist, which ES has from
// 3.0 on, and which access an unmapped buffer reports, which is read-write on desktop GL and
// write-only on ES.
TEST(buffer_messages, targets_and_the_unmapped_access_follow_the_api) {
  const struct {
    gl_api api;
    unsigned version;
    bool copy_targets;
    GLint unmapped_access;
  } rows[] = {
      {gl_api::compat, 0, true, GL_READ_WRITE},
      {gl_api::es1, 0, false, GL_WRITE_ONLY},
      {gl_api::es2, 20, false, GL_WRITE_ONLY},
      {gl_api::es2, 30, true, GL_WRITE_ONLY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.api) << " " << row.version);
    test_context c(row.api, row.version);
    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    // 0 is neither of the two expected values, so a query that wrote nothing would fail the
    // comparison.
    GLint access = 0;
    gl().GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_ACCESS, &access);
    EXPECT_EQ(access, row.unmapped_access);
    message_log log;
    // Nothing is bound to the copy-read target, so the call fails under every API and the kind of
    // failure tells them apart. A known target gets as far as the missing buffer, an unknown one
    // is refused as an enum.
    gl().BufferData(GL_COPY_READ_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    EXPECT_EQ(c.take_error(), row.copy_targets ? GL_INVALID_OPERATION : GL_INVALID_ENUM);
    EXPECT_TRUE(log.took(row.copy_targets ? "glBufferData(no buffer bound)" : "glBufferData(target)")) << log.last();
  }
}

// A store that the driver interface cannot address is refused as if memory had run out, and leaves the buffer
// without a store, whichever command asked for it.
TEST(buffer_messages, stores_past_what_a_driver_can_address_are_refused) {
  test_context c(gl_api::core);
  GLuint buffer;
  gl().CreateBuffers(1, &buffer);
  // 2^31 is the first size past a signed 32-bit value, and 2^32 would become 0 if it were cut to
  // 32 bits. The shifts are done in GLsizeiptr, as an int could not hold the results.
  const GLsizeiptr too_large[] = {GLsizeiptr{1} << 31, GLsizeiptr{1} << 32};
  for (const GLsizeiptr size : too_large) {
    SCOPED_TRACE(size);
    // Each round begins with a good store of 64 bytes. The size of 0 read later therefore shows
    // that the refused call dropped the old store, and not that there never was one.
    gl().NamedBufferData(buffer, 64, nullptr, GL_STATIC_DRAW);
    message_log log;
    gl().NamedBufferData(buffer, size, nullptr, GL_STATIC_DRAW);
    EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
    EXPECT_TRUE(log.took("glNamedBufferData")) << log.last();
    GLint64 stored = -1;
    // The 64-bit query could report a size of 2^31 or 2^32 as it is, so a store that had been
    // accepted would not be mistaken for an empty one.
    gl().GetNamedBufferParameteri64v(buffer, GL_BUFFER_SIZE, &stored);
    EXPECT_EQ(stored, 0);
    // With a size of 0, mapping even the first 4 bytes runs past the end, hence the invalid value.
    EXPECT_EQ(gl().MapNamedBufferRange(buffer, 0, 4, GL_MAP_WRITE_BIT), nullptr);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE) << "the buffer has no store to map";
  }
  GLuint immutable;
  gl().CreateBuffers(1, &immutable);
  // The immutable form must not set its flag before the store is known to exist. Otherwise the
  // buffer would be left with no store and no way to get one.
  gl().NamedBufferStorage(immutable, GLsizeiptr{1} << 32, nullptr, GL_MAP_WRITE_BIT);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  GLint flag = -1;
  gl().GetNamedBufferParameteriv(immutable, GL_BUFFER_IMMUTABLE_STORAGE, &flag);
  EXPECT_EQ(flag, GL_FALSE) << "a refused store leaves the buffer open to another";
}

// OpenGL ES 1 knows two usages: static and dynamic drawing.
TEST(buffer_messages, usages_follow_the_api) {
  // ES 2.0 adds stream drawing to the two usages of ES 1, but not the read and copy usages. Those
  // come with ES 3.0 and are there on desktop GL.
  const struct {
    gl_api api;
    unsigned version;
    GLenum usage;
    bool accepted;
  } rows[] = {
      {gl_api::es1, 0, GL_STATIC_DRAW, true},   {gl_api::es1, 0, GL_DYNAMIC_DRAW, true},
      {gl_api::es1, 0, GL_STREAM_DRAW, false},  {gl_api::es1, 0, GL_STATIC_READ, false},
      {gl_api::es2, 20, GL_STREAM_DRAW, true},  {gl_api::es2, 20, GL_DYNAMIC_COPY, false},
      {gl_api::es2, 30, GL_DYNAMIC_COPY, true}, {gl_api::compat, 0, GL_STREAM_READ, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.api) << " " << row.version << " " << gl_enum_name(row.usage));
    test_context c(row.api, row.version);
    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, 16, nullptr, row.usage);
    EXPECT_EQ(c.take_error(), row.accepted ? GL_NO_ERROR : GL_INVALID_ENUM);
    // Binding the name made an object without a store, so a refused usage leaves its size at 0 and
    // an accepted one gives it the 16 bytes.
    EXPECT_EQ(c.ctx.array.array_buffer->size, row.accepted ? 16 : 0);
  }
}

}  // namespace
}  // namespace brelind
