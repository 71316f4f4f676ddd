#include "otpwriter/efuse/fuse_dump.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/efuse/chain_ends.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_door.h"
#include "otpwriter/efuse/fuse_records.h"

namespace otp {
namespace {

constexpr std::uint32_t kChip7320CvA = 0x3201;  // a map file may continue what the fuse holds

int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }
void Enter(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name); }
void Leave(QmIoRequest* io, PgAdapter* a, const char* name) { Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name); }

std::uint32_t FuseSpan(const QmIoRequest* io) {
  return std::min<std::uint32_t>(io->Fuse.EfuseTotalSize, kFuseIndexSpace);
}

// Last byte of area 1 for the memory dump, by format version.
std::uint32_t DumpAreaOneLast(const QmIoRequest* io) {
  const std::uint8_t v = io->Fuse.HwSuppOtpVer;
  if (v <= 2) return 255;
  if (v == 3) return 1023;
  if (v <= 5) return 2047;
  return 319;
}

bool ShowsAreaOne(const QmIoRequest* io) { return io->IntrblFlag || io->IcinfoFlag; }

// PG actions that read the whole fuse: read, dump and the MCU information.
bool ReadsWholeFuse(const QmIoRequest* io) { return io->PgAction == 6 || io->PgAction == 14 || io->PgAction == 30; }

