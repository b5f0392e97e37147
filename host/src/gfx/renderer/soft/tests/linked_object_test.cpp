// Objects made by the build's compiler, linked into this process: what they export is
// found and runs, with the C library's functions and writable data; what cannot run is
// refused with the reason.
#include "linked_object.hpp"

#include "msl_compiler.hpp"
#include "vl/child_process.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vl::gfx::soft {
namespace {

// The object clang makes of a C++ source, as the shader compiler makes it.
std::string object_of(std::string_view source) {
  // The bytes are read back into a string before dir goes out of scope, so callers hold the object
  // itself and need no path.
  const vl::testkit::TempDir dir;
  const auto cpp = dir.write("object.cpp", std::string(source));
  const auto object = dir / "object.o";
  // -c stops before linking and leaves a relocatable object. -fvisibility=hidden hides what the
  // source does not mark as default, which is what sets vl_hidden apart from vl_length.
  auto run = run_child({msl::default_toolchain().compiler, "-x", "c++", "-O2", "-fPIC", "-fvisibility=hidden", "-c",
                        cpp.string(), "-o", object.string()});
  // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a string.
  // After a failed compile the test is marked as failed and goes on with what could be read, which
  // is nothing if the file was not made.
  EXPECT_TRUE(run && run->status == 0) << (run ? run->err : run.error());
  std::ifstream in(object, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// strlen is left undefined here, so linking must find it in the process. vl_counter starts at 41
// and needs writable storage, since vl_next increments it.
constexpr std::string_view kObject = R"(#include <string.h>
extern "C" __attribute__((visibility("default"))) int vl_counter = 41;
extern "C" __attribute__((visibility("default"))) unsigned long vl_length(const char* s) { return strlen(s); }
extern "C" unsigned long vl_hidden(const char* s) { return strlen(s) + 1; }
extern "C" __attribute__((visibility("default"))) int vl_next() { return ++vl_counter; }
)";

TEST(LinkedObject, ItsExportsRunWithTheProcessesFunctionsAndData) {
  auto linked = LinkedObject::link(object_of(kObject));
  ASSERT_TRUE(linked) << linked.error();
  const auto length = reinterpret_cast<unsigned long (*)(const char*)>((*linked)->symbol("vl_length"));
  const auto next = reinterpret_cast<int (*)()>((*linked)->symbol("vl_next"));
  auto* counter = static_cast<int*>((*linked)->symbol("vl_counter"));
  // A missing export comes back as null, and calling or reading through it would crash the test
  // program.
  ASSERT_TRUE(length && next && counter);
  EXPECT_EQ(length("seven c"), 7u);
  // The exported address and vl_next must share one storage: 41 is read, the call returns 42, and
  // the same pointer then reads 42.
  EXPECT_EQ(*counter, 41);
  EXPECT_EQ(next(), 42);
  EXPECT_EQ(*counter, 42);
  EXPECT_EQ((*linked)->symbol("vl_hidden"), nullptr) << "hidden symbols are not exported";
  EXPECT_EQ((*linked)->symbol("strlen"), nullptr) << "only the object's own symbols";
}

TEST(LinkedObject, WhatCannotRunIsRefusedWithTheReason) {
  const std::string good = object_of(kObject);
  // The reason is text the error must contain. An empty one is found in any string, so the first
  // two cases ask only that the error is not empty.
  struct Case {
    const char* name;
    std::string object;
    const char* reason;
  } cases[] = {
      {"not an object", "not an object at all", ""},
      {"a damaged object", good.substr(0, good.size() / 2), ""},
      {"a symbol the process does not have",
       object_of("extern \"C\" int vl_nowhere();\nextern \"C\" int vl_call() { return vl_nowhere(); }\n"),
       "vl_nowhere"},
      {"static initialisers, which nothing runs",
       object_of("extern \"C\" int vl_first();\n__attribute__((visibility(\"default\"))) int vl_made = vl_first();\n"),
       "static initialisers or finalisers (.init_array)"},
  };
  for (const Case& c : cases) {
    auto linked = LinkedObject::link(c.object);
    ASSERT_FALSE(linked) << c.name;
    EXPECT_FALSE(linked.error().empty()) << c.name;
    EXPECT_NE(linked.error().find(c.reason), std::string::npos) << c.name << ": " << linked.error();
  }
}

}  // namespace
}  // namespace vl::gfx::soft
