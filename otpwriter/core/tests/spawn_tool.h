// Starts the console tool as a child process the way a line host does: its
// console into a file, no input, the AC power state the test picks, from a
// folder of the test's choice. Every tool test that runs the real executable
// goes through here.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace otptest {

struct ToolExit {
  int code = -1;        // exit code; -1 when it did not exit (a crash or a sanitizer abort)
  double wallMs = 0;    // from spawn to exit
  long peakKb = 0;      // the child's peak resident memory (the tool's own with a peak probe)
  double cpuMs = 0;     // the child's user + system time
  double userMs = 0;    // of which user time
};

// Starts the tool and returns its process id (0 when it could not start).
// `args` are the tool's arguments after `arg0`; the console goes to
// `stdoutPath` (truncated), the child starts in `cwd` when it is not empty.
// A `fileSizeLimit` (bytes, 0: none) is the child's, as "ulimit -f" sets it.
inline pid_t StartToolProcess(const std::string& exe, const std::string& arg0, const std::vector<std::string>& args,
                              const std::string& stdoutPath, const std::string& cwd = "",
                              const std::string& power = "online", rlim_t fileSizeLimit = 0) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "QM_AC_POWER=", 12) != 0) env.emplace_back(*e);
  env.push_back("QM_AC_POWER=" + power);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{arg0};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // The child takes the limit over from this process, which writes nothing
  // while it holds it.
  struct rlimit unlimited {};
  if (fileSizeLimit != 0) {
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    struct rlimit limited = unlimited;
    limited.rlim_cur = fileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  if (fileSizeLimit != 0) ::setrlimit(RLIMIT_FSIZE, &unlimited);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// Runs the tool to its end (StartToolProcess's arguments). With `peakProbe`
// (the qm-peak-rss program) the tool runs as the probe's child and the peak
// is the tool's own: a child of this process would report this process's
// peak when that is the larger (it takes it over at exec). The CPU times
// then hold the probe's few pages' worth as well.
inline ToolExit SpawnTool(const std::string& exe, const std::string& arg0, const std::vector<std::string>& args,
                          const std::string& stdoutPath, const std::string& cwd = "",
                          const std::string& power = "online", rlim_t fileSizeLimit = 0,
                          const char* peakProbe = nullptr) {
  ToolExit result;
  const std::string report = stdoutPath + ".peak";
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (peakProbe) {
    ::unlink(report.c_str());
    std::vector<std::string> probeArgs{report, exe, arg0};
    probeArgs.insert(probeArgs.end(), args.begin(), args.end());
    pid = StartToolProcess(peakProbe, "qm-peak-rss", probeArgs, stdoutPath, cwd, power, fileSizeLimit);
  } else {
    pid = StartToolProcess(exe, arg0, args, stdoutPath, cwd, power, fileSizeLimit);
  }
  if (pid == 0) return result;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  result.peakKb = usage.ru_maxrss;
  if (peakProbe) {
    result.peakKb = 0;  // unknown unless the probe reported it
    if (std::FILE* f = std::fopen(report.c_str(), "r")) {
      long kb = 0;
      if (std::fscanf(f, "%ld", &kb) == 1 && kb > 0) result.peakKb = kb;
      std::fclose(f);
    }
  }
  result.userMs = static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
  result.cpuMs = result.userMs + static_cast<double>(usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace otptest