void StoreDword(std::uint8_t* image, std::uint32_t pos, std::uint32_t value) {
  for (std::uint32_t i = 0; i < 4 && pos + i < kEfuseImageSize; ++i)
    image[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// "%2.2X " entries of image[from, to), a line end before every index that is a
// multiple of 16; one print per line.
void PrintEntries(QmIoRequest* io, std::uint32_t mask, const std::uint8_t* image, std::uint32_t from,
                  std::uint32_t to) {
  std::string line;
  char entry[8];
  to = std::min<std::uint32_t>(to, kEfuseImageSize);
  for (std::uint32_t p = from; p < to; ++p) {
    if (p % 16 == 0) {
      if (!line.empty()) Say(io, mask, "%s", line.c_str());
      line.clear();
      line.push_back('\n');
    }
    std::snprintf(entry, sizeof entry, "%2.2X ", image[p]);
    line += entry;
  }
  if (!line.empty()) Say(io, mask, "%s", line.c_str());
}

// The bytes a file dump holds, read one by one: from EfuseHideByte to the end
// of the fuse, on layouts with an area 1 without it unless it is asked for.
PG_Status ReadDumpBytes(QmIoRequest* io, PgAdapter* a, std::string* bytes, std::uint32_t* first) {
  const std::uint32_t total = FuseSpan(io);
  const bool layout0 = io->Fuse.HwSuppInternalEfuseVer == 0;
  const std::uint32_t base = FileDumpAreaOneBase(io);
  *first = io->Fuse.EfuseHideByte;
  for (std::uint32_t p = *first; p < total; ++p) {
    if (!layout0 && p >= base && !ShowsAreaOne(io)) break;
    std::uint8_t b = 0;
    if (PG_Status rc = EFuseRead(io, a, static_cast<std::uint16_t>(p), &b)) return rc;
    bytes->push_back(static_cast<char>(b));
  }
  return E_PG_SUCCESS;
}

void Remainder(QmIoRequest* io) { SayColored(io, kMsgNormal, kColorError, "Remainder NIC Efuse Content error !!! \n"); }

}  // namespace

std::uint32_t DumpAreaOneBase(const QmIoRequest* io) {
  const std::uint8_t v = io->Fuse.HwSuppOtpVer;
  if (v <= 2) return 192;
  if (v == 3) return io->Fuse.HwSuppInternalEfuseVer == 4 ? 384 : 464;
  if (v <= 5) return 1296;
  return 208;
}

std::uint32_t FileDumpAreaOneBase(const QmIoRequest* io) {
  switch (io->Fuse.HwSuppInternalEfuseVer) {
    case 0: return FuseSpan(io);  // no area 1 of its own
    case 1: return 192;
    case 2: return 464;
    case 3: return 1296;
    case 4: return 384;
    default: return 208;
  }
}

std::uint32_t DisplaySize(const QmIoRequest* io) {
  const std::uint8_t v = io->Fuse.HwSuppOtpVer;
  if (v <= 2) return 256;
  if (v == 3) return 1024;
  if (v <= 5) return 2048;
  return 320;
}

PG_Status DumpEFuse(QmIoRequest* io, PgAdapter* adapter, bool show, bool expectedCopy) {
  Enter(io, adapter, "DumpEFuse");
  std::uint8_t* read = ReadFuseImage(io);
  std::uint8_t* expected = ExpectedFuseImage(io);
  std::memset(read, 0xFF, kEfuseImageSize);
  const std::uint32_t total = FuseSpan(io);
  const std::uint32_t base = std::min(DumpAreaOneBase(io), total);
  PG_Status rc = E_PG_SUCCESS;
  if (io->Fuse.EfuseAccessVer == kFuseAccessDword) {
    for (std::uint32_t p = 0; p < base; p += 4) {
      std::uint32_t dw = 0;
      if ((rc = EFuseReadDword(io, adapter, static_cast<std::uint16_t>(p), &dw)) != E_PG_SUCCESS) break;
      StoreDword(read, p, dw);
      if (expectedCopy) StoreDword(expected, p, dw);
    }
  } else {
    for (std::uint32_t p = 0; p < base; ++p) {
      std::uint8_t b = 0;
      if ((rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(p), &b)) != E_PG_SUCCESS) break;
      read[p] = b;
      if (expectedCopy) expected[p] = b;
    }
  }
  if (rc == E_PG_SUCCESS && (!ReadsWholeFuse(io) || ShowsAreaOne(io))) {
    // Area 1 byte by byte; its chain is followed so that the reading can stop
    // at its end marker (the reading actions read on to the end of the fuse).
    const std::uint32_t lo = base + io->Fuse.InternalEfuseSkipByte;
    const std::uint32_t last = DumpAreaOneLast(io);
    const std::uint32_t hi = last >= io->Fuse.InternalEfuseSkipLastOfByte ? last - io->Fuse.InternalEfuseSkipLastOfByte : 0;
    const bool toTheEnd = ReadsWholeFuse(io);
    std::uint32_t next = base;
    std::uint32_t countOf = 0;  // header + 1 of a GPHY Access 2 record whose count byte is awaited
    for (std::uint32_t p = base; p < total; ++p) {
      std::uint8_t b = 0;
      if ((rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(p), &b)) != E_PG_SUCCESS) break;
      read[p] = b;
      if (expectedCopy) expected[p] = b;
      if (countOf && p == countOf) {
        next = countOf - 1 + OtpRecordLength(kOtpGphyAccess2, read[countOf - 1], b);
        countOf = 0;
        continue;
      }
      if (p < lo || p > hi || p < next) continue;
      const std::uint8_t type = GetOtpDataType(io, b);
      if (type == kOtpEndOfAutoload) {
        if (!toTheEnd) break;
        next = p + 1;
      } else if (type == kOtpGphyAccess2) {
        countOf = p + 1;
        next = p + 2;
      } else {
        next = p + OtpRecordLength(type, b, 0);
      }
    }
  }
  if (show) DisplayEFuseTable(io, adapter);
  Leave(io, adapter, "DumpEFuse");
  return rc;
}

