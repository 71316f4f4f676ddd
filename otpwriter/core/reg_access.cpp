/*
 * Reads and writes adapter registers through the Direct_API calls and builds the indirect accesses
 * on top of them. DirectRead and DirectWrite turn any address and length into dword-aligned
 * requests, split them at the request limit, and report the outcome. The value and buffer helpers
 * add a presence check on failure: NoteAccessFailure calls CheckHwRetry, and a missing adapter
 * sets HwLost in the run record, which ends further read retries until ResetRegAccessState clears
 * it. The GPHY, ERI and configuration switch functions are ordered sequences of such accesses, so
 * their steps must not be interleaved with others on the same adapter. DashDirWrite goes to the
 * API directly and verifies by reading back.
 */
#include "otpwriter/core/reg_access.h"

#include <algorithm>
#include <cstring>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/print_pair.h"
#include "platform/system.h"

namespace otp {
namespace {

// Info() below views the adapter's raw byte storage as the API's structure, so the size must match
// exactly and the storage must be aligned at least as strictly.
static_assert(sizeof(Direct_ADAPTER_INFO) == sizeof(AdapterInfoBytes));
static_assert(alignof(AdapterInfoBytes) >= alignof(Direct_ADAPTER_INFO));

// One past the last 16-bit register address; a request may end exactly here.
constexpr std::uint32_t kRegSpaceEnd = 0x10000;
constexpr std::uint16_t kVersionReg = 0xE612;
// The version register is compared only under this mask, so TmpTCR must hold a value masked the
// same way.
constexpr std::uint16_t kVersionMask = 0x7CF0;
constexpr std::uint16_t kOcpBaseReg = 0xE86C;
constexpr std::uint16_t kPlaConfigReg = 0xE81C;
constexpr std::uint16_t kUsbConfigReg = 0xD428;

Direct_ADAPTER_INFO* Info(PgAdapter* adapter) { return reinterpret_cast<Direct_ADAPTER_INFO*>(adapter->AdapterInfo.bytes); }
int Nic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }

// The request limit in force: at most one block's data, and at least one dword
// so that a split always leaves the first request the bytes before the boundary.
std::uint32_t RequestLimit(const QmIoRequest* io) {
  // A MaxRegSizeRW of 0 still gives a limit of 4 here, but the callers also test a length against
  // MaxRegSizeRW itself, so the clamp does not widen what they accept.
  return std::clamp<std::uint32_t>(io->MaxRegSizeRW, 4, kMaxRegSizeDefault);
}

// One read or write request in a fresh block.
int ReadBlock(PgAdapter* adapter, std::uint32_t address, std::uint32_t length, std::uint8_t space,
              Direct_REG_BLOCK* block) {
  // Clearing the block leaves ByteEnable at zero for reads and removes the data of an earlier
  // attempt or of the first half of a split.
  std::memset(block, 0, sizeof *block);
  block->Address = static_cast<std::uint16_t>(address);
  block->Length = static_cast<std::uint16_t>(length);
  block->Space = space;
  return Direct_API_DirectReadRegister(Info(adapter), block);
}

// The bytes of a dump, sixteen to a line: the line break goes before bytes
// 16, 32, ... so the status line follows the last byte.
void DumpBytes(const QmIoRequest* io, const std::uint8_t* bytes, std::uint32_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  // Room for the line break, sixteen bytes of three characters each and the terminator: 50 in all,
  // well inside the 200-character print buffer.
  char line[1 + 16 * 3 + 1];
  for (std::uint32_t i = 0; i < n; i += 16) {
    std::size_t k = 0;
    if (i != 0) line[k++] = '\n';
    const std::uint32_t count = std::min<std::uint32_t>(16, n - i);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint8_t b = bytes[i + j];
      line[k++] = ' ';
      line[k++] = kHex[b >> 4];
      line[k++] = kHex[b & 0x0F];
    }
    line[k] = '\0';
    // No newline follows the last line, so the print layer holds it until the caller's status line
    // completes it. With n of 0 nothing is printed here.
    Say(io, kMsgAlways, "%s", line);
  }
}

}  // namespace

// Any type not listed here, unknown ones included, is treated as a USB access.
std::uint8_t SpaceOfAccessType(std::uint8_t type) {
  return (type == kAccessPla || type == kAccessPlaOnce || type == kAccessPlaTolerant) ? kSpacePlaByte : kSpaceUsbByte;
}

