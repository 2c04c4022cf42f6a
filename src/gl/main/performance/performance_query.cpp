/*
 * Serves the performance query commands by passing them to the driver's hooks in ctx.pipe. GL
 * numbers kinds and counters from 1 and the driver from 0, so ids are checked first and lowered by
 * one on the way down. A query object runs through create, begin, end and read, and its used,
 * active and ready flags decide which command is allowed next and when the driver must be waited
 * for. The objects sit in the context's own table, which init_perf_query_state has to set up
 * before a handle can be made or looked up.
 */
#include "gl/main/performance/performance_query.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/context.h"
#include "pipe/interface/query.h"

namespace brelind {
namespace {

// Indexed by the driver's data_type_enum, so the order here must match that enumeration: 2 gives
// the 64-bit unsigned type.
constexpr GLenum data_types[] = {GL_PERFQUERY_COUNTER_DATA_BOOL32_INTEL, GL_PERFQUERY_COUNTER_DATA_UINT32_INTEL,
                                 GL_PERFQUERY_COUNTER_DATA_UINT64_INTEL, GL_PERFQUERY_COUNTER_DATA_FLOAT_INTEL,
                                 GL_PERFQUERY_COUNTER_DATA_DOUBLE_INTEL};

// The number of kinds, asked afresh each time; 0 without the driver's operations.
unsigned kind_count(gl_context& ctx) {
  // The one hook that is tested for null. With a count of 0 no id is valid, so the commands that
  // take an id stop before they reach the other hooks.
  return ctx.pipe->init_perf_query_info ? ctx.pipe->init_perf_query_info(ctx.pipe) : 0;
}

// Refusing 0 matters because callers go on to subtract 1 from the unsigned id. With 3 kinds, 1 to
// 3 pass.
bool is_valid_id(gl_context& ctx, GLuint id) { return id >= 1 && id <= kind_count(ctx); }

// The id must have passed is_valid_id. The record starts zeroed, so a field that the driver does
// not fill reads as 0 or null.
pipe_perf_query_info kind_info(gl_context& ctx, GLuint id) {
  pipe_perf_query_info info = {};
  ctx.pipe->get_perf_query_info(ctx.pipe, id - 1, &info);
  return info;
}

// The text, cut to fit `size` bytes with a terminator in the last; nothing when the size is 0.
void copy_text(const char* text, GLuint size, GLchar* destination) {
  if (!destination || size == 0) return;
  // strncpy pads a short text with zeros up to `size`, but adds no terminator to one that fills
  // it, hence the next line. "abcdef" with size 4 ends up as "abc".
  std::strncpy(destination, text ? text : "", size);
  destination[size - 1] = '\0';
}

// The pointer holds no reference of its own; the table's entry keeps the object alive.
gl_perf_query_object* lookup(gl_context& ctx, GLuint handle) { return ctx.perf_query->objects.lookup(handle); }

// Callers come here only with a query that has begun and ended, so there is data to wait for.
void wait_for_data(gl_context& ctx, gl_perf_query_object& query) {
  ctx.pipe->wait_perf_query(ctx.pipe, query.driver);
  query.ready = true;
}

// The flush comes first so that vertices still buffered are counted in the query that they were
// issued under.
void end_query(gl_context& ctx, gl_perf_query_object& query) {
  flush_vertices(ctx);
  ctx.pipe->end_perf_query(ctx.pipe, query.driver);
  query.active = query.ready = false;
}

}  // namespace

// The driver's object goes with the last reference, so the pipe_context has to outlive it.
gl_perf_query_object::~gl_perf_query_object() { pipe->delete_perf_query(pipe, driver); }

void init_perf_query_state(gl_context& ctx) {
  ctx.perf_query = std::make_unique<perf_query_state>();
  ctx.perf_query->objects.set_reuse_names(ctx.shared->reuse_gl_names);
}

void free_perf_query_state(gl_context& ctx) {
  if (!ctx.perf_query) return;
  // Both calls below are the unlocked kind and rely on this lock. Clearing the table can destroy
  // query objects, so ctx.pipe must still exist at this point.
  std::lock_guard lock(ctx.perf_query->objects);
  ctx.perf_query->objects.walk_unlocked([&](gl_perf_query_object* query) { query->used = query->active = false; });
  ctx.perf_query->objects.clear_unlocked();
}

void glGetFirstPerfQueryIdINTEL(GLuint* queryId) {
  gl_context& ctx = current_context();
  if (!queryId) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetFirstPerfQueryIdINTEL(queryId == NULL)");
  // The caller gets 0, which is no valid id, along with the error.
  if (kind_count(ctx) == 0) {
    *queryId = 0;
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetFirstPerfQueryIdINTEL(no queries supported)");
  }
  *queryId = 1;
}

// Ids have no gaps, so the next one is a plain increment and 0 ends the walk: with 3 kinds, 1
// gives 2, 2 gives 3 and 3 gives 0.
void glGetNextPerfQueryIdINTEL(GLuint queryId, GLuint* nextQueryId) {
  gl_context& ctx = current_context();
  if (!nextQueryId) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetNextPerfQueryIdINTEL(nextQueryId == NULL)");
  if (!is_valid_id(ctx, queryId))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetNextPerfQueryIdINTEL(invalid query)");
  *nextQueryId = queryId == kind_count(ctx) ? 0 : queryId + 1;
}

void glGetPerfQueryIdByNameINTEL(GLchar* queryName, GLuint* queryId) {
  gl_context& ctx = current_context();
  if (!queryName) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfQueryIdByNameINTEL(queryName == NULL)");
  if (!queryId) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfQueryIdByNameINTEL(queryId == NULL)");
  const unsigned count = kind_count(ctx);
  for (GLuint id = 1; id <= count; ++id) {
    const char* name = kind_info(ctx, id).name;
    // A kind without a name is passed over, since a string_view cannot be made from null. If two
    // kinds share a name, the lower id wins.
    if (name && std::string_view(name) == queryName) return void(*queryId = id);
  }
  gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfQueryIdByNameINTEL(invalid query name)");
}

void glGetPerfQueryInfoINTEL(GLuint queryId, GLuint queryNameLength, GLchar* queryName, GLuint* dataSize,
                             GLuint* noCounters, GLuint* noInstances, GLuint* capsMask) {
  gl_context& ctx = current_context();
  if (!is_valid_id(ctx, queryId))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfQueryInfoINTEL(invalid query)");
  const pipe_perf_query_info info = kind_info(ctx, queryId);
  copy_text(info.name, queryNameLength, queryName);
  // Each output is optional, and a null pointer just skips it.
  if (dataSize) *dataSize = info.data_size;
  if (noCounters) *noCounters = info.n_counters;
  if (noInstances) *noInstances = info.n_active;
  if (capsMask) *capsMask = 0;
}

void glGetPerfCounterInfoINTEL(GLuint queryId, GLuint counterId, GLuint counterNameLength, GLchar* counterName,
                               GLuint counterDescLength, GLchar* counterDesc, GLuint* counterOffset,
                               GLuint* counterDataSize, GLuint* counterTypeEnum, GLuint* counterDataTypeEnum,
                               GLuint64* rawCounterMaxValue) {
  gl_context& ctx = current_context();
  if (!is_valid_id(ctx, queryId))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfCounterInfoINTEL(invalid queryId)");
  // This needs a valid queryId, as the limit is read from that kind's record.
  if (counterId < 1 || counterId > kind_info(ctx, queryId).n_counters)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfCounterInfoINTEL(invalid counterId)");
  pipe_perf_counter_info info = {};
  ctx.pipe->get_perf_query_counter_info(ctx.pipe, queryId - 1, counterId - 1, &info);
  copy_text(info.name, counterNameLength, counterName);
  copy_text(info.desc, counterDescLength, counterDesc);
  if (counterOffset) *counterOffset = info.offset;
  if (counterDataSize) *counterDataSize = info.data_size;
  // The driver's type is an offset from the first GL enumerant, so both must list the types in the
  // same order.
  if (counterTypeEnum) *counterTypeEnum = GL_PERFQUERY_COUNTER_EVENT_INTEL + info.type_enum;
  // A type beyond the table leaves the caller's variable as it was.
  if (counterDataTypeEnum && info.data_type_enum < std::size(data_types))
    *counterDataTypeEnum = data_types[info.data_type_enum];
  if (rawCounterMaxValue) *rawCounterMaxValue = info.raw_max;
}

void glCreatePerfQueryINTEL(GLuint queryId, GLuint* queryHandle) {
  gl_context& ctx = current_context();
  if (!is_valid_id(ctx, queryId))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glCreatePerfQueryINTEL(invalid queryId)");
  if (!queryHandle) return gl_record_error(ctx, GL_INVALID_VALUE, "glCreatePerfQueryINTEL(queryHandle == NULL)");
  auto& table = ctx.perf_query->objects;
  // Held from the search to the insertion, so that no other user of the table can take the same
  // handle in between.
  std::lock_guard lock(table);
  const GLuint handle = table.find_free_key_block(1);
  if (handle) table.reserve_unlocked(handle);  // so that the insertion below allocates nothing
  // No free handle and a driver failure end in the same error; only the latter has a reserved
  // entry to give back.
  query_object* driver = handle ? ctx.pipe->new_perf_query_obj(ctx.pipe, queryId - 1) : nullptr;
  if (!driver) {
    if (handle) table.take_unlocked(handle);
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "out of memory in %s", "_vorl_CreatePerfQueryINTEL");
  }
  ref<gl_perf_query_object> query;
  // Until the object exists nothing owns `driver`, so a failed allocation must delete it by hand.
  // Afterwards the destructor does that.
  try {
    query = make_ref<gl_perf_query_object>(ctx.pipe, handle, driver);
  } catch (const std::bad_alloc&) {
    ctx.pipe->delete_perf_query(ctx.pipe, driver);
    table.take_unlocked(handle);
    throw;
  }
  table.insert_unlocked(handle, std::move(query));
  *queryHandle = handle;
}

