/*
 * Implements query objects on top of driver queries. A begin finds the binding slot of its target,
 * checks the query, creates the driver queries it lacks and starts them; an end empties the slot
 * and stops them. Results are fetched when asked for and kept in the query, whose `ready` flag
 * spares a second fetch. The slots, the name table and the count of active queries live in the
 * context, and begin and end must change them in matching pairs. A query keeps its first target,
 * which decides the driver query type and how its result is read.
 */
#include "gl/records/objects/query.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/buffers/storage.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/objects/query_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

using enum gl_extension;

// In the order of pipe_statistic.
constexpr GLenum statistics_targets[] = {GL_VERTICES_SUBMITTED,
                                         GL_PRIMITIVES_SUBMITTED,
                                         GL_VERTEX_SHADER_INVOCATIONS,
                                         GL_GEOMETRY_SHADER_INVOCATIONS,
                                         GL_GEOMETRY_SHADER_PRIMITIVES_EMITTED,
                                         GL_CLIPPING_INPUT_PRIMITIVES,
                                         GL_CLIPPING_OUTPUT_PRIMITIVES,
                                         GL_FRAGMENT_SHADER_INVOCATIONS,
                                         GL_TESS_CONTROL_SHADER_PATCHES,
                                         GL_TESS_EVALUATION_SHADER_INVOCATIONS,
                                         GL_COMPUTE_SHADER_INVOCATIONS};

// The position in the table is the enumerator: GL_CLIPPING_INPUT_PRIMITIVES stands at index 5 and
// gives pipe_statistic(5). Inserting or reordering entries would therefore make queries read the
// wrong counter. Targets that are not statistics give nullopt.
std::optional<pipe_statistic> statistic_of(GLenum target) {
  const auto found = std::ranges::find(statistics_targets, target);
  if (found == std::end(statistics_targets)) return std::nullopt;
  return pipe_statistic(found - statistics_targets);
}

// Statistics need the extension or desktop 4.6, and those of an optional shader stage also need
// the context to have that stage.
bool has_statistic(const gl_context& ctx, pipe_statistic statistic) {
  if (!ctx.has(ARB_pipeline_statistics_query) && !ctx.is_desktop(46)) return false;
  switch (statistic) {
    case PIPE_STAT_QUERY_GS_INVOCATIONS:
    case PIPE_STAT_QUERY_GS_PRIMITIVES: return ctx.has_geometry_shaders();
    case PIPE_STAT_QUERY_HS_INVOCATIONS:
    case PIPE_STAT_QUERY_DS_INVOCATIONS: return ctx.has_tessellation();
    case PIPE_STAT_QUERY_CS_INVOCATIONS: return ctx.has_compute_shaders();
    default: return true;
  }
}

// These targets count one vertex stream and have a slot for each. GL_TRANSFORM_FEEDBACK_OVERFLOW
// is left out because it covers all streams together, so its index must be 0.
bool has_streams(GLenum target) {
  return target == GL_PRIMITIVES_GENERATED || target == GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN ||
         target == GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW;
}

// The driver answers these with a boolean, which fetch_result reads from another member of the
// result than a count.
bool is_predicate(GLenum target) {
  return target == GL_ANY_SAMPLES_PASSED || target == GL_ANY_SAMPLES_PASSED_CONSERVATIVE ||
         target == GL_TRANSFORM_FEEDBACK_OVERFLOW || target == GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW;
}

bool has_timestamps(const gl_context& ctx) { return ctx.has(ARB_timer_query) || ctx.has(EXT_disjoint_timer_query); }

