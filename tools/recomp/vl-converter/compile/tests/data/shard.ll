; A shard as the lift writes it (i386 layout): two traces that use the guest intrinsics, one
; calling the other, and a jump into a stub of the function table.
;   sub_00401000: eax += [ecx]; [ecx+4] = eax; ZF; fld tbyte [ecx+8]; fst qword [ecx+0x14];
;                 fstp tbyte [ecx+0x30] of st0 * 2; [ecx+0x1c] = 1 / [ecx+0x28] rounded
;                 toward zero; lock cmpxchg [ecx+0x24] (old eax -> new eax); call
;                 sub_00401100; jmp 0x402000
;   sub_00401100: ebx += 1; ret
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
declare ptr @__remill_write_memory_32(ptr, i32, i32)
declare ptr @__remill_read_memory_f80(ptr, i32, ptr)
declare ptr @__remill_write_memory_f80(ptr, i32, ptr)
declare ptr @__remill_write_memory_f64(ptr, i32, double)
declare i32 @__remill_fpu_get_rounding()
declare void @__remill_fpu_set_rounding(i32)
declare ptr @__remill_compare_exchange_memory_32(ptr, i32, ptr, i32)
declare zeroext i1 @__remill_flag_computation_zero(i1 zeroext, ...)
declare ptr @__remill_function_return(ptr, i32, ptr)
declare ptr @sub_00402000(ptr, i32, ptr)

define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {
entry:
  %eax.p = getelementptr inbounds i8, ptr %state, i32 2216
  %ecx.p = getelementptr inbounds %struct.State, ptr %state, i32 0, i32 8, i32 2, i32 0
  %eax = load i32, ptr %eax.p, align 4
  %ecx = load i32, ptr %ecx.p, align 4
  %v = call i32 @__remill_read_memory_32(ptr %memory, i32 %ecx)
  %sum = add i32 %eax, %v
  store i32 %sum, ptr %eax.p, align 4
  %a4 = add i32 %ecx, 4
  %m1 = call ptr @__remill_write_memory_32(ptr %memory, i32 %a4, i32 %sum)
  %is0 = icmp eq i32 %sum, 0
  %zf = call zeroext i1 (i1, ...) @__remill_flag_computation_zero(i1 zeroext %is0, i32 %eax, i32 %v)
  %zf8 = zext i1 %zf to i8
  %zf.p = getelementptr inbounds i8, ptr %state, i32 2071
  store i8 %zf8, ptr %zf.p, align 1

  ; ST(0) is the double at byte 6 of x87 slot 0, ST(1) that of slot 1.
  %a8 = add i32 %ecx, 8
  %st0 = getelementptr inbounds i8, ptr %state, i32 2486
  %m2 = call ptr @__remill_read_memory_f80(ptr %m1, i32 %a8, ptr %st0)
  %x = load double, ptr %st0, align 1
  %a20 = add i32 %ecx, 20
  %m3 = call ptr @__remill_write_memory_f64(ptr %m2, i32 %a20, double %x)
  %x2 = fmul double %x, 2.0
  %st1 = getelementptr inbounds i8, ptr %state, i32 2502
  store double %x2, ptr %st1, align 1
  %a48 = add i32 %ecx, 48
  %m4 = call ptr @__remill_write_memory_f80(ptr %m3, i32 %a48, ptr %st1)

  %old = call i32 @__remill_fpu_get_rounding()
  call void @__remill_fpu_set_rounding(i32 3)
  %a40 = add i32 %ecx, 40
  %ten.i = call i32 @__remill_read_memory_32(ptr %m4, i32 %a40)
  %ten = uitofp i32 %ten.i to double
  %tenth = fdiv double 1.0, %ten
  %a28 = add i32 %ecx, 28
  %m5 = call ptr @__remill_write_memory_f64(ptr %m4, i32 %a28, double %tenth)
  call void @__remill_fpu_set_rounding(i32 %old)

  %expected = alloca i32, align 4
  store i32 %eax, ptr %expected, align 4
  %a36 = add i32 %ecx, 36
  %m6 = call ptr @__remill_compare_exchange_memory_32(ptr %m5, i32 %a36, ptr %expected, i32 %sum)

  %m7 = call ptr @sub_00401100(ptr %state, i32 4198656, ptr %m6)
  %r = tail call ptr @sub_00402000(ptr %state, i32 4202496, ptr %m7)
  ret ptr %r
}

define ptr @sub_00401100(ptr %state, i32 %pc, ptr %memory) {
entry:
  %ebx.p = getelementptr inbounds %struct.State, ptr %state, i32 0, i32 8, i32 1, i32 0
  %ebx = load i32, ptr %ebx.p, align 4
  %inc = add i32 %ebx, 1
  store i32 %inc, ptr %ebx.p, align 4
  %r = call ptr @__remill_function_return(ptr %state, i32 %pc, ptr %memory)
  ret ptr %r
}
