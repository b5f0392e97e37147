; A small guest-intrinsics module: a guest memory read through the runtime's base.
@vl_guest_base = external global i64

define i32 @__remill_read_memory_32(ptr %memory, i32 %address) {
  %base = load i64, ptr @vl_guest_base
  %offset = zext i32 %address to i64
  %host = add i64 %base, %offset
  %pointer = inttoptr i64 %host to ptr
  %value = load i32, ptr %pointer
  ret i32 %value
}

; Not used by any module, so it is not linked into them.
define i32 @__remill_unused_intrinsic(i32 %x) {
  ret i32 %x
}