// PIPE_QUERY_TYPES if the driver cannot count it, which leaves the result at 0.
pipe_query_type driver_type_for(const screen_caps& caps, GLenum target) {
  const auto with = [](bool counted, pipe_query_type type) { return counted ? type : PIPE_QUERY_TYPES; };
  switch (target) {
    case GL_SAMPLES_PASSED: return with(caps.occlusion_query, PIPE_QUERY_OCCLUSION_COUNTER);
    case GL_ANY_SAMPLES_PASSED: return with(caps.occlusion_query, PIPE_QUERY_OCCLUSION_PREDICATE);
    case GL_ANY_SAMPLES_PASSED_CONSERVATIVE:
      return with(caps.occlusion_query, PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE);
    // Without a driver query for elapsed time, the time is the difference of two timestamps:
    // prepare_query creates a second query for the start, and fetch_result subtracts.
    case GL_TIME_ELAPSED: return caps.query_time_elapsed ? PIPE_QUERY_TIME_ELAPSED : PIPE_QUERY_TIMESTAMP;
    case GL_TIMESTAMP: return PIPE_QUERY_TIMESTAMP;
    case GL_PRIMITIVES_GENERATED: return PIPE_QUERY_PRIMITIVES_GENERATED;
    case GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN: return PIPE_QUERY_PRIMITIVES_EMITTED;
    case GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW: return PIPE_QUERY_SO_OVERFLOW_PREDICATE;
    case GL_TRANSFORM_FEEDBACK_OVERFLOW: return PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE;
    default:
      // What is left are the pipeline statistics. The newer form counts a single statistic chosen
      // at creation; the older one returns the whole block, from which the wanted member is picked
      // on reading.
      return caps.pipeline_statistics_query_2 ? PIPE_QUERY_PIPELINE_STATISTICS_SINGLE
                                              : with(caps.pipeline_statistics_query, PIPE_QUERY_PIPELINE_STATISTICS);
  }
}

// Gives the query its target, and the driver queries for that. False when memory has run out.
bool prepare_query(gl_context& ctx, gl_query_object& query, GLenum target, unsigned stream) {
  const pipe_query_type type = driver_type_for(ctx.screen->caps, target);
  // Driver queries from an earlier use are kept if type and stream still match. The target needs
  // no comparison, because the callers refuse a query that already has a different one.
  if (query.driver_type != type || query.stream != stream) query.destroy_driver_queries();
  query.target = target;
  query.stream = stream;
  query.driver_type = type;
  query.result = 0;
  query.ready = false;
  // Vertices and bitmaps still queued belong to the time before the query, so they go to the
  // driver first; otherwise they would be counted.
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);

  const auto make = [&](query_object*& slot) {
    // The index of a driver query means the statistic for the single-statistic type and the vertex
    // stream for the others. A slot that is already filled is left alone, so that the query is
    // reused.
    const unsigned index = type == PIPE_QUERY_PIPELINE_STATISTICS_SINGLE ? *statistic_of(target) : stream;
    if (!slot) slot = ctx.pipe->create_query(ctx.pipe, type, index);
    return slot != nullptr;
  };
  // Without a driver query the begin still succeeds, and the result stays at the 0 set above.
  if (type == PIPE_QUERY_TYPES) return true;
  // The start timestamp is needed just for elapsed time measured by timestamps. A GL_TIMESTAMP
  // query has the same driver type but records a single moment.
  return make(query.driver_query) &&
         (target != GL_TIME_ELAPSED || type != PIPE_QUERY_TIMESTAMP || make(query.begin_timestamp_query));
}

bool begin_driver_query(gl_context& ctx, gl_query_object& query) {
  // A timestamp is recorded by ending its query, so the start of the interval is taken with
  // end_query. Such a query is left out of active_count, and end_query below makes the same
  // exception.
  if (query.begin_timestamp_query) return ctx.pipe->end_query(ctx.pipe, query.begin_timestamp_query);
  if (query.driver_query && !ctx.pipe->begin_query(ctx.pipe, query.driver_query)) return false;
  // Raised only once the driver has begun, so a failed begin leaves nothing to undo. Queries that
  // the driver cannot count are included, and end_query takes them off again.
  ++ctx.query.active_count;
  return true;
}