// The low nibble marks the bytes used in the first dword, the high nibble those used in the last
// one. Offset 2 with length 4 gives s = 2 and e = 6: bits 2 and 3 make 0x0C, the end offset 6 % 4
// = 2 picks 0x30, and the result is 0x3C. A length of 0 gives 0.
std::uint8_t GetByteEnable(std::uint16_t address, std::uint16_t length) {
  const std::uint32_t s = address % 4;
  const std::uint32_t e = s + length;
  std::uint8_t mask = 0;
  for (std::uint32_t bit = s; bit < std::min<std::uint32_t>(e, 4); ++bit) mask |= static_cast<std::uint8_t>(1u << bit);
  if (e <= 4) return mask;
  // Indexed by where the range ends within its last dword; index 0 means it ends on the boundary,
  // so all four bytes are used.
  static const std::uint8_t kHigh[4] = {0xF0, 0x10, 0x30, 0x70};
  return static_cast<std::uint8_t>(mask | kHigh[(address + length) % 4]);
}

// Returns 1 on success and 0 on failure. The plain types try up to kReadAttempts times, the once
// and tolerant types a single time. A tolerant type returns 1 even when the read failed, so its
// caller cannot take the buffer as valid on the result alone. No presence check is run here; that
// is left to the callers, which lets CheckHwRetry use this function without recursion.
int DirectRead(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address, std::uint8_t* buffer,
               std::uint16_t length) {
  const std::uint32_t limit = RequestLimit(io);
  // Bad arguments return 0 without a request, a log line or a change to the buffer.
  if (length > io->MaxRegSizeRW || length > limit || !buffer) return 0;
  // Requests start on a dword boundary, so the wanted bytes sit s bytes into the data. For 0xE612
  // with length 2, s is 2, the request is 4 bytes at 0xE610 and the result is Data[2] and Data[3].
  const std::uint32_t s = address % 4;
  const std::uint32_t aligned = address - s;
  const std::uint32_t span = s + length;
  // A request never wraps past the end of the 64 KiB register space: such an
  // access is refused without a request and reported as a failed one.
  const bool refused = aligned + span > kRegSpaceEnd;
  const std::uint8_t space = SpaceOfAccessType(type);
  const bool once = type == kAccessUsbOnce || type == kAccessPlaOnce || type == kAccessUsbTolerant ||
                    type == kAccessPlaTolerant;
  Direct_REG_BLOCK block;
  for (int attempt = 1;; ++attempt) {
    int ok;
    if (refused) {
      // The buffer is dumped below, so it gets defined contents although no request was made.
      std::memset(buffer, 0, length);
      ok = 0;
    } else if (span <= limit) {
      ok = ReadBlock(adapter, aligned, span, space, &block);
      // Copied whether or not the read worked; after a failure the buffer holds whatever the block
      // held.
      std::memcpy(buffer, block.Data + s, length);
    } else {
      // As length is at most the limit and s at most 3, the second request carries one to three
      // bytes. With a limit of 64, offset 2 and length 64, the first request yields 62 bytes and
      // the second the last 2. The second half is taken from the start of its block, which relies
      // on the limit being a multiple of four.
      const std::uint32_t first = limit - s;
      int ok1 = ReadBlock(adapter, aligned, limit, space, &block);
      std::memcpy(buffer, block.Data + s, first);
      int ok2 = ReadBlock(adapter, aligned + limit, span - limit, space, &block);
      std::memcpy(buffer + first, block.Data, length - first);
      // Both halves are requested even if the first fails, and one failure fails the whole read.
      ok = ok1 && ok2;
    }
    ok = ok ? 1 : 0;
    // A success is silent unless the detail bit is set; a failure is always dumped.
    if (ok && (io->MsgMask & kMsgDetail) == 0) return 1;
    Say(io, kMsgAlways, "#%d DirectRead Type = %X, Len = %X, address = %X, Value = \n", Nic(adapter), space, length,
        address);
    DumpBytes(io, buffer, length);
    if (!ok && (type == kAccessUsbTolerant || type == kAccessPlaTolerant)) {
      Say(io, kMsgAlways, "--- Status = %x(skipped) ---\n", 0);
      return 1;
    }
    Say(io, kMsgAlways, "--- Status = %x ---\n", ok);
    if (ok) return 1;
    // Printed as two calls rather than with Say because the console text has a space before its
    // newline and the log text has none.
    PrintMsg(io, kMsgAlways, "#%d DirectRead Rety %d times!!! \n", Nic(adapter), attempt);
    PrintMsgToLog(io, kMsgAlways, io->LogStream, "#%d DirectRead Rety %d times!!!\n", Nic(adapter), attempt);
    // Once the adapter was found gone, no access of its job is retried.
    if (once || attempt >= kReadAttempts || io->HwLost) return 0;
  }
}

