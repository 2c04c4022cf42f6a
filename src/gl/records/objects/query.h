// Query objects, the context's running queries, and conditional rendering.
// Queries are not shared between contexts.
#pragma once

#include <array>
#include <string>

#include "compiler/program/gl_maxima.h"
#include "gl/records/objects/name_table.h"
#include "pipe/interface/enums.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct pipe_context;
struct query_object;

struct gl_query_object : ref_counted<gl_query_object> {
  gl_query_object(pipe_context* pipe, GLuint id) : pipe(pipe), id(id) {}
  ~gl_query_object() { destroy_driver_queries(); }
  void destroy_driver_queries();

  pipe_context* pipe;
  GLuint id;
  GLenum16 target = GL_NONE;  // until it is first used
  unsigned stream = 0;
  bool active = false;
  bool ready = true;  // `result` is final
  uint64_t result = 0;
  std::string label;

  pipe_query_type driver_type = PIPE_QUERY_TYPES;
  query_object* driver_query = nullptr;           // null if the driver cannot count this, and the result stays 0
  query_object* begin_timestamp_query = nullptr;  // when elapsed time is the difference of two timestamps
};

struct query_state {
  using stream_slots = std::array<gl_query_object*, MAX_VERTEX_STREAMS>;

  // The active queries.
  gl_query_object* occlusion = nullptr;
  gl_query_object* time_elapsed = nullptr;
  gl_query_object* any_overflow = nullptr;
  stream_slots primitives_generated{}, primitives_written{}, stream_overflow{};
  std::array<gl_query_object*, PIPE_STAT_QUERY_COUNT> statistics{};
  unsigned active_count = 0;  // of those that the state tracker's own draws would disturb

  ref<gl_query_object> condition;  // of conditional rendering
  GLenum16 condition_mode = GL_NONE;

  owning_name_table<gl_query_object, ref<gl_query_object>> objects;
};

}  // namespace brelind
