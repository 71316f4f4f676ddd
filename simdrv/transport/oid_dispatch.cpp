/*
 * Answers the driver's OID requests for one simulated adapter. DispatchOid reads the OID from the
 * request header, looks it up in a sorted constant table, checks direction, bus, diagnostic mode
 * and payload size against the entry, and then calls the entry's handler. Handlers work on the
 * payload in place: they read their arguments from it, change the chip model or the driver state,
 * and write the answer over the same bytes. Nothing here takes the device's lock, though all of
 * that state is shared under `mu`, so the caller has to hold it.
 */
#include "simdrv/transport/oid_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linkprobe/access/driver_protocol.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

using Payload = std::span<std::uint8_t>;

// Handlers return a Windows status, where 0 is success.
constexpr std::uint32_t kOk = 0;

// ---- diagnostic mode, brackets, programming mode, debug flag ----

std::uint32_t DiagMode(Device& d, Payload p) {
  // The payload has to hold one of two exact codes. Another value fails and leaves the mode as it
  // was, so a bad request cannot switch diagnostics off by accident. The USB and PCIe diagnostic
  // OIDs both end here.
  std::uint32_t code = GetU32(p.data());
  if (code == qmdrv::BuildDiagModeOnCode()) {
    d.driver.diag = true;
    return kOk;
  }
  if (code == qmdrv::BuildDiagModeOffCode()) {
    d.driver.diag = false;
    return kOk;
  }
  return kErrorGenFailure;
}

// The template arguments pick the bracket and the edge, so one body serves six table entries.
// `active` follows the last request and is no nesting depth: start, start, end leaves starts = 2,
// ends = 1 and active = false.
template <Bracket DriverState::*B, bool Start>
std::uint32_t BracketOid(Device& d, Payload) {
  Bracket& b = d.driver.*B;
  if (Start) ++b.starts;
  else ++b.ends;
  b.active = Start;
  return kOk;
}

// The count goes up on each request, also when the mode is already on, so it tells how often a
// tool asked and not how often the mode changed. LeavePgMode counts the same way.
std::uint32_t EnterPgMode(Device& d, Payload) {
  d.driver.pgMode = true;
  ++d.driver.pgEnters;
  return kOk;
}

std::uint32_t LeavePgMode(Device& d, Payload) {
  d.driver.pgMode = false;
  ++d.driver.pgLeaves;
  return kOk;
}

// The whole value is kept for InternalVars, while only bit 4 has an effect here: 5 asks for the
// reset, 3 does not. A later write without the bit does not withdraw a reset that is already
// pending.
std::uint32_t ExtDbgFlag(Device& d, Payload p) {
  d.driver.extDbgFlag = GetU32(p.data());
  ++d.driver.extDbgWrites;
  // Flag 4: a USB hard reset of the adapter once the request is answered.
  if (d.driver.extDbgFlag & 4) d.driver.hardResetPending = true;
  return kOk;
}

// ---- standard OIDs ----

std::uint32_t LinkSpeed(Device& d, Payload p) {
  PutU32(p.data(), d.chip.link.LinkSpeedOidValue());
  return kOk;
}

std::uint32_t MediaConnect(Device& d, Payload p) {
  PutU32(p.data(), d.chip.link.MediaConnectOidValue());
  return kOk;
}

std::uint32_t DriverVersion(Device& d, Payload p) {
  PutU32(p.data(), d.chip.driverVersion);
  return kOk;
}

// The filter is stored whole, without a check of its bits, and replaces the one before.
std::uint32_t PacketFilter(Device& d, Payload p) {
  d.driver.packetFilter = GetU32(p.data());
  return kOk;
}

