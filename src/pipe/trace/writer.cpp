/*
 * Formats traced calls as XML and sends them to one output for the whole process. The first
 * trace_enabled opens that output, writes the document's head and installs the suspension hooks.
 * From then on trace_begin_call takes the call lock, the value writers append to the open element,
 * and trace_end_call adds the time, flushes and releases the lock. Bytes reach the stream through
 * write_raw, which drops them while the trigger's gate is shut; an exit handler writes the closing
 * tag.
 */
#include "pipe/trace/writer.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "compiler/nir/core/print.h"
#include "pipe/auxiliary/trace_hooks.h"
#include "pipe/interface/resource.h"
#include "util/debug/log.h"
#include "util/format/description.h"
#include "util/format/queries.h"
#include "util/os/env_options.h"
#include "util/os/os_time.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

// Atomic, because a threaded context may lift on the application's thread a suspension that its driver thread began;
// the context orders the two threads' calls itself, so no stronger ordering is needed here.
struct trace_suspension {
  std::atomic<bool> on{false};
};

namespace {

constexpr int64_t default_nir_budget = 32;
constexpr int64_t nanoseconds_per_microsecond = 1000;

struct trace_writer {
  FILE* stream = nullptr;
  // True only for a file opened here; the standard streams are left open at exit.
  bool close_at_exit = false;
  // The process-wide half of the switch, which is only ever turned on; turning off is done per
  // thread through suspended_here.
  bool dumping = false;
  bool gate_open = true;  // the trigger file moves it
  std::string trigger_path;
  simple_mutex call_lock;
  uint64_t call_number = 0;
  // One value is enough for all threads, as the call lock is held from the start of an element to
  // its end.
  int64_t call_start_us = 0;
  int64_t nir_budget = 0;
  char buffer[1024];  // one formatted item, used under the call lock
  std::once_flag first_use;
  // Set only inside the first-use call, so later readers need no lock.
  bool tracing = false;
};

trace_writer& writer() {
  static trace_writer& instance = *new trace_writer;  // outlives the exit handlers that still write
  return instance;
}

// Calls on this thread inside a call element; a nested one is not traced.
thread_local int call_depth = 0;
// A suspension is the calling thread's own, so that the calls of other threads, begun or not, are written whole.
thread_local trace_suspension suspended_here;

// A shut gate drops bytes here and nowhere earlier, so calls are still counted meanwhile: a
// capture may well begin with call number 501.
void write_raw(std::string_view bytes) {
  trace_writer& w = writer();
  if (w.stream && w.gate_open) std::fwrite(bytes.data(), 1, bytes.size(), w.stream);
}

[[gnu::format(printf, 1, 2)]] void write_formatted(const char* format, ...) {
  trace_writer& w = writer();
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(w.buffer, sizeof w.buffer, format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the whole text would have had, not what fitted. An item of 1500
  // characters gives 1500, of which the 1023 in the buffer are written; a negative length, an
  // error, writes nothing.
  if (length > 0) write_raw({w.buffer, std::min<size_t>(size_t(length), sizeof w.buffer - 1)});
}

void write_escaped(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, the byte 0xC3 would be -61, and as an unsigned number would come out
    // as 4294967235 instead of 195.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '<': write_raw("&lt;"); break;
      case '>': write_raw("&gt;"); break;
      case '&': write_raw("&amp;"); break;
      case '\'': write_raw("&apos;"); break;
      case '"': write_raw("&quot;"); break;
      default:
        if (byte >= 0x20 && byte <= 0x7e)
          write_formatted("%c", byte);
        else
          write_formatted("&#%u;", byte);
    }
  }
}

int64_t now_us() { return os_time_get_nano() / nanoseconds_per_microsecond; }

// A trigger or output path from the environment is honoured only when the process runs with its own ids.
bool ids_agree() { return getuid() == geteuid() && getgid() == getegid(); }

void close_output() {
  trace_writer& w = writer();
  if (w.stream) {
    // The closing tag must get through even when no capture is running.
    w.gate_open = true;
    write_raw("</trace>\n");
    std::fflush(w.stream);
    if (w.close_at_exit) {
      std::fclose(w.stream);
      w.close_at_exit = false;
      // Exit handlers that run later may still write; with no stream, write_raw drops their bytes.
      w.stream = nullptr;
    }
  }
  w.call_number = 0;
  w.trigger_path.clear();
}

bool open_output() {
  trace_writer& w = writer();
  const char* name = debug_get_option("BRELIND_TRACE", nullptr);
  if (!name) return false;
  w.nir_budget = debug_get_int_option("BRELIND_TRACE_NIR", default_nir_budget);
  if (w.stream) return true;
  const std::string_view target = name;
  if (target == "stderr") {
    w.stream = stderr;
  } else if (target == "stdout") {
    w.stream = stdout;
  } else {
    // A program that runs with other ids than its user's must not be made to overwrite a file of theirs.
    if (!ids_agree()) return false;
    if (!(w.stream = std::fopen(name, "wt"))) return false;
    w.close_at_exit = true;
  }
  // The head is written while the gate still has its initial open state. Shutting the gate for a
  // trigger before this point would lose it.
  write_raw("<?xml version='1.0' encoding='UTF-8'?>\n");
  write_raw("<?xml-stylesheet type='text/xsl' href='trace.xsl'?>\n");
  write_raw("<trace version='0.1'>\n");
  std::atexit(close_output);
  const char* trigger = debug_get_option("BRELIND_TRACE_TRIGGER", nullptr);
  if (trigger && ids_agree()) {
    w.trigger_path = trigger;
    w.gate_open = false;
  } else {
    w.gate_open = true;
  }
  return true;
}

