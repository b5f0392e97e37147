/* vl-oracle32: runs 32-bit guest instruction bytes as they are, in a 32-bit process, for
 * the forms that 64-bit mode cannot express (the 32-bit stack and control forms).
 *
 * A freestanding static i386 program with no C library, linked at 0xF0000000 so that the
 * guest's regions below it are free; natively where the machine runs 32-bit programs,
 * otherwise under qemu-i386. It serves requests with the shared loop (runner_core.h).
 * The code is placed at its own guest address in pages otherwise filled with hlt, and
 * runs until control leaves it: falling off its end reaches a hlt, and any jump, call or
 * return outside it fetches from a page that is not executable; either fault ends the
 * run with EIP at that address. A fault inside the code is the code's own signal. */
#include <stddef.h>
#include <stdint.h>

#include "runner_core.h"

int vl_oracle32_main(void);
long vl_sys(long n, long a, long b, long c, long d, long e, long f);
int vl_oracle32_enter(struct vl_oracle_regs* regs, uint32_t entry);
void vl_oracle32_exit(void);
void vl_oracle32_fault_return(void);
void vl_oracle32_restorer(void);

uint32_t vl_oracle32_exit_eip; /* where the code left, for vl_oracle32_exit */
/* The x87 state when it left, from the signal frame: vl_oracle32_exit loads it again, since
 * qemu-i386 does not give it back whole when the handler returns. */
uint8_t vl_oracle32_exit_x87[108];

enum {
  SYS_READ = 3, SYS_WRITE = 4, SYS_ALARM = 27, SYS_MUNMAP = 91, SYS_RT_SIGACTION = 174,
  SYS_SIGALTSTACK = 186, SYS_MMAP2 = 192, SYS_SET_THREAD_AREA = 243,
};
enum { PAGE = 4096, HLT = 0xF4 };
enum { SIGTRAP = 5, SIGBUS = 7, SIGALRM = 14 };
enum { FLAG_TF = 0x100, FLAG_DF = 0x400, FLAG_AC = 0x40000 };
#define STAGING_MAX ((uint64_t)64 << 20)
#define RUNNER_BASE 0xF0000000u /* the runner's image; the guest's code and regions lie below */

_Static_assert(sizeof(struct vl_oracle_request) == 16 + 576, "request layout of both runners");
_Static_assert(offsetof(struct vl_oracle_reply, regs) == 32, "reply layout of both runners");

long vl_runner_read(void* buffer, unsigned long size) { return vl_sys(SYS_READ, 0, (long)buffer, (long)size, 0, 0, 0); }
long vl_runner_write(const void* buffer, unsigned long size) {
  return vl_sys(SYS_WRITE, 1, (long)buffer, (long)size, 0, 0, 0);
}

/* Maps at exactly `where` (a hint the system must honour, so nothing there is replaced). */
static int map_at(uintptr_t where, uintptr_t size, int prot) {
  long r = vl_sys(SYS_MMAP2, (long)where, (long)size, prot, 0x02 | 0x20 /* PRIVATE | ANONYMOUS */, -1, 0);
  if (r < 0 && r > -4096) return 0;
  if ((uintptr_t)r == where) return 1;
  vl_sys(SYS_MUNMAP, r, (long)size, 0, 0, 0, 0);
  return 0;
}

int vl_runner_map(uintptr_t where, uintptr_t size) { return map_at(where, size, 3); }
void vl_runner_unmap(uintptr_t where, uintptr_t size) { vl_sys(SYS_MUNMAP, (long)where, (long)size, 0, 0, 0, 0); }

/* The kernel's rt_sigaction record and the parts of the i386 signal frame the handler
 * reads and edits. */
struct kernel_sigaction {
  void (*handler)(int, void*, void*);
  unsigned long flags;
  void (*restorer)(void);
  uint32_t mask[2];
};
struct signal_frame_context { /* struct ucontext with its sigcontext */
  uint32_t flags, link, stack_sp, stack_flags, stack_size;
  uint32_t gs, fs, es, ds, edi, esi, ebp, esp, ebx, edx, ecx, eax, trapno, err, eip, cs, eflags, esp_at_signal, ss;
  const uint8_t* fpstate; /* starts with the x87 state in the FSAVE layout */
};
enum { FSAVE_SIZE = 108 };
struct siginfo_head {
  int32_t signo, err, code;
  uint32_t addr;
};

static uint32_t code_begin, code_end; /* the guest code of the running request */
static uint8_t alt_stack[64 * 1024] __attribute__((aligned(16)));
static uint8_t staging[STAGING_MAX];

