/*
 * Fills, shows and writes the named items (NODEID, IDs, user data, versions) that the flash holds.
 * FlashCfgTable takes the wanted values, from CFG files or the job's own fields, and FlashNicTable
 * the values read from the device; both are indexed by the row numbers of kRows.
 * GetFlashFWSigConfigInfo has to run before InitFlashTable when the size of a firmware part is
 * needed, because that size moves PART_B's sector, and InitFlashTable has to run before the part
 * versions are read. From there values go either into a sector image or, item by item, to the
 * management controller.
 */
#include "otpwriter/flash/flash_items.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/text_util.h"
#include "otpwriter/flash/flash_ops.h"
#include "otpwriter/flash/user_info.h"
#include "platform/utf16.h"

namespace otp {
namespace {

using devctl::Nic;

// The rows as data: keyword, and for the rows with a place in the DASH layout
// the sector after the configuration sector and the offset in it. PART_B's
// sector also moves by the size of one firmware part.
struct FlashRow {
  const char* name;
  // Tells a row without a place from one at offset 0, such as USERNAME.
  bool positioned;
  std::uint32_t sectorAfterCfg;
  std::uint32_t offset;
};
// The order is fixed: the kFlashRow constants index this table and both item tables, so a row that
// moves here must move there too.
constexpr FlashRow kRows[kFlashItemSlots] = {
    {"NODEID", false, 0, 0},
    {"STARTID", false, 0, 0},
    {"ENDID", false, 0, 0},
    {"VID", false, 0, 0},
    {"PID", false, 0, 0},
    {"PRODUCT", false, 0, 0},
    {"USERNAME", true, 1, 0},
    {"PASSWORD", true, 1, 16},
    {"", false, 0, 0},  // no keyword: the lookup never matches it
    {"SARP_ADDR", true, 1, 111},
    {"FIRMWARE_VERSION", true, 1, 140},
    {"FIRMWARE_BUILDDATE", true, 1, 156},
    {"PART_A_FIRMWARE_VERSION", true, 32, 20},
    {"PART_B_FIRMWARE_VERSION", true, 32, 20},
    {"BOOTLOADER_VERSION", true, 31, 16},
    {"VERSION_INFO", false, 0, 0},
};

// Compared with the first bytes of the configuration sector. Without a match the sector counts as
// empty and the part size is not taken from it.
constexpr std::uint8_t kFwSigMagic[kFwSigMagicSize] = {0x00, 'M', 'L', 'Q'};
constexpr std::uint8_t kToolVersionRecord[4] = {0x16, 0x02, 0x05, 0x04};  // 2.22, CFG version 1029
// One less than the 16 bytes of the item, which leaves room for a closing zero.
constexpr std::uint32_t kUserNameMax = 15;
// The CFG line still carries 16 bytes; at least the last of them has to be zero.
constexpr std::uint32_t kPasswordMax = 15;
// The limit for a CFG file. 28 characters make a descriptor of 2 * 28 + 2 = 58 bytes.
constexpr std::uint32_t kProductTextMaxChars = 28;
constexpr std::uint32_t kUserInfoSectorSize = kFlashSectorSize;

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
  // signed int. Bytes 04 03 02 01 give 0x01020304.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// There is no bounds check: the caller keeps `length` within slot.Data. Bytes beyond `length` keep
// their old content, and a length of 0 still marks the item present.
void Fill(ItemSlot& slot, const std::uint8_t* data, std::uint16_t length) {
  std::memcpy(slot.Data, data, length);
  slot.DataLength = length;
  slot.Present = 1;
}

bool DashLayoutApplies(const QmIoRequest* io, const PgAdapter* a) {
  // Both conditions count: the chip must be able to hold the layout and belong to the 2500 family.
  return io->Caps.DashLayout && (a->ChipFamily & kFamily2500);
}

// One DASH item request of `length` bytes into `out` (zeros when it fails).
bool ReadDashItem(PgAdapter* a, std::uint8_t code, std::uint8_t* out, std::uint16_t length) {
  Direct_REG_BLOCK block;
  std::memset(&block, 0, sizeof block);
  block.Address = kDashDirRegister;
  block.Length = length;
  // The item's code travels in the ByteEnable field; the address is the same for all items.
  block.ByteEnable = code;
  block.Space = 0;
  const bool ok = Direct_API_DirectReadRegister(reinterpret_cast<Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes), &block) == 1;
  // memset returns its target, so on failure the zeroed block.Data is what gets copied, and the
  // caller's buffer is set in both cases.
  std::memcpy(out, ok ? block.Data : std::memset(block.Data, 0, length), length);
  return ok;
}

// The one writer of the DASH items. The NODEID item sets the NODEID the
// board loads: the item as this job read it and as it will be go to the
// station's rule that every NODEID writer passes (PassNodeIdChange), before
// the write; a refused NODEID is not written. 0, the rule's code, or 41
// (the write or its read-back failed).
PG_Status WriteDashItem(QmIoRequest* io, PgAdapter* a, std::uint8_t code, const std::uint8_t* data,
                        std::uint16_t length) {
  if (code == kDashItemNodeId && length == 6) {
    const ItemSlot& held = io->FlashNicTable[kFlashRowNodeId];
    // Without a complete NODEID from this job's read, the rule is given a null pointer for the old
    // value and not the bytes of an unfilled slot.
    const bool read = held.Present && held.DataLength == 6;
    if (PG_Status rc = PassNodeIdChange(io, a, read ? held.Data : nullptr, data)) return rc;
  }
  // DashDirWrite reports success as 1, unlike the status codes, where success is 0.
  return DashDirWrite(io, a, 0, code, data, length) == 1 ? E_PG_SUCCESS : E_PG_FLASH_UPDATE_FAIL;
}

// USB string descriptor of a text: length 2n+2, type 3, each character and a
// zero byte. False for a character outside 0x20-0x7F.
bool ProductDescriptor(const char* text, std::size_t n, ItemSlot& slot) {
  std::uint8_t d[2 + 2 * kProductTextMaxChars + 2] = {};
  // The buffer is 60 bytes, so up to 29 characters pass here; the CFG path has its own, tighter
  // limit of 28.
  if (2 * n + 2 > sizeof d) return false;
  // The length byte counts the two head bytes as well. "AB" becomes 06 03 41 00 42 00.
  d[0] = static_cast<std::uint8_t>(2 * n + 2);
  d[1] = 3;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The slot is filled after the loop, so a refused text leaves its former content untouched.
    if (c < 0x20 || c > 0x7F) return false;
    d[2 + 2 * i] = c;
  }
  Fill(slot, d, static_cast<std::uint16_t>(2 * n + 2));
  return true;
}