bool dumping() { return writer().dumping && !suspended_here.on.load(std::memory_order_relaxed); }

// Gives a handle only to the call that really turned dumping off. A nested suspension gets null,
// so the outer one stays in force until its own handle is lifted. The handle points at
// thread-local storage and is valid only as long as this thread lives.
trace_suspension* suspend_here() {
  if (!dumping()) return nullptr;
  trace_suspend_dumping();
  return &suspended_here;
}

// There is no null test, so the null from suspend_here must not be passed on to this function.
void lift(trace_suspension* suspension) { suspension->on.store(false, std::memory_order_relaxed); }

}  // namespace

bool trace_enabled() {
  trace_writer& w = writer();
  // Threads that arrive during the first call wait until it has finished, so none sees a
  // half-opened output.
  std::call_once(w.first_use, [&] {
    if (open_output()) {
      // This takes the call lock, so the first trace_enabled must not come from a thread that
      // already holds it.
      trace_start_dumping();
      w.tracing = true;
      static constexpr trace_hooks switch_hooks = {.suspend = suspend_here, .resume = lift};
      install_trace_hooks(switch_hooks);
    }
  });
  return w.tracing;
}

void trace_start_dumping() {
  std::lock_guard guard(writer().call_lock);
  writer().dumping = true;
}
// A flag and not a count: one resume undoes any number of suspensions on this thread.
void trace_suspend_dumping() { suspended_here.on.store(true, std::memory_order_relaxed); }
void trace_resume_dumping() { lift(&suspended_here); }
bool trace_is_dumping() { return dumping(); }

void trace_check_trigger() {
  trace_writer& w = writer();
  if (w.trigger_path.empty()) return;
  std::lock_guard guard(w.call_lock);
  // A capture lasts from one check to the next. With a file created during frame 10, the check
  // after it opens the gate, frame 11 is written, and the next check shuts the gate without
  // looking for a file; one created during frame 11 is thus found after frame 12.
  if (w.gate_open) {
    w.gate_open = false;
  } else if (access(w.trigger_path.c_str(), W_OK) == 0) {
    // The gate opens only if the file is gone; one that stayed would start a new capture at every
    // second check.
    if (unlink(w.trigger_path.c_str()) == 0)
      w.gate_open = true;
    else
      print_message(message_stream::standard_error, "error removing trigger file\n");
  }
}

// Without a trigger path the gate is open all the time, which does not count as a capture.
bool trace_trigger_active() { return writer().gate_open && !writer().trigger_path.empty(); }

void trace_flush_file() {
  if (FILE* stream = writer().stream) std::fflush(stream);
}

bool trace_call_in_progress() { return call_depth > 0; }

void trace_begin_call(std::string_view klass, std::string_view method) {
  trace_writer& w = writer();
  // Taken before the dumping test, because trace_end_call releases it without any test. Each begin
  // therefore needs its end, on the same thread.
  w.call_lock.lock();
  ++call_depth;
  if (!dumping()) return;
  ++w.call_number;
  write_formatted("\t<call no='%lu' class='", static_cast<unsigned long>(w.call_number));
  write_escaped(klass);
  write_raw("' method='");
  write_escaped(method);
  write_raw("'>\n");
  // Read last, so that neither the wait for the lock nor the opening tag counts as call time.
  w.call_start_us = now_us();
}

void trace_end_call() {
  trace_writer& w = writer();
  if (dumping()) {
    write_formatted("\t\t<time><int>%li</int></time>\n", static_cast<long>(now_us() - w.call_start_us));
    write_raw("\t</call>\n");
    // Flushed after each call, so that a process that dies later has already handed this element
    // to the system.
    trace_flush_file();
  }
  --call_depth;
  w.call_lock.unlock();
}

void trace_begin_arg(std::string_view name) {
  if (!dumping()) return;
  write_raw("\t\t<arg name='");
  write_escaped(name);
  write_raw("'>");
}
void trace_end_arg() {
  if (dumping()) write_raw("</arg>\n");
}
void trace_begin_ret() {
  if (dumping()) write_raw("\t\t<ret>");
}
void trace_end_ret() {
  if (dumping()) write_raw("</ret>\n");
}

