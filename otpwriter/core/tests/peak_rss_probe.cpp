// qm-peak-rss REPORT EXE ARG0 [ARGS...]: runs EXE (its argv[0] ARG0) as a
// child of this small process and writes the child's peak resident memory
// in KiB to the file REPORT, then ends as the child did (its exit code, or
// its signal raised again).
//
// Why a process between: a child started by a large test process (with
// posix_spawn or fork) takes that process's peak into its own at exec, so
// the peak wait4 reports for it is the larger of the two. A child forked by
// this process after its exec starts from this process's few pages: its
// peak is the tool's own.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qm-peak-rss REPORT EXE ARG0 [ARGS...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    std::vector<char*> args(argv + 3, argv + argc);
    args.push_back(nullptr);
    ::execv(argv[2], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return 127;
  if (std::FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%ld\n", usage.ru_maxrss);
    std::fclose(f);
  }
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
