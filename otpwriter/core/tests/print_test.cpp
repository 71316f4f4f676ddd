/*
 * Checks the gated printing to console and log, the dump of the run record and the refusal of
 * console stop events. A message passes when its mask shares a bit with the record's MsgMask, or
 * when there is no record; printing to the log also needs a stream. The tests capture the console,
 * give temporary files as logs and compare exact text. The colour hook and the control handler are
 * set for the whole program, so the tests that install them also reset them at the end.
 */
#include "otpwriter/core/print.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "otpwriter/core/tests/test_util.h"
#include "platform/host.h"
#include "platform/system.h"

namespace {

using otp::QmIoRequest;

// The record comes from calloc, so it must go back through free; the default deleter would call
// delete on it.
struct RecordDeleter {
  void operator()(QmIoRequest* io) const { std::free(io); }
};
using RecordPtr = std::unique_ptr<QmIoRequest, RecordDeleter>;
// All fields start at zero, MsgMask included. With a record in this state every gated message is
// hidden, so each test sets the mask it needs.
RecordPtr NewRecord() { return RecordPtr(static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)))); }

// `record` and `stream` say whether a real pointer or null is passed; the last two fields are the
// outcomes expected for console and log.
struct GateCase {
  std::uint32_t mask;
  std::uint32_t msgMask;
  bool record;
  bool stream;
  bool consolePrints;
  bool logPrints;
};

// The mask 22 is 0x10 + 0x04 + 0x02. A message of 0x08 shares no bit with it and stays hidden,
// until 22 | 8 = 30 lets it through.
TEST(PrintGate, TableOfMaskRecordAndStream) {
  const GateCase cases[] = {
      {0x08, 22, true, true, false, false},    // trace with the default mask
      {0x08, 22 | 8, true, true, true, true},  // "/dbgmsg 8"
      {0x10, 22, true, true, true, true},
      {0x02, 22, true, true, true, true},
      {0x40, 22, true, true, false, false},
      {0x80, 0xFF, true, true, true, true},
      {0xFFFFFFFF, 0, true, true, false, false},  // no shared bit, even for "all bits"
      {0x10, 0, false, true, true, true},         // no record: always
      {0x08, 0, false, true, true, true},
      {0x10, 22, true, false, true, false},  // no stream: the log print does nothing
      {0x10, 0, false, false, true, false},
      {0x08, 22, true, false, false, false},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " msgMask " << c.msgMask << " record " << c.record
                                    << " stream " << c.stream);
    RecordPtr io = NewRecord();
    io->MsgMask = c.msgMask;
    const QmIoRequest* rec = c.record ? io.get() : nullptr;
    std::FILE* log = c.stream ? std::tmpfile() : nullptr;
    otptest::CapturedConsole console;
    otp::PrintMsg(rec, c.mask, "n%d\n", 1);
    otp::PrintMsgW(rec, c.mask, u"w%d\n", 2);
    otp::PrintMsgToLog(rec, c.mask, log, "n%d\n", 3);
    otp::PrintMsgToLogW(rec, c.mask, log, u"w%d\n", 4);
    EXPECT_EQ(console.Text(), c.consolePrints ? "n1\nw2\n" : "");
    // The gate is also asked directly, so its answer and the real output are held to the same
    // expectation.
    EXPECT_EQ(otp::PrintGatePasses(rec, c.mask, false, nullptr), c.consolePrints);
    EXPECT_EQ(otp::PrintGatePasses(rec, c.mask, true, log), c.logPrints);
    // Without a stream there is nothing to read or close, but the log calls above still ran with
    // null and had to return quietly.
    if (log) {
      EXPECT_EQ(otptest::ReadAll(log), c.logPrints ? "n3\nw4\n" : "");
      std::fclose(log);
    }
  }
}

// Text that came in as an argument must not serve as a format again: a second pass would read the
// %d, %s and %n in the file name as conversions with no arguments behind them.
TEST(Print, ArgumentsWithPercentArePrintedUnchanged) {
  otptest::CapturedConsole console;
  otp::PrintMsg(nullptr, 0x10, "Can't open %s !!\n", "a%d%s%n.cfg");
  otp::PrintMsgW(nullptr, 0x10, u"[%s][%S]\n", u"b%x.cfg", "c%p.cfg");
  EXPECT_EQ(console.Text(), "Can't open a%d%s%n.cfg !!\n[b%x.cfg][c%p.cfg]\n");
}

TEST(Print, LongTextIsCutAtTheBufferNotWrittenPastIt) {
  // A path of 300 characters meets the 200-character buffer.
  std::string path(300, 'p');
  std::u16string wpath(300, u'q');
  std::FILE* log = std::tmpfile();
  otptest::CapturedConsole console;
  otp::PrintMsg(nullptr, 0x10, "File %s\n", path.c_str());
  otp::PrintMsgToLogW(nullptr, 0x10, log, u"File %s\n", wpath.c_str());
  // With one place for the terminator, 199 characters remain: 5 for "File " and 194 letters. The
  // newline at the end of the format is cut off too.
  EXPECT_EQ(console.Text(), "File " + std::string(otp::kPrintBufferSize - 1 - 5, 'p'));
  EXPECT_EQ(otptest::ReadAll(log), "File " + std::string(otp::kPrintBufferSize - 1 - 5, 'q'));
  std::fclose(log);
}