// Writes once and never retries, even for the plain types. As with DirectRead, a tolerant type
// reports a failed write as 1, and no presence check is run here.
int DirectWrite(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                const std::uint8_t* data, std::uint16_t length) {
  const std::uint32_t limit = RequestLimit(io);
  if (length > io->MaxRegSizeRW || length > limit || !data) return 0;
  const std::uint32_t s = address % 4;
  const std::uint32_t aligned = address - s;
  const std::uint32_t span = s + length;
  // A short write still goes out as a full dword, so the range test counts at least four bytes.
  // One byte at 0xFFFF becomes the dword at 0xFFFC, which ends exactly at the limit and is
  // allowed.
  const bool refused = aligned + std::max<std::uint32_t>(span, 4) > kRegSpaceEnd;
  const std::uint8_t space = SpaceOfAccessType(type);
  Direct_REG_BLOCK block;
  int ok;
  std::memset(&block, 0, sizeof block);
  block.Space = space;
  block.Address = static_cast<std::uint16_t>(aligned);
  if (refused) {
    ok = 0;
  } else if (span <= limit) {
    // The length is padded to a dword and the byte enables single out the real bytes. One byte at
    // offset 1 goes out with Length 4, its value in Data[1] and ByteEnable 0x02; the zeros around
    // it are not enabled.
    block.Length = static_cast<std::uint16_t>(std::max<std::uint32_t>(span, 4));
    block.ByteEnable = GetByteEnable(address, length);
    std::memcpy(block.Data + s, data, length);
    ok = Direct_API_DirectWriteRegister(Info(adapter), &block);
  } else {
    const std::uint32_t first = limit - s;
    block.Length = static_cast<std::uint16_t>(limit);
    // Covers only the bytes from the unaligned start up to the split, not the whole write.
    block.ByteEnable = GetByteEnable(address, static_cast<std::uint16_t>(first));
    std::memcpy(block.Data + s, data, first);
    int ok1 = Direct_API_DirectWriteRegister(Info(adapter), &block);
    // Removes the first half's data and fields, so all of them, Space included, have to be set
    // again for the second request. The second half starts at Data[0] because its address is taken
    // to be dword-aligned.
    std::memset(&block, 0, sizeof block);
    const std::uint32_t second = aligned + limit;
    block.Space = space;
    block.Address = static_cast<std::uint16_t>(second);
    block.Length = static_cast<std::uint16_t>(span - limit);
    block.ByteEnable = GetByteEnable(static_cast<std::uint16_t>(second), static_cast<std::uint16_t>(span - limit));
    std::memcpy(block.Data, data + first, length - first);
    int ok2 = Direct_API_DirectWriteRegister(Info(adapter), &block);
    ok = ok1 && ok2;
  }
  ok = ok ? 1 : 0;
  // From here on the path is the reporting one: failures, and successes when detail output is on.
  if (ok && (io->MsgMask & kMsgDetail) == 0) return 1;
  Say(io, kMsgAlways, "#%d DirectWrite Type = %X, Len = %X, address = %X, Value = \n", Nic(adapter), space, length,
      address);
  DumpBytes(io, data, length);
  if (!ok && (type == kAccessUsbTolerant || type == kAccessPlaTolerant)) {
    Say(io, kMsgAlways, "--- Status = %x(skipped) ---\n", 0);
    return 1;
  }
  Say(io, kMsgAlways, "--- Status = %x ---\n", ok);
  if (ok) return 1;
  PrintMsg(io, kMsgAlways, "#%d DirectWrite Rety %d times!!! \n", Nic(adapter), 1);
  PrintMsgToLog(io, kMsgAlways, io->LogStream, "#%d DirectWrite Rety %d times!!!\n", Nic(adapter), 1);
  return 0;
}

// DirectWrite plus the presence check. Any 0 from DirectWrite runs the check, refused arguments
// included, while a tolerant failure arrives as 1 and does not.
int DirectWriteBuffer(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                      const std::uint8_t* data, std::uint16_t length) {
  int ok = DirectWrite(io, adapter, type, address, data, length);
  if (!ok) NoteAccessFailure(io, adapter);
  return ok;
}

