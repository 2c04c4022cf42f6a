// The measurements. Each makes its own context, checks what it drew, and returns one number.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brelind {

// The n-body compute shader, for its compile and link times.
extern const char gravity_shader_source[];

// Our throughput over that of memset or memcpy, each on as many threads as our workload uses.
double clear_ratio();
double copy_ratio();
double upload_ratio();
double readback_ratio();

// Our throughput over that of the same sums in C++ with the widest vectors, on all threads or on one.
double shade_ratio();
double shade_one_thread_ratio();
double compute_ratio();
double compute_one_thread_ratio();
// Our speed-up from one thread to all, over that of the C++.
double scaling_ratio();
double shade_seconds();

// lanepipe's frame rate over spanpipe's.
double scene_ratio();
double scene_seconds();
// lanepipe's frame rate over zarn's on the CPU Vulkan device, both in a compatibility context; 0 where that device
// is not unpacked.
double scene_over_zarn_ratio();
double compatibility_scene_seconds();
// The time to the first frame with a cold shader cache, over that with a warm one.
double warm_start_ratio();
double first_frame_seconds();
// The first frame of 64 texture formats with 8 swizzles each: with a cold cache over with a warm one; spanpipe's
// frame, written to the file that BRELIND_BENCH_REFERENCE_FRAME names, and the time to a first frame that matches
// it; the median and the worst time of generating one of its fragment variants.
double first_frame_cold_ratio();
double formats_reference_frame();
double formats_first_frame_seconds();
double formats_cold_first_frame_seconds();
double formats_warm_first_frame_seconds();
// Each of 82 formats with 8 swizzles, in a 2-D texture and a 2-D array, drawn and read back one after another:
// the time from making the context to the last case with a cold cache and with a warm one; spanpipe's pixels, and the
// time of one run, which must match them.
double swizzle_cases_cold_seconds();
double swizzle_cases_warm_seconds();
double swizzle_cases_reference();
double swizzle_cases_seconds();
double fragment_variant_median_milliseconds();
double fragment_variant_worst_milliseconds();
// The rate of tiny draws with a uniform change between them, over that with none.
double draws_ratio();

// The application thread's CPU time for a frame of 10,000 small draws, and that with the GL thread over without.
double frame_of_small_draws_cpu_seconds();
double gl_thread_draw_cost_ratio();

double triangles_a_second();
double draws_a_second();
// For the scene's lit shaders and the n-body shader, each compiled anew.
double compile_vertex_milliseconds();
double compile_fragment_milliseconds();
double compile_compute_milliseconds();
double link_render_milliseconds();
double link_compute_milliseconds();
// A switch of 10,000 cases, a chain of 8,000 calls, the same with an if in each callee and a nest of 900 loops that
// each run once, each linked and drawn once; the peak memory of the same for a chain of 1,000 calls and for 10 MB of
// statements.
double long_switch_seconds();
double call_chain_seconds();
double branching_call_chain_seconds();
double one_pass_loop_nest_seconds();
double call_chain_mebibytes();
double source_megabytes_mebibytes();
double context_mebibytes();
double growth_mebibytes();

// The frame time of each of glmark2's default scenes on lanepipe, named "glmark2 SCENE OPTIONS"; then, where the CPU
// Vulkan device is unpacked, that on zarn over it divided by lanepipe's, named "glmark2 over zarn SCENE OPTIONS".
// None where glmark2 or Xvfb is missing.
std::vector<std::pair<std::string, double>> glmark2_frame_milliseconds();
// The environment in which a child process draws with zarn on the CPU Vulkan device; empty where it is not unpacked.
std::string zarn_on_the_cpu_device_environment();

}  // namespace brelind
