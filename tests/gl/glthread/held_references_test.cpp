// The references that recorded commands hold to the upload buffer: each is given back once its command has been
// executed, and, when the context is lost before that, with the batch that is then thrown away unexecuted.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/state_tracker/context_lost.h"
#include "threaded_context.h"

namespace brelind {
namespace {

// Six vertices of two triangles, read from client memory.
const std::vector<vertex> triangles = {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
const GLushort indices[] = {0, 1, 2, 3, 4, 5};

void point_at_client_vertices() {
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, triangles.data());
}

struct recorded_command {
  const char* name;
  std::function<void()> record;
};

// One of each kind of record that holds upload-buffer references.
const recorded_command commands[] = {
    {"draw_arrays",
     [] {
       point_at_client_vertices();
       gl().DrawArrays(GL_TRIANGLES, 0, 6);
     }},
    {"draw_elements_packed",
     [] {
       point_at_client_vertices();
       gl().DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
     }},
    {"draw_elements_instanced",
     [] {
       point_at_client_vertices();
       gl().DrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices, 2);
     }},
    {"multi_draw_arrays",
     [] {
       point_at_client_vertices();
       const GLint firsts[] = {0, 3};
       const GLsizei counts[] = {3, 3};
       gl().MultiDrawArrays(GL_TRIANGLES, firsts, counts, 2);
     }},
    {"multi_draw_elements",
     [] {
       point_at_client_vertices();
       const GLsizei counts[] = {3, 3};
       const void* lists[] = {indices, indices + 3};
       gl().MultiDrawElements(GL_TRIANGLES, counts, GL_UNSIGNED_SHORT, lists, 2);
     }},
    {"buffer_sub_data",
     [] {
       GLuint buffer = 0;
       gl().GenBuffers(1, &buffer);
       gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
       gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
       gl().BufferSubData(GL_ARRAY_BUFFER, 16, sizeof indices, indices);
     }},
};

enum class ending { executed, discarded };

TEST(held_references, every_record_gives_back_what_it_holds_when_executed_or_discarded) {
  for (const recorded_command& command : commands) {
    for (const ending end : {ending::executed, ending::discarded}) {
      SCOPED_TRACE(std::string(command.name) + (end == ending::executed ? ", executed" : ", discarded"));
      drawing_context context(true);
      gl_context& ctx = context.context.ctx;
      ctx.consts.buffer_sub_data_through_upload = true;  // as a driver may claim
      command.record();
      glthread_state& gt = context.thread();
      ASSERT_TRUE(gt.upload_buffer) << "nothing was uploaded";
      EXPECT_TRUE(gt.owning_records.any()) << "the command was not recorded with its references";
      const ref<gl_buffer_object> upload(gt.upload_buffer.get());

      if (end == ending::discarded) {
        set_context_lost_dispatch(ctx);
        glthread_flush_batch(ctx);
        EXPECT_FALSE(gt.enabled);
        EXPECT_EQ(gt.used, 0u);
      } else {
        // Executes the batch and gives the bindings their client arrays back.
        glthread_switch_to_direct_table(ctx);
      }
      EXPECT_FALSE(gt.owning_records.any());
      glthread_release_upload_buffer(ctx);
      EXPECT_EQ(upload->reference.shared_count(), 1) << "references to the upload buffer were kept";
    }
  }
}

}  // namespace
}  // namespace brelind
