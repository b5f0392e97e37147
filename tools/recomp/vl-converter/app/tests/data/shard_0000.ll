; Reads the guest word at the program counter into the first state word.
declare i32 @__remill_read_memory_32(ptr, i32)

define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {
  %value = call i32 @__remill_read_memory_32(ptr %memory, i32 %pc)
  store i32 %value, ptr %state
  ret ptr %memory
}
