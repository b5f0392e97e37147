// Compiled like the semantics module: the operand kinds and the DEF_SEM shape give the
// mangled names and state accesses that the converter's x87 repairs search for.
#include "base.hpp"

namespace {
DEF_SEM(FLDCW, M16 cw) {
  state.fpu.cw = Read(memory, cw);
  return memory;
}
template <typename D>
DEF_SEM(FNSTSW, D dst) {
  Write(memory, dst, state.fpu.sw);
  return memory;
}
DEF_SEM(DoFPATAN) {
  state.x87.c1 = Undefined();
  return memory;
}
}  // namespace

ISEL(FLDCW_M16, FLDCW)
ISEL(FNSTSW_M16W, FNSTSW<M16W>)
ISEL(FNSTSW_R16W, FNSTSW<R16W>)
ISEL(FPATAN, DoFPATAN)
