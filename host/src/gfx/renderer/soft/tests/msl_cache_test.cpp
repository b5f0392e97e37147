/*
 * Checks how the cache folder is chosen from the environment and how a list of strings becomes a
 * key. The folder cases change the process's own variables, and each case puts the earlier values
 * back before the next starts. The key cases need no environment and compare keys with each other
 * and with one known digest.
 */
#include "msl_cache.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vl::gfx::soft::msl {
namespace {

// Sets or unsets a variable for the life of the object.
class ScopedVariable {
 public:
  // The old value is copied because setenv may invalidate getenv's pointer. The optional tells an
  // unset variable from an empty one. The name is kept as a pointer, so it must outlive the
  // object.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(MslCache, FolderFromTheEnvironment) {
  const std::string own_home = getpwuid(getuid())->pw_dir;
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::string folder;
  } cases[] = {
      {"XDG_CACHE_HOME", "/x/cache", "/h", "/x/cache/velmora/msl"},
      {"a relative XDG_CACHE_HOME is ignored", "cache", "/h", "/h/.cache/velmora/msl"},
      {"an empty XDG_CACHE_HOME is ignored", "", "/h", "/h/.cache/velmora/msl"},
      {"HOME", nullptr, "/h", "/h/.cache/velmora/msl"},
      {"no HOME: the password database", nullptr, nullptr, own_home + "/.cache/velmora/msl"},
  };
  for (const Case& c : cases) {
    // Both are restored at the end of each turn of the loop.
    ScopedVariable xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(cache_folder().value_or("none").string(), c.folder) << c.name;
  }
}

TEST(MslCache, KeysTellTheirPartsApart) {
  const std::string key = cache_key({"source", "header", "options"});
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key, cache_key({"source", "header", "options"}));
  // Both lists join to "abc", so the keys differ only if the division into parts is hashed too.
  EXPECT_NE(cache_key({"ab", "c"}), cache_key({"a", "bc"}));
  EXPECT_NE(cache_key({"abc"}), cache_key({"abc", ""}));
  // SHA-256 of the 8-byte length 0 alone.
  EXPECT_EQ(cache_key({""}), "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
}

}  // namespace
}  // namespace vl::gfx::soft::msl
