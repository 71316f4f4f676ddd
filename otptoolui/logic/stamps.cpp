#include "otptoolui/logic/stamps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/system.h"

namespace otpui {
namespace {

std::mutex g_mutex;
StampHook g_hook;

}  // namespace

void Stamp(const std::string& what) {
  const char* path = std::getenv("QM_UI_STAMPS");
  const bool toFile = path && *path;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!toFile && !g_hook) return;
  const std::int64_t now = plat::MonotonicNanoseconds();
  if (g_hook) g_hook(what, now);
  if (!toFile) return;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%lld %.120s\n", static_cast<long long>(now), what.c_str());
  if (n <= 0) return;
  // One write on an O_APPEND descriptor: a line is never split by another.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::size_t size = std::min(static_cast<std::size_t>(n), sizeof line - 1);
  if (::write(fd, line, size) < 0) {
    // A stamp lost is a figure missing, never a fault of the dialog.
  }
  ::close(fd);
}

void SetStampHook(StampHook hook) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hook = std::move(hook);
}

}  // namespace otpui
