; The function table: {guest address, padding, function} in ascending address order.
declare ptr @sub_00401000(ptr, i32, ptr)
declare ptr @sub_00402000(ptr, i32, ptr)

@vl_functable = constant [2 x { i32, ptr }] [
  { i32, ptr } { i32 4198400, ptr @sub_00401000 },
  { i32, ptr } { i32 4202496, ptr @sub_00402000 }
]
@vl_functable_count = constant i32 2
