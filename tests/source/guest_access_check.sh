#!/usr/bin/env bash
# guest_access_check.sh ROOT
# Fails when the runtime's code (host/, interp/, runtime/; test code aside) reaches guest
# memory without the checks: a use of the unchecked accessors (guest::unchecked), of
# vl_guest_base itself, or of the test code's switch VL_UNCHECKED_GUEST_ACCESS outside the
# few files that own the guest space. Handler code reaches guest memory through the
# checked accessors of vl/guest_access.hpp and vl/host/guest_memory.hpp only; mem::ptr does
# not exist outside test code, so a handler that names it does not compile. Text after //
# is a comment and is not looked at.
set -euo pipefail
root=${1:?usage: guest_access_check.sh ROOT}
cd "$root"

# The files that make the guest space, and the ones that work with host addresses in it.
allowed=(
  runtime/state/include/vl/game_abi.h         # declares vl_guest_base
  runtime/state/include/vl/guest_access.hpp   # the accessors, checked and unchecked
  host/src/include/vl/host/guest_memory.hpp   # the runtime's accessors, mem::ptr for tests
  host/src/guest_memory.cpp                   # reserves the space, maps the image, makes guards
  host/src/crash.cpp                          # turns a fault's host address into a guest one
  host/src/shadow.cpp                         # protects the watched range, reads its faults
  host/src/app/startup.cpp                    # prints the base
)

pattern='\bunchecked::|\bvl_guest_base\b|VL_UNCHECKED_GUEST_ACCESS'
allowed_file() {
  local entry
  for entry in "${allowed[@]}"; do [[ $1 == "$entry" ]] && return 0; done
  return 1
}

failed=0
mapfile -t files < <(find host interp runtime -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) \
  -not -path '*/tests/*' -not -path '*/fuzz/*' | sort)
# Each line that names an unchecked way in (its comment left out), as file:line:text.
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  code=${rest#*:}
  [[ ${code%%//*} =~ $pattern ]] || continue
  allowed_file "$file" && continue
  echo "$hit"
  failed=1
done < <(grep -nHE "$pattern" "${files[@]}" || true)
# The switch that opens mem::ptr is the test code's: only the test targets define it.
while IFS= read -r hit; do
  echo "$hit"
  failed=1
done < <(grep -rn --include=CMakeLists.txt --include='*.cmake' VL_UNCHECKED_GUEST_ACCESS \
           host interp runtime cmake | grep -v '^cmake/VlTesting.cmake:' || true)

if ((failed)); then
  echo "guest memory reached without the checks: use the checked accessors of" \
       "vl/guest_access.hpp and vl/host/guest_memory.hpp"
  exit 1
fi
echo "guest memory: ${#files[@]} files, every access checked outside the guest space's own" \
     "${#allowed[@]} files"
