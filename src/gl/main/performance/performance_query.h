// Performance queries: the driver's kinds of query, numbered from 1, and the query objects made of them. The driver
// describes and measures; this side numbers, validates and tracks whether each object has begun, runs and is ready.
#pragma once

#include "gl/records/objects/name_table.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct pipe_context;
struct query_object;

struct gl_perf_query_object : ref_counted<gl_perf_query_object> {
  gl_perf_query_object(pipe_context* pipe, GLuint handle, query_object* driver)
      : pipe(pipe), handle(handle), driver(driver) {}
  ~gl_perf_query_object();

  pipe_context* pipe;
  GLuint handle;
  query_object* driver;  // the driver's
  bool used = false;     // begun at least once
  bool active = false;
  bool ready = false;  // the data of the last begin and end is there
};

struct perf_query_state {
  owning_name_table<gl_perf_query_object, ref<gl_perf_query_object>> objects;
};

}  // namespace brelind