void DisplayEFuseTable(QmIoRequest* io, PgAdapter* /*adapter*/) {
  constexpr std::uint32_t kTableMask = 48;
  const std::uint8_t* read = ReadFuseImage(io);
  const std::uint32_t size = std::min<std::uint32_t>(DisplaySize(io), kEfuseImageSize);
  if (io->Fuse.HwSuppInternalEfuseVer == 0) {
    PrintEntries(io, kTableMask, read, 0, size);
  } else {
    const std::uint32_t base = std::min(DumpAreaOneBase(io), size);
    PrintEntries(io, kTableMask, read, ShowsAreaOne(io) ? 0 : io->Fuse.EfuseHideByte, base);
    if (ShowsAreaOne(io)) {
      if (io->IcinfoFlag) Say(io, kMsgNormal, "\n\nDump MCU Info");
      PrintEntries(io, kMsgNormal, read, base, size);
    }
  }
  if (io->Fuse.EfuseDualBlock && ShowsAreaOne(io)) {
    Say(io, kMsgNormal, "\n\nDump Block0 Info");
    PrintEntries(io, kMsgNormal, io->EfuseBlockImage[0], 0, size);
    Say(io, kMsgNormal, "\n\nDump Block1 Info");
    PrintEntries(io, kMsgNormal, io->EfuseBlockImage[1], 0, size);
  }
  Say(io, kTableMask, "\n");
}

namespace {

// A file dump: the output file is created (as the temporary file of its
// replacement) before the fuse is read, so a path that cannot be written ends
// the dump before any request; the file is replaced only by a complete dump.
PG_Status DumpToFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName, bool text, const char* failure) {
  SafeFileWriter writer;
  auto failed = [&] {
    SayColored(io, kMsgNormal, kColorError, failure, fileName ? fileName : "");
    return PG_Status{E_PG_FILE_OPEN_ERROR};
  };
  if (!fileName || !fileName[0] || !writer.Begin(fileName)) return failed();
  std::string bytes;
  std::uint32_t first = 0;
  if (PG_Status rc = ReadDumpBytes(io, adapter, &bytes, &first)) return rc;
  if (!text) return writer.Commit(bytes) ? PG_Status{E_PG_SUCCESS} : failed();
  std::string lines;
  char entry[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t p = first + static_cast<std::uint32_t>(i);
    if (p % 16 == 0 && i != 0) lines += "\n";
    std::snprintf(entry, sizeof entry, "%2.2X ", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    lines += entry;
  }
  return writer.Commit(ToTextModeBytes(lines)) ? PG_Status{E_PG_SUCCESS} : failed();
}

}  // namespace

PG_Status DumpEfuseToTextFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName) {
  return DumpToFile(io, adapter, fileName, true, "Error: Failed to open the file, %s.\n");
}

PG_Status DumpEfuseToBinFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName) {
  return DumpToFile(io, adapter, fileName, false, "Error: Failed to open the file, %s\n");
}