// Queued drawing is flushed while the driver query still runs, so that it is counted. The slot and
// the active flag are cleared before the driver is asked to stop, so the query is idle again even
// if that fails. It must have been begun, since its slot is written without a null check.
void end_query(gl_context& ctx, gl_query_object& query) {
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);
  *get_query_binding_point(ctx, query.target, query.stream) = nullptr;
  query.active = false;
  if (!query.begin_timestamp_query) --ctx.query.active_count;
  if (query.driver_query && !ctx.pipe->end_query(ctx.pipe, query.driver_query))
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glEndQuery");
}

// Returns false if the driver has no result yet, leaving the query unchanged. A query without a
// driver query succeeds at once with its result of 0.
bool fetch_result(gl_query_object& query, bool wait) {
  pipe_context* pipe = query.pipe;
  query_result data{}, start{};
  if (!query.driver_query) return true;
  if (!pipe->get_query_result(pipe, query.driver_query, wait, &data)) return false;
  // The end has arrived by now, and the start was recorded before it, so it is fetched with
  // waiting allowed. For other queries `start` stays zero and the subtraction below changes
  // nothing: an end of 1500 and a start of 1200 give 300, a plain count of 1500 stays 1500.
  if (query.begin_timestamp_query) pipe->get_query_result(pipe, query.begin_timestamp_query, true, &start);
  // The older statistics query returns every counter, so the target picks the one to keep.
  if (query.driver_type == PIPE_QUERY_PIPELINE_STATISTICS)
    query.result = data.pipeline_statistics[*statistic_of(query.target)];
  else
    query.result = is_predicate(query.target) ? data.b : data.u64 - start.u64;
  return true;
}

// The objects are made along with their names. With GL_NONE as target they stay open to any target
// until their first use.
void generate_queries(GLenum target, GLsizei count, GLuint* names, const char* caller) {
  gl_context& ctx = current_context();
  generate_names(ctx, ctx.query.objects, count, names, caller, [&](GLuint name) {
    auto query = make_ref<gl_query_object>(ctx.pipe, name);
    query->target = target;
    return query;
  });
}

// An idle query that can take the target. Null after recording an error.
gl_query_object* query_to_start(gl_context& ctx, GLuint id, GLenum target, const char* caller) {
  if (id == 0) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(id==0)", caller);
  gl_query_object* query = lookup_query_object(ctx, id);
  if (!query) {
    // A compatibility context accepts a name that was never generated and makes the query on the
    // spot; other contexts refuse it. A new query is idle and has no target, so it skips the
    // checks below.
    if (!ctx.is_compat()) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-gen name)", caller);
    auto made = make_ref<gl_query_object>(ctx.pipe, id);
    query = made.get();
    ctx.query.objects.insert_unlocked(id, std::move(made));
    return query;
  }
  if (query->active) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(query already active)", caller);
  // Conditional rendering still depends on this query's result, which a new begin would reset.
  if (ctx.query.condition == query)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(query is the render condition)", caller);
  // A target of 0 means that the query has not been used yet and can take any target.
  if (query->target && query->target != target)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(target mismatch)", caller);
  return query;
}

// This must run before get_query_binding_point, which uses the index for its per-stream arrays
// without checking it. With 4 streams, indices 0 to 3 pass for a target with streams; for other
// targets only 0 does.
bool validate_stream_index(gl_context& ctx, GLenum target, GLuint index) {
  if (has_streams(target) && index >= ctx.consts.max_vertex_streams)
    return gl_refuse(ctx, GL_INVALID_VALUE, "glBeginQueryIndexed(index>=MaxVertexStreams)");
  if (!has_streams(target) && index) return gl_refuse(ctx, GL_INVALID_VALUE, "glBeginQueryIndexed(index>0)");
  return true;
}

// Returns the address of the slot, not the query in it, so the slot behind a non-null result may
// still be empty. A bad index is reported before an unavailable target.
gl_query_object** binding_point_err(gl_context& ctx, GLenum target, GLuint index, const char* caller) {
  if (!validate_stream_index(ctx, target, index)) return nullptr;
  if (gl_query_object** slot = get_query_binding_point(ctx, target, index)) return slot;
  return gl_refuse(ctx, GL_INVALID_ENUM, "%s(target)", caller);
}