// NDIS_STATISTICS_INFO: header (type, revision, size), supported-statistics
// flags, then 64-bit counters; ifHCInOctets at 24 and ifHCOutOctets at 56.
std::uint32_t Statistics(Device& d, Payload p) {
  // Only the structure itself is cleared, so counters this model does not fill read as 0. Bytes of
  // a longer payload behind it stay as the caller sent them. The table's minimum payload
  // guarantees the room.
  std::fill(p.begin(), p.begin() + qmdrv::kNdisStatisticsSize, 0);
  p[0] = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
  p[1] = 1;     // revision 1
  PutU16(&p[2], static_cast<std::uint16_t>(qmdrv::kNdisStatisticsSize));
  PutU32(&p[4], 0x003FFFFF);
  PutU64(&p[qmdrv::kStatRcvBytesOffset], d.chip.rxOctets);
  PutU64(&p[qmdrv::kStatXmitBytesOffset], d.chip.txOctets);
  return kOk;
}

// Six bytes are written, which is the minimum payload of the table entry; a longer payload keeps
// its remaining bytes.
std::uint32_t CurrentAddress(Device& d, Payload p) {
  std::copy(d.chip.macAddress.begin(), d.chip.macAddress.end(), p.begin());
  return kOk;
}

std::uint32_t DriverFeatures(Device& d, Payload p) {
  PutU32(p.data(), d.chip.driverFeatures);
  return kOk;
}

std::uint32_t TriggerHw(Device& d, Payload p) {
  d.driver.triggerHw = GetU32(p.data());
  ++d.driver.triggerHwCount;
  return kOk;
}

std::uint32_t NwayRestart(Device& d, Payload) {
  ++d.driver.nwayRestarts;
  d.chip.link.Restart();
  return kOk;
}

// The driver's internal-variable report: version at 0, fake-chip verdict at
// 40; the rest is the driver's own bookkeeping. The caller picks the size.
std::uint32_t InternalVars(Device& d, Payload p) {
  // The report is built at its full 64 bytes first and cut to the caller's size at the end, so the
  // fixed offsets below need no checks against the payload. The table asks for no minimum here,
  // and even an empty payload is valid.
  std::uint8_t report[64] = {};
  PutU32(&report[0], d.chip.reportVersion);
  PutU32(&report[4], static_cast<std::uint32_t>(sizeof report));
  PutU32(&report[8], d.chip.driverVersion);
  PutU32(&report[12], d.chip.driverFeatures);
  PutU32(&report[16], d.driver.diag);
  PutU32(&report[20], d.driver.pgMode);
  PutU32(&report[24], d.driver.extDbgFlag);
  PutU32(&report[28], d.driver.packetFilter);
  PutU32(&report[32], d.chip.link.up());
  PutU32(&report[36], d.chip.link.speed_mbps());
  PutU32(&report[40], d.chip.fakeChip);
  // The 64-bit request count is cut to its low 32 bits, so the reported number wraps.
  PutU32(&report[44], static_cast<std::uint32_t>(d.driver.requests));
  // Clearing first gives a larger payload a zero tail: 100 bytes get the 64 of the report and 36
  // zeros. A payload of 16 bytes gets just the first four fields.
  std::fill(p.begin(), p.end(), 0);
  std::memcpy(p.data(), report, std::min(p.size(), sizeof report));
  return kOk;
}

// ---- USB descriptor values ----

std::uint32_t BcdDevice(Device& d, Payload p) {
  // The 16-bit descriptor value is widened to the four bytes of the answer: 0x3000 comes back as
  // 0x00003000.
  PutU32(p.data(), d.chip.bcdDevice);
  return kOk;
}

std::uint32_t BcdUsb(Device& d, Payload p) {
  PutU32(p.data(), d.chip.bcdUsb);
  return kOk;
}

// ---- PHY ----
// Payload: u16 reserved, u16 register, u16 value.

std::uint32_t PhyRead(Device& d, Payload p) {
  std::uint16_t reg = GetU16(&p[2]);
  // A PHY has 32 directly addressed registers, 0 to 31. The number is checked before the model is
  // touched, so a refused request changes nothing, neither on the chip nor in the payload.
  // PhyWrite keeps the same rule.
  if (reg > 31) return kErrorInvalidParameter;
  PutU16(&p[4], d.chip.phy.Read(reg));
  return kOk;
}

std::uint32_t PhyWrite(Device& d, Payload p) {
  std::uint16_t reg = GetU16(&p[2]);
  if (reg > 31) return kErrorInvalidParameter;
  d.chip.phy.Write(reg, GetU16(&p[4]));
  return kOk;
}

