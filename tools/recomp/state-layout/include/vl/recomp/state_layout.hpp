// Checks that a structure type is laid out identically under two data layouts: the guest's
// (i386, the layout lifted code computed its field offsets with) and the host's (the layout
// the compiled code and the runtime use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace llvm {
class DataLayout;
class StructType;
}  // namespace llvm

namespace vl::recomp {

struct LayoutReport {
  uint64_t size = 0;      // allocation size of the checked structure under the guest layout
  uint64_t compared = 0;  // scalar leaves found at the same offset with the same size
  // One line per difference in walk order: "<path>: <kind> guest=<n> host=<n>", with the
  // kinds "offset", "size" and "pointer field".
  std::vector<std::string> mismatches;
};

// Walks the structure under both layouts. A subtree is not walked below its first
// difference; siblings are. Never fails.
LayoutReport compare_struct_layout(llvm::StructType* type, const llvm::DataLayout& guest,
                                   const llvm::DataLayout& host);

}  // namespace vl::recomp