// Sends the low width bytes of value, lowest first: 0x12345678 with width 2 is sent as 78 56. A
// width outside 1 to 4 returns 0 without a request or a presence check.
int DirectWriteValue(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                     std::uint16_t width, std::uint32_t value) {
  if (width == 0 || width > 4) return 0;
  std::uint8_t bytes[4];
  for (std::uint16_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return DirectWriteBuffer(io, adapter, type, address, bytes, width);
}

int DirectWriteUchar(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                     std::uint8_t value) {
  return DirectWriteValue(io, adapter, type, address, 1, value);
}

int DirectWriteUshort(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                      std::uint16_t value) {
  return DirectWriteValue(io, adapter, type, address, 2, value);
}

int DirectWriteUlong(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                     std::uint32_t value) {
  return DirectWriteValue(io, adapter, type, address, 4, value);
}

// Assembles the bytes lowest first, independent of the host's byte order. *value is written only
// on success, so the caller's earlier value survives a failure.
int DirectReadValue(QmIoRequest* io, PgAdapter* adapter, std::uint8_t type, std::uint16_t address,
                    std::uint16_t width, std::uint32_t* value) {
  if (width == 0 || width > 4 || !value) return 0;
  std::uint8_t b[4] = {0, 0, 0, 0};
  if (!DirectRead(io, adapter, type, address, b, width)) {
    NoteAccessFailure(io, adapter);
    return 0;
  }
  std::uint32_t v = 0;
  for (std::uint16_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  *value = v;
  return 1;
}

// Decides whether the adapter is still there by reading its version again and comparing it with
// the one kept in TmpTCR. Returns 1 if it matches. It must not use DirectReadValue or the checked
// writers: they call back into this function when they fail.
int CheckHwRetry(QmIoRequest* io, PgAdapter* adapter) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d CheckHwRetry ====>\n", nic);
  // Counts the checks made, not the failures found; the recovery message below prints it in either
  // case.
  ++adapter->AccessRetryCount;
  bool readOk;
  std::uint32_t v = 0;
  if (adapter->BcdDevID == 0x0100 || adapter->BcdDevID == 0x0200) {
    // DASH controllers answer the version at USB 0x40; one raw request.
    Direct_REG_BLOCK block;
    readOk = ReadBlock(adapter, 0x40, 4, kSpaceUsbByte, &block) != 0;
    if (readOk) {
      std::uint32_t raw = static_cast<std::uint32_t>(block.Data[0]) | static_cast<std::uint32_t>(block.Data[1]) << 8 |
                          static_cast<std::uint32_t>(block.Data[2]) << 16 |
                          static_cast<std::uint32_t>(block.Data[3]) << 24;
      // The version sits in the upper half of the dword: a raw value of 0x7C100000 gives 0x7C10
      // after the shift and the mask.
      v = (raw >> 16) & kVersionMask;
      Say(io, kMsgTrace, "#%d DashTcrValue = %X, TmpTCR = %x,ICVerID = %x\n", nic, raw, v & 0x7C80, v & 0xF0);
    } else {
      Say(io, kMsgTrace, "#%d DashDirectRead TCR Fail!\n", nic);
    }
  } else {
    std::uint8_t bytes[2] = {0, 0};
    // The once type keeps a check on a missing adapter to a single request instead of a full round
    // of retries.
    readOk = DirectRead(io, adapter, kAccessPlaOnce, kVersionReg, bytes, 2) != 0;
    if (readOk) {
      v = (static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8) & kVersionMask;
      Say(io, kMsgTrace, "#%d TmpTCR = %X,Value = %X\n", nic, v & 0x7C00, v);
    } else {
      SayColored(io, kMsgAlways, kColorSuccess, "#%d ReadUshort TCR fail\n", nic);
    }
  }
  // A register that can be read but shows another version counts as absent too.
  const bool present = readOk && v == adapter->TmpTCR;
  if (!present) SayColored(io, kMsgAlways, kColorSuccess, "#%d Get chip type fail! Retry %d times...\n", nic, 1);
  SayColored(io, kMsgAlways, kColorSuccess, "#%d Check RecoveryRetry %d times...\n", nic,
             static_cast<int>(adapter->AccessRetryCount));
  if (!present) Say(io, kMsgAlways, "#%d CheckHwRetry fail!!!\n", nic);
  Say(io, kMsgTrace, "#%d <==== CheckHwRetry\n", nic);
  return present ? 1 : 0;
}

// HwLost only goes from 0 to 1 here; a later check that succeeds does not clear it.
void NoteAccessFailure(QmIoRequest* io, PgAdapter* adapter) {
  if (!CheckHwRetry(io, adapter)) io->HwLost = 1;
}

namespace {

// Two bytes at a PLA register (type 1); a failure runs the presence check.
bool ReadPlaWord(QmIoRequest* io, PgAdapter* adapter, std::uint16_t address, std::uint16_t* value) {
  // Leaves *value alone on failure, as ReadPlaDword below does.
  std::uint32_t v = 0;
  if (!DirectReadValue(io, adapter, kAccessPla, address, 2, &v)) return false;
  *value = static_cast<std::uint16_t>(v);
  return true;
}

bool ReadPlaDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t address, std::uint32_t* value) {
  return DirectReadValue(io, adapter, kAccessPla, address, 4, value) != 0;
}

}  // namespace