// ---- single registers ----
// Payload: u16 address, u16 width, u32 value.

std::uint32_t RegRead(RegSpace& space, Payload p) {
  std::uint32_t value = 0;
  // The register space itself judges address and width. When it refuses, the payload stays as
  // sent, since the value is stored only after a successful read.
  if (!space.Read(GetU16(&p[0]), GetU16(&p[2]), &value)) return kErrorInvalidParameter;
  PutU32(&p[4], value);
  return kOk;
}

std::uint32_t RegWrite(RegSpace& space, Payload p) {
  if (!space.Write(GetU16(&p[0]), GetU16(&p[2]), GetU32(&p[4]))) return kErrorInvalidParameter;
  return kOk;
}

// MacSpace picks the PLA space on USB and the MAC register file on PCIe, so the same two handlers
// serve the separate OIDs of both buses.
std::uint32_t MacRegRead(Device& d, Payload p) { return RegRead(d.MacSpace(), p); }
std::uint32_t MacRegWrite(Device& d, Payload p) { return RegWrite(d.MacSpace(), p); }
// These two go to the USB space whatever the bus is, as their table entries are open to any bus.
std::uint32_t UsbRegRead(Device& d, Payload p) { return RegRead(d.chip.usb, p); }
std::uint32_t UsbRegWrite(Device& d, Payload p) { return RegWrite(d.chip.usb, p); }

// ---- register blocks ----

std::uint32_t Block(Device& d, Payload p, bool write) {
  namespace blk = qmdrv::block;
  std::uint16_t address = GetU16(&p[blk::kAddress]);
  std::uint16_t length = GetU16(&p[blk::kLength]);
  std::uint8_t mask = p[blk::kByteEnable];
  std::uint8_t spaceByte = p[blk::kSpace];
  // A DASH item request rides on a block at this address in space 0; only the
  // management controller of family-8 chips answers it (the byte-enable byte
  // is the item code).
  if (address == qmdrv::kDashItemRequestAddress) {
    // This branch comes before CheckBlock and returns in each case, so an item request is not held
    // to the block rules below. A chip of another family, or another space byte, gets "not
    // supported" instead of an ordinary register access.
    if (d.chip.identityChip != kDashItemChip || spaceByte != 0) return kErrorNotSupported;
    // The length is tested against the data area and against the payload actually sent, because
    // the subspan taken next must lie inside the buffer.
    if (length == 0 || length > qmdrv::block::kDataSize || blk::kData + length > p.size())
      return kErrorInvalidParameter;
    return d.chip.dashItems.Request(write, mask, p.subspan(blk::kData, length), d.chip.macAddress, &d.chip.violations);
  }
  // A block the driver refuses is a fault of the sender: the request layout
  // allows none of these.
  auto refuse = [&](const char* why) {
    // snprintf cuts a text that would not fit, so a longer reason is shortened and never runs past
    // the array.
    char text[96];
    std::snprintf(text, sizeof text, "block %s at 0x%04X, length %u: %s", write ? "write" : "read", address, length,
                  why);
    d.chip.violations.Count(ViolationKind::kBlock, text);
    return kErrorInvalidParameter;
  };
  // Each refusal counts one block violation with its reason and returns "invalid parameter". It
  // happens before any register is read or written, so a refused block has no effect on the chip.
  switch (CheckBlock(address, length)) {
    case BlockCheck::kOk: break;
    case BlockCheck::kBadLength: return refuse("length outside 1..4096");
    case BlockCheck::kUnaligned: return refuse("address not a multiple of 4");
    case BlockCheck::kPastEnd: return refuse("runs past 0xFFFF");
  }
  // The table's minimum payload covers the block header alone, because the data length varies per
  // request; the data's presence has to be checked here. A buffer that is too short fails without
  // being counted as a violation.
  if (blk::kData + length > p.size()) return kErrorInvalidParameter;
  // The space byte must name PLA or USB exactly. Any other value gives a null pointer, which the
  // next check turns into a refusal.
  RegSpace* space = spaceByte == qmdrv::kSpacePla ? &d.chip.pla
                    : spaceByte == qmdrv::kSpaceUsb ? &d.chip.usb
                                                    : nullptr;
  if (!space) return refuse("unknown register space");
  // Byte enables that name bytes at or past the length: the chip writes only
  // the block's bytes, but the mask and the length disagree.
  if (write && EnablesPastLength(length, mask)) {
    // This is counted but not refused: the write below still goes ahead with the mask as sent. A
    // test can therefore see the disagreement while the tool sees a normal answer.
    char text[96];
    std::snprintf(text, sizeof text, "block write at 0x%04X, length %u: byte enables 0x%02X past the length",
                  address, length, mask);
    d.chip.violations.Count(ViolationKind::kBlock, text);
  }
  std::span<std::uint8_t> data = p.subspan(blk::kData, length);
  // A read fills the payload's data area in place, over whatever the caller sent there. The byte
  // enables matter to writes only and are not passed on for a read.
  if (write) space->WriteBlock(address, data, mask);
  else space->ReadBlock(address, data);
  return kOk;
}

