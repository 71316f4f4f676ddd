#include "otpwriter/eeprom/eeprom_item_actions.h"

#include <cstdio>
#include <string>

#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/print.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "platform/utf16.h"

namespace otp {
namespace {

void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }
void Green(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorSuccess, "%s", text); }

// An item's data as " %02X" per byte, bounded by the slot's data field.
std::string ItemBytes(const ItemSlot& s) {
  std::string out;
  char entry[8];
  for (std::uint32_t i = 0; i < s.DataLength && i < sizeof s.Data; ++i) {
    std::snprintf(entry, sizeof entry, " %02X", s.Data[i]);
    out += entry;
  }
  return out;
}

std::uint16_t U16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }

// ---- showing the part ----

// "/r": the part dumped and shown (with the image copy), then its items.
PG_Status ReadAndShow(QmIoRequest* io, PgAdapter* a) {
  PrintMsg(io, kMsgNormal, "Start to Dump and Parse EEPROM Content\n");
  if (const PG_Status rc = DumpEeprom(io, a, true, true)) return rc;
  Say(io, kMsgNormal, "\n");
  return ShowNicEepromTable(io);
}

void ShowNodeIdLine(QmIoRequest* io) {
  const std::uint8_t* n = io->EepromNicTable[kEeNodeId].Data;
  Say(io, kMsgNormal, "NODE ID: %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X\n", n[0], n[1], n[2], n[3], n[4], n[5]);
}

// "/v".
PG_Status ShowNodeId(QmIoRequest* io, PgAdapter*) {
  ShowNodeIdLine(io);
  return E_PG_SUCCESS;
}

// "/vMAC": the node ID and the USB IDs; an ID the part lacks is the chip's
// default.
PG_Status ShowIds(QmIoRequest* io, PgAdapter*) {
  ShowNodeIdLine(io);
  const ItemSlot* nic = io->EepromNicTable;
  const DefaultCfgRecord& d = io->DefaultCfg;
  const std::uint16_t vid = nic[kEeVid].Present ? U16(nic[kEeVid].Value) : d.Vid;
  const std::uint16_t pid = nic[kEePid].Present ? U16(nic[kEePid].Value) : d.Pid;
  Say(io, kMsgNormal, "VID: %2.2X %2.2X\n", vid >> 8, vid & 0xFF);
  Say(io, kMsgNormal, "PID: %2.2X %2.2X\n", pid >> 8, pid & 0xFF);
  if (io->Caps.HwSuppNicDevIdProduct) {
    const ItemSlot& s = nic[kEeNicDevIdProduct];
    const std::uint16_t dev = s.Present ? U16(s.Data) : d.NicDevIdProduct;
    Say(io, kMsgNormal, "NIC_DEV_ID_PRODUCT: %2.2X %2.2X\n", dev >> 8, dev & 0xFF);
  }
  return E_PG_SUCCESS;
}

// ---- single items of the command line ----

// "/nodeid": the part, then the MAC address registers.
PG_Status WriteNodeId(QmIoRequest* io, PgAdapter* a) {
  // A typed NODEID the station handed out is refused before the part; the
  // NODEID's writer enters a new one into the station's ledger.
  if (PG_Status rc = CheckTypedNodeId(io, a, E_PG_EEPROM_NODEID)) return rc;
  if (WriteOtpData2Eeprom(io, a, kEeNodeId) != E_PG_SUCCESS) {
    Red(io, "Write Mac Address To EEPROM is Failed !!!\n");
    return E_PG_EEPROM_NODEID;
  }
  // The part holds the address; the registers are a live copy that takes
  // writes only with the configuration access open. A switch that fails is
  // a failed register write: reported by the register layer, the result
  // kept, the registers left alone.
  if (PLAConfigEnable(io, a)) Update_MAC_NODEID(io, a);
  PLAConfigDisable(io, a);
  const std::uint8_t* id = io->NodeId;
  char line[64];
  std::snprintf(line, sizeof line, "Write Mac Address =  %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X Successfully\n", id[0],
                id[1], id[2], id[3], id[4], id[5]);
  Green(io, line);
  return E_PG_SUCCESS;
}

// One ID item written, with its success or failure line.
bool WriteId(QmIoRequest* io, PgAdapter* a, std::uint8_t item, const char* done, const char* failed) {
  const bool ok = WriteOtpData2Eeprom(io, a, item) == E_PG_SUCCESS;
  if (ok) Green(io, done);
  else Red(io, failed);
  return ok;
}

// "/vidpid": VID, then PID whatever became of VID.
PG_Status WriteVidPid(QmIoRequest* io, PgAdapter* a) {
  const bool vid = WriteId(io, a, kEeVid, "Write VID Successfully.\n", "Failed to write VID.\n");
  const bool pid = WriteId(io, a, kEePid, "Write PID Successfully.\n", "Failed to write PID.\n");
  return vid && pid ? E_PG_SUCCESS : E_PG_EEPROM_VIDPID;
}

// "/bcddev".
PG_Status WriteBcdDevice(QmIoRequest* io, PgAdapter* a) {
  if (WriteId(io, a, kEeBcdDevice, "Write BCD_DEVICE Successfully.\n", "Failed to write BCD_DEVICE.\n"))
    return E_PG_SUCCESS;
  return PG_STATUS_EEPROM_BCD_DEVICE;
}

// ---- "/cpcfg": a CFG file against the part ----