// A predicate needs 1 bit whatever the driver offers. Other targets report 0 if the driver cannot
// count them, and otherwise the 64 bits of the stored result.
GLint counter_bits(const gl_context& ctx, GLenum target) {
  if (is_predicate(target)) return 1;
  return driver_type_for(ctx.screen->caps, target) == PIPE_QUERY_TYPES ? 0 : bits_in<uint64_t>;
}

// The result and its availability can be asked for in every API; the target and the result without
// waiting need a desktop context, the latter also the buffer extension.
bool is_result_pname(const gl_context& ctx, GLenum pname) {
  if (pname == GL_QUERY_RESULT || pname == GL_QUERY_RESULT_AVAILABLE) return true;
  return ctx.is_desktop() &&
         (pname == GL_QUERY_TARGET || (pname == GL_QUERY_RESULT_NO_WAIT && ctx.has(ARB_query_buffer_object)));
}

// None if there is nothing to write yet.
template <class T>
std::optional<T> query_value(gl_query_object& query, GLenum pname) {
  // The target is known without the driver, so asking for it neither waits nor checks for a
  // result.
  if (pname == GL_QUERY_TARGET) return query.target;
  if (pname == GL_QUERY_RESULT)
    wait_query_result(query);
  else
    check_query_result(query);
  if (pname == GL_QUERY_RESULT_AVAILABLE) return query.ready;
  // This is reached unready by GL_QUERY_RESULT_NO_WAIT alone, and the caller then leaves the
  // destination as it was.
  if (!query.ready) return std::nullopt;
  // A result too large for T is clamped, not wrapped: 5000000000 is returned as 2147483647 in a
  // GLint and as 4294967295 in a GLuint.
  return T(std::min<uint64_t>(query.result, std::numeric_limits<T>::max()));
}

template <class T>
void store_in_buffer(gl_context& ctx, gl_query_object& query, GLenum pname, gl_buffer_object& buffer, GLintptr offset) {
  // A query that the driver does not count has no result for it to write.
  if (pname != GL_QUERY_TARGET && !query.driver_query) return;
  // The driver can only write what one query of its own has counted.
  if (pname == GL_QUERY_TARGET || query.begin_timestamp_query || !ctx.pipe->get_query_result_resource) {
    // Here the value is obtained on the CPU and then uploaded, which for GL_QUERY_RESULT means
    // waiting for it. If there is no value yet, the buffer keeps its contents.
    if (const std::optional<T> value = query_value<T>(query, pname))
      buffer_subdata_driver(ctx, offset, sizeof(T), &*value, buffer);
    return;
  }
  constexpr bool is_signed = std::is_signed_v<T>;
  // The driver writes the value itself, so it has to be told the width and signedness of T.
  constexpr pipe_query_value_type type = sizeof(T) == sizeof(uint64_t)
                                             ? (is_signed ? PIPE_QUERY_TYPE_I64 : PIPE_QUERY_TYPE_U64)
                                             : (is_signed ? PIPE_QUERY_TYPE_I32 : PIPE_QUERY_TYPE_U32);
  constexpr int availability = -1;
  // An index of -1 asks for availability instead of a value. The older statistics query needs the
  // position of its counter in the block; the other types have a single value, at 0.
  const int index = pname == GL_QUERY_RESULT_AVAILABLE                    ? availability
                    : query.driver_type == PIPE_QUERY_PIPELINE_STATISTICS ? *statistic_of(query.target)
                                                                          : 0;
  buffer.usage_history |= USAGE_PIXEL_PACK_BUFFER;
  // Only GL_QUERY_RESULT asks the driver to wait for the result before writing; this function
  // itself does not read the result back.
  ctx.pipe->get_query_result_resource(ctx.pipe, query.driver_query, pname == GL_QUERY_RESULT ? PIPE_QUERY_WAIT : 0,
                                      type, index, buffer.resource.get(), offset);
}