std::uint32_t BlockRead(Device& d, Payload p) { return Block(d, p, false); }
std::uint32_t BlockWrite(Device& d, Payload p) { return Block(d, p, true); }

// ---- USB I/O registers and blocks ----
// Register payload: u32 address, two 8-bit fields, 2 zero bytes, u32 value.
// Block: u16 address, two 8-bit fields, 4,096 data bytes. The 8-bit fields
// select nothing in this model; they come back as sent.

std::uint32_t UsbIoRegRead(Device& d, Payload p) {
  std::uint32_t address = GetU32(&p[0]);
  // The address field is 32 bits wide, so it needs a bound before it indexes the store. An access
  // at 0xFFFF touches 0xFFFF to 0x10002, which the 4,096 extra bytes at the store's end hold; it
  // does not wrap to 0.
  if (address > 0xFFFF) return kErrorInvalidParameter;
  PutU32(&p[8], GetU32(&d.chip.usbio[address]));
  return kOk;
}

std::uint32_t UsbIoRegWrite(Device& d, Payload p) {
  std::uint32_t address = GetU32(&p[0]);
  if (address > 0xFFFF) return kErrorInvalidParameter;
  PutU32(&d.chip.usbio[address], GetU32(&p[8]));
  return kOk;
}

std::uint32_t UsbIoBlockRead(Device& d, Payload p) {
  // A 16-bit address needs no range check: a 4,096-byte block at 0xFFFF ends at 0x10FFE, and the
  // store reaches 0x10FFF. Shrinking kUsbIoStoreSize would break this and the matching write.
  std::uint16_t address = GetU16(&p[qmdrv::usbio_block::kAddress]);
  std::memcpy(&p[qmdrv::usbio_block::kData], &d.chip.usbio[address], kMaxBlock);
  return kOk;
}

std::uint32_t UsbIoBlockWrite(Device& d, Payload p) {
  std::uint16_t address = GetU16(&p[qmdrv::usbio_block::kAddress]);
  std::memcpy(&d.chip.usbio[address], &p[qmdrv::usbio_block::kData], kMaxBlock);
  return kOk;
}

// ---- PCI configuration, PCIe PHY, GPHY OCP ----

std::uint32_t PciCfgRead(Device& d, Payload p) {
  // The whole configuration space is copied in one go; the minimum payload of the table entry is
  // the same kPciConfigSize, so the copy fits.
  std::memcpy(p.data(), d.chip.pci.bytes().data(), kPciConfigSize);
  return kOk;
}

std::uint32_t PciCfgWrite(Device& d, Payload p) {
  // The PCI model decides whether it accepts the access; a refusal becomes "invalid parameter".
  if (!d.chip.pci.Write(GetU16(&p[0]), GetU16(&p[2]), GetU32(&p[4]))) return kErrorInvalidParameter;
  return kOk;
}

std::uint32_t PciePhyWrite(Device& d, Payload p) {
  d.chip.pciePhy.Write(GetU16(&p[0]), GetU16(&p[2]));
  d.chip.pciePhy.CountWrite();
  return kOk;
}

