// The two prints of one message: console, then the run record's log stream,
// with the same mask and text.
#pragma once

#include <cstdint>

#include "otpwriter/core/print.h"

namespace otp {

template <typename... A>
void Say(const QmIoRequest* io, std::uint32_t mask, const char* format, A... args) {
  PrintMsg(io, mask, format, args...);
  PrintMsgToLog(io, mask, io->LogStream, format, args...);
}

// The console line in a colour and white again after it, then the log line.
template <typename... A>
void SayColored(const QmIoRequest* io, std::uint32_t mask, std::uint16_t color, const char* format, A... args) {
  SetConsoleColor(color);
  PrintMsg(io, mask, format, args...);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, mask, io->LogStream, format, args...);
}

}  // namespace otp
