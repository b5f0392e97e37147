; Calls a computed target, which the library reaches through the runtime's call cache and
; entry points, bound at load time.
declare ptr @__remill_function_call(ptr, i32, ptr)
declare i32 @__remill_read_memory_32(ptr, i32)

define ptr @sub_00402000(ptr %state, i32 %pc, ptr %memory) {
  %value = call i32 @__remill_read_memory_32(ptr %memory, i32 %pc)
  %doubled = add i32 %value, %value
  store i32 %doubled, ptr %state
  %next = call ptr @__remill_function_call(ptr %state, i32 %pc, ptr %memory)
  ret ptr %next
}