std::uint32_t GphyOcpRead(Device& d, Payload p) {
  // The value sits directly behind the address here, at offset 2, unlike the PHY payload, where it
  // is at 4. Four bytes are therefore enough for both GPHY OCP requests.
  PutU16(&p[2], d.chip.gphyOcp.Read(GetU16(&p[0])));
  return kOk;
}

std::uint32_t GphyOcpWrite(Device& d, Payload p) {
  d.chip.gphyOcp.Write(GetU16(&p[0]), GetU16(&p[2]));
  return kOk;
}

// A table handler receives only the device and the payload, so the counter has to be a template
// argument. Each counter gets its own function this way.
template <Counter C>
std::uint32_t CounterOid(Device& d, Payload p) {
  return PacketCounterOid(d, C, p);
}

// The direction says how a request must be sent, not whether it changes the device: BlockWrite and
// PhyWrite are queries, PacketFilter is a set. A minimum payload of 0 in an entry means that the
// dispatcher checks no size, and the handler has to cope with a short or empty payload itself.
constexpr OidDirection Q = OidDirection::kQuery;
constexpr OidDirection S = OidDirection::kSet;

// Keep sorted by OID: FindOid searches it by halves.
constexpr OidEntry kOids[] = {
    // oid                                   kind  buses      diag   payload                    handler
    {qmdrv::kOidGenLinkSpeed,                Q, kOnAnyBus, false, 4,                          LinkSpeed},
    {qmdrv::kOidGenCurrentPacketFilter,      S, kOnAnyBus, false, 4,                          PacketFilter},
    {qmdrv::kOidGenMediaConnectStatus,       Q, kOnAnyBus, false, 4,                          MediaConnect},
    {qmdrv::kOidGenVendorDriverVersion,      Q, kOnAnyBus, true,  4,                          DriverVersion},
    {qmdrv::kOidGenXmitOk,                   Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kXmitOk>},
    {qmdrv::kOidGenRcvOk,                    Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kRcvOk>},
    {qmdrv::kOidGenXmitError,                Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kXmitError>},
    {qmdrv::kOidGenRcvError,                 Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kRcvError>},
    {qmdrv::kOidGenRcvNoBuffer,              Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kRcvNoBuffer>},
    {qmdrv::kOidGenStatistics,               Q, kOnAnyBus, false, qmdrv::kNdisStatisticsSize, Statistics},
    {qmdrv::kOidGenDirectedBytesXmit,        Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kBytesXmit>},
    {qmdrv::kOidGenDirectedBytesRcv,         Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kBytesRcv>},
    {qmdrv::kOidGenBroadcastFramesRcv,       Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kBroadcastRcv>},
    {qmdrv::kOidGenRcvCrcError,              Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kRcvCrcError>},
    {qmdrv::kOidGenRcvDiscards,              Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kRcvDiscards>},
    {qmdrv::kOid8023CurrentAddress,          Q, kOnAnyBus, false, 6,                          CurrentAddress},
    {qmdrv::kOid8023XmitOneCollision,        Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kOneCollision>},
    {qmdrv::kOid8023XmitMoreCollisions,      Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kMoreCollisions>},
    {qmdrv::kOid8023XmitMaxCollisions,       Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kMaxCollisions>},
    {qmdrv::kOid8023XmitUnderrun,            Q, kOnAnyBus, false, 4,                          CounterOid<Counter::kUnderrun>},
    {qmdrv::kOidUsbDiagMode,                 Q, kOnUsb,    false, 4,                          DiagMode},
    {qmdrv::kOidUsbWriteMacReg,              Q, kOnUsb,    true,  8,                          MacRegWrite},
    {qmdrv::kOidUsbReadMacReg,               Q, kOnUsb,    true,  8,                          MacRegRead},
    {qmdrv::kOidUsbEnterPgMode,              S, kOnUsb,    false, 4,                          EnterPgMode},
    {qmdrv::kOidUsbLeavePgMode,              S, kOnUsb,    false, 4,                          LeavePgMode},
    {qmdrv::kOidUsbWritePhy,                 Q, kOnUsb,    true,  6,                          PhyWrite},
    {qmdrv::kOidUsbReadPhy,                  Q, kOnUsb,    true,  6,                          PhyRead},
    {qmdrv::kOidUsbWriteReg,                 Q, kOnAnyBus, true,  8,                          UsbRegWrite},
    {qmdrv::kOidUsbReadReg,                  Q, kOnAnyBus, true,  8,                          UsbRegRead},
    {qmdrv::kOidDirectWrite,                 Q, kOnAnyBus, true,  qmdrv::block::kData,        BlockWrite},
    {qmdrv::kOidDirectRead,                  Q, kOnAnyBus, true,  qmdrv::block::kData,        BlockRead},
    {qmdrv::kOidUsbBcdDevice,                Q, kOnUsb,    true,  4,                          BcdDevice},
    {qmdrv::kOidPhyAccessStart,              Q, kOnAnyBus, false, 4,                          BracketOid<&DriverState::phyAccess, true>},
    {qmdrv::kOidPhyAccessEnd,                Q, kOnAnyBus, false, 4,                          BracketOid<&DriverState::phyAccess, false>},
    {qmdrv::kOidUsbExtDbgFlag,               S, kOnUsb,    false, 4,                          ExtDbgFlag},
    {qmdrv::kOidUsbBcdUsb,                   Q, kOnUsb,    true,  4,                          BcdUsb},
    {qmdrv::kOidTriggerHw,                   S, kOnAnyBus, false, 4,                          TriggerHw},
    {qmdrv::kOidEriAccessStart,              Q, kOnAnyBus, false, 4,                          BracketOid<&DriverState::eriAccess, true>},
    {qmdrv::kOidEriAccessEnd,                Q, kOnAnyBus, false, 4,                          BracketOid<&DriverState::eriAccess, false>},
    {qmdrv::kOidUsbIoWriteReg,               Q, kOnUsb,    true,  12,                         UsbIoRegWrite},
    {qmdrv::kOidUsbIoReadReg,                Q, kOnUsb,    true,  12,                         UsbIoRegRead},
    {qmdrv::kOidUsbIoDirectWrite,            Q, kOnUsb,    true,  qmdrv::usbio_block::kSize,  UsbIoBlockWrite},
    {qmdrv::kOidUsbIoDirectRead,             Q, kOnUsb,    true,  qmdrv::usbio_block::kSize,  UsbIoBlockRead},
    {qmdrv::kOidPcieWriteMacReg,             Q, kOnPcie,   true,  8,                          MacRegWrite},
    {qmdrv::kOidNwayRestart,                 Q, kOnAnyBus, true,  4,                          NwayRestart},
    {qmdrv::kOidWritePciCfg,                 Q, kOnPcie,   false, 8,                          PciCfgWrite},
    {qmdrv::kOidPcieReadMacReg,              Q, kOnPcie,   true,  8,                          MacRegRead},
    {qmdrv::kOidPhyDiagStart,                Q, kOnAnyBus, false, 4,                          BracketOid<&DriverState::phyDiag, true>},
    {qmdrv::kOidPhyDiagEnd,                  Q, kOnAnyBus, false, 4,                          BracketOid<&DriverState::phyDiag, false>},
    {qmdrv::kOidPcieWritePhy,                Q, kOnPcie,   true,  6,                          PhyWrite},
    {qmdrv::kOidPcieReadPhy,                 Q, kOnPcie,   true,  6,                          PhyRead},
    {qmdrv::kOidDumpDrvInternalVar,          Q, kOnAnyBus, true,  0,                          InternalVars},
    {qmdrv::kOidWritePciePhy,                Q, kOnPcie,   false, 4,                          PciePhyWrite},
    {qmdrv::kOidReadGphyOcp,                 Q, kOnPcie,   true,  4,                          GphyOcpRead},
    {qmdrv::kOidWriteGphyOcp,                Q, kOnPcie,   true,  4,                          GphyOcpWrite},
    {qmdrv::kOidDriverFeatures,              Q, kOnAnyBus, false, 4,                          DriverFeatures},
    {qmdrv::kOidRxCopy,                      S, kOnAnyBus, false, 4,                          PacketRxCopy},
    {qmdrv::kOidClrFastSendBuf,              S, kOnAnyBus, false, 4,                          PacketClearSend},
    {qmdrv::kOidAddFastSendPkt,              S, kOnAnyBus, false, 0,                          PacketAddFrame},
    {qmdrv::kOidClrFastRcvCnt,               S, kOnAnyBus, false, 4,                          PacketClearReceive},
    {qmdrv::kOidGetFastRcvErrCnt,            Q, kOnAnyBus, false, 4,                          PacketReceiveErrors},
    {qmdrv::kOidGetFastRcvCnt,               Q, kOnAnyBus, false, 4,                          PacketReceiveCount},
    {qmdrv::kOidStartFastSend,               S, kOnAnyBus, false, 0,                          PacketStart},
    {qmdrv::kOidGetFastRecvPkt,              Q, kOnAnyBus, false, 8 * qmdrv::kRecvPktSlots,   PacketFetch},
    {qmdrv::kOidReadPciCfg,                  Q, kOnPcie,   false, kPciConfigSize,             PciCfgRead},
    {qmdrv::kOidLoopbackTestStart,           Q, kOnAnyBus, false, 4,                          PacketMacLoopbackOn},
    {qmdrv::kOidLoopbackTestEnd,             Q, kOnAnyBus, false, 4,                          PacketMacLoopbackOff},
    {qmdrv::kOidPcieDiagMode,                Q, kOnPcie,   false, 4,                          DiagMode},
};