// ---- flash CFG ----

struct CfgPass {
  // Used for the messages. It points into the caller's string, which must outlive the parse.
  const char* fileName;
  bool nodeIdFile;  // the NodeID file of "/mgmtmac"
};

// A text value: what follows the one blank after '=', up to a tab or the line
// end (a CR left by a comment belongs to the text). False without the blank.
bool TextValue(const char* values, std::string& text) {
  // Exactly one blank is skipped. A second one becomes the first character of the text, and blanks
  // before the tab or line end stay in it too.
  if (values[0] != ' ') return false;
  const char* p = values + 1;
  const char* end = p;
  while (*end && *end != '\t' && *end != '\n') ++end;
  text.assign(p, end);
  return true;
}

// STARTID and ENDID against NODEID, most significant byte first.
int CheckRange(QmIoRequest* io, PgAdapter* a, const CfgPass& pass, std::uint8_t row, const char* values) {
  ItemSlot* cfg = io->FlashCfgTable;
  static const std::uint8_t zero[6] = {};
  // An all-zero NODEID counts as not set, so the slot must have been filled before a STARTID or
  // ENDID line is checked.
  if (std::memcmp(cfg[kFlashRowNodeId].Data, zero, 6) == 0) {
    Say(io, kMsgNormal, "The NODEID is empty !!\n");
    ReportCfgValueError(io, a, pass.fileName, cfg[row].Name);
    return E_PG_FORMAT_MISMATCH;
  }
  std::uint8_t bound[6];
  // The bound is compared and then dropped; the STARTID and ENDID slots are not filled from it.
  if (!ParseCfgHexBytes(values, bound, 6)) return kCfgValueError;
  const std::uint8_t* node = cfg[kFlashRowNodeId].Data;
  // The first byte that differs decides. With NODEID 00 11 22 00 00 10, ENDID 00 11 22 00 01 00 is
  // inside: the fifth byte, 01 above 00, settles it before the smaller sixth is looked at.
  for (int i = 0; i < 6; ++i) {
    if (bound[i] == node[i]) continue;
    const bool inside = row == kFlashRowStartId ? bound[i] < node[i] : bound[i] > node[i];
    if (inside) return 0;
    SayColored(io, kMsgNormal, kColorError, "Failed: Current NODEID wrap the\n");
    SayColored(io, kMsgNormal, kColorError,
               row == kFlashRowStartId ? "STARTID's boundary - Please check the STARTID\n"
                                       : "ENDID's boundary - Please check the ENDID\n");
    ReportCfgValueError(io, a, pass.fileName, cfg[row].Name);
    return E_PG_FORMAT_MISMATCH;
  }
  // No byte differed: a NODEID equal to its bound is inside the range.
  return 0;
}