PG_Status LoadEFuse(QmIoRequest* io, PgAdapter* adapter) {
  Enter(io, adapter, "LoadEFuse");
  const int nic = Nic(adapter);
  auto leave = [&](PG_Status rc) {
    Leave(io, adapter, "LoadEFuse");
    return rc;
  };
  const FuseGeometry& g = io->Fuse;
  // Area 1 begins by format version here (464 for version 3 whatever the layout).
  const std::uint8_t v = g.HwSuppOtpVer;
  const std::uint32_t total = FuseSpan(io);
  const std::uint32_t base = std::min<std::uint32_t>(v <= 2 ? 192 : v == 3 ? 464 : v <= 5 ? 1296 : 208, total);
  if (PG_Status rc = GetInfoFromMap(io, adapter)) return leave(rc);
  const std::uint8_t* map = ReadFuseImage(io);
  const std::uint32_t mapEnd = std::min<std::uint32_t>(io->EfuseMapEndOfAutoload, total);
  if (!g.EfuseDwordOnly) {
    if (adapter->EfuseWrCnt != 0) {
      Say(io, kMsgNormal, "#%d Efuse WrCnt = %x.\n", nic, adapter->EfuseWrCnt);
      Say(io, kMsgNormal, "Error: EFUSE not empty !!!\n");
      return leave(E_PG_EFUSE_NOT_EMPTY);
    }
  } else if (io->EfuseMapEndOfAutoload % 4 != 0) {
    SayColored(io, kMsgNormal, kColorError, "#%d Efuse not DWORD Alignment!!! EfuseMapEndOfAutoload = %x\n", nic,
               io->EfuseMapEndOfAutoload);
    return leave(E_PG_EFUSE_NOT_DW_ALIGN);
  }
  if (g.EfuseLastEndByte > io->EfuseMapEndOfAutoload) {
    Say(io, kMsgNormal, "#%d Map file data mismatch !!!\n", nic);
    return leave(E_PG_EFUSE_NOT_EMPTY);
  }
  std::uint32_t s = g.EfuseHideByte;
  if (io->CurChipType == kChip7320CvA || adapter->USBNicChipType == kChip7320CvA) {
    // What the fuse already holds must be the start of the map file; the rest
    // is appended.
    s = g.EfuseLastEndByte;
    for (std::uint32_t p = g.EfuseHideByte; p < s && p < total; ++p) {
      std::uint8_t b = 0;
      if (PG_Status rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(p), &b)) return leave(rc);
      if (b != map[p]) {
        PrintMsg(io, kMsgNormal, "offset = %x data mismatch !!!\n", p);
        PrintMsgToLog(io, kMsgNormal, io->LogStream, "offset = %x  data mismatch !!!\n", p);
        SayColored(io, kMsgNormal, kColorError, "Not support load from file !!!\n");
        return leave(E_PG_EFUSE_NOT_EMPTY);
      }
    }
  }
  // The fuse as it stands: below s what this job knows of it (the start of
  // the map on chip 0x7320CvA, compared above), from s on as read now.
  std::uint8_t* known = ExpectedFuseImage(io);
  if (s > g.EfuseHideByte) std::copy(map + g.EfuseHideByte, map + s, known + g.EfuseHideByte);
  std::array<std::uint8_t, kEfuseImageSize> fuse;
  std::copy(known, known + kEfuseImageSize, fuse.begin());
  for (std::uint32_t p = s; p < base; ++p)
    if (PG_Status rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(p), &fuse[p])) return leave(rc);
  // A load of this map on this board that a cut stopped (its note, the fuse
  // holding the map's first bytes and blank behind them) goes on where it
  // stopped: the ordinary rerun finishes it.
  FuseAppend load(io, adapter);
  std::uint32_t from = s;
  if (s < mapEnd) {
    const std::uint32_t unit = g.EfuseDwordOnly ? 4 : 1;
    const std::span<const std::uint8_t> wanted(map + s, mapEnd - s);
    for (const CutNote& n : WriteNote(io, adapter, NoteMedium::kEfuse).Read(fuse)) {
      std::size_t cut = 0;
      if (n.offset != s || !std::equal(n.bytes.begin(), n.bytes.end(), wanted.begin(), wanted.end())) continue;
      if (!WriteCutAt(fuse, s, n.bytes, &cut) || cut == 0 || cut % unit != 0) continue;
      if (PG_Status rc = load.Resume(n, static_cast<std::uint32_t>(cut))) return leave(rc);
      SayColored(io, kMsgNormal, kColorWarning, "#%d Map load at 0x%04X is unfinished, it goes on !!!\n", nic,
                 static_cast<unsigned>(s + cut));
      from = s + static_cast<std::uint32_t>(cut);
      break;
    }
    // Its note's removal cut off: the fuse holds the map whole (a byte the
    // map leaves unprogrammed is unprogrammed), and nothing behind it.
    for (const CutNote& n : WriteNote(io, adapter, NoteMedium::kEfuse).Read(fuse)) {
      if (from != s || n.offset != s || !std::equal(n.bytes.begin(), n.bytes.end(), wanted.begin(), wanted.end())) continue;
      if (!std::equal(wanted.begin(), wanted.end(), fuse.begin() + s)) continue;
      if (!std::all_of(fuse.begin() + mapEnd, fuse.begin() + std::max(mapEnd, base), [](std::uint8_t b) { return b == 0xFF; }))
        continue;
      load.Close(n);
      SayColored(io, kMsgNormal, kColorWarning, "#%d Map load at 0x%04X was whole when it was cut off, it is finished !!!\n", nic,
                 static_cast<unsigned>(s));
      return leave(E_PG_SUCCESS);
    }
  }
  for (std::uint32_t p = from; p < base; ++p) {
    const std::uint8_t b = fuse[p];
    if (b != 0xFF) {
      Say(io, kMsgNormal, "Error: EFUSE not empty !!! offset = %x, data = %x\n", p, b);
      SayColored(io, kMsgNormal, kColorError, "Not support load from file !!!\n");
      return leave(E_PG_EFUSE_NOT_EMPTY);
    }
  }
  // The load is one append under one note, like every append: a run cut off
  // inside it leaves the note, which the next run finds; and the map's NODEID
  // meets the station's rule before its first byte (the fuse holds none yet,
  // or what the map holds up to s).
  std::copy(fuse.begin() + s, fuse.begin() + std::max(s, base), known + s);
  PG_Status rc = E_PG_SUCCESS;
  std::uint32_t p = from;
  if (from < mapEnd) {
    if (from == s && (rc = load.Begin(s, map + s, mapEnd - s, nullptr)) != E_PG_SUCCESS) return leave(rc);
    std::uint32_t written = 0;
    rc = load.Write(from, mapEnd - from, g.EfuseDwordOnly ? FuseWriteMode::kEachDword : FuseWriteMode::kEachByteSkipBlank,
                    &written);
    p = from + written;
  }
  if (rc != E_PG_SUCCESS || p != io->EfuseMapEndOfAutoload) SayColored(io, kMsgNormal, kColorError, "Write EFUSE Failed !!!\n");
  return leave(rc);
}