// A value that would end past the buffer is out of bounds even when it starts before it.
bool validate_result_range(gl_context& ctx, const gl_buffer_object& buffer, GLintptr offset, GLsizeiptr size,
                           const char* caller) {
  if (!ctx.has(ARB_query_buffer_object)) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(not supported)", caller);
  // With 8 bytes at offset -4, a 2-byte buffer is overrun because the value ends at 4, which is
  // GL_INVALID_OPERATION. In a 16-byte buffer the same value passes this test and is refused below
  // as GL_INVALID_VALUE.
  if (offset < 0 ? offset + size > buffer.size : !range_fits(offset, size, buffer.size))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(out of bounds)", caller);
  if (offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset is negative)", caller);
  return true;
}

// With a buffer, `destination` is an offset in it.
template <class T>
void get_query_object(gl_context& ctx, GLuint id, GLenum pname, gl_buffer_object* buffer, T* destination,
                      const char* caller) {
  gl_query_object* query = lookup_query_object(ctx, id);
  // An active query has no final result, and one without a target has never been used, so neither
  // can be read.
  if (!query || query->active || !query->target)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(id=%d is invalid or active)", caller, id);
  // Outside desktop GL this refusal precedes the buffer checks; the general test of the parameter
  // name comes after them.
  if (!ctx.is_desktop() && pname != GL_QUERY_RESULT && pname != GL_QUERY_RESULT_AVAILABLE)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(%s)", caller, gl_enum_name(pname));
  // A buffer's checks come before the parameter's.
  const auto offset = reinterpret_cast<GLintptr>(destination);
  if (buffer && !validate_result_range(ctx, *buffer, offset, sizeof(T), caller)) return;
  if (!is_result_pname(ctx, pname))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(pname));
  if (buffer) return store_in_buffer<T>(ctx, *query, pname, *buffer, offset);
  // `destination` is written only if there is a value, so the application's variable survives a
  // result that is not ready.
  if (const std::optional<T> value = query_value<T>(*query, pname)) *destination = *value;
}

template <class T>
void get_query_object(GLuint id, GLenum pname, T* params, const char* caller) {
  // A buffer bound for query results turns `params` from an address into an offset; with none
  // bound, the value goes to the application's memory.
  gl_context& ctx = current_context();
  get_query_object(ctx, id, pname, ctx.buffers.query.get(), params, caller);
}

template <class T>
void get_query_buffer_object(GLuint id, GLuint name, GLenum pname, GLintptr offset, const char* caller) {
  // The buffer is named explicitly, so the binding is not consulted. The reference keeps it alive
  // during the store, and the offset travels as a pointer because the shared function expects one.
  gl_context& ctx = current_context();
  if (const ref<gl_buffer_object> buffer = lookup_buffer_object_err(ctx, name, caller))
    get_query_object(ctx, id, pname, buffer.get(), reinterpret_cast<T*>(offset), caller);
}

}  // namespace

// Each slot is emptied as its driver query is destroyed, so calling this again does nothing and
// the next prepare_query creates new ones.
void gl_query_object::destroy_driver_queries() {
  for (query_object** slot : {&driver_query, &begin_timestamp_query})
    if (*slot) pipe->destroy_query(pipe, std::exchange(*slot, nullptr));
}

// Query names belong to one context, but whether they are reused follows the share group, which
// must therefore be set already.
void init_query_state(gl_context& ctx) { ctx.query.objects.set_reuse_names(ctx.shared->reuse_gl_names); }

// The order matters: conditional rendering refers to a query, so it ends while that query exists.
// Driver queries still running are then stopped, and only after that does the table drop its
// references.
void free_query_state(gl_context& ctx) {
  if (ctx.query.condition) end_conditional_render(ctx);
  ctx.query.objects.walk_unlocked([&](gl_query_object* query) {
    if (query->active && query->driver_query) ctx.pipe->end_query(ctx.pipe, query->driver_query);
  });
  ctx.query.objects.clear_unlocked();
}

