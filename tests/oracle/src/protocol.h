/* The binary protocol between the oracle test kit (a 64-bit C++ library) and its runner
 * processes, vl-oracle (64-bit) and vl-oracle32 (i386), which it speaks over the runner's
 * standard input and output. Shared by all three; plain C so the freestanding runners can
 * include it, with the same layout in both modes. */
#ifndef VL_ORACLE_PROTOCOL_H
#define VL_ORACLE_PROTOCOL_H

#include <stdint.h>

#define VL_ORACLE_MAGIC 0x524F4C56u /* "VLOR" */

/* Register image the runner loads before the code and stores after it. The offsets are
 * used by the runner's assembly (runner_entry.S); keep both in step. */
struct vl_oracle_regs {
  uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi; /* 0 .. 28 */
  uint32_t eflags;                                 /* 32 */
  uint32_t eip;                                    /* 36: out only, where the code left */
  uint32_t fs_base, gs_base;                       /* 40, 44 */
  uint8_t pad[16];                                 /* 48 */
  uint8_t fx[512] __attribute__((aligned(16)));    /* 64: FXSAVE image (x87, MXCSR, XMM) */
};

/* Request: this header, then code_size bytes of code, then region_count times
 * {u32 address, u32 size, size bytes}. For vl-oracle the code is host code made by the
 * kit, entered at offset 0; for vl-oracle32 it is the guest bytes themselves, placed and
 * entered at pc. */
struct vl_oracle_request {
  uint32_t magic;
  uint32_t code_size;
  uint32_t region_count;
  uint32_t pc;
  struct vl_oracle_regs regs;
};

/* Reply: this header, then the final bytes of every region in request order. A request
 * the runner cannot place (vl-oracle32: code whose pages a region or the runner holds)
 * is answered with VL_ORACLE_BAD_REQUEST. */
enum { VL_ORACLE_OK = 0, VL_ORACLE_SIGNAL = 1, VL_ORACLE_BAD_REQUEST = 2 };
struct vl_oracle_reply {
  uint32_t status;
  uint32_t signal;      /* for VL_ORACLE_SIGNAL */
  uint64_t fault_addr;  /* si_addr of the signal */
  uint64_t fault_code;  /* code offset of the instruction that took the signal */
  struct vl_oracle_regs regs;
};

/* Control block the runner keeps in r15 while the code runs. */
#define VL_ORACLE_CB_EXIT 0        /* address of the exit routine */
#define VL_ORACLE_CB_EIP 8         /* u32 guest address where the code left */
#define VL_ORACLE_CB_HOST_RSP 16   /* runner stack pointer */
#define VL_ORACLE_CB_ENTRY 24      /* address of the code */
#define VL_ORACLE_CB_SCRATCH 40    /* one qword for flag loads and stores */
#define VL_ORACLE_CB_SAVED_RSP 48  /* guest rsp while the scratch stack is in use */
#define VL_ORACLE_CB_GUEST_RSP 56  /* guest rsp at exit */
#define VL_ORACLE_CB_OUT 64        /* struct vl_oracle_regs* for the final state */

#endif
