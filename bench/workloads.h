// The measurements. Each makes its own context, checks what it drew, and returns one number.
#pragma once

namespace brelind {

// The n-body compute shader, for its compile and link times.
extern const char gravity_shader_source[];

// Our throughput over that of memset or memcpy on one thread.
double clear_ratio();
double copy_ratio();
double upload_ratio();
double readback_ratio();

// Our throughput over that of the same sums in 8-lane C++ on as many threads.
double shade_ratio();
double compute_ratio();
// Our speed-up from one thread to eight, over that of the C++.
double scaling_ratio();
double shade_seconds();

// lanepipe's frame rate over spanpipe's.
double scene_ratio();
double scene_seconds();
// The time to the first frame with a cold shader cache, over that with a warm one.
double warm_start_ratio();
double first_frame_seconds();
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
// A switch of 10,000 cases, linked and drawn once; the peak memory of the same for a chain of 1,000 calls and for
// 10 MB of statements.
double long_switch_seconds();
double call_chain_mebibytes();
double source_megabytes_mebibytes();
double context_mebibytes();
double growth_mebibytes();

}  // namespace brelind
