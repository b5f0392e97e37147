/*
 * Runs guest code in a separate runner process and turns the reply into an Outcome. run checks the
 * code and the regions, picks a runner and starts it if needed, then sends the request, code and
 * regions over a pipe and reads back the reply and the regions in the same order. Registers travel
 * as vl_oracle_regs, whose x87 and SSE part is an FXSAVE image. A runner serves many runs; a
 * broken exchange stops it, and the next run that needs it starts another.
 */
#include "vl/oracle/oracle.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "protocol.h"
#include "translate.hpp"

extern char** environ;

namespace vl::oracle {

// The two conversions below copy the 10 value bytes straight out of and into a long double.
static_assert(sizeof(long double) == 16, "x87 long double expected on the host");

// Widening a finite double is exact: 1.0 gives the significand 0x8000000000000000 and the sign and
// exponent 0x3FFF.
Fp80 to_fp80(double value) {
  long double x = value;
  Fp80 f;
  std::memcpy(&f.significand, &x, 8);
  std::memcpy(&f.sign_exponent, reinterpret_cast<const uint8_t*>(&x) + 8, 2);
  return f;
}

// A double keeps 53 significant bits, so converting the result back need not give the same Fp80.
double to_double(Fp80 value) {
  long double x = 0;
  std::memcpy(&x, &value.significand, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&x) + 8, &value.sign_exponent, 2);
  return static_cast<double>(x);
}

namespace {

// FXSAVE image offsets.
constexpr size_t kFxFcw = 0, kFxFsw = 2, kFxFtw = 4, kFxMxcsr = 24, kFxSt = 32, kFxXmm = 160;

// Copies through memcpy, so the field may lie at any offset in the byte image without alignment or
// aliasing trouble.
template <class T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void to_wire(const CpuState& s, vl_oracle_regs& r) {
  std::memset(&r, 0, sizeof r);
  r.eax = s.eax, r.ecx = s.ecx, r.edx = s.edx, r.ebx = s.ebx;
  r.esp = s.esp, r.ebp = s.ebp, r.esi = s.esi, r.edi = s.edi;
  // Other bits from the caller are dropped, the trap flag among them, and bit 1 and IF are forced
  // on: 0x101 becomes 0x203.
  r.eflags = (s.eflags & (kArithFlags | kDirectionFlag)) | 0x202;
  r.fs_base = s.fs_base, r.gs_base = s.gs_base;
  put(r.fx + kFxFcw, s.fcw);
  put(r.fx + kFxFsw, s.fsw);
  // The abridged tag word is indexed by physical register: ST(i) is (TOP + i) mod 8.
  const unsigned top = (s.fsw >> 11) & 7;
  // With TOP = 7 and st_used = 0x03, ST(0) is physical register 7 and ST(1) is register 0, so the
  // tags are 0x81.
  uint8_t tags = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (s.st_used & (1u << i)) tags |= static_cast<uint8_t>(1u << ((top + i) & 7));
  r.fx[kFxFtw] = tags;
  put(r.fx + kFxMxcsr, s.mxcsr);
  for (unsigned i = 0; i < 8; ++i) {
    // The image holds the registers in stack order, so unlike the tags they need no rotation by
    // TOP. Each takes 10 bytes of a 16-byte slot.
    put(r.fx + kFxSt + 16 * i, s.st[i].significand);
    put(r.fx + kFxSt + 16 * i + 8, s.st[i].sign_exponent);
    std::memcpy(r.fx + kFxXmm + 16 * i, s.xmm[i].data(), 16);
  }
}

CpuState from_wire(const vl_oracle_regs& r) {
  CpuState s;
  s.eax = r.eax, s.ecx = r.ecx, s.edx = r.edx, s.ebx = r.ebx;
  s.esp = r.esp, s.ebp = r.ebp, s.esi = r.esi, s.edi = r.edi;
  s.eip = r.eip;
  s.eflags = r.eflags;
  s.fs_base = r.fs_base, s.gs_base = r.gs_base;
  s.fcw = get<uint16_t>(r.fx + kFxFcw);
  s.fsw = get<uint16_t>(r.fx + kFxFsw);
  // Takes TOP from the returned status word, since the run may have pushed or popped; the start
  // state's TOP would assign the tags to the wrong ST(i).
  const unsigned top = (s.fsw >> 11) & 7;
  s.st_used = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (r.fx[kFxFtw] & (1u << ((top + i) & 7))) s.st_used |= static_cast<uint8_t>(1u << i);
  s.mxcsr = get<uint32_t>(r.fx + kFxMxcsr);
  for (unsigned i = 0; i < 8; ++i) {
    s.st[i].significand = get<uint64_t>(r.fx + kFxSt + 16 * i);
    s.st[i].sign_exponent = get<uint16_t>(r.fx + kFxSt + 16 * i + 8);
    std::memcpy(s.xmm[i].data(), r.fx + kFxXmm + 16 * i, 16);
  }
  return s;
}

}  // namespace

