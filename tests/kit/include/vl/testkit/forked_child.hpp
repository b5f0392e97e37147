// Runs a body in a forked child with its standard error going to a file, and gives the
// child's status and what it printed: for cases that end the process, or that depend on
// state the process keeps once set.
#pragma once

#include "vl/testkit/temp_dir.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace vl::testkit {

struct ChildRun {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// The body's result is the child's exit status.
inline ChildRun run_in_child(const std::function<int()>& body) {
  TempDir dir;
  const std::string err_path = (dir.path() / "err").string();
  std::fflush(stderr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    const int status = body();
    std::fflush(stderr);
    _exit(status);
  }
  ChildRun run;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::ifstream in(err_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.err = text.str();
  return run;
}

}  // namespace vl::testkit
