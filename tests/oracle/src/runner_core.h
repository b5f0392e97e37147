/* The request loop that both oracle runners share: it reads each request (protocol.h),
 * maps and fills the guest regions, lets the runner execute the code, and writes the
 * reply with the regions' final bytes. Freestanding C for either runner's mode; each
 * runner provides the functions below over its own system calls. */
#ifndef VL_ORACLE_RUNNER_CORE_H
#define VL_ORACLE_RUNNER_CORE_H

#include <stdint.h>

#include "protocol.h"

/* The reply being built; a runner's signal handler fills its signal fields. */
extern struct vl_oracle_reply vl_runner_reply;

/* Serves requests until standard input ends (0) or a request is malformed or cannot be
 * served (non-zero, the runner's exit status). */
int vl_runner_serve(uint8_t* staging, uint64_t staging_size);

/* Byte copies and fills that no compiler turns into library calls. */
void vl_runner_copy(void* to, const void* from, uintptr_t size);
void vl_runner_fill(void* p, uint8_t byte, uintptr_t size);

/* Provided by each runner. */
long vl_runner_read(void* buffer, unsigned long size);         /* > 0 bytes read */
long vl_runner_write(const void* buffer, unsigned long size);  /* > 0 bytes written */
/* Maps size bytes read-write at exactly `where`; 0 when that fails or anything is there. */
int vl_runner_map(uintptr_t where, uintptr_t size);
void vl_runner_unmap(uintptr_t where, uintptr_t size);
/* Runs the request's code (code_size bytes at `code`) from the request's registers, which
 * it replaces with the final ones; a signal sets the reply's signal fields instead.
 * Returns 0, or non-zero when the code cannot be placed (the request is refused). */
int vl_runner_execute(struct vl_oracle_request* request, const uint8_t* code);

#endif
