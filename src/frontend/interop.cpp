/*
 * Checks the arguments of a client's interop calls and forwards them to the state tracker. Each
 * entry point refuses null structures first, then hands a lambda to answer_of, which refuses a
 * context without a state tracker and turns std::bad_alloc into a status code, so that this
 * exception does not reach the client.
 */
#include "brelind/interop.h"

#include <new>

#include "frontend/context.h"
#include "gl/state_tracker/interop.h"

namespace brelind {
namespace {

// Running out of memory is an answer of its own here, not an empty result.
template <class Body>
int answer_of(dri_context* context, Body body) {
  if (!context || !context->st) return DRI_INTEROP_INVALID_OPERATION;
  try {
    return body(context->state_tracker());
  } catch (const std::bad_alloc&) {
    return DRI_INTEROP_OUT_OF_HOST_MEMORY;
  }
}

}  // namespace

int dri_interop_query_device_info(dri_context* context, interop_device_info* info) {
  if (!info) return DRI_INTEROP_INVALID_OPERATION;
  return answer_of(context, [&](st_context& st) { return st_interop_query_device_info(st, *info); });
}

int dri_interop_export_object(dri_context* context, interop_export_in* request, interop_export_out* answer) {
  if (!request || !answer) return DRI_INTEROP_INVALID_OPERATION;
  return answer_of(context, [&](st_context& st) { return st_interop_export_object(st, *request, *answer); });
}

int dri_interop_flush_objects(dri_context* context, unsigned count, interop_export_in* requests, void* answer) {
  // A null list is accepted with a count of 0; `answer` is passed on unchecked, even when null.
  if (count && !requests) return DRI_INTEROP_INVALID_OPERATION;
  return answer_of(context, [&](st_context& st) { return st_interop_flush_objects(st, count, requests, answer); });
}

}  // namespace brelind
