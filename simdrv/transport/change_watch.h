// Where a job's state changes, request by request: the requests during which
// a medium of the adapter changed, and the requests before which files a
// test names (a tool's station files) had changed since the request before.
// A test that cuts a job (a removal, a kill) at one request after the other
// uses it to tell the requests after which the state the next run sees
// differs from the state after the request before: only there does a cut
// leave something new.
//
// Requests are numbered as `get NAME requests` counts them: a request that a
// fault fails at once or removes is not counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simdrv {

class ChangeWatch {
 public:
  // Starts the record anew, watching `paths` (files, or folders whose files
  // count; a missing one counts as missing): their state now is the one the
  // next request is compared with.
  void Start(std::vector<std::string> paths);
  bool on() const { return on_; }
  // Before request number `number` is served.
  void BeforeRequest(std::uint64_t number);
  // Request `number` changed a medium.
  void MediumChanged(std::uint64_t number);
  // "N,N,..." ("" for none).
  std::string MediaChanges() const { return Join(media_); }
  std::string FileChanges() const { return Join(files_); }

 private:
  // The names, sizes, modification times and file numbers of the watched
  // files, in one text.
  std::string Digest() const;
  static std::string Join(const std::vector<std::uint64_t>& numbers);

  bool on_ = false;
  std::vector<std::string> paths_;
  std::string digest_;
  std::vector<std::uint64_t> media_;
  std::vector<std::uint64_t> files_;
};

}  // namespace simdrv