gl_query_object* lookup_query_object(gl_context& ctx, GLuint name) { return ctx.query.objects.lookup_unlocked(name); }

// Null means that the context does not offer the target. The three occlusion targets share one
// slot, so only one of them can be in use at a time and callers must compare the target of the
// query they find. GL_TIMESTAMP has no slot, which is why it cannot be begun.
gl_query_object** get_query_binding_point(gl_context& ctx, GLenum target, unsigned index) {
  query_state& state = ctx.query;
  // Takes the slot by reference so that its address can be returned. The per-stream element is
  // selected before availability is considered, so the index must already be in range.
  const auto when = [](bool available, gl_query_object*& slot) { return available ? &slot : nullptr; };
  const bool es_occlusion = ctx.has(EXT_occlusion_query_boolean) || ctx.is_es(30);
  switch (target) {
    case GL_SAMPLES_PASSED:
      return when(ctx.has(ARB_occlusion_query) || ctx.has(ARB_occlusion_query2) || ctx.is_desktop(15), state.occlusion);
    case GL_ANY_SAMPLES_PASSED:
      return when(ctx.has(ARB_occlusion_query2) || ctx.is_desktop(33) || es_occlusion, state.occlusion);
    case GL_ANY_SAMPLES_PASSED_CONSERVATIVE:
      return when(ctx.has(ARB_ES3_compatibility) || es_occlusion, state.occlusion);
    case GL_TIME_ELAPSED: return when(ctx.has(EXT_timer_query) || has_timestamps(ctx), state.time_elapsed);
    case GL_PRIMITIVES_GENERATED:
      return when(ctx.has(EXT_transform_feedback) || ctx.has_tessellation() || ctx.has_geometry_shaders(),
                  state.primitives_generated[index]);
    case GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN:
      return when(ctx.has(EXT_transform_feedback) || ctx.version >= 30, state.primitives_written[index]);
    case GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW:
      return when(ctx.has(ARB_transform_feedback_overflow_query), state.stream_overflow[index]);
    case GL_TRANSFORM_FEEDBACK_OVERFLOW:
      return when(ctx.has(ARB_transform_feedback_overflow_query), state.any_overflow);
  }
  // Each statistic has a slot of its own, so different statistics can be counted at the same time.
  // Targets that are unknown or GL_NONE end here with null.
  const std::optional<pipe_statistic> statistic = statistic_of(target);
  return statistic ? when(has_statistic(ctx, *statistic), state.statistics[*statistic]) : nullptr;
}

void wait_query_result(gl_query_object& query) {
  // Waiting only fails when the device is lost, and then no result will ever come.
  if (!query.ready) fetch_result(query, true);
  query.ready = true;
}

// Does not block. Once a result is ready it is kept, and later calls do not ask the driver again.
void check_query_result(gl_query_object& query) {
  if (!query.ready) query.ready = fetch_result(query, false);
}

// The screen's clock is preferred, then the context's; 0 means that the driver has neither.
uint64_t get_gpu_timestamp(gl_context& ctx) {
  if (ctx.screen->get_timestamp) return ctx.screen->get_timestamp(ctx.screen);
  return ctx.pipe->get_timestamp ? ctx.pipe->get_timestamp(ctx.pipe) : 0;
}

void glGenQueries(GLsizei n, GLuint* ids) { generate_queries(GL_NONE, n, ids, __func__); }

// The targets that glCreateQueries takes, whether or not the context offers them; statistics are not among them.
constexpr GLenum creatable_targets[] = {GL_TRANSFORM_FEEDBACK_OVERFLOW,
                                        GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW,
                                        GL_TIME_ELAPSED,
                                        GL_SAMPLES_PASSED,
                                        GL_ANY_SAMPLES_PASSED,
                                        GL_PRIMITIVES_GENERATED,
                                        GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
                                        GL_ANY_SAMPLES_PASSED_CONSERVATIVE,
                                        GL_TIMESTAMP};