// Accepts 1 to 15 characters without a blank and stores them padded with zeros to 16 bytes.
int UserNameRule(QmIoRequest* io, PgAdapter* a, const char* values, ItemSlot& slot) {
  std::string text;
  if (!TextValue(values, text)) return kCfgValueError;
  if (text.empty() || text.size() > kUserNameMax) {
    SayColored(io, kMsgNormal, kColorError, "Failed: Unavailable user name length.\n");
    SayColored(io, kMsgNormal, kColorError, "Maximum length allowed - %d characters\n", static_cast<int>(kUserNameMax));
    return kCfgValueError;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') continue;
    SayColored(io, kMsgNormal, kColorError, "Failed: Invalid user name.\n");
    SayColored(io, kMsgNormal, kColorError, "#%d Character %d is illegal. data = %2.2X\n", Nic(a),
               static_cast<int>(i), static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    return kCfgValueError;
  }
  // The full 16 bytes are stored whatever the name's length, so a short name also overwrites the
  // tail of a longer one when the item is copied to a sector image.
  std::uint8_t data[16] = {};
  std::memcpy(data, text.data(), text.size());
  Fill(slot, data, sizeof data);
  return 0;
}

// Takes 16 hex bytes: a password of 1 to 15 bytes, then zeros up to the end. 41 42 43 followed by
// thirteen 00 is the three-byte password; all zeros, or no zero at all, is refused.
int PasswordRule(QmIoRequest* io, PgAdapter* a, const char* values, ItemSlot& slot) {
  std::uint8_t data[16];
  if (!ParseCfgHexBytes(values, data, sizeof data)) return kCfgValueError;
  // Index of the first zero byte, which is also the password's length.
  std::uint32_t zeroAt = 0;
  while (zeroAt < sizeof data && data[zeroAt] != 0) ++zeroAt;
  if (zeroAt == 0 || zeroAt == sizeof data) {
    SayColored(io, kMsgNormal, kColorError, "Failed: Unavailable Password length.\n");
    SayColored(io, kMsgNormal, kColorError, "Maximum length allowed - %d Bytes\n", static_cast<int>(kPasswordMax));
    return kCfgValueError;
  }
  for (std::uint32_t i = 0; i < sizeof data; ++i) {
    // Before the first zero a blank is refused, after it anything but zero. A zero in the middle
    // of a password is therefore caught by the byte that follows it.
    const bool bad = i < zeroAt ? data[i] == 0x20 : data[i] != 0;
    if (!bad) continue;
    // Console and log use different wording here, so the colour is set and put back by hand around
    // the console lines.
    SetConsoleColor(kColorError);
    PrintMsg(io, kMsgNormal, "Failed: Invalid Password.\n");
    PrintMsg(io, kMsgNormal, "#%d Byte %d is illegal. data = %2.2X\n", Nic(a), static_cast<int>(i), data[i]);
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Failed: Invalid Password\n");
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "#%d Byte %d charactor is illegal. data = %2.2X\n", Nic(a),
                  static_cast<int>(i), data[i]);
    return kCfgValueError;
  }
  Fill(slot, data, sizeof data);
  return 0;
}

int ProductRule(QmIoRequest* io, PgAdapter* a, const char* values, ItemSlot& slot) {
  // Returns before the text is looked at, so on other chips even an overlong product name passes.
  if (!(a->ChipFamily & kFamilyDash)) return 0;  // accepted and ignored
  std::string text;
  if (!TextValue(values, text)) return kCfgValueError;
  // There is no lower limit: an empty text gives a descriptor of just its two head bytes.
  if (text.size() > kProductTextMaxChars) {
    SayColored(io, kMsgNormal, kColorError, "Failed: Product name too long\n");
    return kCfgValueError;
  }
  return ProductDescriptor(text.data(), text.size(), slot) ? 0 : kCfgValueError;
}

// Called by ParseCfgFile with the row of the keyword and the text after '='. It puts the value
// into that row of FlashCfgTable; 0 means the line is accepted, including lines that are skipped
// deliberately.
int CfgLine(void* context, QmIoRequest* io, PgAdapter* a, std::uint8_t row, char* values) {
  const CfgPass& pass = *static_cast<const CfgPass*>(context);
  ItemSlot& slot = io->FlashCfgTable[row];
  switch (row) {
    case kFlashRowNodeId: {
      // With the flag set, NODEID comes from the separate NodeID file, and the one in the main CFG
      // must not replace it.
      if (!pass.nodeIdFile && io->MgmtmacFlag) return 0;
      const ItemSlot& nic = io->FlashNicTable[kFlashRowNodeId];
      // The NODEID already on the device is carried over. The file's value is not parsed in this
      // case, so a malformed one goes unnoticed.
      if (io->ManchgFlag && nic.Present) {
        Fill(slot, nic.Data, 6);
        return 0;
      }
      std::uint8_t node[6];
      if (!ParseCfgHexBytes(values, node, 6)) return kCfgValueError;
      Fill(slot, node, 6);
      return 0;
    }
    case kFlashRowStartId:
    case kFlashRowEndId:
      // The range lines belong to the same file as the NODEID they bound, so they are skipped
      // together with it.
      if (!pass.nodeIdFile && io->MgmtmacFlag) return 0;
      return CheckRange(io, a, pass, row, values);
    default:
      break;
  }
  if (pass.nodeIdFile) return 0;  // other keywords of the NodeID file are skipped
  switch (row) {
    case kFlashRowVid:
    case kFlashRowPid: {
      std::uint8_t v[2];
      if (!ParseCfgHexBytes(values, v, 2)) return kCfgValueError;
      // The file gives the high byte first and the item holds the low byte first: "12 34" is
      // stored as 34 12.
      const std::uint8_t le[2] = {v[1], v[0]};
      Fill(slot, le, 2);
      return 0;
    }
    case kFlashRowProduct:
      return ProductRule(io, a, values, slot);
    case kFlashRowUserName:
      return UserNameRule(io, a, values, slot);
    case kFlashRowPassword:
      return PasswordRule(io, a, values, slot);
    case kFlashRowSarpAddr: {
      std::uint8_t v;
      if (!ParseCfgHexBytes(values, &v, 1)) return kCfgValueError;
      Fill(slot, &v, 1);
      return 0;
    }
    default:
      return 0;  // versions read from the chip; VERSION_INFO checked by the reader
  }
}