PG_Status CompareWithCfg(QmIoRequest* io, PgAdapter* a) {
  if (const PG_Status rc = SetEepromTableFromCfg(io, a)) return rc;
  std::size_t length = 0;
  while (length < kMaxPath && io->CpCfgFileName[length]) ++length;
  const std::u16string_view wide(io->CpCfgFileName, length);
  Say(io, kMsgNormal, "Compare \"");
  SayLong(io, kMsgNormal, plat::Utf16ToUtf8(wide));
  Say(io, kMsgNormal, "\" With EEPROM Content.\n");
  if (CountChangedItems(io) != 0) {
    Red(io, "Compare Failed !!!\n");
    Say(io, kMsgNormal, "\n");
    for (std::uint32_t slot = 0; slot < kEepromItemSlots; ++slot) {
      const ItemSlot& c = io->EepromCfgTable[slot];
      if (!c.Present || !c.Changed) continue;
      const ItemSlot& n = io->EepromNicTable[slot];
      Say(io, kMsgNormal, "Item: %s\n", c.Name);
      SayLong(io, kMsgNormal, "From CFG:" + ItemBytes(c) + "\n");
      SayLong(io, kMsgNormal, "From EEPROM:" + (n.Present ? ItemBytes(n) : std::string("N/A")) + "\n");
    }
    return E_PG_EEPROM_COMPARE_FAIL;
  }
  const ItemSlot& pid = io->EepromNicTable[kEePid];
  const ItemSlot& dev = io->EepromNicTable[kEeNicDevIdProduct];
  if (io->Caps.HwSuppNicDevIdProduct && pid.Present && (!dev.Present || U16(dev.Data) != U16(pid.Data))) {
    Red(io, "Compare Failed !!!\n");
    Say(io, kMsgNormal, "NIC_DEV_ID_PRODUCT should be the same with NIC PID.\n");
    return E_PG_EEPROM_COMPARE_FAIL;
  }
  Green(io, "Compare Successfully!!!\n");
  return E_PG_SUCCESS;
}

// ---- external patches of the EEPROM patch file ----

std::uint32_t PartExtPatchMask(const QmIoRequest* io) {
  const ItemSlot& s = io->EepromNicTable[kEeExtPatch];
  if (!s.Present) return 0;
  return s.Data[0] | s.Data[1] << 8 | s.Data[2] << 16 | static_cast<std::uint32_t>(s.Data[3]) << 24;
}

// "/wrextpat": the file's patches the command line names that the part lacks.
PG_Status WriteExtPatches(QmIoRequest* io, PgAdapter* a) {
  io->SetExtPatchFlag = io->ExtPatchFlag & io->ExtPatchFlagFromCmd;
  const std::uint32_t onPart = PartExtPatchMask(io);
  if (const PG_Status rc = SetExtPatchFromCfg(io, a, kMediumEeprom)) return rc;
  for (std::uint32_t k = 0; k < kExtPatchSlots; ++k) {
    const ExtPatchSlot& s = io->EepromExtPatch[k];
    if (!s.Applies) continue;
    const std::uint32_t bit = 1u << k;
    if (s.Write) {
      Say(io, kMsgNormal, "Write External Patch 0x%08X.\n", s.PatchNumber);
      if (const PG_Status rc =
              ComponentWriteExternalPatch(io, a, kMediumEeprom, s.DataLength, s.Image + kPatchDataOffset)) {
        Red(io, "Failed to write External Patch to EEPROM.\n");
        return rc;
      }
    } else if ((io->SetExtPatchFlag & bit) && (onPart & bit)) {
      Say(io, kMsgNormal, "Same External Patch 0x%08X exist!!! \n", s.PatchNumber);
    } else {
      Say(io, kMsgTrace, "Skip PG External Patch 0x%08X.\n", s.PatchNumber);
    }
  }
  Green(io, "Write External Patch to EEPROM Successfully.\n");
  return E_PG_SUCCESS;
}

// "/clrextpat": the file's patches the command line names are invalidated
// wherever the part holds them.
PG_Status ClearExtPatches(QmIoRequest* io, PgAdapter* a) {
  io->ClrExtPatchFlag = io->ExtPatchFlag & io->ClrExtPatchFlagFromCmd;
  if (const PG_Status rc = SetExtPatchFromCfg(io, a, kMediumEeprom)) return rc;
  for (const ExtPatchSlot& s : io->EepromExtPatch) {
    if (!s.Applies || !s.Clear) continue;
    Say(io, kMsgNormal, "Clear External Patch %08X.\n", s.PatchNumber);
    if (const PG_Status rc = ComponentClearExternalPatch(io, a, kMediumEeprom, &s)) {
      Red(io, "Failed to clear EEPROM External Patch.\n");
      return rc;
    }
  }
  Green(io, "Clear EEPROM External Patch Successfully.\n");
  return E_PG_SUCCESS;
}

constexpr EepromAction kItemActions[] = {
    {6, ReadAndShow, true},       {32, WriteNodeId, true},     {33, WriteVidPid, true},
    {34, WriteBcdDevice, true},   {35, CompareWithCfg, true},  {36, ShowNodeId, true},
    {37, ShowIds, true},          {49, WriteExtPatches, true}, {50, ClearExtPatches, true},
};

}  // namespace

const EepromAction* FindEepromItemAction(std::uint32_t pgAction) {
  for (const EepromAction& e : kItemActions)
    if (e.pgAction == pgAction) return &e;
  return nullptr;
}

}  // namespace otp