// Each thread writes lines of one letter of its own, three times. A buffer shared between threads
// would show up as a line with mixed letters.
TEST(Print, ThreadsFormatInTheirOwnBuffers) {
  std::FILE* log = std::tmpfile();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) otp::PrintMsgToLog(nullptr, 0x10, log, "%c%c%c\n", 'a' + t, 'a' + t, 'a' + t);
    });
  }
  for (auto& th : threads) th.join();
  std::string text = otptest::ReadAll(log);
  std::fclose(log);
  // 8 threads, 200 lines, 4 characters each: 6400. The loop below reads up to text[i + 3], so a
  // wrong size has to stop the test first.
  ASSERT_EQ(text.size(), 8u * 200u * 4u);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    EXPECT_EQ(text[i], text[i + 1]);
    EXPECT_EQ(text[i], text[i + 2]);
    EXPECT_EQ(text[i + 3], '\n');
  }
}

TEST(PrintMemoryDump, DumpsEveryByteSixteenToALineEndingWithAByte) {
  RecordPtr io = NewRecord();
  io->MsgMask = 0x40;
  // A value that stands out in the zeroed record, looked up at its offset at the end.
  io->PgAction = 0xA7;
  std::FILE* log = std::tmpfile();
  io->LogStream = log;
  otptest::CapturedConsole console;
  otp::PrintMemoryDump(io.get());
  std::string text = console.Text();
  std::string logText = otptest::ReadAll(log);
  std::fclose(log);
  EXPECT_EQ(text, logText);

  char head[128];
  std::snprintf(head, sizeof head, "PrintMemoryDump...\npQmIoRequest = 0x%016llX, size = %X\n\n",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(io.get())),
                static_cast<unsigned>(sizeof(QmIoRequest)));
  ASSERT_EQ(text.compare(0, std::strlen(head), head), 0) << text.substr(0, 120);
  std::string bytes = text.substr(std::strlen(head));
  const std::size_t size = sizeof(QmIoRequest);
  // Three characters a byte, plus a newline before every sixteenth byte except the first: 32 bytes
  // give 96 + 1, 33 bytes give 99 + 2.
  EXPECT_EQ(bytes.size(), size * 3 + (size - 1) / 16);
  EXPECT_EQ(bytes.substr(0, 48), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  EXPECT_EQ(bytes[48], '\n');
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "00 ");
  // The PG action's byte stands at its offset.
  std::size_t at = offsetof(QmIoRequest, PgAction);
  // Three characters for each byte before it and one newline for each full row: byte 20 would
  // start at 60 + 1 = 61.
  std::size_t pos = at * 3 + at / 16;
  EXPECT_EQ(bytes.substr(pos, 3), "A7 ");
}

TEST(PrintMemoryDump, HiddenWithoutItsMaskBit) {
  RecordPtr io = NewRecord();
  io->MsgMask = 22;
  otptest::CapturedConsole console;
  otp::PrintMemoryDump(io.get());
  EXPECT_EQ(console.Text(), "");
}

std::vector<std::uint16_t> g_printColours;
void RecordPrintColour(std::uint16_t c) { g_printColours.push_back(c); }

// The handler returns 1 for each type tried, which in the Windows console API marks an event as
// handled. Type 3 is taken silently.
TEST(ConsoleCtrlHandler, RefusesEveryStopEventAndTheRunGoesOn) {
  plat::SetConsoleColorHook(RecordPrintColour);
  for (std::uint32_t type : {0u, 1u, 2u, 5u, 6u}) {
    otptest::CapturedConsole console;
    g_printColours.clear();
    EXPECT_EQ(otp::ConsoleCtrlHandler(type), 1);
    EXPECT_EQ(console.Text(), "Could not stop Otptool by this way!!!\n");
    EXPECT_EQ(g_printColours, (std::vector<std::uint16_t>{4, 15}));
  }
  otptest::CapturedConsole console;
  EXPECT_EQ(otp::ConsoleCtrlHandler(3), 1);
  EXPECT_EQ(console.Text(), "");
  plat::SetConsoleColorHook(nullptr);
}

TEST(ConsoleCtrlHandler, CtrlCSignalPrintsTheRefusalOutsideTheSignalHandler) {
  otptest::CapturedConsole console;
  ASSERT_TRUE(plat::SetConsoleCtrlHandler(otp::ConsoleCtrlHandler, true));
  ASSERT_EQ(std::raise(SIGINT), 0);
  // Handled in order: once this event is through, SIGINT was handled.
  plat::testing::RaiseConsoleCtrlEvent(3);
  EXPECT_EQ(console.Text(), "Could not stop Otptool by this way!!!\n");
  plat::SetConsoleCtrlHandler(nullptr, false);
}

}  // namespace
