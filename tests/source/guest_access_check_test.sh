#!/usr/bin/env bash
# guest_access_check_test.sh CHECK
# The guest-memory check (CHECK) on small trees of its own: each case puts one line into
# one file of an otherwise empty tree, and says whether the check must refuse it.
set -euo pipefail
check=${1:?usage: guest_access_check_test.sh CHECK}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cases=(
  "refuse|host/src/win32/handler.cpp|  std::memcpy(guest::unchecked::ptr(address), data, n);"
  "refuse|host/src/win32/handler.cpp|  const uint8_t* p = vl_guest_base + address;"
  "refuse|host/src/gfx/d3d9/draws.cpp|  return guest::unchecked::read<uint32_t>(address);"
  "refuse|interp/src/machine.cpp|  const uint8_t* code = vl_guest_base + pc;"
  "refuse|host/src/dispatch.cpp|#define VL_UNCHECKED_GUEST_ACCESS 1"
  "refuse|host/src/win32/CMakeLists.txt|target_compile_definitions(vl_win32 PRIVATE VL_UNCHECKED_GUEST_ACCESS)"
  "accept|host/src/win32/handler.cpp|  mem::copy_in(address, data, n);  // not guest::unchecked::ptr"
  "accept|host/src/win32/handler.cpp|  const uint8_t* p = mem::checked_ptr(address, n);"
  "accept|host/src/win32/tests/handler_test.cpp|  std::memset(mem::ptr(address), 0, 4);"
  "accept|host/src/guest_memory.cpp|  std::memcpy(guest::unchecked::ptr(base), file, n);"
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r expect file line <<<"$c"
  tree=$tmp/tree
  rm -rf "$tree"
  mkdir -p "$tree/host/src" "$tree/interp/src" "$tree/runtime" "$tree/cmake"
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tree/$file"
  if "$check" "$tree" >"$tmp/out" 2>&1; then got=accept; else got=refuse; fi
  if [[ $got != "$expect" ]]; then
    echo "FAIL: expected $expect, got $got: $file: $line"
    sed 's/^/  /' "$tmp/out"
    failed=1
  elif [[ $got == refuse ]] && ! grep -q "^$file" "$tmp/out"; then
    echo "FAIL: the refusal does not name $file:"
    sed 's/^/  /' "$tmp/out"
    failed=1
  fi
done
((failed == 0)) && echo "guest-memory check: ${#cases[@]} cases as expected"
exit "$failed"