static void on_signal(int signo, void* info, void* context) {
  __asm__ volatile("cld"); /* qemu-i386 enters handlers with the code's direction flag */
  struct signal_frame_context* uc = context;
  const struct siginfo_head* si = info;
  /* What the 64-bit runner never loads from a popped flags image has no effect here either:
   * the single-step trap and the alignment check are switched off again and the code goes on. */
  if (signo == SIGTRAP && (uc->eflags & FLAG_TF)) {
    uc->eflags &= ~(uint32_t)FLAG_TF;
    return;
  }
  if (signo == SIGBUS && (uc->eflags & FLAG_AC)) {
    uc->eflags &= ~(uint32_t)FLAG_AC;
    return;
  }
  if (signo != SIGALRM && (uc->eip < code_begin || uc->eip >= code_end)) {
    vl_oracle32_exit_eip = uc->eip; /* control left the code */
    vl_runner_copy(vl_oracle32_exit_x87, uc->fpstate, FSAVE_SIZE);
    uc->eip = (uint32_t)&vl_oracle32_exit;
    return;
  }
  vl_runner_reply.status = VL_ORACLE_SIGNAL;
  vl_runner_reply.signal = (uint32_t)signo;
  vl_runner_reply.fault_addr = si->addr;
  vl_runner_reply.fault_code = uc->eip - code_begin;
  uc->eip = (uint32_t)&vl_oracle32_fault_return;
  uc->eflags &= ~(uint32_t)(FLAG_TF | FLAG_DF | FLAG_AC);
}

static void install_handlers(void) {
  struct { void* sp; int flags; uint32_t size; } ss = {alt_stack, 0, sizeof alt_stack};
  vl_sys(SYS_SIGALTSTACK, (long)&ss, 0, 0, 0, 0, 0);
  static const int signals[] = {4 /*ILL*/, 5 /*TRAP*/, 7 /*BUS*/, 8 /*FPE*/, 11 /*SEGV*/, 14 /*ALRM*/};
  for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct kernel_sigaction sa = {on_signal, 0x4 | 0x08000000 | 0x04000000, vl_oracle32_restorer, {0, 0}};
    vl_sys(SYS_RT_SIGACTION, signals[i], (long)&sa, 0, 8, 0, 0);
  }
}

/* A TLS descriptor of the global descriptor table: FS and GS reach the guest's bases
 * through two of them. */
struct user_desc {
  uint32_t entry, base, limit, flags;
};
static struct user_desc segments[2] = {{~0u, 0, 0xFFFFF, 0x51}, {~0u, 0, 0xFFFFF, 0x51}};

/* Points the descriptor at the base; the selector to load, 0 when that fails. */
static uint32_t segment_for(struct user_desc* d, uint32_t base) {
  d->base = base;
  if (vl_sys(SYS_SET_THREAD_AREA, (long)d, 0, 0, 0, 0, 0) != 0) return 0;
  return d->entry << 3 | 3;
}

int vl_runner_execute(struct vl_oracle_request* request, const uint8_t* code) {
  if (request->code_size == 0 || (uint64_t)request->pc + request->code_size + PAGE > RUNNER_BASE) return 1;
  const uint32_t first = request->pc & ~(uint32_t)(PAGE - 1);
  const uint32_t size = ((request->pc + request->code_size + PAGE) & ~(uint32_t)(PAGE - 1)) - first;
  if (!map_at(first, size, 7)) return 1; /* a region shares its pages, or the runner does */
  uint8_t* pages = (uint8_t*)first;
  vl_runner_fill(pages, HLT, size);
  vl_runner_copy(pages + (request->pc - first), code, request->code_size);
  code_begin = request->pc;
  code_end = request->pc + request->code_size;

  const uint32_t fs = segment_for(&segments[0], request->regs.fs_base);
  const uint32_t gs = segment_for(&segments[1], request->regs.gs_base);
  if (fs == 0 || gs == 0) {
    vl_runner_unmap(first, size);
    return 1;
  }
  __asm__ volatile("movw %w0, %%fs\n\tmovw %w1, %%gs" : : "r"(fs), "r"(gs));
  vl_sys(SYS_ALARM, 10, 0, 0, 0, 0, 0);
  vl_oracle32_enter(&request->regs, request->pc);
  vl_sys(SYS_ALARM, 0, 0, 0, 0, 0, 0);
  __asm__ volatile("movw %w0, %%fs\n\tmovw %w0, %%gs" : : "r"(0));
  vl_runner_unmap(first, size);
  return 0;
}

int vl_oracle32_main(void) {
  install_handlers();
  return vl_runner_serve(staging, STAGING_MAX);
}