void glBeginPerfQueryINTEL(GLuint queryHandle) {
  gl_context& ctx = current_context();
  gl_perf_query_object* query = lookup(ctx, queryHandle);
  if (!query) return gl_record_error(ctx, GL_INVALID_VALUE, "glBeginPerfQueryINTEL(invalid queryHandle)");
  if (query->active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBeginPerfQueryINTEL(already active)");
  // The data of the last run is never dropped unseen.
  if (query->used && !query->ready) wait_for_data(ctx, *query);
  // Vertices buffered before the begin must not be measured.
  flush_vertices(ctx);
  // On refusal the flags stay as they are, so a query whose first begin fails still counts as
  // never begun.
  if (!ctx.pipe->begin_perf_query(ctx.pipe, query->driver))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glBeginPerfQueryINTEL(driver unable to begin query)");
  query->used = query->active = true;
  query->ready = false;
}

void glEndPerfQueryINTEL(GLuint queryHandle) {
  gl_context& ctx = current_context();
  gl_perf_query_object* query = lookup(ctx, queryHandle);
  if (!query) return gl_record_error(ctx, GL_INVALID_VALUE, "glEndPerfQueryINTEL(invalid queryHandle)");
  if (!query->active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndPerfQueryINTEL(not active)");
  end_query(ctx, *query);
}

void glDeletePerfQueryINTEL(GLuint queryHandle) {
  gl_context& ctx = current_context();
  gl_perf_query_object* query = lookup(ctx, queryHandle);
  if (!query) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeletePerfQueryINTEL(invalid queryHandle)");
  // Ending leaves used set and ready clear, so an active query also passes the next test and is
  // waited for before it goes.
  if (query->active) end_query(ctx, *query);
  if (query->used && !query->ready) wait_for_data(ctx, *query);
  // Taken only after the wait, so the table is not locked while the driver finishes.
  std::lock_guard lock(ctx.perf_query->objects);
  ctx.perf_query->objects.take_unlocked(queryHandle);
}

void glGetPerfQueryDataINTEL(GLuint queryHandle, GLuint flags, GLsizei dataSize, void* data, GLuint* bytesWritten) {
  gl_context& ctx = current_context();
  gl_perf_query_object* query = lookup(ctx, queryHandle);
  if (!query) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfQueryDataINTEL(invalid queryHandle)");
  if (!bytesWritten || !data)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPerfQueryDataINTEL(bytesWritten or data is NULL)");
  *bytesWritten = 0;
  if (!query->used) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetPerfQueryDataINTEL(query never began)");
  if (query->active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetPerfQueryDataINTEL(query still active)");
  // Asks without blocking. A yes is remembered until the next begin.
  if (!query->ready) query->ready = ctx.pipe->is_perf_query_ready(ctx.pipe, query->driver);
  if (!query->ready) {
    // A flush only submits the work, so the call still returns with 0 bytes written and the
    // application has to ask again. Waiting sets ready and goes on to the copy. Other flags return
    // at once, without an error.
    if (flags == GL_PERFQUERY_FLUSH_INTEL) st_flush(ctx, false);
    if (flags == GL_PERFQUERY_WAIT_INTEL) wait_for_data(ctx, *query);
    if (!query->ready) return;
  }
  // A negative size becomes an empty span; converted directly, -1 would turn into a huge size_t.
  const std::span bytes(static_cast<std::byte*>(data), size_t(std::max(dataSize, 0)));
  if (!ctx.pipe->get_perf_query_data(ctx.pipe, query->driver, bytes, bytesWritten)) {
    // After a failure the caller sees zeros and a count of 0, not a partial result.
    std::ranges::fill(bytes, std::byte{0});
    *bytesWritten = 0;
    gl_record_error(ctx, GL_INVALID_OPERATION, "glGetPerfQueryDataINTEL(deferred begin query failure)");
  }
}

}  // namespace brelind