void trace_write_bool(bool value) {
  if (dumping()) write_formatted("<bool>%c</bool>", '0' + value);
}
void trace_write_int(int64_t value) {
  if (dumping()) write_formatted("<int>%li</int>", static_cast<long>(value));
}
void trace_write_uint(uint64_t value) {
  if (dumping()) write_formatted("<uint>%lu</uint>", static_cast<unsigned long>(value));
}
void trace_write_float(double value) {
  // Six significant digits are kept: 16777216 is written as 1.67772e+07.
  if (dumping()) write_formatted("<float>%g</float>", value);
}

void trace_write_enum(std::string_view name) {
  if (!dumping()) return;
  write_raw("<enum>");
  write_escaped(name);
  write_raw("</enum>");
}

void trace_write_string(std::string_view text) {
  if (!dumping()) return;
  write_raw("<string>");
  write_escaped(text);
  write_raw("</string>");
}

void trace_write_format(pipe_format format) {
  if (dumping()) trace_write_enum(format_name(format));
}

void trace_write_null() {
  if (dumping()) write_raw("<null/>");
}

void trace_write_ptr(const void* pointer) {
  if (!dumping()) return;
  if (pointer)
    write_formatted("<ptr>0x%08lx</ptr>", reinterpret_cast<unsigned long>(pointer));
  else
    trace_write_null();
}

void trace_begin_array() {
  if (dumping()) write_raw("<array>");
}
void trace_end_array() {
  if (dumping()) write_raw("</array>");
}
void trace_begin_elem() {
  if (dumping()) write_raw("<elem>");
}
void trace_end_elem() {
  if (dumping()) write_raw("</elem>");
}
void trace_begin_struct(std::string_view name) {
  // The precision bounds the read, as a string_view need not end in a NUL. The name is not
  // escaped, so it must hold no quote or other XML character.
  if (dumping()) write_formatted("<struct name='%.*s'>", int(name.size()), name.data());
}
void trace_end_struct() {
  if (dumping()) write_raw("</struct>");
}
void trace_begin_member(std::string_view name) {
  if (dumping()) write_formatted("<member name='%.*s'>", int(name.size()), name.data());
}
void trace_end_member() {
  if (dumping()) write_raw("</member>");
}

void trace_write_box_bytes(const void* data, const pipe_resource& resource, const pipe_box& box, uint64_t stride,
                           uint64_t slice_stride) {
  if (!dumping()) return;
  // Stays zero for textures, null data and empty boxes, which then give an empty element without
  // touching the data.
  uint64_t size = 0;
  // Texture data is never written. A box without rows or slices covers no bytes.
  if (resource.target == PIPE_BUFFER && data && box.width > 0 && box.height > 0 && box.depth > 0) {
    const format_description& desc = pixel_format_description(resource.format);
    const bool described = desc.name && desc.block_width && desc.block_height;
    // A format without a usable description counts as blocks of one byte, one by one.
    const uint64_t block_width = described ? desc.block_width : 1, block_height = described ? desc.block_height : 1;
    const uint64_t block_bytes = described ? desc.block_bytes() : 1;
    const uint64_t across = (uint64_t(box.width) + block_width - 1) / block_width;
    const uint64_t rows = (uint64_t(box.height) + block_height - 1) / block_height;
    // The last row and slice add only their own bytes, so padding behind them is not read. With
    // 100 one-byte blocks across, 3 rows, a stride of 256 and depth 1, that is 100 + 2 * 256 = 612
    // bytes. The box's origin is not added: data must already point at its first byte.
    size = across * block_bytes + (rows - 1) * stride + uint64_t(box.depth - 1) * slice_stride;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  write_raw("<bytes>");
  const auto* bytes = static_cast<const unsigned char*>(data);
  char pair[2];
  for (uint64_t i = 0; i < size; ++i) {
    pair[0] = digits[bytes[i] >> 4];
    pair[1] = digits[bytes[i] & 0xf];
    write_raw({pair, 2});
  }
  write_raw("</bytes>");
}

// The text goes through the gate like every other byte, and a "]]>" inside it is split across two sections, so
// that the file stays well formed.
void trace_write_nir(nir_shader* shader) {
  trace_writer& w = writer();
  if (!dumping()) return;
  // The budget drops before the gate is tested, so shaders met while the gate is shut use it up
  // too. With 32, the 33rd shader gets the placeholder.
  if (--w.nir_budget < 0 || !shader) return (void)write_raw("<string>...</string>");
  if (!w.stream || !w.gate_open) return;
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  if (!memory) return (void)write_raw("<string>...</string>");
  nir_print_shader(shader, memory);
  // The stream's text and size are settled only by a flush or close, so this must come before they
  // are read.
  std::fclose(memory);
  std::string_view rest(text, size);
  write_raw("<string><![CDATA[");
  // The cut falls after the two brackets: "a]]>b" goes out as "a]]" in one section and ">b" in the
  // next.
  for (size_t end; (end = rest.find("]]>")) != std::string_view::npos; rest.remove_prefix(end + 2)) {
    write_raw(rest.substr(0, end + 2));
    write_raw("]]><![CDATA[");
  }
  write_raw(rest);
  write_raw("]]></string>");
  // The buffer belongs to the caller of open_memstream, and rest points into it, so it is freed
  // after the last write.
  std::free(text);
}

}  // namespace brelind
