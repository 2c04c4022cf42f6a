/* The calling thread's current context and dispatch table, and the lookup of GL functions by name.
 * Every function may be called from any thread at any time. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef void (*vorl_glapi_proc)(void);

/* Initial-exec, so that reading one is a single load. The dispatch pointer is never null. */
extern __thread void* _vorl_glapi_tls_Context __attribute__((tls_model("initial-exec")));
extern __thread const void* _vorl_glapi_tls_Dispatch __attribute__((tls_model("initial-exec")));

void _vorl_glapi_set_context(void* context);
void* _vorl_glapi_get_context(void);

/* A table is an array of function pointers. Null selects the table whose entries do nothing and return zero. */
void _vorl_glapi_set_dispatch(const void* table);
const void* _vorl_glapi_get_dispatch(void);
unsigned _vorl_glapi_get_dispatch_table_size(void);

/* The slot of a function such as "glClear", or -1. */
int _vorl_glapi_get_proc_offset(const char* name);

/* The stub that calls a function through the current table, or null. It is the same for every context. */
vorl_glapi_proc _vorl_glapi_get_proc_address(const char* name);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif
