/* vl-oracle: runs guest instruction bytes on the real CPU for the oracle test kit.
 *
 * A freestanding static program with no C library, so that it owns the whole process:
 * its own image, stack and mappings all lie far above 4 GiB, the guest's memory regions
 * are mapped at their own (low) addresses, and FS and GS bases are free for the guest.
 * It reads requests from standard input and writes replies to standard output (protocol.h),
 * one at a time, until standard input ends. The code in a request is host code made by the
 * kit from the guest bytes; the runner only loads state, runs it and stores state. */
#include <stddef.h>
#include <stdint.h>

#include "protocol.h"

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
enum { CODE_MAX = 1 << 20, REGIONS_MAX = 64, PAGE = 4096 };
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

static int read_all(void* buf, uint64_t size) {
  uint8_t* p = buf;
  while (size > 0) {
    long n = sys(SYS_READ, 0, (long)p, (long)size, 0, 0, 0);
    if (n == -4) continue; /* EINTR */
    if (n <= 0) return 0;
    p += n;
    size -= (uint64_t)n;
  }
  return 1;
}

static int write_all(const void* buf, uint64_t size) {
  const uint8_t* p = buf;
  while (size > 0) {
    long n = sys(SYS_WRITE, 1, (long)p, (long)size, 0, 0, 0);
    if (n == -4) continue;
    if (n <= 0) return 0;
    p += n;
    size -= (uint64_t)n;
  }
  return 1;
}

static void* map(void* where, uint64_t size, int fixed) {
  /* PROT_READ|PROT_WRITE|PROT_EXEC for code, read-write for guest memory. */
  int prot = fixed ? 3 : 7;
  int flags = 0x02 | 0x20 | (fixed ? 0x100000 : 0); /* PRIVATE | ANONYMOUS | FIXED_NOREPLACE */
  long r = sys(SYS_MMAP, (long)where, (long)size, prot, flags, -1, 0);
  return (r < 0 && r > -4096) ? NULL : (void*)r;
}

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
static struct vl_oracle_request request;
static struct vl_oracle_reply reply;
static uint8_t* code_area;
static uint8_t* staging;
static uint8_t alt_stack[64 * 1024] __attribute__((aligned(16)));

static void on_signal(int signo, void* info, void* context) {
  struct signal_frame_context* uc = context;
  const struct siginfo_head* si = info;
  reply.status = VL_ORACLE_SIGNAL;
  reply.signal = (uint32_t)signo;
  reply.fault_addr = si->addr;
  uint64_t rip = uc->rip;
  reply.fault_code = (rip >= (uint64_t)code_area && rip < (uint64_t)code_area + CODE_MAX)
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

struct mapping {
  uint64_t start, size;
};

/* Guest pages stay mapped from one request to the next while the requests name the same
 * ranges (mapping and unmapping for every request is slow); they are cleared before use. */
static struct mapping mapped[REGIONS_MAX];
static unsigned nmapped;

static void clear(void* p, uint64_t size) {
  __asm__ volatile("rep stosb" : "+D"(p), "+c"(size) : "a"(0) : "memory");
}
static void copy(void* to, const void* from, uint64_t size) {
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
}

static int same_range(struct mapping a, struct mapping b) { return a.start == b.start && a.size == b.size; }

/* Makes exactly the ranges want[0..n) mapped, and zeroes them. */
static int map_regions(const struct mapping* want, unsigned n) {
  for (unsigned m = 0; m < nmapped;) {
    int keep = 0;
    for (unsigned i = 0; i < n; ++i) keep |= same_range(mapped[m], want[i]);
    if (keep) {
      ++m;
      continue;
    }
    sys(SYS_MUNMAP, (long)mapped[m].start, (long)mapped[m].size, 0, 0, 0, 0);
    mapped[m] = mapped[--nmapped];
  }
  for (unsigned i = 0; i < n; ++i) {
    int have = 0;
    for (unsigned m = 0; m < nmapped; ++m) have |= same_range(mapped[m], want[i]);
    if (!have) {
      if (!map((void*)want[i].start, want[i].size, 1)) return 0;
      mapped[nmapped++] = want[i];
    }
    clear((void*)want[i].start, want[i].size);
  }
  return 1;
}

int vl_oracle_main(void) {
  install_handlers();
  code_area = map(NULL, CODE_MAX, 0);
  staging = map(NULL, STAGING_MAX, 0);
  if (!code_area || !staging) return 2;
  control[VL_ORACLE_CB_EXIT / 8] = (uint64_t)&vl_oracle_exit;
  control[VL_ORACLE_CB_ENTRY / 8] = (uint64_t)code_area;

  for (;;) {
    if (!read_all(&request, sizeof request)) return 0;
    int bad = request.magic != VL_ORACLE_MAGIC || request.code_size > CODE_MAX ||
              request.region_count > REGIONS_MAX;
    if (bad || !read_all(code_area, request.code_size)) return 3;

    /* Stage the regions, merge their page ranges, map them, then copy the bytes in. */
    static struct mapping want[REGIONS_MAX];
    static uint32_t region_addr[REGIONS_MAX], region_size[REGIONS_MAX];
    uint64_t staged = 0;
    for (uint32_t i = 0; i < request.region_count; ++i) {
      uint32_t head[2];
      if (!read_all(head, sizeof head)) return 3;
      region_addr[i] = head[0];
      region_size[i] = head[1];
      if (head[0] < 0x10000 || (uint64_t)head[0] + head[1] > ((uint64_t)1 << 32) ||
          staged + head[1] > STAGING_MAX)
        return 3;
      if (!read_all(staging + staged, head[1])) return 3;
      staged += head[1];
      want[i].start = head[0] & ~(uint64_t)(PAGE - 1);
      want[i].size = (((uint64_t)head[0] + head[1] + PAGE - 1) & ~(uint64_t)(PAGE - 1)) - want[i].start;
    }
    unsigned nwant = request.region_count;
    for (int merged = 1; merged;) { /* merge overlapping or touching ranges */
      merged = 0;
      for (unsigned i = 0; i < nwant && !merged; ++i)
        for (unsigned j = i + 1; j < nwant && !merged; ++j) {
          uint64_t ia = want[i].start, ib = ia + want[i].size, ja = want[j].start, jb = ja + want[j].size;
          if (ia <= jb && ja <= ib) {
            want[i].start = ia < ja ? ia : ja;
            want[i].size = (ib > jb ? ib : jb) - want[i].start;
            want[j] = want[--nwant];
            merged = 1;
          }
        }
    }
    if (!map_regions(want, nwant)) return 4;
    staged = 0;
    for (uint32_t i = 0; i < request.region_count; ++i) {
      copy((void*)(uint64_t)region_addr[i], staging + staged, region_size[i]);
      staged += region_size[i];
    }

    reply.status = VL_ORACLE_OK;
    reply.signal = 0;
    reply.fault_addr = 0;
    reply.fault_code = 0;
    sys(SYS_ARCH_PRCTL, ARCH_SET_FS, request.regs.fs_base, 0, 0, 0, 0);
    sys(SYS_ARCH_PRCTL, ARCH_SET_GS, request.regs.gs_base, 0, 0, 0, 0);
    sys(SYS_ALARM, 10, 0, 0, 0, 0, 0);
    vl_oracle_enter(control, &request.regs);
    sys(SYS_ALARM, 0, 0, 0, 0, 0, 0);
    reply.regs = request.regs;

    if (!write_all(&reply, sizeof reply)) return 5;
    for (uint32_t i = 0; i < request.region_count; ++i)
      if (!write_all((void*)(uint64_t)region_addr[i], region_size[i])) return 5;
  }
}
