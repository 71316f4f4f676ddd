#include "simdrv/transport/change_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace simdrv {

namespace {

// One file's line of the digest: its name, size, modification time and file
// number (a file replaced by a rename gets a new one), or the name alone
// when it is missing.
std::string FileLine(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path + " -\n";
  return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino) + "\n";
}

}  // namespace

void ChangeWatch::Start(std::vector<std::string> paths) {
  on_ = true;
  paths_ = std::move(paths);
  media_.clear();
  files_.clear();
  digest_ = Digest();
}

void ChangeWatch::BeforeRequest(std::uint64_t number) {
  if (!on_ || paths_.empty()) return;
  std::string now = Digest();
  if (now == digest_) return;
  digest_ = std::move(now);
  files_.push_back(number);
}

void ChangeWatch::MediumChanged(std::uint64_t number) {
  if (on_ && (media_.empty() || media_.back() != number)) media_.push_back(number);
}

std::string ChangeWatch::Digest() const {
  std::string out;
  for (const std::string& path : paths_) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      out += FileLine(path);
      continue;
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    out += path + "/\n";
    for (const std::string& name : names) out += FileLine(name);
  }
  return out;
}

std::string ChangeWatch::Join(const std::vector<std::uint64_t>& numbers) {
  std::string out;
  for (const std::uint64_t n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

}  // namespace simdrv