// Reads 16 bits through a window: the base goes into the OCP base register first, then reg is read
// as an ordinary PLA address. The base stays in the hardware afterwards, so an access with another
// base must write its own first. *value is set only on success.
PG_Status ReadGPhyUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t base, std::uint16_t reg,
                         std::uint16_t* value) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d ReadGPhyUshort ====>\n", nic);
  Say(io, kMsgTrace, "#%d BaseAddress = 0x%04X, Offset = 0x%04X\n", nic, base, reg);
  PG_Status rc = E_PG_SUCCESS;
  std::uint16_t v = 0;
  if (!DirectWriteUshort(io, adapter, kAccessPla, kOcpBaseReg, base)) {
    Say(io, kMsgNormal, "Write Base addr failed. Read GPHY failed!!!\n");
    rc = PG_STATUS_GPHY_READ;
  } else if (io->GphyReadByBlock) {
    // One request whose byte enables pick the register's two bytes.
    static const std::uint8_t kLength[4] = {4, 4, 4, 8};
    // Indexed by the register's offset in its dword. The enables may cover more than the two
    // bytes, since the value is picked out of the data afterwards. Offset 3 needs Data[3] and
    // Data[4], which is why its length is 8.
    static const std::uint8_t kMask[4] = {0x03, 0x0F, 0x0C, 0x3C};
    const std::uint32_t lane = reg % 4;
    Direct_REG_BLOCK block;
    std::memset(&block, 0, sizeof block);
    block.Address = static_cast<std::uint16_t>(reg - lane);
    block.Length = kLength[lane];
    block.ByteEnable = kMask[lane];
    block.Space = kSpacePlaByte;
    if (Direct_API_DirectReadRegister(Info(adapter), &block)) {
      v = static_cast<std::uint16_t>(block.Data[lane] | block.Data[lane + 1] << 8);
    } else {
      Say(io, kMsgNormal, "Read GPHY failed!!!\n");
      rc = PG_STATUS_GPHY_READ;
    }
  } else if (reg % 2 == 1) {
    // An odd register straddles two aligned words: the high byte of the first
    // and the low byte of the second.
    std::uint16_t w1 = 0, w2 = 0;
    if (!ReadPlaWord(io, adapter, static_cast<std::uint16_t>(reg - 1), &w1)) {
      Say(io, kMsgNormal, "Read GPHY failed 2!!!\n");
      rc = PG_STATUS_GPHY_READ;
    } else if (!ReadPlaWord(io, adapter, static_cast<std::uint16_t>(reg + 1), &w2)) {
      Say(io, kMsgNormal, "Read GPHY failed 3!!!\n");
      rc = PG_STATUS_GPHY_READ;
    } else {
      // For reg 5 the words at 4 and 6 are read: byte 5 is the high half of the first and becomes
      // the low byte, byte 6 is the low half of the second and becomes the high byte.
      v = static_cast<std::uint16_t>((w1 >> 8) | (w2 & 0xFF) << 8);
    }
  } else if (!ReadPlaWord(io, adapter, reg, &v)) {
    Say(io, kMsgNormal, "Read GPHY failed 4!!!\n");
    rc = PG_STATUS_GPHY_READ;
  }
  // On failure only the trace below shows v, which is then 0.
  if (rc == E_PG_SUCCESS) *value = v;
  Say(io, kMsgTrace, "#%d Value = 0x%04X\n", nic, v);
  Say(io, kMsgTrace, "#%d <==== ReadGPhyUshort\n", nic);
  return rc;
}