// Row 0 from the adapter's current MAC address ("/nicmac").
void NodeIdFromNic(QmIoRequest* io, PgAdapter* a) {
  ItemSlot& slot = io->FlashCfgTable[kFlashRowNodeId];
  if (a->ChipFamily & kFamilyDash) {
    std::uint8_t mac[6];
    if (ReadDashItem(a, kDashItemNodeId, mac, 6)) std::memcpy(slot.Data, mac, 6);
  } else if (a->ChipFamily & (kFamilyFe | kFamilyGbe | kFamily2500)) {
    // The six address bytes lie at 0xC000 to 0xC005 in NODEID order and are read one at a time, so
    // a failure is noted for the byte concerned.
    for (std::uint16_t i = 0; i < 6; ++i) {
      std::uint8_t b = 0;
      if (DirectRead(io, a, kAccessPla, static_cast<std::uint16_t>(0xC000 + i), &b, 1)) {
        slot.Data[i] = b;
      } else {
        NoteAccessFailure(io, a);
      }
    }
  }
  slot.DataLength = 6;
  slot.Present = 1;
}

// ---- reading the chip ----

PG_Status ReadSectorInto(QmIoRequest* io, PgAdapter* a, std::uint32_t sector, std::uint8_t* buffer) {
  // A sector past the part would wrap onto its start.
  if (sector >= io->Flash.FlashSectorCount) return E_PG_FLASH_SIZE_MISMATCH;
  // Block 0 goes with an absolute sector number, unlike the image pieces, whose sector counts
  // inside its block.
  return FlashReadSector(io, a, 0, sector, buffer);
}

// Asks the management controller for one item after another. Apart from PRODUCT, a failed request
// is stored as zeros and the row still counts as present, so one unanswered item does not stop the
// others.
void ItemsFromDashController(QmIoRequest* io, PgAdapter* a) {
  ItemSlot* nic = io->FlashNicTable;
  std::uint8_t bytes[64];
  ReadDashItem(a, kDashItemNodeId, bytes, 6);
  Fill(nic[kFlashRowNodeId], bytes, 6);
  ReadDashItem(a, kDashItemVid, bytes, 2);
  Fill(nic[kFlashRowVid], bytes, 2);
  ReadDashItem(a, kDashItemPid, bytes, 2);
  Fill(nic[kFlashRowPid], bytes, 2);
  // The descriptor is read within its 64 bytes whatever its length byte says.
  if (!ReadDashItem(a, kDashItemProduct, bytes, 64)) {
    // A failed read leaves a present item of length 0, which is shown as an empty product.
    Fill(nic[kFlashRowProduct], bytes, 0);
  } else if (bytes[0] <= kProductDescriptorMax) {
    Fill(nic[kFlashRowProduct], bytes, bytes[0]);
  }
  // One answer holds two items: 16 bytes of version, then 4 of build date.
  ReadDashItem(a, kDashItemFirmware, bytes, 20);
  Fill(nic[kFlashRowFwVersion], bytes, 16);
  Fill(nic[kFlashRowFwBuildDate], bytes + 16, 4);
}

// Reads the sector after the configuration sector, decrypts it in the buffer and copies the items
// out at their kRows offsets, then adds the versions of the firmware parts. The buffer is released
// on every return by its owner.
PG_Status ItemsFromUserInfoSector(QmIoRequest* io, PgAdapter* a) {
  const int nic = Nic(a);
  auto buffer = Allocate(kUserInfoSectorSize);
  if (!buffer) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", nic);
    return E_PG_OUT_OF_MEMORY;
  }
  std::uint8_t* s = buffer.get();
  std::memset(s, 0xFF, kUserInfoSectorSize);
  const PG_Status read = ReadSectorInto(io, a, io->Flash.DashCfgSector + 1, s);
  if (read != E_PG_SUCCESS) return read;
  // A sector that does not decrypt is reported as an empty configuration and not as an error; the
  // rows stay unfilled and the part versions are not read.
  if (!decryptUserInfo(io, a, s)) {
    Say(io, kMsgNormal, "#%d Not decryptUserInfo\n", nic);
    Say(io, kMsgNormal, "#%d Flash firmware configuration is empty.\n", nic);
    return E_PG_SUCCESS;
  }
  ItemSlot* t = io->FlashNicTable;
  static const std::uint8_t zero[16] = {};
  // Sixteen zero bytes mean that no version was recorded. The build date is then left out with it,
  // since it means nothing alone.
  if (std::memcmp(s + kRows[kFlashRowFwVersion].offset, zero, 16) != 0) {
    Fill(t[kFlashRowFwVersion], s + kRows[kFlashRowFwVersion].offset, 16);
    Fill(t[kFlashRowFwBuildDate], s + kRows[kFlashRowFwBuildDate].offset, 4);
  }
  Fill(t[kFlashRowUserName], s + kRows[kFlashRowUserName].offset, 16);
  Fill(t[kFlashRowPassword], s + kRows[kFlashRowPassword].offset, 16);
  Fill(t[kFlashRowSarpAddr], s + kRows[kFlashRowSarpAddr].offset, 1);
  // A failed read of the version sectors fails the item read: the adapter
  // answered short or went away, and what was shown would be partial. A part
  // sector past the flash (a size from the flash itself) only leaves its rows
  // out.
  const PG_Status versions = GetFlashFWVersionFromEachPart(io, a);
  // The cast gives both arms of the conditional the same type.
  return versions == E_PG_FLASH_SIZE_MISMATCH ? PG_Status{E_PG_SUCCESS} : versions;
}