PG_Status CheckEfuseTable(QmIoRequest* io, PgAdapter* adapter, std::uint16_t last) {
  Enter(io, adapter, "CheckEfuseTable");
  PG_Status rc = DumpEFuse(io, adapter, false, false);
  if (rc == E_PG_SUCCESS) {
    const std::uint8_t* read = ReadFuseImage(io);
    const std::uint8_t* expected = ExpectedFuseImage(io);
    const std::uint32_t hi = std::min<std::uint32_t>(last, kEfuseImageSize - 1);
    for (std::uint32_t p = io->Fuse.EfuseSkipByte; p <= hi; ++p) {
      if (read[p] == expected[p]) continue;
      Say(io, kMsgNormal, "#%d Error occur at byte %x value is %x after pg complete.\n", Nic(adapter), p, read[p]);
      Say(io, kMsgNormal, "#%d The value of byte %x should be %x.\n", Nic(adapter), p, expected[p]);
      rc = kEfuseVerifyMismatch;
      break;
    }
  }
  Leave(io, adapter, "CheckEfuseTable");
  return rc;
}

PG_Status CheckNICEfuseContent(QmIoRequest* io, PgAdapter* adapter) {
  Enter(io, adapter, "CheckNICEfuseContent");
  auto leave = [&](PG_Status rc) {
    Leave(io, adapter, "CheckNICEfuseContent");
    return rc;
  };
  const FuseGeometry& g = io->Fuse;
  const std::uint16_t a = EfuseSeekGphyUphyAndEndOfOtp(io, adapter, kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea0,
                                                       g.EfuseLastEndByte);
  if (a == kEfuseSeekReadFailed) {
    Remainder(io);
    return leave(E_PG_EFUSE_READ_FAIL);
  }
  if (g.EfuseAutoloadEnd < a) {
    SayColored(io, kMsgNormal, kColorError, "Chk Efuse is full!!!\n");
    Remainder(io);
    return leave(E_PG_EFUSE_FULL);
  }
  std::uint32_t end;
  switch (g.HwSuppInternalEfuseVer) {
    case 0: end = g.EfuseTotalSize; break;
    case 2:
    case 3:
    case 4: end = g.EfuseAutoloadEnd; break;
    default: end = g.EfuseAutoloadEnd + 1; break;
  }
  end = std::min(end, FuseSpan(io));
  if (io->RecFlag && g.EfuseDwordOnly && a % 4 != 0) {
    SayColored(io, kMsgNormal, kColorError, "#%d Can not recovery Efuse !!! lastEndByte = %x\n", Nic(adapter), a);
    Remainder(io);
    return leave(E_PG_EFUSE_NOT_DW_ALIGN);
  }
  const std::uint8_t* expected = ExpectedFuseImage(io);
  std::uint32_t repairedTo = a;  // first position not yet repaired
  bool ok = true;
  for (std::uint32_t i = a; i < end && ok; ++i) {
    if (expected[i] == 0xFF) continue;
    if (!io->RecFlag) {
      Say(io, kMsgNormal, "NIC Efuse Content Byte(0x%lX)=0x%lX\n", i, static_cast<std::uint32_t>(expected[i]));
      ok = false;
      break;
    }
    Say(io, kMsgNormal, "Efuse(%04X) = 0x%02X\n", i, expected[i]);
    // Everything from the stray byte back to the last repair becomes 0x00, so
    // the chain runs on past it.
    if (g.EfuseDwordOnly) {
      const std::uint32_t top = i & ~3u;
      for (std::uint32_t q = top + 4; q > repairedTo && ok;) {
        q -= 4;
        if (FuseZeroDword(io, adapter, static_cast<std::uint16_t>(q)) != E_PG_SUCCESS) {
          SayColored(io, kMsgNormal, kColorError, "Recover Fail !!!\n");
          ok = false;
        } else {
          Say(io, kMsgNormal, "Recover offset - 0x%lX to 0x00 Successfully\n", q);
        }
      }
      repairedTo = top + 4;
      i = top + 3;
    } else {
      for (std::uint32_t q = i + 1; q > repairedTo && ok;) {
        --q;
        if (FuseZeroByte(io, adapter, static_cast<std::uint16_t>(q)) != E_PG_SUCCESS) {
          SayColored(io, kMsgNormal, kColorError, "Recover Fail !!!\n");
          ok = false;
        } else {
          Say(io, kMsgNormal, "Recover offset - 0x%lX to 0x00 Successfully\n", q);
        }
      }
      repairedTo = i + 1;
    }
    io->EfuseIoErrFlags |= kEfuseErrRecovery;
  }
  if (!ok) {
    Remainder(io);
    return leave(E_PG_EFUSE_CONTENT_ERROR);
  }
  return leave(E_PG_SUCCESS);
}

