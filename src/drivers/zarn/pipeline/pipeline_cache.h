// The screen's shader disk cache, named by everything that would make a cached pipeline invalid, and the programs'
// Vulkan pipeline caches, loaded from it and stored back to it on the screen's queues.
#pragma once

namespace brelind {

struct zarn_program;
struct zarn_screen;

// Creates the disk cache (none with ZARN_DEBUG shaderdb or caching disabled) and its store queue. False only when
// the queue cannot be had.
bool zarn_init_disk_cache(zarn_screen* screen);
void zarn_deinit_disk_cache(zarn_screen* screen);

// After pipelines were added to the program's cache. A save asked for while one is queued or running is dropped.
void zarn_queue_pipeline_cache_save(zarn_screen* screen, zarn_program* pg, bool in_thread);
// When the program is made: creates its VkPipelineCache from what the disk cache holds.
void zarn_queue_pipeline_cache_load(zarn_screen* screen, zarn_program* pg, bool in_thread);

// The queues' jobs: `job` is the program, `data` the screen.
void zarn_pipeline_cache_save_job(void* job, void* data, int thread_index);
void zarn_pipeline_cache_load_job(void* job, void* data, int thread_index);

}  // namespace brelind
