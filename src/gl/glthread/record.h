// Appending command records to the batch being filled, and the replay functions of the recorded commands.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "gl/glapi/dispatch_table.h"
#include "gl/glapi/entry_point.h"
#include "gl/glthread/state.h"
#include "gl/records/context/context.h"

namespace brelind {

void glthread_flush_batch(gl_context& ctx);

inline glthread_state& glthread_of(gl_context& ctx) { return *ctx.glthread; }

// Reserves a record of `bytes` (at most glthread_max_record_bytes), flushing first when the batch has no room, and
// writes its id. The rest of the record is the caller's to fill before the batch is submitted.
inline void* glthread_allocate_command(gl_context& ctx, glthread_command_id id, size_t bytes) {
  glthread_state& gt = glthread_of(ctx);
  const uint32_t slots = glthread_slots_for(bytes);
  if (gt.used + slots > glthread_max_record_slots) [[unlikely]]
    glthread_flush_batch(ctx);
  glthread_slot* record = gt.current_batch->slots + gt.used;
  gt.used += slots;
  reinterpret_cast<glthread_cmd_header*>(record)->id = id;
  return record;
}

// A record of type `Record`, which starts with its glthread_cmd_header, with `extra` bytes behind its fixed fields.
template <class Record>
Record& glthread_append(gl_context& ctx, glthread_command_id id, size_t extra = 0) {
  static_assert(std::is_trivially_destructible_v<Record> && alignof(Record) <= glthread_slot_size);
  void* memory = glthread_allocate_command(ctx, id, sizeof(Record) + extra);
  Record* record = new (memory) Record;
  record->header.id = id;
  return *record;
}

// A record that holds references: ref<T> fields, or lists of them behind its fixed fields, which its destructor gives
// back. Its replay destroys it once it has been executed (glthread_replayed); the records of a batch that is discarded
// unexecuted are destroyed by glthread_discard_batch.
template <class Record>
Record& glthread_append_owning(gl_context& ctx, glthread_command_id id, size_t extra = 0) {
  static_assert(!std::is_trivially_destructible_v<Record> && alignof(Record) <= glthread_slot_size);
  void* memory = glthread_allocate_command(ctx, id, sizeof(Record) + extra);
  glthread_state& gt = glthread_of(ctx);
  gt.owning_records.set(size_t(static_cast<glthread_slot*>(memory) - gt.current_batch->slots));
  Record* record = new (memory) Record{};
  // Every record begins with its command's id, whatever the type names that field.
  std::memcpy(static_cast<void*>(record), &id, sizeof id);
  return *record;
}

// The record that a replay function executes, destroyed with the references that it holds once the replay is done.
// The batch's records are the replay's: it hands each on as read-only, but the one it has executed is its to end.
template <class Record>
class glthread_replayed {
 public:
  explicit glthread_replayed(const void* record) : record_(*static_cast<Record*>(const_cast<void*>(record))) {}
  glthread_replayed(const glthread_replayed&) = delete;
  ~glthread_replayed() { std::destroy_at(&record_); }

  const Record& operator*() const { return record_; }
  const Record* operator->() const { return &record_; }

 private:
  Record& record_;
};

// Destroys the records of the batch being filled unexecuted, which gives back the references that they hold, and
// empties the batch.
void glthread_discard_batch(glthread_state& gt);

// Whether `record` is still the newest one of the batch being filled, `slots` long.
inline bool glthread_is_newest_record(const glthread_state& gt, const glthread_cmd_header* record, uint32_t slots) {
  return record && reinterpret_cast<const glthread_slot*>(record) + slots == gt.current_batch->slots + gt.used;
}

// A replay function executes one record through ctx.dispatch.current and returns the slots that it consumed.
using glthread_replay_function = uint32_t (*)(gl_context& ctx, const void* record);

#define BRELIND_GLTHREAD_DECLARE_REPLAY(name) uint32_t unmarshal_##name(gl_context& ctx, const void* record);
BRELIND_GLTHREAD_COMMANDS(BRELIND_GLTHREAD_DECLARE_REPLAY)
#undef BRELIND_GLTHREAD_DECLARE_REPLAY

// Indexed by command id.
extern const std::array<glthread_replay_function, glthread_command_count> glthread_unmarshal_table;

// The replay function of a record type whose size does not vary.
template <class Record, void (*Execute)(gl_context&, const Record&)>
uint32_t replay_fixed(gl_context& ctx, const void* record) {
  Execute(ctx, *static_cast<const Record*>(record));
  return glthread_slots_for(sizeof(Record));
}

// Records an error in command order; the worker raises it.
void marshal_InternalSetError(gl_context& ctx, GLenum error);

// Records GL_OUT_OF_MEMORY for a call of the current context that ran out of memory while it was recorded: in command
// order while the GL thread records, at once where the call had switched it off.
[[gnu::cold]] void glthread_report_exhausted_call();

// A marshal function as the marshal table holds it: no exception leaves the application's call.
template <auto Function>
inline constexpr auto glthread_guarded = guarded<Function, glthread_report_exhausted_call>;

}  // namespace brelind