// Comparing neighbours with >= rejects a duplicate as well as a wrong order: 1, 2, 2 fails just as
// 1, 3, 2 does.
constexpr bool SortedByOid() {
  for (std::size_t i = 1; i < std::size(kOids); ++i)
    if (kOids[i - 1].oid >= kOids[i].oid) return false;
  return true;
}
// Checked when compiling, so an entry put in the wrong place stops the build. Without this, the
// binary search could miss it and the OID would be answered as not supported.
static_assert(SortedByOid(), "the OID table must stay sorted and free of duplicates");

}  // namespace

const OidEntry* FindOid(std::uint32_t oid) {
  const OidEntry* end = std::end(kOids);
  // The search gives the first entry whose OID is not below the wanted one. That may be the end of
  // the table or the next larger OID, so both are ruled out before the entry is returned.
  const OidEntry* it =
      std::lower_bound(std::begin(kOids), end, oid, [](const OidEntry& e, std::uint32_t o) { return e.oid < o; });
  return it != end && it->oid == oid ? it : nullptr;
}

// The order of the checks decides which error a caller sees when several apply. A USB-only query
// sent to a PCIe adapter gives a general failure, but the same OID sent as a set gives "not
// supported", because the direction is compared first.
std::uint32_t DispatchOid(Device& device, OidDirection direction, std::vector<std::uint8_t>& buffer) {
  // The header must be complete before the OID is read from its first four bytes, and before its
  // size is subtracted below, where a shorter buffer would make the unsigned result huge.
  if (buffer.size() < qmdrv::kOidHeaderSize) return kErrorInvalidParameter;
  const OidEntry* entry = FindOid(GetU32(buffer.data()));
  if (!entry || entry->direction != direction) return kErrorNotSupported;
  if (!(entry->buses & (device.usb() ? kOnUsb : kOnPcie))) return kErrorGenFailure;
  // The entries that switch diagnostic mode do not need it themselves; otherwise it could never be
  // turned on.
  if (entry->needsDiag && !device.driver.diag) return kErrorGenFailure;
  // The payload is a view into `buffer`, which is how answers reach the caller without a copy. The
  // vector must not be resized while a handler runs, or the view would dangle.
  std::span<std::uint8_t> payload(buffer.data() + qmdrv::kOidHeaderSize, buffer.size() - qmdrv::kOidHeaderSize);
  // Many handlers read fixed offsets without a check of their own and rely on this one. RegRead
  // uses bytes 0 to 7, hence the 8 in its entries; a handler that starts to read further needs a
  // larger minimum in the table.
  if (payload.size() < entry->minPayload) return kErrorInvalidParameter;
  return entry->handler(device, payload);
}

}  // namespace simdrv
