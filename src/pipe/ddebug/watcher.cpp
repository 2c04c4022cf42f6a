// Hang detection: the fences around each recorded call, the watcher thread that waits for the youngest queued record
// and retires the others with it, the hang report, and the life of a ddebug context, which starts and stops its
// watcher.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "pipe/ddebug/ddebug_objects.h"
#include "util/debug/log.h"
#include "util/os/os_process.h"
#include "util/os/os_time.h"
#include "util/text/string_format.h"
#include "util/threads/thread.h"

namespace brelind {
namespace {

// Beyond this many queued records the application waits for the watcher.
constexpr uint32_t queue_limit = 10000;
// With a non-zero skip count, a message at every this many calls.
constexpr uint32_t progress_interval = 10000;
// How long the watcher sleeps at a time when it waits without a deadline, so that it sees a request to stop waiting.
constexpr int64_t unbounded_wait_slice_ns = 50'000'000;

using record_list = std::list<std::unique_ptr<ddebug_call_record>>;

bool flushes_fully(const ddebug_context& context) {
  const ddebug_options& options = context.options();
  return options.flush_always && context.num_calls >= options.skip_count;
}

// Waits for the driver to reach the record's completion step: false when the deadline passes first, or when the
// context has been told to stop waiting.
bool wait_driver_finished(ddebug_context& context, ddebug_call_record& record, std::optional<int64_t> deadline) {
  futex_word& word = record.driver_finished;
  for (;;) {
    uint32_t value = word.load(std::memory_order_acquire);
    if (value == ddebug_call_record::driver_done) return true;
    if (context.stop_waiting.load(std::memory_order_relaxed)) return false;
    if (value == ddebug_call_record::driver_running &&
        !word.compare_exchange_strong(value, ddebug_call_record::driver_awaited, std::memory_order_acq_rel))
      continue;
    const int64_t now = os_time_get_nano();
    if (deadline && now >= *deadline) return false;
    const int64_t slice = now + unbounded_wait_slice_ns;
    futex_wait(word, ddebug_call_record::driver_awaited, deadline ? std::min(*deadline, slice) : slice);
  }
}

// Whether the device finished the youngest record in time; with hang detection off, waits as long as it takes.
bool youngest_finished(ddebug_context& context, ddebug_call_record& youngest) {
  const uint32_t timeout_ms = context.options().timeout_ms;
  if (!timeout_ms) {
    wait_driver_finished(context, youngest, std::nullopt);
    return true;
  }
  const int64_t timeout_ns = int64_t(timeout_ms) * 1'000'000;
  const int64_t deadline = os_time_get_absolute_timeout(timeout_ns);
  const std::optional<int64_t> limit =
      deadline == os_timeout_infinite ? std::nullopt : std::optional<int64_t>(deadline);
  if (!wait_driver_finished(context, youngest, limit)) return context.stop_waiting.load();
  if (context.stop_waiting.load()) return true;
  // A driver may give no fence for a flush with nothing to do.
  return youngest.bottom_of_pipe.finish(uint64_t(timeout_ns));
}

const char* fence_column(const pipe_fence& fence) {
  if (!fence) return "---";
  return fence.finish(0) ? "YES" : "NO ";
}

// False when the file could not be opened.
bool write_final_file(ddebug_context& context) {
  FILE* stream = std::fopen(ddebug_make_dump_path(false).c_str(), "w");
  if (!stream) return false;
  ddebug_write_file_header(stream, context.screen_wrapper().wrapped.get(), 0);
  if (context.driver->dump_debug_state) {
    std::fprintf(stream, "\n\n*****************************************************************************\n");
    std::fprintf(stream, "Driver-specific state:\n\n");
    context.driver->dump_debug_state(context.driver.get(), stream, PIPE_DUMP_DEVICE_STATUS);
  }
  if (FILE* dmesg = popen("dmesg | tail -n60", "r")) {
    std::fprintf(stream, "\nLast 60 lines of dmesg:\n\n");
    char line[2000];
    while (std::fgets(line, sizeof line, dmesg)) std::fputs(line, stream);
    pclose(dmesg);
  }
  std::fclose(stream);
  return true;
}

// With the lock held; the process ends here. The exit skips the process's exit handlers, which would wait for driver
// threads that may never finish their work.
[[noreturn]] void hang_report(ddebug_context& context) {
  const ddebug_screen& screen = context.screen_wrapper();
  pipe_screen* wrapped = screen.wrapped.get();
  // The report is one log message, so that no other message lands inside its table.
  std::string report =
      "GPU hang detected, collecting information...\n\n"
      "Draw #   driver  prev BOP  TOP  BOP  dump file\n"
      "-------------------------------------------------------------\n";
  bool hang_seen = false, stop = false;
  unsigned later = 0;
  for (const auto& record : context.queue->pending_records) {
    // Drivers are not asked about fences that they did not give.
    if (!hang_seen && record->bottom_of_pipe && record->bottom_of_pipe.finish(0)) {
      ddebug_dump_if_selected(screen, *record);
      continue;
    }
    if (stop) {
      ddebug_dump_if_selected(screen, *record);
      ++later;
      continue;
    }
    const char* driver = record->driver_finished.load() == ddebug_call_record::driver_done ? "YES" : "NO ";
    const char* top = fence_column(record->top_of_pipe);
    if (std::string_view(top) == "NO ") stop = true;
    report += string_printf("%-9u %s      %s     %s  %s  ", record->draw_call, driver,
                            fence_column(record->prev_bottom_of_pipe), top, fence_column(record->bottom_of_pipe));
    const std::string path = ddebug_make_dump_path(false);
    if (FILE* stream = path.empty() ? nullptr : std::fopen(path.c_str(), "w")) {
      report += path + "\n";
      ddebug_write_file_header(stream, wrapped, record->state.apitrace_call_number);
      ddebug_write_record(stream, *record);
      std::fclose(stream);
    } else {
      report += "fopen failed\n";
    }
    hang_seen = true;
  }
  if (later) report += string_printf("... and %u additional draws.\n", later);
  if (!write_final_file(context)) report += "fopen failed\n";
  report += "\nDone.\n";
  print_message(message_stream::standard_error, "%s", report.c_str());
  sync();
  print_message(message_stream::standard_error, "dd: Aborting the process...\n");
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

void watcher_main(ddebug_context& context, ddebug_watch_queue& queue) {
  if (const char* name = process_name_cached(); *name) {
    char thread_name[16];
    std::snprintf(thread_name, sizeof thread_name, "%.*s:ddbg", 10, name);
    thread_set_name(thread_name);
  }
  std::unique_lock guard(queue.lock);
  for (;;) {
    record_list batch;
    batch.splice(batch.end(), queue.pending_records);
    queue.pending_count = 0;
    if (queue.application_waiting) queue.wake.notify_all();
    if (batch.empty()) {
      if (queue.stop_requested) return;
      queue.wake.wait(guard);
      continue;
    }
    guard.unlock();
    if (!youngest_finished(context, *batch.back())) {
      guard.lock();
      queue.pending_records.splice(queue.pending_records.begin(), batch);
      hang_report(context);
    }
    for (auto& record : batch) {
      ddebug_dump_if_selected(context.screen_wrapper(), *record);
      record.reset();
    }
    batch.clear();
    guard.lock();
  }
}

// False when the thread could not be made.
bool start_watcher(ddebug_context& context) {
  context.watcher_started = process_stamp();
  ddebug_watch_queue& queue = *context.queue;
  context.watcher = thread_create_signals_blocked([&context, &queue] { watcher_main(context, queue); });
  return context.watcher.joinable();
}

// A forked child has only the thread that forked. It forgets the parent's watcher and queue, and watches its own
// calls with a watcher and a queue of its own; without memory for them, it keeps the parent's queue, unwatched.
void watch_in_forked_child(ddebug_context& context) {
  if (!context.watcher_started.is_forked_child()) return;
  if (context.watcher.joinable()) forget_thread(context.watcher);
  std::unique_ptr<ddebug_watch_queue> fresh(new (std::nothrow) ddebug_watch_queue);
  if (!fresh) return;
  (void)context.queue.release();  // lost with the parent's watcher
  context.queue = std::move(fresh);
  start_watcher(context);
}

void stop_watcher(ddebug_context& context) {
  // The parent's watcher retires the parent's records; a child that made none has nothing to stop.
  if (context.watcher_started.is_forked_child()) {
    if (context.watcher.joinable()) forget_thread(context.watcher);
    (void)context.queue.release();
    return;
  }
  ddebug_watch_queue& queue = *context.queue;
  {
    std::lock_guard guard(queue.lock);
    queue.stop_requested = true;
    queue.wake.notify_all();
  }
  if (context.watcher.joinable()) context.watcher.join();
}

void ddebug_context_destroy(pipe_context* pipe) {
  // The driver's context goes with the record, after everything here.
  const std::unique_ptr<ddebug_context> context(&ddebug_context_of(pipe));
  pipe_context* driver = context->driver.get();
  // The watcher retires every queued record before it ends. A driver that defers completion steps to its own thread
  // may still hold some of them with calls it has not been handed, and would run them only at a flush that no one
  // makes any more: the watcher, and this destruction with it, would wait for ever.
  if (driver->callback) driver->flush(driver, nullptr, PIPE_FLUSH_ASYNC);
  stop_watcher(*context);
  if (driver->set_log_context) {
    driver->set_log_context(driver, nullptr);
    if (context->options().dump_mode == ddebug_dump_mode::always) {
      if (FILE* stream = ddebug_open_dump_file_with_header(context->screen_wrapper(), 0)) {
        std::fprintf(stream, "Remainder of driver log:\n\n");
        driver_log_new_page_print(&context->log, stream);
        std::fclose(stream);
      }
    }
  }
  driver_log_destroy(&context->log);
}

}  // namespace

// The driver interface knows no top-of-pipe fence: every fence a flush gives is signalled when the work before it is
// done, so a record's top-of-pipe fence is a deferred flush's fence taken just before the call, like its previous
// bottom-of-pipe one.
void ddebug_before_call(ddebug_context& context, ddebug_call_record* record) {
  pipe_context* driver = context.driver.get();
  record->time_before = uint64_t(os_time_get_nano());
  if (context.options().timeout_ms) {
    if (flushes_fully(context)) {
      driver->flush(driver, record->prev_bottom_of_pipe.receive(), 0);
      record->top_of_pipe = record->prev_bottom_of_pipe;
    } else {
      driver->flush(driver, record->prev_bottom_of_pipe.receive(), PIPE_FLUSH_DEFERRED);
      driver->flush(driver, record->top_of_pipe.receive(), PIPE_FLUSH_DEFERRED);
    }
  } else if (flushes_fully(context)) {
    driver->flush(driver, nullptr, 0);
  }
}

void ddebug_after_call(ddebug_context& context, ddebug_call_record* record) {
  pipe_context* driver = context.driver.get();
  if (context.options().timeout_ms)
    driver->flush(driver, record->bottom_of_pipe.receive(), flushes_fully(context) ? 0 : PIPE_FLUSH_DEFERRED);
  ddebug_complete_record(context, record);
  ++context.num_calls;
  if (context.options().skip_count && context.num_calls % progress_interval == 0)
    print_message(message_stream::standard_error, "Brelind debugger reached %u draw calls.\n", context.num_calls);
}

void ddebug_queue_record(ddebug_context& context, std::unique_ptr<ddebug_call_record> record) {
  watch_in_forked_child(context);
  ddebug_watch_queue& queue = *context.queue;
  std::unique_lock guard(queue.lock);
  if (queue.pending_count > queue_limit && context.watcher.joinable()) {
    queue.application_waiting = true;
    queue.wake.wait(guard);
    queue.application_waiting = false;
  }
  if (queue.pending_records.empty()) queue.wake.notify_all();
  queue.pending_records.push_back(std::move(record));
  ++queue.pending_count;
}

void ddebug_complete_record(ddebug_context& context, ddebug_call_record* record) {
  pipe_context* driver = context.driver.get();
  if (!driver->callback) return ddebug_call_completed(record);
  record->completes_on_driver_thread = true;
  driver->callback(driver, ddebug_call_completed, record, true);
  // A driver with a thread of its own reaches the step only once the calls before it are handed over, which may be
  // long after the call, at the application's next flush: with hang detection on, the watcher would take that wait
  // for a hang. An asynchronous flush hands them over without waiting.
  if (context.options().timeout_ms) driver->flush(driver, nullptr, PIPE_FLUSH_ASYNC);
}

void ddebug_call_completed(void* data) {
  auto& record = *static_cast<ddebug_call_record*>(data);
  ddebug_context& context = *record.context;
  const bool on_driver_thread = record.completes_on_driver_thread;
  record.log_page = driver_log_new_page(&context.log);
  record.time_after = uint64_t(os_time_get_nano());
  if (record.driver_finished.exchange(ddebug_call_record::driver_done, std::memory_order_acq_rel) ==
      ddebug_call_record::driver_awaited)
    futex_wake(record.driver_finished, futex_wake_all);
  // The record may be gone from here on.
  const ddebug_options& options = context.options();
  if (options.dump_mode == ddebug_dump_mode::apitrace &&
      context.state.apitrace_call_number >= options.apitrace_dump_call) {
    // On the driver's thread, later records wait for completion steps that this thread would run only after this
    // one: the watcher retires them without waiting.
    // Nor can the process's exit handlers run there, since they wait for that thread.
    if (on_driver_thread) context.stop_waiting = true;
    stop_watcher(context);
    if (!on_driver_thread) std::exit(EXIT_SUCCESS);
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
}

pipe_context* ddebug_unwrap_context(pipe_context* pipe) {
  return pipe && pipe->destroy == ddebug_context_destroy ? ddebug_context_of(pipe).driver.get() : pipe;
}

pipe_context* ddebug_context_create(ddebug_screen& screen, pipe_context_ptr owned_driver) {
  if (!owned_driver) return nullptr;
  std::unique_ptr<ddebug_context> owned(new (std::nothrow) ddebug_context);
  if (!owned) return nullptr;
  ddebug_context* context = owned.get();
  pipe_context* driver = owned_driver.get();
  context->screen = &screen;
  context->priv = driver->priv;
  context->stream_uploader = driver->stream_uploader;
  context->const_uploader = driver->const_uploader;
  context->driver = std::move(owned_driver);
  context->destroy = ddebug_context_destroy;
  ddebug_install_state_functions(*context);
  ddebug_init_draw_functions(*context);
  driver_log_init(&context->log);
  if (driver->set_log_context) driver->set_log_context(driver, &context->log);
  context->state.sample_mask = ~0u;
  context->queue.reset(new (std::nothrow) ddebug_watch_queue);
  if (!context->queue || !start_watcher(*context)) {
    if (driver->set_log_context) driver->set_log_context(driver, nullptr);
    driver_log_destroy(&context->log);
    return nullptr;
  }
  return owned.release();
}

}  // namespace brelind