// The item's text bounded by its 16 bytes.
int TextLength(const ItemSlot& slot) {
  // An item of 16 bytes may have no zero at all, so the count stops there and the text is printed
  // with this length as its precision.
  int n = 0;
  while (n < 16 && slot.Data[n]) ++n;
  return n;
}

}  // namespace

// The range test comes first and guards the table access.
bool FlashRowHasPosition(std::uint8_t row) { return row < kFlashItemSlots && kRows[row].positioned; }

// Gives both tables their names and, on the 2500 family, the place of each positioned row. It must
// run before GetFlashFWVersionFromEachPart, which takes sector and offset from the slots.
void InitFlashTable(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d InitFlashTable...\n", Nic(a));
  const std::uint32_t c = io->Flash.DashCfgSector;
  for (ItemSlot* table : {io->FlashCfgTable, io->FlashNicTable}) {
    for (std::uint32_t r = 0; r < kFlashItemSlots; ++r) {
      SetItemSlotName(table[r], kRows[r].name);
      // Rows without a place keep whatever sector and offset the slot already had.
      if (!(a->ChipFamily & kFamily2500) || !kRows[r].positioned) continue;
      std::uint32_t sector = c + kRows[r].sectorAfterCfg;
      // PART_B follows PART_A by one part size, converted to sectors. With the configuration in
      // sector 10 and a size of 0x40000, PART_A is at 42 and PART_B at 42 + 64 = 106. The size
      // must have been read by now.
      if (r == kFlashRowPartB) sector += io->Flash.SingleFWSize / kFlashSectorSize;
      table[r].FlashSector = sector;
      table[r].FlashOffset = kRows[r].offset;
    }
  }
}

// Builds the wanted values in up to three steps whose order matters: the NodeID file, the main
// CFG, then the adapter's own address. The main CFG leaves NODEID alone after the first step, and
// the last step overrides both.
PG_Status SetFlashTableFromCfg(QmIoRequest* io, PgAdapter* a) {
  const int nic = Nic(a);
  PrintMsg(io, kMsgTrace, "#%d SetFlashTableFromCfg ====>\n", nic);
  PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d SeEFlashTableFromCfg ====>\n", nic);
  if (!(io->PgTarget & kTargetFlash)) {
    SayColored(io, kMsgNormal, kColorError, "Write CFG to Flash Failed - Test PG mode Fail!!!\n");
    return E_PG_NOT_SUPPORT_MODE;
  }
  std::string cfgName;
  const char* nodeIdName = "FHNodeID.cfg";
  if (io->PgAction == 35) {
    // The length is bounded by the field's capacity before the name is converted.
    cfgName = plat::Utf16ToUtf8(std::u16string_view(io->CpCfgFileName, plat::U16Length(io->CpCfgFileName, kMaxPath)));
    if (cfgName.size() > 255) cfgName.resize(255);
    nodeIdName = "FHNodeID.bak";
  } else {
    cfgName = io->Files.CfgFile;
  }
  // Parsed ahead of the main file, and a failure here means that the main file is not opened at
  // all.
  if (io->MgmtmacFlag) {
    Say(io, kMsgNormal, "#%d Get Mac Address From %s.\n", nic, nodeIdName);
    CfgPass pass{nodeIdName, true};
    const PG_Status s = ParseCfgFile(io, a, nodeIdName, E_PG_EFUSE_UNKNOWN_KEYWORD, kNoSlot, false, CfgLine, &pass, "rt");
    if (s != E_PG_SUCCESS) return s;
  }
  // cfgName must not change from here on, as the pass keeps a pointer to its characters.
  CfgPass pass{cfgName.c_str(), false};
  // Files of the DASH layout need no VERSION_INFO line.
  const bool dash = io->Caps.DashLayout != 0;
  const PG_Status s =
      ParseCfgFile(io, a, cfgName.c_str(), E_PG_EFUSE_UNKNOWN_KEYWORD, kFlashRowVersionInfo, !dash, CfgLine, &pass, "rt",
                   kCfgVersionHintAndHitNum);
  if (s != E_PG_SUCCESS) return s;
  // The tool's own record replaces the file's VERSION_INFO value, so the table carries the version
  // of the tool that does the writing.
  if (!dash) Fill(io->FlashCfgTable[kFlashRowVersionInfo], kToolVersionRecord, sizeof kToolVersionRecord);
  // Done last, so the adapter's current address wins over a NODEID from either file.
  if (io->NicmacFlag) NodeIdFromNic(io, a);
  Say(io, kMsgTrace, "#%d <==== SetFlashTableFromCfg\n", nic);
  return E_PG_SUCCESS;
}