// The target is fixed at creation, so glIsQuery accepts these names at once, and a later begin
// with another target is a mismatch.
void glCreateQueries(GLenum target, GLsizei n, GLuint* ids) {
  gl_context& ctx = current_context();
  if (std::ranges::find(creatable_targets, target) == std::end(creatable_targets))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glCreateQueries(invalid target = %s)", gl_enum_name(target));
  generate_queries(target, n, ids, __func__);
}

void glDeleteQueries(GLsizei n, const GLuint* ids) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteQueriesARB(n < 0)");
  for (GLuint id : array_argument(ids, n)) {
    // Taking the query from the table frees its name and leaves this reference to keep it alive
    // while it is being ended. Names without an object are skipped silently.
    const ref<gl_query_object> query = take_from_table(ctx.query.objects, id);
    if (!query) continue;
    // The slots hold plain pointers, so a query must leave its slot before the last reference
    // goes. end_query does that and stops the driver query as well.
    if (query->active) {
      end_query(ctx, *query);
    } else if (gl_query_object** slot = get_query_binding_point(ctx, query->target, query->stream);
               slot && *slot == query.get()) {
      // Left in its slot by a failed begin.
      *slot = nullptr;
    }
  }
}

GLboolean glIsQuery(GLuint id) {
  gl_context& ctx = current_context();
  const gl_query_object* query = lookup_query_object(ctx, id);
  // A name from glGenQueries is not a query until its first use gives it a target.
  return check_outside_begin_end(ctx) && query && query->target;
}

void glBeginQueryIndexed(GLenum target, GLuint index, GLuint id) {
  const char* caller = "glBeginQuery{Indexed}";
  gl_context& ctx = current_context();
  gl_query_object** slot = binding_point_err(ctx, target, index, caller);
  if (!slot) return;
  // An occupied slot blocks every target that shares it: with GL_SAMPLES_PASSED running,
  // GL_ANY_SAMPLES_PASSED is refused too.
  if (*slot) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(target=%s is active)", caller, gl_enum_name(target));
  gl_query_object* query = query_to_start(ctx, id, target, caller);
  if (!query) return;
  // The slot keeps a query whose begin failed, inactive, until glEndQuery takes it out.
  *slot = query;
  // Creation must succeed before the driver is asked to begin. On failure both driver queries are
  // dropped, so a later attempt starts afresh.
  if (!prepare_query(ctx, *query, target, index) || !begin_driver_query(ctx, *query)) {
    query->destroy_driver_queries();
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glBeginQuery");
  }
  // Set last, so that an active query is one that the driver has really begun; glEndQuery and
  // deletion rely on this.
  query->active = true;
}

void glEndQueryIndexed(GLenum target, GLuint index) {
  gl_context& ctx = current_context();
  gl_query_object** slot = binding_point_err(ctx, target, index, "glEndQuery{Indexed}");
  if (!slot) return;
  // Targets can share a slot, so the query found may belong to another one. Ending
  // GL_ANY_SAMPLES_PASSED while GL_SAMPLES_PASSED runs is refused, and the running query goes on.
  if (*slot && (*slot)->target != target)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndQuery(target=%s with active query of target %s)",
                           gl_enum_name(target), gl_enum_name((*slot)->target));
  // An inactive query in the slot comes from a failed begin. It is taken out below, and the call
  // still reports that there was nothing to end.
  if (*slot && (*slot)->active) return end_query(ctx, **slot);
  *slot = nullptr;
  gl_record_error(ctx, GL_INVALID_OPERATION, "glEndQuery{Indexed}(no matching glBeginQuery{Indexed})");
}

void glBeginQuery(GLenum target, GLuint id) { glBeginQueryIndexed(target, 0, id); }

void glEndQuery(GLenum target) { glEndQueryIndexed(target, 0); }

