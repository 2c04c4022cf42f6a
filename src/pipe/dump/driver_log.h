// The driver log: text that a driver adds to a debugging wrapper's reports. The log collects chunks into its current
// page; its owner takes the page where that matters and prints or destroys it later. Auto loggers run just before a
// page is taken or printed, so that a driver can add its chunks at exactly those points.
//
// A log is used by one thread at a time; a page that has been taken belongs to its taker alone.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

namespace brelind {

struct driver_log_context;

struct driver_log_chunk_type {
  void (*destroy)(void* data);  // may be null
  void (*print)(void* data, FILE* stream);
};

// Owns its data, which its type destroys.
struct driver_log_chunk {
  const driver_log_chunk_type* type;
  void* data;
};

// Owns its chunks, which it keeps in the order in which they were added.
struct driver_log_page {
  std::vector<driver_log_chunk> chunks;

  driver_log_page() = default;
  driver_log_page(const driver_log_page&) = delete;
  ~driver_log_page();
};

struct driver_log_auto_logger {
  void (*callback)(void* data, driver_log_context* log);
  void* data;
};

struct driver_log_context {
  std::unique_ptr<driver_log_page> page;  // null until a chunk is added after the last page was taken
  std::vector<driver_log_auto_logger> auto_loggers;
};

void driver_log_init(driver_log_context* log);
void driver_log_destroy(driver_log_context* log);

// Runs every auto logger once, in order. While they run the log shows none, so that one which takes a page does not
// run them again.
void driver_log_call_auto_loggers(driver_log_context* log);

// Runs the auto loggers, then hands over the current page, or null.
std::unique_ptr<driver_log_page> driver_log_new_page(driver_log_context* log);
// Runs the auto loggers, then prints and destroys the current page, if there is one.
void driver_log_new_page_print(driver_log_context* log, FILE* stream);

// Writes what the chunks print, in order, and nothing of its own.
void driver_log_page_print(const driver_log_page& page, FILE* stream);

}  // namespace brelind
