// Helpers of the core tests: captured console and log streams.
#pragma once

#include <cstdio>
#include <string>

#include "otpwriter/core/print.h"

namespace otptest {

// The bytes a text-mode stream writes for `text`: every "\n" as CR LF.
inline std::string Crlf(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// What the tool printed to `f`: the calling thread's unfinished line included.
inline std::string ReadAll(std::FILE* f) {
  otp::FlushPrints(f);
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// The console prints go to a temporary file for the life of the object.
class CapturedConsole {
 public:
  CapturedConsole() : file_(std::tmpfile()) { otp::SetConsoleStream(file_); }
  ~CapturedConsole() {
    otp::FlushPrints(file_);
    otp::SetConsoleStream(nullptr);
    std::fclose(file_);
  }
  std::string Text() { return ReadAll(file_); }
  void Clear() {
    otp::FlushPrints(file_);
    std::fflush(file_);
    std::fclose(file_);
    file_ = std::tmpfile();
    otp::SetConsoleStream(file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace otptest
