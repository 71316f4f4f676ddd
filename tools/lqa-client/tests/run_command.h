// A shell command line of the client tests: its exit code and its output
// (standard error joined in by the line itself).
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace lqatest {

struct CommandRun {
  int exitCode = -1;
  std::string output;
};

inline CommandRun RunShell(const std::string& command) {
  CommandRun r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  const int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace lqatest