// Chooses the source by chip: the management controller, or the user information sector in the
// flash. A chip with a flash but without the DASH layout has no items to read, which counts as
// success with the table left as it is.
PG_Status SetFlashTableFromNic(QmIoRequest* io, PgAdapter* a) {
  const int nic = Nic(a);
  Say(io, kMsgTrace, "#%d SetFlashTableFromNic ====>\n", nic);
  PG_Status s = E_PG_SUCCESS;
  // The management controller answers for a family-8 chip's items: no flash
  // part is identified there.
  if (a->ChipFamily & kFamilyDash) {
    ItemsFromDashController(io, a);
  } else if (!io->Flash.FlashPresent) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", nic);
    s = E_PG_FLASH_NOT_SUPPORT;
  } else if (DashLayoutApplies(io, a)) {
    s = ItemsFromUserInfoSector(io, a);
  }
  if (s != E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorError, "#%d Set Flash table from NIC Failed!!!\n", nic);
  Say(io, kMsgTrace, "#%d <==== SetFlashTableFromNic\n", nic);
  return s;
}

PG_Status GetFlashFWSigConfigInfo(QmIoRequest* io, PgAdapter* a) {
  const int nic = Nic(a);
  Say(io, kMsgTrace, "#%d GetFlashFWSigConfigInfo ====>\n", nic);
  PG_Status s = E_PG_SUCCESS;
  // Allocated before the flash test, but a failed allocation is reported after it, so a missing
  // flash is the error that shows.
  auto buffer = Allocate(kFlashSectorSize);
  if (!io->Flash.FlashPresent) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", nic);
    s = E_PG_FLASH_NOT_SUPPORT;
  } else if (!buffer) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", nic);
    s = E_PG_OUT_OF_MEMORY;
  } else {
    std::memset(buffer.get(), 0xFF, kFlashSectorSize);
    s = ReadSectorInto(io, a, io->Flash.DashCfgSector, buffer.get());
  }
  // From here on a sector has been read and the buffer is not null, which the compare below relies
  // on.
  if (s != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "#%d Get flash firmware Sig Config Info Failed!!!\n", nic);
    Say(io, kMsgTrace, "#%d <==== GetFlashFWSigConfigInfo\n", nic);
    return s;
  }
  if (std::memcmp(buffer.get(), kFwSigMagic, sizeof kFwSigMagic) != 0) {
    // An empty configuration is no error: the function returns success and SingleFWSize keeps its
    // former value.
    Say(io, kMsgNormal, "#%d Flash firmware configuration is empty.\n", nic);
  } else {
    io->Flash.SingleFWSize = Le32(buffer.get() + kFwSigSingleSizeAt);
    Say(io, kMsgTrace, "#%d SingleFWSize = 0x%X\n", nic, io->Flash.SingleFWSize);
  }
  Say(io, kMsgTrace, "#%d <==== GetFlashFWSigConfigInfo\n", nic);
  return E_PG_SUCCESS;
}

// Reads three sectors in turn, PART_A, PART_B and bootloader, through one buffer. The first
// failure skips the rest, while rows filled before it stay present.
PG_Status GetFlashFWVersionFromEachPart(QmIoRequest* io, PgAdapter* a) {
  const int nic = Nic(a);
  Say(io, kMsgTrace, "#%d GetFlashFWVersionFromEachPart ====>\n", nic);
  ItemSlot* t = io->FlashNicTable;
  auto buffer = Allocate(kFlashSectorSize);
  PG_Status s = E_PG_SUCCESS;
  if (!buffer) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", nic);
    s = E_PG_OUT_OF_MEMORY;
  } else {
    std::uint8_t* b = buffer.get();
    std::memset(b, 0xFF, kFlashSectorSize);
    s = ReadSectorInto(io, a, t[kFlashRowPartA].FlashSector, b);
    if (s == E_PG_SUCCESS) {
      // Copied out at once, because the next sector read goes into the same buffer.
      Fill(t[kFlashRowPartA], b + t[kFlashRowPartA].FlashOffset, 8);
      Say(io, kMsgTrace, "#%d Part B SectorNo = %d\n", nic, static_cast<int>(t[kFlashRowPartB].FlashSector));
      s = ReadSectorInto(io, a, t[kFlashRowPartB].FlashSector, b);
    }
    if (s == E_PG_SUCCESS) {
      Fill(t[kFlashRowPartB], b + t[kFlashRowPartB].FlashOffset, 8);
      std::memset(b, 0xFF, kFlashSectorSize);
      s = ReadSectorInto(io, a, t[kFlashRowBootloader].FlashSector, b);
    }
    if (s == E_PG_SUCCESS) Fill(t[kFlashRowBootloader], b + t[kFlashRowBootloader].FlashOffset, 4);
  }
  if (s != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "#%d Get flash firmware version Failed!!!\n", nic);
    return s;
  }
  Say(io, kMsgTrace, "#%d <==== GetFlashFWVersionFromEachPart\n", nic);
  return E_PG_SUCCESS;
}