// An even register takes the base and one write. An odd one is spread over two aligned words, each
// read first so that its other byte is kept. The two writes are not undone: if the second half
// fails, the first word already holds its new byte.
PG_Status WriteGPhyUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t base, std::uint16_t reg,
                          std::uint16_t value) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d WriteGPhyUshort ====>\n", nic);
  Say(io, kMsgTrace, "#%d BaseAddress = 0x%04X, Offset = 0x%04X, Value = 0x%04X\n", nic, base, reg, value);
  PG_Status rc = E_PG_SUCCESS;
  // A failed write has had its presence check in the writer.
  auto write = [&](std::uint16_t address, std::uint16_t v, const char* failure) {
    if (DirectWriteUshort(io, adapter, kAccessPla, address, v)) return true;
    // The text is used as the format itself, so it must not contain conversions.
    Say(io, kMsgNormal, failure);
    rc = PG_STATUS_GPHY_WRITE;
    return false;
  };
  if (reg % 2 == 0) {
    if (write(kOcpBaseReg, base, "Write base addr failed. Write GPHY failed!!!\n")) write(reg, value, "Write GPHY failed!!!\n");
  } else {
    std::uint16_t w1 = 0, w2 = 0;
    const std::uint16_t lo = static_cast<std::uint16_t>(reg - 1);
    const std::uint16_t hi = static_cast<std::uint16_t>(reg + 1);
    // For reg 5 and value 0x1234, word 4 keeps its low byte and gets 0x34 as its high byte, and
    // word 6 keeps its high byte and gets 0x12 as its low byte.
    if (ReadGPhyUshort(io, adapter, base, lo, &w1) != E_PG_SUCCESS) {
      rc = PG_STATUS_GPHY_WRITE;
    } else if (write(kOcpBaseReg, base, "Write base addr failed. Write GPHY failed 1!!!\n") &&
               write(lo, static_cast<std::uint16_t>((value & 0xFF) << 8 | (w1 & 0xFF)), "Write GPHY failed 1!!!\n")) {
      if (ReadGPhyUshort(io, adapter, base, hi, &w2) != E_PG_SUCCESS) {
        rc = PG_STATUS_GPHY_WRITE;
      } else if (write(kOcpBaseReg, base, "Write base addr failed. Write GPHY failed 2!!!\n")) {
        write(hi, static_cast<std::uint16_t>((w2 & 0xFF00) | (value >> 8)), "Write GPHY failed 2!!!\n");
      }
    }
  }
  Say(io, kMsgTrace, "#%d <==== WriteGPhyUshort\n", nic);
  return rc;
}

// Packs regAddr into bits 0 to 11 and regOffset into bits 18 to 29, dropping higher bits of both;
// bit 31 marks a write. Offset 0x02 and address 0x10 give 0x000AF010 for a read and 0x800AF010 for
// a write.
std::uint32_t EriCommandWord(std::uint16_t regOffset, std::uint16_t regAddr, bool write) {
  std::uint32_t word = 0x2F000u | (regAddr & 0xFFFu) | (static_cast<std::uint32_t>(regOffset & 0xFFFu) << 18);
  return write ? word | 0x80000000u : word;
}

// Issues the command with bit 31 clear, waits for that bit to become set, and only then reads the
// data register. The type argument is ignored and the trace prints a fixed 2. *value is set only
// on success.
PG_Status ReadERIChannel(QmIoRequest* io, PgAdapter* adapter, std::uint8_t, std::uint16_t regOffset,
                         std::uint16_t regAddr, std::uint32_t* value) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d ReadERIChannel ====>\n", nic);
  Say(io, kMsgTrace, "#%d ReadERIChannel Type = 0x%1X, RegOffset = 0x%02X, RegAddr = 0x%02X\n", nic, 2, regOffset,
      regAddr);
  PG_Status rc = PG_STATUS_ERI_READ;
  if (DirectWriteUlong(io, adapter, kAccessPla, kEriCommandReg, EriCommandWord(regOffset, regAddr, false))) {
    bool ready = false;
    for (int poll = 0; poll < kEriPolls; ++poll) {
      std::uint32_t status = 0;
      // A failed poll ends the wait at once and is then reported as not ready, like a timeout.
      if (!ReadPlaDword(io, adapter, kEriCommandReg, &status)) break;
      if (status & 0x80000000u) {
        ready = true;
        break;
      }
      plat::Sleep(1);
    }
    if (ready) {
      std::uint32_t data = 0;
      if (ReadPlaDword(io, adapter, kEriDataReg, &data)) {
        *value = data;
        Say(io, kMsgTrace, "#%d Buffer = 0x%08X\n", nic, data);
        rc = E_PG_SUCCESS;
      }
    } else {
      Say(io, kMsgTrace, "#%d ERI read not ready\n", nic);
    }
  }
  Say(io, kMsgTrace, "#%d <==== ReadERIChannel, PG_Status = 0x%08X\n", nic, rc);
  return rc;
}

