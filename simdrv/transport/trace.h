// The request trace: one line per completed request, fields separated by one
// blank: object name, I/O control code as 6 upper-case hex digits, request
// buffer as upper-case hex, Windows status in decimal (0 = success), answer
// buffer as upper-case hex (empty for a failed request, which answers nothing).
// A buffer's zero bytes at its end past its first kTraceWholeBytes are
// written "*N", N the number of them ("0B5073FF...0002*4070").
// Each line goes out in one write(2) on an O_APPEND descriptor, so the
// serving loops and threads need no lock between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace simdrv {

inline constexpr std::size_t kTraceWholeBytes = 64;

class Trace {
 public:
  ~Trace();
  bool Open(const std::string& path, std::string* error);
  bool enabled() const { return fd_ >= 0; }
  void Write(const std::string& object, std::uint32_t code, std::span<const std::uint8_t> request,
             std::uint32_t status, std::span<const std::uint8_t> answer) const;
  static std::string FormatLine(const std::string& object, std::uint32_t code, std::span<const std::uint8_t> request,
                                std::uint32_t status, std::span<const std::uint8_t> answer);

 private:
  int fd_ = -1;
};

}  // namespace simdrv