PG_Status WrEfuseIoErrToNic(QmIoRequest* io, PgAdapter* adapter) {
  Enter(io, adapter, "WrEfuseIoErrToNic");
  PG_Status rc = E_PG_SUCCESS;
  const FuseStatusPositions at = GetFuseStatusPositions(io->Fuse);
  if (at.present && at.statusByte < FuseSpan(io)) {
    std::uint8_t b = 0xFF;
    rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(at.statusByte), &b);
    if (rc == E_PG_SUCCESS) {
      std::uint8_t nb = b;
      if (io->EfuseIoErrFlags & kEfuseErrPreRead) nb &= static_cast<std::uint8_t>(~kEfuseIoErrPreRead);
      if (io->EfuseIoErrFlags & kEfuseErrRecovery) nb &= static_cast<std::uint8_t>(~kEfuseIoErrRecovery);
      if (io->EfuseIoErrFlags & kEfuseErrRetryExceeded) nb &= static_cast<std::uint8_t>(~kEfuseIoErrRecoveryCountExceed);
      if (nb != b) rc = FuseMarkByte(io, adapter, static_cast<std::uint16_t>(at.statusByte), nb);
    }
  }
  Leave(io, adapter, "WrEfuseIoErrToNic");
  return rc;
}

void ShowEfuseIoErrStatus(QmIoRequest* io, PgAdapter* adapter) {
  if (!io->DbginfoFlag) return;
  const FuseStatusPositions at = GetFuseStatusPositions(io->Fuse);
  if (!at.present || at.statusByte >= FuseSpan(io)) return;
  std::uint8_t b = 0xFF;
  // A status that cannot be read is not shown: there is nothing true to say.
  if (EFuseRead(io, adapter, static_cast<std::uint16_t>(at.statusByte), &b) != E_PG_SUCCESS) return;
  std::string text = "Error Status = \n";
  if (b == 0xFF) text += "Normal ";
  if (!(b & kEfuseIoErrPreRead)) text += "EFUSE_IO_ERR_PRE_READ ";
  if (!(b & kEfuseIoErrRecovery)) text += "EFUSE_IO_ERR_RECOVERY ";
  if (!(b & kEfuseIoErrRecoveryCountExceed)) text += "EFUSE_IO_ERR_RECOVERY_COUNT_EXCEED ";
  text += "\n";
  Say(io, kMsgNormal, "%s", text.c_str());
}