// Mirrors ReadERIChannel with the opposite sense: the command carries bit 31 and is finished when
// the bit reads as clear. The type argument is ignored here as well.
PG_Status WriteERIChannel(QmIoRequest* io, PgAdapter* adapter, std::uint8_t, std::uint16_t regOffset,
                          std::uint16_t regAddr, std::uint32_t value) {
  const int nic = Nic(adapter);
  Say(io, kMsgTrace, "#%d WriteERIChannel ====>\n", nic);
  Say(io, kMsgTrace, "#%d WriteERIChannel Type = 0x%1X, RegOffset = 0x%02X, RegAddr = 0x%02X, Buffer = 0x%08X\n", nic,
      2, regOffset, regAddr, value);
  PG_Status rc = PG_STATUS_ERI_WRITE;
  // The data has to be in place before the command word, which starts the transfer; if the data
  // write fails, no command is issued.
  if (DirectWriteUlong(io, adapter, kAccessPla, kEriDataReg, value) &&
      DirectWriteUlong(io, adapter, kAccessPla, kEriCommandReg, EriCommandWord(regOffset, regAddr, true))) {
    bool done = false;
    for (int poll = 0; poll < kEriPolls; ++poll) {
      std::uint32_t status = 0;
      if (!ReadPlaDword(io, adapter, kEriCommandReg, &status)) break;
      if ((status & 0x80000000u) == 0) {
        done = true;
        break;
      }
      plat::Sleep(1);
    }
    if (done) rc = E_PG_SUCCESS;
    else Say(io, kMsgTrace, "#%d ERI write not ready\n", nic);
  }
  Say(io, kMsgTrace, "#%d <==== WriteERIChannel, PG_Status = 0x%08X\n", nic, rc);
  return rc;
}

namespace {

// Sets or clears the top two bits of the byte and keeps the rest: 0x15 becomes 0xD5 when enabled
// and 0x15 again when disabled. Returns 0 if either access fails.
int PlaConfigSwitch(QmIoRequest* io, PgAdapter* adapter, bool enable) {
  Say(io, kMsgTrace, enable ? "#%d PLAConfigEnable...\n" : "#%d PLAConfigDisable...\n", Nic(adapter));
  std::uint8_t b = 0;
  // Without the register's other bits nothing is written back: a guessed
  // byte would switch whatever else the register holds.
  if (!DirectRead(io, adapter, kAccessPla, kPlaConfigReg, &b, 1)) {
    NoteAccessFailure(io, adapter);
    return 0;
  }
  b = enable ? static_cast<std::uint8_t>(b | 0xC0) : static_cast<std::uint8_t>(b & 0x3F);
  if (!DirectWrite(io, adapter, kAccessPla, kPlaConfigReg, &b, 1)) {
    NoteAccessFailure(io, adapter);
    return 0;
  }
  return 1;
}

// Works like PlaConfigSwitch, but reads and writes back a whole dword and changes only bit 7 of
// its second byte. A failed read stops it before anything is written.
int UsbConfigSwitch(QmIoRequest* io, PgAdapter* adapter, bool enable) {
  Say(io, kMsgTrace, enable ? "#%d USBConfigEnable...\n" : "#%d USBConfigDisable...\n", Nic(adapter));
  std::uint8_t b[4] = {0, 0, 0, 0};
  if (!DirectRead(io, adapter, kAccessUsb, kUsbConfigReg, b, 4)) {
    NoteAccessFailure(io, adapter);
    return 0;
  }
  if (enable) b[1] = static_cast<std::uint8_t>(b[1] | 0x80);
  else b[1] = static_cast<std::uint8_t>(b[1] & 0x7F);
  if (!DirectWrite(io, adapter, kAccessUsb, kUsbConfigReg, b, 4)) {
    NoteAccessFailure(io, adapter);
    return 0;
  }
  return 1;
}

}  // namespace

int PLAConfigEnable(QmIoRequest* io, PgAdapter* adapter) { return PlaConfigSwitch(io, adapter, true); }
int PLAConfigDisable(QmIoRequest* io, PgAdapter* adapter) { return PlaConfigSwitch(io, adapter, false); }
int USBConfigEnable(QmIoRequest* io, PgAdapter* adapter) { return UsbConfigSwitch(io, adapter, true); }
int USBConfigDisable(QmIoRequest* io, PgAdapter* adapter) { return UsbConfigSwitch(io, adapter, false); }

