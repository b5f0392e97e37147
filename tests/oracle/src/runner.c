/* vl-oracle: runs guest instruction bytes on the real CPU for the oracle test kit.
 *
 * A freestanding static program with no C library, so that it owns the whole process:
 * its own image, stack and mappings all lie far above 4 GiB, the guest's memory regions
 * are mapped at their own (low) addresses, and FS and GS bases are free for the guest.
 * It serves requests with the shared loop (runner_core.h). The code in a request is host
 * code made by the kit from the guest bytes; the runner only loads state, runs it and
 * stores state. */
#include <stddef.h>
#include <stdint.h>

#include "runner_core.h"

int vl_oracle_main(void);
int vl_oracle_enter(uint64_t* control, struct vl_oracle_regs* regs);
void vl_oracle_exit(void);
void vl_oracle_fault_return(void);
void vl_oracle_restorer(void);

enum {
  SYS_READ = 0, SYS_WRITE = 1, SYS_MMAP = 9, SYS_MUNMAP = 11, SYS_RT_SIGACTION = 13,
  SYS_SIGALTSTACK = 131, SYS_ARCH_PRCTL = 158, SYS_ALARM = 37,
};
enum { ARCH_SET_GS = 0x1001, ARCH_SET_FS = 0x1002 };
enum { CODE_MAX = 1 << 20 };
#define STAGING_MAX ((uint64_t)256 << 20)

static long sys(long n, long a, long b, long c, long d, long e, long f) {
  long ret;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return ret;
}

long vl_runner_read(void* buffer, unsigned long size) { return sys(SYS_READ, 0, (long)buffer, (long)size, 0, 0, 0); }
long vl_runner_write(const void* buffer, unsigned long size) {
  return sys(SYS_WRITE, 1, (long)buffer, (long)size, 0, 0, 0);
}

static void* map(void* where, uint64_t size, int fixed) {
  /* PROT_READ|PROT_WRITE|PROT_EXEC for code, read-write for guest memory. */
  int prot = fixed ? 3 : 7;
  int flags = 0x02 | 0x20 | (fixed ? 0x100000 : 0); /* PRIVATE | ANONYMOUS | FIXED_NOREPLACE */
  long r = sys(SYS_MMAP, (long)where, (long)size, prot, flags, -1, 0);
  return (r < 0 && r > -4096) ? NULL : (void*)r;
}

int vl_runner_map(uintptr_t where, uintptr_t size) { return map((void*)where, size, 1) != NULL; }
void vl_runner_unmap(uintptr_t where, uintptr_t size) { sys(SYS_MUNMAP, (long)where, (long)size, 0, 0, 0, 0); }

/* The kernel's rt_sigaction record and the parts of the signal frame the handler edits. */
struct kernel_sigaction {
  void (*handler)(int, void*, void*);
  unsigned long flags;
  void (*restorer)(void);
  uint64_t mask;
};
struct signal_frame_context { /* struct ucontext up to the registers it edits */
  uint64_t flags, link, stack_sp, stack_flags_size[2];
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15, rdi, rsi, rbp, rbx, rdx, rax, rcx, rsp, rip,
      eflags;
};
struct siginfo_head {
  int32_t signo, err, code, pad;
  uint64_t addr;
};

static uint64_t control[16] __attribute__((aligned(64)));
static uint8_t* code_area;
static uint8_t alt_stack[64 * 1024] __attribute__((aligned(16)));

static void on_signal(int signo, void* info, void* context) {
  struct signal_frame_context* uc = context;
  const struct siginfo_head* si = info;
  vl_runner_reply.status = VL_ORACLE_SIGNAL;
  vl_runner_reply.signal = (uint32_t)signo;
  vl_runner_reply.fault_addr = si->addr;
  uint64_t rip = uc->rip;
  vl_runner_reply.fault_code = (rip >= (uint64_t)code_area && rip < (uint64_t)code_area + CODE_MAX)
                                   ? rip - (uint64_t)code_area
                                   : ~(uint64_t)0;
  uc->rip = (uint64_t)&vl_oracle_fault_return;
  uc->r15 = (uint64_t)control;
  uc->eflags &= ~(uint64_t)0x40500; /* TF, DF, AC */
}

static void install_handlers(void) {
  struct { void* sp; int flags; int pad; uint64_t size; } ss = {alt_stack, 0, 0, sizeof alt_stack};
  sys(SYS_SIGALTSTACK, (long)&ss, 0, 0, 0, 0, 0);
  static const int signals[] = {4 /*ILL*/, 5 /*TRAP*/, 7 /*BUS*/, 8 /*FPE*/, 11 /*SEGV*/,
                                14 /*ALRM*/};
  for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct kernel_sigaction sa = {on_signal, 0x4 | 0x08000000 | 0x04000000, vl_oracle_restorer,
                                  0};
    sys(SYS_RT_SIGACTION, signals[i], (long)&sa, 0, 8, 0, 0);
  }
}

int vl_runner_execute(struct vl_oracle_request* request, const uint8_t* code) {
  vl_runner_copy(code_area, code, request->code_size);
  sys(SYS_ARCH_PRCTL, ARCH_SET_FS, request->regs.fs_base, 0, 0, 0, 0);
  sys(SYS_ARCH_PRCTL, ARCH_SET_GS, request->regs.gs_base, 0, 0, 0, 0);
  sys(SYS_ALARM, 10, 0, 0, 0, 0, 0);
  vl_oracle_enter(control, &request->regs);
  sys(SYS_ALARM, 0, 0, 0, 0, 0, 0);
  return 0;
}

int vl_oracle_main(void) {
  install_handlers();
  code_area = map(NULL, CODE_MAX, 0);
  uint8_t* staging = map(NULL, STAGING_MAX, 0);
  if (!code_area || !staging) return 2;
  control[VL_ORACLE_CB_EXIT / 8] = (uint64_t)&vl_oracle_exit;
  control[VL_ORACLE_CB_ENTRY / 8] = (uint64_t)code_area;
  return vl_runner_serve(staging, STAGING_MAX);
}