PG_Status CountEfuseWritingNum(QmIoRequest* io, PgAdapter* adapter) {
  Enter(io, adapter, "CountEfuseWritingNum");
  PG_Status rc = E_PG_SUCCESS;
  const FuseStatusPositions at = GetFuseStatusPositions(io->Fuse);
  if (at.present && at.counterFirst < FuseSpan(io) && at.counterSecond < FuseSpan(io)) {
    // The first byte counts runs 1 to 8, the second 9 to 16; each run clears
    // the lowest bit still set.
    for (const std::uint32_t pos : {at.counterFirst, at.counterSecond}) {
      std::uint8_t b = 0;
      if ((rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(pos), &b)) != E_PG_SUCCESS) break;
      if (b == 0) continue;
      if ((rc = EFuseRead(io, adapter, static_cast<std::uint16_t>(pos), &b)) != E_PG_SUCCESS) break;
      rc = FuseMarkByte(io, adapter, static_cast<std::uint16_t>(pos), static_cast<std::uint8_t>(b & (b - 1)));
      break;
    }
  }
  Leave(io, adapter, "CountEfuseWritingNum");
  return rc;
}

std::uint32_t EfuseWriteCountOf(std::uint8_t first, std::uint8_t second) {
  if (first) return static_cast<std::uint32_t>(std::countr_zero(first));
  if (second) return 8 + static_cast<std::uint32_t>(std::countr_zero(second));
  return 17;
}

void ShowEfuseWriteCount(QmIoRequest* io, PgAdapter* adapter) {
  const FuseStatusPositions at = GetFuseStatusPositions(io->Fuse);
  if (!at.present || at.counterFirst >= FuseSpan(io) || at.counterSecond >= FuseSpan(io)) return;
  std::uint8_t first = 0, second = 0;
  // A counter that cannot be read is not shown.
  if (EFuseRead(io, adapter, static_cast<std::uint16_t>(at.counterFirst), &first) != E_PG_SUCCESS) return;
  if (EFuseRead(io, adapter, static_cast<std::uint16_t>(at.counterSecond), &second) != E_PG_SUCCESS) return;
  const std::uint32_t count = EfuseWriteCountOf(first, second);
  if (count > 16) Say(io, kMsgNormal, "EFuse Write Count = More than %d\n", 16);
  else Say(io, kMsgNormal, "EFuse Write Count = %d\n", static_cast<int>(count));
}

}  // namespace otp
