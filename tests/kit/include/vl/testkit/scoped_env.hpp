// An environment variable set (or unset) while the object lives, and put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vl::testkit {

class ScopedEnv {
 public:
  // A null value unsets the variable.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* saved = std::getenv(name_.c_str())) saved_ = saved;
    value ? setenv(name_.c_str(), value, 1) : unsetenv(name_.c_str());
  }
  ~ScopedEnv() { saved_ ? setenv(name_.c_str(), saved_->c_str(), 1) : unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vl::testkit
