; A lifted loop as the lift writes it (i386 layout): it adds the ECX guest words from
; address ESI into EAX, walking ESI and counting ECX down, then jumps to the address in
; EDX:
;   sub_00401000: add eax, [esi]; add esi, 4; dec ecx; jnz sub_00401000; jmp edx
target datalayout = "e-m:e-p:32:32-p270:32:32-p271:32:32-p272:64:64-i128:128-f64:32:64-f80:32-n8:16:32-S128"
target triple = "i386-pc-linux-gnu"

%struct.State = type { i32, i32, [8 x i8], [32 x %"struct.vl::state::VectorReg"], %"struct.vl::state::ArithFlags", i64, %"struct.vl::state::Selectors", %"struct.vl::state::SegmentBases", %"struct.vl::state::Gprs", [8 x %"struct.vl::state::FpSlot"], [8 x %"struct.vl::state::FpSlot"], %"struct.vl::state::X87Flags", %"struct.vl::state::FpuControl", [704 x i8] }
%"struct.vl::state::VectorReg" = type { [64 x i8] }
%"struct.vl::state::ArithFlags" = type { i8, i8, i8, i8, i8, i8, i8, i8, i8, i8, i8, i8, i8, i8, [2 x i8] }
%"struct.vl::state::Selectors" = type { i16, i16, i16, i16, i16, i16, i16, i16, i16, i16, i16, i16, [8 x i8] }
%"struct.vl::state::SegmentBases" = type { %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32" }
%"struct.vl::state::Slot32" = type { i32, [12 x i8] }
%"struct.vl::state::Gprs" = type { %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", %"struct.vl::state::Slot32", [8 x %"struct.vl::state::Slot32"], i32, i32 }
%"struct.vl::state::FpSlot" = type { [16 x i8] }
%"struct.vl::state::X87Flags" = type { i8, i8, i8, i8, i8, i8, i8, i8, [24 x i8] }
%"struct.vl::state::FpuControl" = type { i16, i16, i8, i8, i16, i32, i16, i16, i32, i16, i16, i32, i32 }

declare i32 @__remill_read_memory_32(ptr, i32)
declare ptr @__remill_jump(ptr, i32, ptr)

define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {
entry:
  %eax.p = getelementptr inbounds i8, ptr %state, i32 2216
  %ecx.p = getelementptr inbounds i8, ptr %state, i32 2248
  %edx.p = getelementptr inbounds i8, ptr %state, i32 2264
  %esi.p = getelementptr inbounds i8, ptr %state, i32 2280
  %zf.p = getelementptr inbounds i8, ptr %state, i32 2071
  br label %loop

loop:
  %esi = load i32, ptr %esi.p, align 4
  %word = call i32 @__remill_read_memory_32(ptr %memory, i32 %esi)
  %eax = load i32, ptr %eax.p, align 4
  %sum = add i32 %eax, %word
  store i32 %sum, ptr %eax.p, align 4
  %next = add i32 %esi, 4
  store i32 %next, ptr %esi.p, align 4
  %ecx = load i32, ptr %ecx.p, align 4
  %count = sub i32 %ecx, 1
  store i32 %count, ptr %ecx.p, align 4
  %done = icmp eq i32 %count, 0
  %zf = zext i1 %done to i8
  store i8 %zf, ptr %zf.p, align 1
  br i1 %done, label %exit, label %loop

exit:
  %edx = load i32, ptr %edx.p, align 4
  %m = tail call ptr @__remill_jump(ptr %state, i32 %edx, ptr %memory)
  ret ptr %m
}