void glQueryCounter(GLuint id, GLenum target) {
  gl_context& ctx = current_context();
  if (target != GL_TIMESTAMP) return gl_record_error(ctx, GL_INVALID_ENUM, "glQueryCounter(target)");
  if (id == 0) return gl_record_error(ctx, GL_INVALID_OPERATION, "glQueryCounter(id==0)");
  gl_query_object* query = lookup_query_object(ctx, id);
  // A query that was generated but not yet used has no target and is accepted.
  if (query && query->target && query->target != GL_TIMESTAMP)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glQueryCounter(id has an invalid target)");
  if (!query) {
    // Any name becomes a query here, in every API.
    auto made = make_ref<gl_query_object>(ctx.pipe, id);
    query = made.get();
    ctx.query.objects.insert_unlocked(id, std::move(made));
  }
  // A timestamp query does not become active or occupy a slot, so it can be issued again and its
  // result asked for without an end.
  if (query->active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glQueryCounter(id is active)");
  // The timestamp is taken as a query's end is.
  if (!(prepare_query(ctx, *query, target, 0) && ctx.pipe->end_query(ctx.pipe, query->driver_query)))
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glEndQuery");
}

void glGetQueryIndexediv(GLenum target, GLuint index, GLenum pname, GLint* params) {
  const char* caller = "glGetQuery{Indexed}iv";
  gl_context& ctx = current_context();
  if (!validate_stream_index(ctx, target, index)) return;
  // Outside desktop GL only the current query can be asked for, and the counter's bits if the
  // timer extension is there.
  if (!ctx.is_desktop() && pname != GL_CURRENT_QUERY &&
      !(pname == GL_QUERY_COUNTER_BITS && ctx.has(EXT_disjoint_timer_query)))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetQueryivEXT(%s)", gl_enum_name(pname));
  const gl_query_object* active = nullptr;
  // Timestamps have no slot, so `active` stays null and GL_CURRENT_QUERY answers 0.
  if (target == GL_TIMESTAMP) {
    if (!has_timestamps(ctx)) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetQueryARB(target)");
  } else {
    gl_query_object** slot = get_query_binding_point(ctx, target, index);
    if (!slot) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
    active = *slot;
  }
  // The slot may hold a query of a target that shares it; its id is reported only for its own
  // target, and 0 for the others.
  if (pname == GL_CURRENT_QUERY)
    *params = active && active->target == target ? active->id : 0;
  else if (pname == GL_QUERY_COUNTER_BITS)
    *params = counter_bits(ctx, target);
  else
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", caller);
}

void glGetQueryiv(GLenum target, GLenum pname, GLint* params) { glGetQueryIndexediv(target, 0, pname, params); }

// The type of `params` selects the result type, and with it the limit to which a large result is
// clamped.
void glGetQueryObjectiv(GLuint id, GLenum pname, GLint* params) { get_query_object(id, pname, params, __func__); }
void glGetQueryObjectuiv(GLuint id, GLenum pname, GLuint* params) { get_query_object(id, pname, params, __func__); }
void glGetQueryObjecti64v(GLuint id, GLenum pname, GLint64* params) { get_query_object(id, pname, params, __func__); }
void glGetQueryObjectui64v(GLuint id, GLenum pname, GLuint64* params) { get_query_object(id, pname, params, __func__); }

// An offset carries no type, so these four commands state the width and signedness of the stored
// value themselves.
void glGetQueryBufferObjectiv(GLuint id, GLuint buffer, GLenum pname, GLintptr offset) {
  get_query_buffer_object<GLint>(id, buffer, pname, offset, __func__);
}
void glGetQueryBufferObjectuiv(GLuint id, GLuint buffer, GLenum pname, GLintptr offset) {
  get_query_buffer_object<GLuint>(id, buffer, pname, offset, __func__);
}
void glGetQueryBufferObjecti64v(GLuint id, GLuint buffer, GLenum pname, GLintptr offset) {
  get_query_buffer_object<GLint64>(id, buffer, pname, offset, __func__);
}
void glGetQueryBufferObjectui64v(GLuint id, GLuint buffer, GLenum pname, GLintptr offset) {
  get_query_buffer_object<GLuint64>(id, buffer, pname, offset, __func__);
}

}  // namespace brelind