PG_Status DispNicFlashInfo(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d ====> DispNicFlashInfo\n", Nic(a));
  const ItemSlot* t = io->FlashNicTable;
  PG_Status s = E_PG_SUCCESS;
  // Stops before VERSION_INFO, so that row is not shown.
  for (std::uint8_t r = 0; r < kFlashRowVersionInfo; ++r) {
    const ItemSlot& slot = t[r];
    if (!slot.Present) continue;
    const std::uint8_t* d = slot.Data;
    switch (r) {
      case kFlashRowNodeId:
        Say(io, kMsgNormal, "NODEID = %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X\n", d[0], d[1], d[2], d[3], d[4], d[5]);
        // The lowest bit of the first byte marks a group address, which cannot be an adapter's
        // own. The error is kept for the return value and the other items are still printed.
        if (d[0] & 1) s = E_PG_EFUSE_CONTENT_ERROR;
        break;
      case kFlashRowVid:
        // Turned round for display, since the item holds the low byte first.
        Say(io, kMsgNormal, "VID = %2.2X %2.2X\n", d[1], d[0]);
        break;
      case kFlashRowPid:
        Say(io, kMsgNormal, "PID = %2.2X %2.2X\n", d[1], d[0]);
        break;
      case kFlashRowProduct: {
        std::string text;
        // Starts behind the length and type bytes and takes every second one, the character
        // without its zero byte. Both limits are needed: the item's length, and the slot in case
        // that length is larger.
        for (std::uint32_t i = 2; i < slot.DataLength && i < sizeof slot.Data; i += 2) text += static_cast<char>(d[i]);
        SayLong(io, kMsgNormal, "FLASH_PRODUCT = " + text + "\n");
        break;
      }
      case kFlashRowUserName:
        if (d[0]) {
          Say(io, kMsgNormal, "FLASH_USERNAME = %.*s\n", TextLength(slot), reinterpret_cast<const char*>(d));
        } else {
          Say(io, kMsgNormal, "FLASH_USERNAME = \n");
          Say(io, kMsgNormal, "FLASH USERNAME is empty.\n");
        }
        break;
      case kFlashRowPassword:
        if (!d[0]) {
          Say(io, kMsgNormal, "FLASH_PASSWORD = \n");
          Say(io, kMsgNormal, "FLASH PASSWORD is empty.\n");
        } else if (io->ShincfgFlag) {
          Say(io, kMsgNormal, "FLASH_PASSWORD = %.*s\n", TextLength(slot), reinterpret_cast<const char*>(d));
        }
        break;
      case kFlashRowSarpAddr:
        Say(io, kMsgNormal, "FLASH_SARP_ADDR = %2.2X\n", d[0]);
        break;
      case kFlashRowFwVersion: {
        // Four little-endian words; the fourth is the build number.
        const std::uint32_t v[4] = {Le32(d), Le32(d + 4), Le32(d + 8), Le32(d + 12)};
        if (io->CurChipType == kDashChip)
          Say(io, kMsgNormal, "FLASH_FIRMWARE_VERSION = %X.%X.%X Build %X\n", v[0], v[1], v[2], v[3]);
        else
          Say(io, kMsgNormal, "FLASH_FIRMWARE_VERSION = %d.%d.%d Build %X (%d)\n", static_cast<int>(v[0]),
              static_cast<int>(v[1]), static_cast<int>(v[2]), v[3], static_cast<int>(v[3]));
        break;
      }
      case kFlashRowFwBuildDate:
        Say(io, kMsgNormal, "FLASH_FIRMWARE_BUILDDATE = %d\n", static_cast<int>(Le32(d)));
        break;
      case kFlashRowPartA:
      case kFlashRowPartB:
        // Two single bytes, a 16-bit and a 32-bit number: 01 02 03 00 10 00 00 00 prints as 1.2.3
        // Build 10, the build in hex.
        Say(io, kMsgNormal,
            r == kFlashRowPartA ? "FLASH_PART_A_FIRMWARE_VERSION = %d.%d.%d Build %X\n"
                                : "FLASH_PART_B_FIRMWARE_VERSION = %d.%d.%d Build %X\n",
            d[0], d[1], Le16(d + 2), Le32(d + 4));
        break;
      case kFlashRowBootloader:
        // Stored the other way round from the part versions: 05 00 02 01 prints as 1.2.5.
        Say(io, kMsgNormal, "FLASH_BOOTLOADER_VERSION = %d.%d.%d\n", d[3], d[2], Le16(d));
        break;
      default:
        break;  // STARTID, ENDID and the unnamed row print nothing
    }
  }
  Say(io, kMsgTrace, "#%d <==== DispNicFlashInfo\n", Nic(a));
  return s;
}