// Writes the data, then reads the same register back and compares, so 1 means the data was seen in
// place. wIndex carries two fields: 0x01FF means space 0x01 with byte enables 0xFF. The type
// argument is ignored.
int DashDirWrite(QmIoRequest* io, PgAdapter* adapter, std::uint8_t, std::uint16_t wIndex, const std::uint8_t* data,
                 std::uint16_t length) {
  const int nic = Nic(adapter);
  const char* failure = nullptr;
  if (!data || length > sizeof(Direct_REG_BLOCK::Data)) {
    failure = "#%d DashDirWrite Fail!\n";
  } else {
    Direct_REG_BLOCK block;
    std::memset(&block, 0, sizeof block);
    block.Address = kDashDirRegister;
    block.Length = length;
    block.ByteEnable = static_cast<std::uint8_t>(wIndex);
    block.Space = static_cast<std::uint8_t>(wIndex >> 8);
    std::memcpy(block.Data, data, length);
    if (!Direct_API_DirectWriteRegister(Info(adapter), &block)) {
      failure = "#%d DashDirWrite Fail!\n";
    } else {
      // Without this the compare could pass on the bytes still left from the write.
      std::memset(block.Data, 0, sizeof block.Data);
      block.Address = kDashDirRegister;
      block.Length = length;
      block.ByteEnable = static_cast<std::uint8_t>(wIndex);
      block.Space = static_cast<std::uint8_t>(wIndex >> 8);
      if (!Direct_API_DirectReadRegister(Info(adapter), &block)) failure = "#%d Check DashDirWrite Fail!\n";
      else if (std::memcmp(block.Data, data, length) != 0) failure = "#%d DashDirWrite Data cpmpare fail!\n";
    }
  }
  if (!failure) return 1;
  Say(io, kMsgNormal, failure, nic);
  // The console and log texts break the line at different places, hence two calls instead of Say.
  PrintMsg(io, kMsgNormal, "#%d DashDirectWrite fail! Reg = 0x%x, wIndex = 0x%x, len = %x\n", nic, kDashDirRegister,
           wIndex, length);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "#%d DashDirectWrite fail!\n Reg = 0x%x, wIndex = 0x%x, len = %x", nic,
                kDashDirRegister, wIndex, length);
  return 0;
}

// Prepares one mailbox entry and sends nothing. The data must lie within one dword: offset 2 with
// two bytes fits, offset 3 with two bytes makes 5 and is refused with 0.
int FillPlaAccessUsbMailBox(QmIoRequest* io, PgAdapter* adapter, MailboxEntry* entry, std::uint16_t address,
                            const std::uint8_t* data, std::uint16_t length, std::uint8_t nibble) {
  if (!entry || (length > 0 && !data) || (address % 4) + static_cast<std::uint32_t>(length) > 4) {
    Say(io, kMsgNormal, "#%d FillPlaAccessUsbMailBox = %x\n", Nic(adapter), 0);
    return 0;
  }
  entry->Address = static_cast<std::uint16_t>(address - address % 4);
  // Only the given bytes are stored; the others in Value keep what the caller had there.
  std::memcpy(entry->Value + address % 4, data, length);
  entry->Type = static_cast<std::uint16_t>((nibble & 0xF) | kMailboxValid);
  return 1;
}

// Lays the entry out explicitly, lowest byte first, so the result does not depend on structure
// padding or host byte order. Address 0xE810 gives out[4] = 0x10 and out[5] = 0xE8.
void MailboxBytes(const MailboxEntry& entry, std::uint8_t out[8]) {
  std::memcpy(out, entry.Value, 4);
  out[4] = static_cast<std::uint8_t>(entry.Address);
  out[5] = static_cast<std::uint8_t>(entry.Address >> 8);
  out[6] = static_cast<std::uint8_t>(entry.Type);
  out[7] = static_cast<std::uint8_t>(entry.Type >> 8);
}

// Clears the state that register accesses leave in the run record. HwLost must be reset before
// work on another adapter, or its plain reads would stop after the first failed attempt.
void ResetRegAccessState(QmIoRequest* io) {
  io->MaxRegSizeRW = kMaxRegSizeDefault;
  io->HwLost = 0;
  io->CommandIdleSeen = 0;
  io->CommandIdleAdapter = nullptr;
  io->CommandHung = 0;
  // Set only while the latch was: one lost adapter must not deny the next
  // adapter's jobs their retries.
  io->EepromHwLost = 0;
}

// Fills the three image buffers with 0xFF and sets the positions, counters and flags beside them
// to zero, so nothing from an earlier fuse job carries over. The sizes come from sizeof, so the
// fields must remain arrays and not become pointers.
void ResetFuseState(QmIoRequest* io) {
  std::memset(io->EfuseImage, 0xFF, sizeof io->EfuseImage);
  std::memset(io->EfuseImageCopy, 0xFF, sizeof io->EfuseImageCopy);
  std::memset(io->EfuseBlockImage, 0xFF, sizeof io->EfuseBlockImage);
  io->Fuse.EfuseLastEndByte = 0;
  io->Fuse.InternalEfuseLastEndByte = 0;
  io->EfuseAccessLost = 0;
  io->EfuseRetryCount = 0;
  io->EfuseIoErrFlags = 0;
}

}  // namespace otp
