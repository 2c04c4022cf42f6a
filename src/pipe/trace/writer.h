// The writer of the trace file: one XML document per process, with a call element for every traced driver call,
// its arguments, results and time. One process-wide lock keeps each call element whole, so calls from several
// threads are serialised and numbered in file order.
//
// Value writers run between a begin and an end of an argument, a result, an array element or a record member, and
// write nothing while dumping is off. The trigger file (BRELIND_TRACE_TRIGGER) limits the output to single frames.
#pragma once

#include <cstdint>
#include <string_view>

#include "pipe/interface/enums.h"

namespace brelind {

struct nir_shader;
struct pipe_box;
struct pipe_resource;

// Opens the output on the first call of the process; later calls give the same answer.
bool trace_enabled();

// The switch that the constant-state-object context turns off around its unbinding of all state, through the
// trace hooks that trace_enabled installs. Suspending and resuming act on the calling thread only: the calls of
// other threads go on being written. The hooks also let a suspension be lifted from another thread, for calls that a
// threaded context moves between its threads.
void trace_start_dumping();
void trace_suspend_dumping();
void trace_resume_dumping();
// On the calling thread.
bool trace_is_dumping();

// After each end-of-frame flush: starts or ends a capture of the frames that follow a new trigger file.
void trace_check_trigger();
// Whether a capture started by the trigger file is being written.
bool trace_trigger_active();
void trace_flush_file();

// A call on the calling thread while it is inside another traced call: its driver call is then not traced, because
// the element of the outer call is still open.
bool trace_call_in_progress();

// Takes the call lock whether or not dumping is on.
void trace_begin_call(std::string_view klass, std::string_view method);
void trace_end_call();
void trace_begin_arg(std::string_view name);
void trace_end_arg();
void trace_begin_ret();
void trace_end_ret();

void trace_write_bool(bool value);
void trace_write_int(int64_t value);
void trace_write_uint(uint64_t value);
void trace_write_float(double value);
void trace_write_enum(std::string_view name);
void trace_write_string(std::string_view text);
void trace_write_format(pipe_format format);
void trace_write_null();
void trace_write_ptr(const void* pointer);
void trace_begin_array();
void trace_end_array();
void trace_begin_elem();
void trace_end_elem();
// Record and member names are written as they stand.
void trace_begin_struct(std::string_view name);
void trace_end_struct();
void trace_begin_member(std::string_view name);
void trace_end_member();
// The bytes that the box covers in a buffer; texture data is never written, and gives an empty block.
void trace_write_box_bytes(const void* data, const pipe_resource& resource, const pipe_box& box, uint64_t stride,
                           uint64_t slice_stride);
// The shader's text while BRELIND_TRACE_NIR allows (32 shaders by default), else a placeholder.
void trace_write_nir(nir_shader* shader);

}  // namespace brelind