// Owns one runner and the pipe ends to it. A negative pid means that none is running, which is
// what run tests before starting one.
struct Oracle::Process {
  pid_t pid = -1;
  const char* how = "";  // for the 32-bit runner: natively or under qemu-i386
  int to = -1;    // the runner's standard input
  int from = -1;  // the runner's standard output

  ~Process() { stop(); }

  // The pipes are closed before the wait, so that the runner sees the end of its input; waiting
  // first could block forever. The reset fields make a second call harmless and let run start a
  // new runner.
  void stop() {
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    to = from = -1;
    if (pid > 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
  }

  // Starts the program (looked up along PATH) with the arguments; the spawn's error, so
  // that an executable the machine cannot run shows as ENOEXEC.
  int spawn(std::vector<std::string> argv) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the runners. A runner that inherited the
    // writing end of its own input would never see it end. The dup2 actions clear the flag on
    // descriptors 0 and 1.
    if (pipe2(in, O_CLOEXEC) != 0) return errno;
    if (pipe2(out, O_CLOEXEC) != 0) {
      const int error = errno;
      close(in[0]), close(in[1]);
      return error;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // These point into the strings of argv, which is held by value and so lives until the spawn
    // has returned.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // If the parent kept this end, receive would not see end of file when the runner dies.
    close(out[1]);
    if (rc != 0) {
      close(in[1]), close(out[0]);
      // A failed spawn may leave pid unspecified, and the other methods rely on its sign.
      pid = -1;
      return rc;
    }
    to = in[1];
    from = out[0];
    return 0;
  }

  vl::Status start_64() {
    if (const int rc = spawn({VL_ORACLE_RUNNER}); rc != 0)
      return vl::fail("cannot start {}: {}", VL_ORACLE_RUNNER, std::strerror(rc));
    return vl::Done{};
  }

  // The 32-bit runner runs natively where the machine runs 32-bit programs, otherwise under
  // qemu-i386; which one works is found once.
  vl::Status start_32() {
    // Shared by all Process objects, so after one ENOEXEC later starts go straight to qemu-i386.
    // Any other error is returned without trying it.
    static bool native = true;
    if (native) {
      const int rc = spawn({VL_ORACLE_RUNNER32});
      if (rc == 0) {
        how = "native 32-bit";
        return vl::Done{};
      }
      if (rc != ENOEXEC) return vl::fail("cannot start {}: {}", VL_ORACLE_RUNNER32, std::strerror(rc));
      native = false;
    }
    if (const int rc = spawn({"qemu-i386", VL_ORACLE_RUNNER32}); rc != 0)
      return vl::fail("this machine runs no 32-bit programs, and qemu-i386 (Debian qemu-user) cannot start: {}",
                      std::strerror(rc));
    how = "qemu-i386";
    return vl::Done{};
  }

  // A pipe may accept only part of the data, so this loops until all of it is written. Size zero
  // succeeds at once, which an empty region needs.
  bool send(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      ssize_t n = write(to, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n, size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool receive(void* data, size_t size) {
    auto p = static_cast<uint8_t*>(data);
    while (size > 0) {
      ssize_t n = read(from, p, size);
      if (n < 0 && errno == EINTR) continue;
      // Zero means end of file: the runner has gone before sending everything.
      if (n <= 0) return false;
      p += n, size -= static_cast<size_t>(n);
    }
    return true;
  }
};

// No runner starts here, only the empty Process objects are made. The ignored signal applies to
// the whole test process; a write to a dead runner then fails with EPIPE, and send returns false.
Oracle::Oracle() : process_(std::make_unique<Process>()), process32_(std::make_unique<Process>()) {
  // A runner that dies must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
}
Oracle::~Oracle() = default;

std::string_view Oracle::stack_form_runner() const { return process32_->how; }

vl::Result<Outcome> Oracle::run(const CpuState& start, uint32_t pc, std::span<const uint8_t> code,
                                std::span<const Region> memory) {
  auto guest = inspect(pc, code);
  if (!guest) return vl::Error{guest.error()};
  // The sum is taken in 64 bits, so a region that ends exactly at 2^32 passes: 0xFFFFF000 + 0x1000
  // is allowed, where a 32-bit sum would wrap to 0.
  for (const auto& r : memory)
    if (r.address < 0x10000 || uint64_t{r.address} + r.bytes.size() > (uint64_t{1} << 32))
      return vl::fail("region at 0x{:08x} lies outside the usable guest space", r.address);

  // Code of stack and control forms alone runs as it is in the 32-bit runner, except where
  // qemu-i386 would get it wrong; the rest is re-encoded, its stack forms spelled out (which
  // those runs check).
  bool as_is = guest->only_stack_forms;
  // Started before the next test because how is not known until start_32 has chosen between the
  // native way and qemu-i386.
  if (as_is && process32_->pid < 0)
    if (auto st = process32_->start_32(); !st) return vl::Error{st.error()};
  as_is = as_is && !(guest->qemu_gets_wrong && std::string_view(process32_->how) == "qemu-i386");
  Process& process = as_is ? *process32_ : *process_;
  HostCode host;
  if (as_is) {
    host.bytes.assign(code.begin(), code.end());
    host.starts = std::move(guest->starts);
  } else {
    auto translated = translate(pc, code);
    if (!translated) return vl::Error{translated.error()};
    host = std::move(*translated);
  }
  if (process.pid < 0)
    if (auto st = as_is ? process.start_32() : process.start_64(); !st) return vl::Error{st.error()};

  vl_oracle_request req{};
  req.magic = VL_ORACLE_MAGIC;
  req.code_size = static_cast<uint32_t>(host.bytes.size());
  req.region_count = static_cast<uint32_t>(memory.size());
  req.pc = pc;
  to_wire(start, req.regs);
  // The order is fixed: request, code, then address, size and bytes for each region. Once a step
  // fails, ok stays false and the remaining transfers are skipped.
  bool ok = process.send(&req, sizeof req) && process.send(host.bytes.data(), host.bytes.size());
  for (const auto& r : memory) {
    uint32_t head[2] = {r.address, static_cast<uint32_t>(r.bytes.size())};
    ok = ok && process.send(head, sizeof head) && process.send(r.bytes.data(), r.bytes.size());
  }
  vl_oracle_reply reply{};
  ok = ok && process.receive(&reply, sizeof reply);
  Outcome outcome;
  // Read before the status is looked at, so that a signal leaves no region bytes in the pipe to be
  // mistaken for the next run's reply.
  for (const auto& r : memory) {
    Region out{r.address, std::vector<uint8_t>(r.bytes.size())};
    ok = ok && process.receive(out.bytes.data(), out.bytes.size());
    outcome.memory.push_back(std::move(out));
  }
  if (!ok) {
    // After a partial exchange the position in the stream is unknown, so the runner cannot be used
    // again.
    process.stop();
    return vl::fail("the oracle runner stopped unexpectedly");
  }
  if (reply.status == VL_ORACLE_BAD_REQUEST)
    return vl::fail("the 32-bit runner cannot place code at 0x{:08x}: its pages are a region's or the runner's", pc);
  if (reply.status == VL_ORACLE_SIGNAL) {
    outcome.state = start;
    outcome.signal = static_cast<int>(reply.signal);
    outcome.signal_address = reply.fault_addr;
    // The last start at or below the fault offset wins, which relies on ascending offsets. With
    // starts at 0, 3 and 9, a fault at 5 belongs to the instruction at 3.
    for (const auto& [host_off, guest_address] : host.starts)
      if (host_off <= reply.fault_code) outcome.signal_pc = guest_address;
    return outcome;
  }
  outcome.state = from_wire(reply.regs);
  return outcome;
}

CpuState from_state(const X86State& s, uint8_t st_used) {
  CpuState c;
  c.eax = s.gpr.eax.value, c.ecx = s.gpr.ecx.value, c.edx = s.gpr.edx.value;
  c.ebx = s.gpr.ebx.value, c.esp = s.gpr.esp.value, c.ebp = s.gpr.ebp.value;
  c.esi = s.gpr.esi.value, c.edi = s.gpr.edi.value, c.eip = s.gpr.eip;
  const auto& f = s.flags;
  c.eflags = 0x202 | (f.cf ? 0x1 : 0) | (f.pf ? 0x4 : 0) | (f.af ? 0x10 : 0) | (f.zf ? 0x40 : 0) |
             (f.sf ? 0x80 : 0) | (f.df ? 0x400 : 0) | (f.of ? 0x800 : 0);
  c.fs_base = s.base.fs.value, c.gs_base = s.base.gs.value;
  c.fcw = s.fpu.cw;
  // The separate condition bytes override the bits in sw: sw = 0x4700 with only c0 set gives
  // 0x0100. TOP and the exception flags come from sw unchanged.
  c.fsw = static_cast<uint16_t>((s.fpu.sw & ~kFswConditions) | (s.x87.c0 ? 0x100 : 0) |
                                (s.x87.c1 ? 0x200 : 0) | (s.x87.c2 ? 0x400 : 0) |
                                (s.x87.c3 ? 0x4000 : 0));
  c.st_used = st_used;
  for (int i = 0; i < 8; ++i) {
    double d;
    std::memcpy(&d, s.st[i].bytes + 6, 8);
    c.st[i] = to_fp80(d);
  }
  c.mxcsr = s.fpu.mxcsr;
  for (int i = 0; i < 8; ++i) std::memcpy(c.xmm[i].data(), s.vec[i].bytes, 16);
  return c;
}

// Writes the condition codes both into sw and into their own bytes, so the two agree afterwards.
// All eight x87 slots are written, empty ones too, because X86State receives nothing from st_used.
void to_state(const CpuState& c, X86State& s) {
  s.gpr.eax.value = c.eax, s.gpr.ecx.value = c.ecx, s.gpr.edx.value = c.edx;
  s.gpr.ebx.value = c.ebx, s.gpr.esp.value = c.esp, s.gpr.ebp.value = c.ebp;
  s.gpr.esi.value = c.esi, s.gpr.edi.value = c.edi, s.gpr.eip = c.eip;
  auto& f = s.flags;
  f.cf = (c.eflags >> 0) & 1, f.pf = (c.eflags >> 2) & 1, f.af = (c.eflags >> 4) & 1;
  f.zf = (c.eflags >> 6) & 1, f.sf = (c.eflags >> 7) & 1, f.df = (c.eflags >> 10) & 1;
  f.of = (c.eflags >> 11) & 1;
  s.base.fs.value = c.fs_base, s.base.gs.value = c.gs_base;
  s.fpu.cw = c.fcw;
  s.fpu.sw = c.fsw;
  s.x87.c0 = (c.fsw >> 8) & 1, s.x87.c1 = (c.fsw >> 9) & 1;
  s.x87.c2 = (c.fsw >> 10) & 1, s.x87.c3 = (c.fsw >> 14) & 1;
  for (int i = 0; i < 8; ++i) {
    // Narrowing to double may round, so a comparison through X86State sees less precision than one
    // on the Fp80 values.
    double d = to_double(c.st[i]);
    std::memcpy(s.st[i].bytes + 6, &d, 8);
  }
  s.fpu.mxcsr = c.mxcsr;
  for (int i = 0; i < 8; ++i) std::memcpy(s.vec[i].bytes, c.xmm[i].data(), 16);
}

}  // namespace vl::oracle
