/*
 * Hands a log's current page to the caller, after the auto loggers have had their chance to add to
 * it, and prints or destroys a page's chunks through the functions of their types.
 */
#include "pipe/dump/driver_log.h"

#include <utility>

namespace brelind {

// A type without a destroy function leaves its data alone.
driver_log_page::~driver_log_page() {
  for (const driver_log_chunk& chunk : chunks)
    if (chunk.type->destroy) chunk.type->destroy(chunk.data);
}

void driver_log_init(driver_log_context* log) { *log = {}; }

void driver_log_destroy(driver_log_context* log) { *log = {}; }

void driver_log_call_auto_loggers(driver_log_context* log) {
  if (log->auto_loggers.empty()) return;
  // The list is empty while the callbacks run, so one that asks for a new page does not start them
  // all again.
  const std::vector<driver_log_auto_logger> loggers = std::exchange(log->auto_loggers, {});
  for (const driver_log_auto_logger& logger : loggers) logger.callback(logger.data, log);
  log->auto_loggers = loggers;
}

std::unique_ptr<driver_log_page> driver_log_new_page(driver_log_context* log) {
  driver_log_call_auto_loggers(log);
  // The move leaves the log without a page; the result is null if nothing was logged.
  return std::move(log->page);
}

void driver_log_new_page_print(driver_log_context* log, FILE* stream) {
  if (const std::unique_ptr<driver_log_page> page = driver_log_new_page(log)) driver_log_page_print(*page, stream);
}

void driver_log_page_print(const driver_log_page& page, FILE* stream) {
  for (const driver_log_chunk& chunk : page.chunks) chunk.type->print(chunk.data, stream);
}

}  // namespace brelind