// Writes one item from the job's own fields, not from a CFG file. The value goes into
// FlashCfgTable first, so the usual comparison with the device's table decides whether a write is
// needed at all.
PG_Status WriteOtpData2Flash(QmIoRequest* io, PgAdapter* a, std::uint32_t selector) {
  const int nic = Nic(a);
  Say(io, kMsgTrace, "#%d WriteOtpData2Flash ====>\n", nic);
  struct Item {
    std::uint8_t code;
    // Printed when the device already holds the value; nothing is written then and the result is
    // success.
    const char* same;
    const char* write;
  };
  Item item;
  ItemSlot* slot = nullptr;
  switch (selector) {
    case kFlashRowNodeId:
      item = {kDashItemNodeId, " Same NODEID exist!!!\n", " Write NODEID to Flash\n"};
      slot = &io->FlashCfgTable[kFlashRowNodeId];
      Fill(*slot, io->NodeId, 6);
      break;
    case kFlashRowVid:
    case kFlashRowPid: {
      const bool vid = selector == kFlashRowVid;
      item = {vid ? kDashItemVid : kDashItemPid, " Same VID/PID exist!!!\n", " Write VID/PID to Flash\n"};
      slot = &io->FlashCfgTable[selector];
      const char* text = vid ? io->VidText : io->PidText;
      // Each character is widened as it stands, which is enough for hex digits.
      std::u16string wide(text, text + strnlen(text, sizeof io->VidText));
      const std::uint32_t value = WHexStrToInt(wide.c_str());
      // Low byte first, as the CFG path stores it: 0x1234 becomes 34 12.
      const std::uint8_t le[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
      Fill(*slot, le, 2);
      break;
    }
    case kFlashRowProduct: {
      item = {kDashItemProduct, " Same PRODUCT exist!!!\n", " Write PRODUCT to Flash\n"};
      slot = &io->FlashCfgTable[kFlashRowProduct];
      const std::size_t n = strnlen(io->ProductText, sizeof io->ProductText);
      // Tested on its own so that a name that is too long gets its message; ProductDescriptor
      // refuses without one.
      if (2 * n + 2 > kProductDescriptorMax) {
        SayColored(io, kMsgNormal, kColorError, "Failed: Product name too long\n");
        return E_PG_WINDOWS_FAILED;
      }
      if (!ProductDescriptor(io->ProductText, n, *slot)) return E_PG_WINDOWS_FAILED;
      break;
    }
    default:
      return E_PG_WINDOWS_FAILED;
  }
  // Has to come after the slot is filled and before Changed is read below.
  CountChangedItems(io);
  PG_Status s = E_PG_SUCCESS;
  if (!slot->Changed) {
    Say(io, kMsgNormal, item.same);
  } else {
    Say(io, kMsgNormal, item.write);
    // A group address is stopped here, before it reaches WriteDashItem and the NODEID rule.
    if (selector == kFlashRowNodeId && (slot->Data[0] & 1)) {
      SayColored(io, kMsgNormal, kColorError, "Flash CFG NODEID Error!!!\n");
      s = E_PG_EFUSE_CONTENT_ERROR;
    } else {
      s = WriteDashItem(io, a, item.code, slot->Data, static_cast<std::uint16_t>(slot->DataLength));
    }
  }
  Say(io, kMsgTrace, "#%d <==== WriteOtpData2Flash\n", nic);
  return s;
}

// Lays the present CFG items over `image`, one user information sector supplied by the caller.
// Bytes that no item covers are kept, so the caller passes in the content that is to survive.
PG_Status UpdateProfileFromCfg(QmIoRequest* io, PgAdapter* a, std::uint8_t* image) {
  const int nic = Nic(a);
  for (std::uint8_t r = 0; r < kFlashItemSlots; ++r) {
    const ItemSlot& slot = io->FlashCfgTable[r];
    // The row table says which rows have a place: NODEID, VID and PID (sector
    // 0, offset 0) never land on the user name.
    if (!slot.Present || !FlashRowHasPosition(r)) continue;
    // The offset alone is used, not the row's sector. This holds because CfgLine fills no part or
    // bootloader row, whose offsets belong to other sectors.
    const std::uint32_t offset = kRows[r].offset;
    PrintMsg(io, kMsgTrace, "#%d i= %d Offset = %x\n", nic, static_cast<int>(r), offset);
    PrintMsgToLog(io, kMsgTrace, io->LogStream, "#%d i = %d Offset = %x\n", nic, static_cast<int>(r), offset);
    // Checks both ends of the copy, the sector image and the slot. Rows copied before a failure
    // stay in the image, so after an error it should not be written.
    if (offset + slot.DataLength > kUserInfoSectorSize || slot.DataLength > sizeof slot.Data) {
      SayColored(io, kMsgNormal, kColorError, "#%d Update Profile From Cfg Fail\n", nic);
      return static_cast<PG_Status>(49);
    }
    std::memcpy(image + offset, slot.Data, slot.DataLength);
  }
  return E_PG_SUCCESS;
}

}  // namespace otp
