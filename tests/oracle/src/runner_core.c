/* The request loop shared by vl-oracle and vl-oracle32 (runner_core.h). */
#include "runner_core.h"

/* Each pass reads a header and code, stages the regions' bytes, merges their page ranges, maps and
   fills them, runs the code and writes the reply. Regions are staged first because the merged
   ranges are known only after the last region header. Request, code, reply and the list of mapped
   ranges are static, so one request is handled at a time while mappings outlive it. */
enum { CODE_MAX = 1 << 20, REGIONS_MAX = 64, PAGE = 4096 };

struct vl_oracle_reply vl_runner_reply;

static struct vl_oracle_request request;
static uint8_t code[CODE_MAX];

/* Returns 1 once all size bytes have arrived; end of input or an error part way gives 0. */
static int read_all(void* buf, uint64_t size) {
  uint8_t* p = buf;
  while (size > 0) {
    /* The 1 GiB cap keeps a full count positive in the 32-bit runner's long. */
    long n = vl_runner_read(p, (unsigned long)(size < (1u << 30) ? size : (1u << 30)));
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
    long n = vl_runner_write(p, (unsigned long)(size < (1u << 30) ? size : (1u << 30)));
    if (n == -4) continue;
    if (n <= 0) return 0;
    p += n;
    size -= (uint64_t)n;
  }
  return 1;
}

void vl_runner_fill(void* p, uint8_t byte, uintptr_t size) {
  /* The instruction advances the pointer and counts size down, hence the in-out operands; it fills
     upward only while the direction flag is clear. */
  __asm__ volatile("rep stosb" : "+D"(p), "+c"(size) : "a"(byte) : "memory");
}
void vl_runner_copy(void* to, const void* from, uintptr_t size) {
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
}

struct mapping {
  uint64_t start, size;
};

/* Guest pages stay mapped from one request to the next while the requests name the same
 * ranges (mapping and unmapping for every request is slow); they are cleared before use. */
static struct mapping mapped[REGIONS_MAX];
static unsigned nmapped;

static int same_range(struct mapping a, struct mapping b) { return a.start == b.start && a.size == b.size; }

/* Makes exactly the ranges want[0..n) mapped, and zeroes them. */
static int map_regions(const struct mapping* want, unsigned n) {
  /* Stale ranges go first, since vl_runner_map refuses addresses that are still occupied. */
  for (unsigned m = 0; m < nmapped;) {
    int keep = 0;
    for (unsigned i = 0; i < n; ++i) keep |= same_range(mapped[m], want[i]);
    if (keep) {
      ++m;
      continue;
    }
    vl_runner_unmap((uintptr_t)mapped[m].start, (uintptr_t)mapped[m].size);
    /* The last entry takes the freed slot, so m stays put to check it next. */
    mapped[m] = mapped[--nmapped];
  }
  for (unsigned i = 0; i < n; ++i) {
    int have = 0;
    for (unsigned m = 0; m < nmapped; ++m) have |= same_range(mapped[m], want[i]);
    if (!have) {
      if (!vl_runner_map((uintptr_t)want[i].start, (uintptr_t)want[i].size)) return 0;
      mapped[nmapped++] = want[i];
    }
    vl_runner_fill((void*)(uintptr_t)want[i].start, 0, (uintptr_t)want[i].size);
  }
  return 1;
}

int vl_runner_serve(uint8_t* staging, uint64_t staging_size) {
  for (;;) {
    if (!read_all(&request, sizeof request)) return 0;
    int bad = request.magic != VL_ORACLE_MAGIC || request.code_size > CODE_MAX ||
              request.region_count > REGIONS_MAX;
    /* The limits are tested before code_size becomes the length of a read into code. */
    if (bad || !read_all(code, request.code_size)) return 3;

    /* Stage the regions, merge their page ranges, map them, then copy the bytes in. */
    static struct mapping want[REGIONS_MAX];
    static uint32_t region_addr[REGIONS_MAX], region_size[REGIONS_MAX];
    uint64_t staged = 0;
    for (uint32_t i = 0; i < request.region_count; ++i) {
      uint32_t head[2];
      if (!read_all(head, sizeof head)) return 3;
      region_addr[i] = head[0];
      region_size[i] = head[1];
      /* The sum is taken in 64 bits, so a region may end exactly at 4 GiB but cannot wrap past it. */
      if (head[0] < 0x10000 || (uint64_t)head[0] + head[1] > ((uint64_t)1 << 32) ||
          staged + head[1] > staging_size)
        return 3;
      if (!read_all(staging + staged, head[1])) return 3;
      staged += head[1];
      /* Rounds outward to whole pages: address 0x10FF0 with size 0x20 gives start 0x10000 and size
         0x2000. */
      want[i].start = head[0] & ~(uint64_t)(PAGE - 1);
      want[i].size = (((uint64_t)head[0] + head[1] + PAGE - 1) & ~(uint64_t)(PAGE - 1)) - want[i].start;
    }
    unsigned nwant = request.region_count;
    /* Ranges sharing a page could not both be mapped. The scan restarts after each merge, as the
       grown range may now reach one already passed. */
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
      vl_runner_copy((void*)(uintptr_t)region_addr[i], staging + staged, region_size[i]);
      staged += region_size[i];
    }

    vl_runner_reply.status = VL_ORACLE_OK;
    vl_runner_reply.signal = 0;
    vl_runner_reply.fault_addr = 0;
    vl_runner_reply.fault_code = 0;
    /* A refused request still gets registers and region bytes, so the reply keeps its length. */
    if (vl_runner_execute(&request, code) != 0) vl_runner_reply.status = VL_ORACLE_BAD_REQUEST;
    /* Copied after the run, when the request holds the final registers. */
    vl_runner_copy(&vl_runner_reply.regs, &request.regs, sizeof request.regs);

    if (!write_all(&vl_runner_reply, sizeof vl_runner_reply)) return 5;
    for (uint32_t i = 0; i < request.region_count; ++i)
      if (!write_all((void*)(uintptr_t)region_addr[i], region_size[i])) return 5;
  }
}
