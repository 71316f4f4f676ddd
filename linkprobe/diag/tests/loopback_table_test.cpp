// Every set-up and undo row of the loopbacks and the link-speed rows against
// the PHY, GPHY OCP and MAC requests the simulated driver traced, in order.
// The sequences below are written a second time, in the long register
// notation (reset(X), BMCR(X), X=(X & m) | v), apart from the library's
// tables; this file expands them on its own.
#include <functional>
#include <optional>
#include <regex>

#include "linkprobe/diag/tests/diag_e2e_util.h"

namespace diagtest {
namespace {

// Checks which register reads and writes the loopback and link-speed calls send, in what order and
// with which values. A Case names one call with its arguments and the sequence it should produce;
// Call runs it on the simulated adapter that IsUsbType picks, RegisterOps decodes the new trace
// lines into RegOps, and Expand turns the sequence into the expected list. Expand needs the
// decoded trace too, because a masked write is worked out from the value the device returned. The
// table runs on adapters started once, so SkipTrace has to come before each call for Trace to hold
// that call alone. Separate tests cover refusals, a reset that does not end and the choice by
// speed.
enum class Fn { kGigaStart, kGigaFinish, kFiberStart, kFiberFinish, k5gStart, k5gFinish, k2p5Start, k2p5Finish,
                kLowGearStart, kLowGearFinish, kPcsStart, kPcsEnd, kSpeed };

// One row of the table. An empty sequence means that the call must send its start and end frame
// but no register operation that Decode recognises.
struct Case {
  Fn fn;
  int chipType;
  std::uint16_t forced;
  // Goes to the set-up calls and to the 2.5 Gbit/s finish, and decides what "sel" in the sequence
  // expands to. The other finish calls do not receive it.
  std::uint16_t param;
  std::uint32_t speed;  // PCS and link speed
  // Held as a bare pointer, so the text has to outlive the vector that Cases returns: use a string
  // literal or a static string, never a local std::string.
  const char* sequence;
};

// ---- the requests as register operations --------------------------------------

struct RegOp {
  // One register access in a form common to both buses. The register name carries its space: "P16"
  // for a PHY register, "O[0xA430]" for GPHY OCP, "M[0xE86C]" for a 16-bit MAC access and
  // "M32[0x0040]" for a 32-bit one. For a read, value is what the device answered.
  bool write;
  std::string reg;
  std::uint32_t value;
};

// Prints without padding, so 0x0000 and 0 in a sequence both come out as "0x0". Expected and
// traced values both pass through here, which lets the rows spell numbers freely.
std::string Hex(std::uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%X", static_cast<unsigned>(v));
  return t;
}
// Pads the address to four digits. Decode and Canonical share this format; if they differed, equal
// registers would compare as different text.
std::string Reg(const char* space, std::uint32_t address) {
  char t[24];
  std::snprintf(t, sizeof t, "%s[0x%04X]", space, static_cast<unsigned>(address));
  return t;
}

// Turns a trace line into a register operation, or nothing when the request failed or is of
// another kind, such as the start and end of the frame. A failed access therefore goes missing
// from the actual list and shows up as a difference from the expected one.
std::optional<RegOp> Decode(const TraceLine& t) {
  if (t.status != 0) return std::nullopt;
  // The payload starts after the request header, and the offsets below count from there. The
  // header is present in the answer as well, so the same base serves both.
  const std::size_t p = qmdrv::kOidHeaderSize;
  const std::string& q = t.request;
  const std::string& a = t.answer;
  switch (t.oid()) {
    case qmdrv::kOidUsbReadPhy:
    // A read takes the register number from the request but its value from the answer; the write
    // below finds both in the request.
    case qmdrv::kOidPcieReadPhy: return RegOp{false, "P" + std::to_string(HexU16(q, p + 2)), HexU16(a, p + 4)};
    case qmdrv::kOidUsbWritePhy:
    case qmdrv::kOidPcieWritePhy: return RegOp{true, "P" + std::to_string(HexU16(q, p + 2)), HexU16(q, p + 4)};
    case qmdrv::kOidReadGphyOcp: return RegOp{false, Reg("O", HexU16(q, p)), HexU16(a, p + 2)};
    case qmdrv::kOidWriteGphyOcp: return RegOp{true, Reg("O", HexU16(q, p)), HexU16(q, p + 2)};
    case qmdrv::kOidPcieReadMacReg:
    case qmdrv::kOidPcieWriteMacReg: {
      // The access width is part of the register's name here. A 4-byte access to 0x40 becomes
      // M32[0x0040] and a narrower one M[0x0040], so a row fails if the call uses the wrong width
      // at the right address.
      const bool wide = HexU16(q, p + 2) == 4;
      const bool write = t.oid() == qmdrv::kOidPcieWriteMacReg;
      std::uint32_t v = HexU32(write ? q : a, p + 4);
      // Keeps the low 16 bits of a narrow access, so that whatever lies in the upper half of the
      // 32-bit field cannot upset the comparison.
      if (!wide) v &= 0xFFFF;
      return RegOp{write, Reg(wide ? "M32" : "M", HexU16(q, p)), v};
    }
    case qmdrv::kOidDirectRead: {
      // Accesses to a space other than PLA are left out, so the rows say nothing about them.
      if (HexByteAt(q, p + qmdrv::block::kSpace) != qmdrv::kSpacePla) return std::nullopt;
      const std::uint32_t aligned = HexU16(q, p), length = HexU16(q, p + 2);
      // The register wanted is the last two bytes of the block. With aligned 0xB410 and length 4,
      // skip is 2, the name becomes M[0xB412] and the value is taken two bytes into the answer's
      // data. The subtraction is unsigned and relies on a length of at least 2.
      const std::size_t skip = length - 2;
      return RegOp{false, Reg("M", aligned + static_cast<std::uint32_t>(skip)), HexU16(a, p + 6 + skip)};
    }
    case qmdrv::kOidDirectWrite: {
      if (HexByteAt(q, p + qmdrv::block::kSpace) != qmdrv::kSpacePla) return std::nullopt;
      // The low four bits of this byte say which bytes of the aligned group are written, and the
      // lowest set bit gives the register's offset. Aligned 0xB410 with mask 0xC gives first = 2
      // and so M[0xB412]; mask 0x3 gives first = 0 and M[0xB410].
      const std::uint32_t aligned = HexU16(q, p), mask = HexByteAt(q, p + 4) & 0xF;
      std::size_t first = 0;
      while (first < 4 && !(mask & (1u << first))) ++first;
      // The data keeps its place within the group, so the value is read at the same offset that
      // was added to the address.
      return RegOp{true, Reg("M", aligned + static_cast<std::uint32_t>(first)), HexU16(q, p + 6 + first)};
    }
    default: return std::nullopt;
  }
}

// A read is printed without its value, since the notation cannot foretell what the device holds. A
// wrong use of that value still shows, in the write that follows from it.
std::string Text(const RegOp& op) { return op.write ? "w " + op.reg + " = " + Hex(op.value) : "r " + op.reg; }

// ---- the notation, expanded against the values the trace read -----------------

std::string Canonical(const std::string& reg) {
  // Brings a register name from a sequence into the form Decode produces: M32[0x40] becomes
  // M32[0x0040]. PHY names such as P16 do not match the bracket pattern and pass through
  // unchanged.
  std::smatch m;
  // M comes before M32 in the alternation, which does no harm because regex_match must consume the
  // whole name: on "M32[0x40]" the M branch fails at the 3 and the M32 branch is tried. A search
  // instead of a full match would lose that guarantee.
  static const std::regex kBracket(R"((O|M|M32)\[0x([0-9A-Fa-f]+)\])");
  if (std::regex_match(reg, m, kBracket)) return Reg(m[1].str().c_str(), std::stoul(m[2], nullptr, 16));
  return reg;
}

// Walks the sequence and the traced operations in step, with i as the position in the trace. For
// "P31=0xA43; P16&=0xF3FF", where the trace read 0x0E11 from P16, it returns "w P31 = 0xA43", "r
// P16" and "w P16 = 0x211". Traced operations beyond the end of the sequence are not looked at;
// the caller sees them as a difference in length.
std::vector<std::string> Expand(const std::string& sequence, const std::vector<RegOp>& actual, std::uint16_t param) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Uses the traced value only if the trace has a read of this register at this very position, and
  // 0 otherwise. Once the two lists part, the expected one goes on by itself, and the first
  // difference in the output marks where the call left the sequence.
  auto read = [&](const std::string& reg) {
    out.push_back("r " + reg);
    std::uint32_t v = 0;
    if (i < actual.size() && !actual[i].write && actual[i].reg == reg) v = actual[i].value;
    ++i;
    return v;
  };
  // Advances i like a read does. Each line put into out has to move i by one, or later reads would
  // look up the wrong trace entry.
  auto write = [&](const std::string& reg, std::uint32_t v) {
    out.push_back("w " + reg + " = " + Hex(v));
    ++i;
  };
  // Expects reads until one comes back without bit 0x8000, and at most 501 of them: a first check
  // and 500 repeats. A missing or different trace entry counts as not busy, so the loop then ends
  // after one expected read.
  auto poll = [&](const std::string& reg) {
    for (int n = 0; n <= 500; ++n) {
      // Has to be worked out before read(), which moves i on to the next entry.
      const bool busy = i < actual.size() && !actual[i].write && actual[i].reg == reg && (actual[i].value & 0x8000);
      read(reg);
      if (!busy) break;
    }
  };
  // R and N each hold a single capture group, the inner alternation being non-capturing. The
  // m[...] indexes below depend on this; another group in here would shift them.
  const std::string R = R"((P\d+|(?:O|M|M32)\[0x[0-9A-Fa-f]+\]))";
  const std::string N = R"((0x[0-9A-Fa-f]+|\d+))";
  // Each pattern is matched against a whole operation and no operation fits two of them, so the
  // order of the tests below is free. In kAndOr the register is captured twice, as m[1] and m[2],
  // which puts the mask in m[3] and the value in m[4]; m[2] is not compared with m[1], so a row
  // has to name the same register on both sides.
  const std::regex kWait(R"(wait \d+)"), kReset("reset\\(" + R + "\\)"), kPoll("poll\\(" + R + "\\)"),
      kBmcr("BMCR\\(" + R + "\\)"), kAndOr(R + "=\\(" + R + " & " + N + "\\) \\| " + N), kOr(R + "\\|=" + N),
      kAnd(R + "&=" + N), kSel(R + "=sel"), kSet(R + "=" + N);
  // Base 0 lets the prefix decide: "0x23" is 35 and "23" is 23. A leading zero without the x would
  // be read as octal, so decimal numbers in the rows must not have one.
  auto num = [](const std::string& s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 0)); };
  std::size_t at = 0;
  while (at < sequence.size()) {
    std::size_t end = sequence.find(';', at);
    if (end == std::string::npos) end = sequence.size();
    std::string op = sequence.substr(at, end - at);
    at = end + 1;
    while (!op.empty() && op.front() == ' ') op.erase(0, 1);
    while (!op.empty() && op.back() == ' ') op.pop_back();
    std::smatch m;
    // Empty pieces come from the "; " that ends each shared fragment and from rows with an empty
    // sequence. Waits send no register request, so they stand in the rows for the reader and are
    // not checked.
    if (op.empty() || std::regex_match(op, kWait)) continue;
    if (std::regex_match(op, m, kReset)) {
      const std::string r = Canonical(m[1]);
      // The argument is evaluated before write() is entered, so the read takes the earlier place
      // in the list. The other read-modify-write forms below rely on the same order.
      write(r, read(r) | 0x8000);
      poll(r);
    } else if (std::regex_match(op, m, kPoll)) {
      poll(Canonical(m[1]));
    } else if (std::regex_match(op, m, kBmcr)) {
      const std::string r = Canonical(m[1]);
      // The mask 0xCEBF clears the bits 0x3140 and the OR then sets 0x0140. A register that read
      // 0x1140 is expected to be written as 0x0140, and one that read 0x9200 as 0x8340.
      write(r, (read(r) & 0xCEBF) | 0x0140);
    } else if (std::regex_match(op, m, kAndOr)) {
      const std::string r = Canonical(m[1]);
      // For "P16=(P16 & 0x8EBF) | 0x4140" and a read of 0x1200, the mask leaves 0x0200 and the
      // write is expected to be 0x4340.
      write(r, (read(r) & num(m[3])) | num(m[4]));
    } else if (std::regex_match(op, m, kOr)) {
      const std::string r = Canonical(m[1]);
      write(r, read(r) | num(m[2]));
    } else if (std::regex_match(op, m, kAnd)) {
      const std::string r = Canonical(m[1]);
      write(r, read(r) & num(m[2]));
    } else if (std::regex_match(op, m, kSel)) {
      const std::string r = Canonical(m[1]);
      const std::uint32_t x = read(r);
      // Both branches touch only the bits 0x0C00. A param below 80 sets the two of them, while 80
      // and above leaves just 0x0400: a read of 0x0800 gives 0x0C00 with param 79 and 0x0400 with
      // param 80. The rows for types 51 and 48 use exactly these two values to pin the limit.
      write(r, param < 80 ? (x | 0x0C00) : ((x & 0xF3FF) | 0x0400));
    } else if (std::regex_match(op, m, kSet)) {
      write(Canonical(m[1]), num(m[2]));
    } else {
      // A misspelt operation fails the test here instead of silently shrinking the expected list.
      // The failure is not fatal, so the rest of the sequence is still expanded.
      ADD_FAILURE() << "not in the notation: " << op;
    }
  }
  return out;
}

// ---- the cases ------------------------------------------------------------------

const char kCoeff[] =
    "P4=0x0000; P3=0x00A1; P2=0x0008; P1=0x0120; P0=0x1000; P4=0x0800; P4=0x0000; "
    "P4=0x1000; P3=0x0021; P2=0x008B; P1=0x0108; P0=0x8281; P4=0x1800; P4=0x1000; "
    "P4=0x8000; P3=0x8021; P2=0x0004; P1=0x0100; P0=0x9998; P4=0x8800; P4=0x8000; "
    "P4=0x9000; P3=0x802F; P2=0x4F02; P1=0x0409; P0=0xF099; P4=0x9800; P4=0x9000; "
    "P4=0xF000; P3=0xDF01; P2=0xDF20; P1=0x101A; P0=0xA0FF; P4=0xF800; P4=0xF000; "
    "P4=0xA000; P3=0xDF01; P2=0xDF20; P1=0xFF95; P0=0xBA00; P4=0xA800; P4=0xA000; "
    "P4=0xB000; P3=0xDF41; P2=0xD720; P1=0x0140; P0=0x00BB; P4=0xB800; P4=0xB000; ";
// These fragments are macros so that the compiler can join them with the neighbouring literals
// into one string that lives as long as the program. Each must end in "; ", or its last operation
// would run into the first one of the row.
#define X44 "P31=7; P30=0x23; P23|=1; P31=0; P0=0x1140; P31=7; P30=0x23; P22=6; P31=0; P31=7; P30=0x42; P21=0x2500; P31=0; "
// Opens the 2.5 Gbit/s set-up rows with param 80 that go through O registers; RR below is its
// counterpart in the finish rows. Here the last step sets all three low bits of O[0xAC86].
#define K "O[0xB87C]=0x8592; O[0xB87E]=0x28E3; O[0xAC86]|=7; "
// The same values as K, sent through M registers: O[0xB87C] becomes M[0xB87C] after
// M[0xE86C]=0xB000, and O[0xAC86] becomes M[0xBC86] after M[0xE86C]=0xA000. The place of the two
// M[0xE86C] writes is therefore part of what the rows check.
#define KU "M[0xE86C]=0xB000; M[0xB87C]=0x8592; M[0xB87E]=0x28E3; M[0xE86C]=0xA000; M[0xBC86]|=7; "
// Replaces the low three bits of O[0xAC86] by 5 and keeps the rest, so the 7 that K leaves there
// becomes 5. RU does the same through M registers.
#define RR "O[0xB87C]=0x8592; O[0xB87E]=0x147D; O[0xAC86]=(O[0xAC86] & 0xFFF8) | 5; "
#define RU "M[0xE86C]=0xB000; M[0xB87C]=0x8592; M[0xB87E]=0x147D; M[0xE86C]=0xA000; M[0xBC86]=(M[0xBC86] & 0xFFF8) | 5; "

// Builds the table. Rows are independent of the register contents that earlier rows leave behind,
// because Expand works from the values read during the row itself.
std::vector<Case> Cases() {
  // Joined at run time because kCoeff is an array, not a literal, and cannot be merged with its
  // neighbours by the compiler.
  const std::string c4 = std::string("P31=1; ") + kCoeff +
                         "P31=0; P26=0x60; P0=0x140; P14=0x210; P12=0x207; P23=0x2128; P23=0x2138; P9=0x300";
  // Static, so that the pointer from c_str() in the first row stays valid after this function
  // returns; c4 itself is gone by then.
  static const std::string coeff4 = c4;
  using F = Fn;
  // A row reads: call, ChipType, forced, param, speed, sequence. Many ChipTypes have one row with
  // forced 1 and one with 0, as the two paths write different registers: type 77 at gigabit starts
  // with O[0xA5B4] when forced and with O[0xA408] when not. A new row's ChipType must also be
  // sorted correctly by IsUsbType, or the call runs on the wrong adapter.
  return {
      // gigabit set-up
      {F::kGigaStart, 4, 0, 0, 0, coeff4.c_str()},
      {F::kGigaStart, 2, 1, 0, 0, "P31=1; P4=0xB000; P3=0xFF41; P2=0xD720; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P25=0x8400; P26=0x20; P0=0x140; P14=0x210; P12=0x200; P23=0x128; P23=0x138; P9=0x300"},
      {F::kGigaStart, 58, 0, 0, 0, "P31=1; P23&=0xFFF7; P4=0xB000; P3=0xFF41; P2=0xD720; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P26=0x20; P0=0x140; P14=0x210; P12=0x200; P23=0x128; P23=0x138; P9=0x300"},
      {F::kGigaStart, 62, 0, 0, 0, "P31=1; P4=0xB000; P3=0xFF41; P2=0xD720; P1=0x140; P0=0xBB; P4=0xB800; P4=0; P31=0; P26=0x20; P0=0x140; P14=0x210; P12=0x200; P23=0x129; P23=0x139"},
      {F::kGigaStart, 41, 0, 0, 0, "P31=0; P25&=0xF7FF; P31=7; P30=0x40; P24=9; P31=1; P4=0xB000; P0=0xBB; P1=0x140; P2=0xD720; P3=0xDF41; P4=0xB800; P4=0xB000; P31=0; P31=7; P30=0x23; P23=0x117; P31=0; P0=0x9200; wait 10; P21=6; P31=7; P30=0x23; P22=4; P31=0; P31=7; P30=0xA1; P22=0; P31=0; P9=0x300; P0=0x140; P26=0x60; P31=7; P30=0x2F; P23=0x1820; P31=0; P31=7; P30=0xA1; P22=0x8000; P31=0; P21=0x206; P23=0x2120; P23=0x2160"},
      {F::kGigaStart, 43, 0, 0, 0, "P31=0; P25&=0xF7FF; P31=4; P31=7; P30=0x2F; P27=0x10F; P31=2; P31=0; P31=4; P31=7; P30=0x2C; P22=0x60C; P31=2; P31=0; P31=4; P31=7; P30=0x23; P23=0x1711; P31=2; P31=0; wait 100; P21=6; P31=4; P31=7; P30=0x23; P22=6; P31=2; P31=0; P31=0; P23=0x2120; P23=0x2160; P31=4; P31=7; P30=0x40; P24=0x1A24; P25=0x7D00; P24=0; P31=2; P31=0; P23=0x2100; P9=0x300; P0=0x140; P26=0x60; P31=4; P31=7; P30=0x2F; P23=0xD820; P31=2; P31=0; P21=0x206; P23=0x2120; P23=0x2160"},
      {F::kGigaStart, 44, 1, 0, 0, "P31=0; P25&=0xF7FF; P31=5; P5=0x8B83; P6&=0xF7FF; P31=0; P31=4; P31=7; P30=0x2F; P27=0x10F; P31=2; P31=0; P31=4; P31=7; P30=0x2C; P22=0x60C; P31=2; P31=0; " X44 "P9=0x300; P0=0x140; P26=0x60; P31=4; P31=7; P30=0x2F; P23=0xD820; P31=2; P31=0; P21=0x206; P23=0x2120; P23=0x2160; " X44},
      {F::kGigaStart, 46, 0, 0, 0, "P31=0; P25&=0xF7FF; P31=7; P30=0x2F; P27=0x10F; P31=0; P31=7; P30=0x23; P24=1; wait 20; P22=6; P31=0; P31=7; P30=0x42; P21=0x2500; P31=0; P9=0x300; P0=0x140; P26=0x60; P31=7; P30=0x2F; P23=0xD820; P31=0; P21=0x206; P23=0x2120; P23=0x2160"},
      {F::kGigaStart, 55, 0, 0, 0, "P31=0; P25&=0xF7FF; P31=5; P5=0x8B83; P6&=0xF7FF; P31=0; P31=7; P30=0x2F; P27=0x10F; P31=0; P31=7; P30=0x23; P24=1; wait 20; P22=6; P31=0; P31=7; P30=0x42; P21=0x2500; P31=0; P9=0x300; P0=0x140; P26=0x60; P31=7; P30=0x2F; P23=0xD820; P31=0; P21=0x206; P23=0x2120; P23=0x2160"},
      {F::kGigaStart, 65, 1, 0, 0, "P31=0xA40; reset(P16); BMCR(P16); P31=0xA43; P16=sel; P31=0"},
      {F::kGigaStart, 48, 0, 80, 0, "P31=0xA40; P20|=0x1E0; P31=0xA41; P17|=0x300; P31=0xA40; P16|=0x1000; P31=0xA43; P16=sel; P31=0xA40; P16=0x9200; P31=0"},
      {F::kGigaStart, 51, 1, 79, 0, "P31=0xA40; reset(P16); P31=0xA40; BMCR(P16); P31=0xA43; P16=sel; P31=0"},
      {F::kGigaStart, 96, 0, 0, 0, "P31=0xA40; P20|=0x1E0; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA43; P16=sel; P31=0xA40; P16=0x9200; P31=0"},
      {F::kGigaStart, 73, 1, 0, 0, "O[0xA800]=0x800; O[0xA804]=0x1A0; O[0xA5B4]|=0x8000; O[0xA610]=0x58; O[0xA400]=(O[0xA400] & 0xEEFF) | 0x100; O[0xA430]=sel"},
      {F::kGigaStart, 97, 1, 80, 0, "O[0xA5B4]|=0x8000; O[0xA610]=0x58; O[0xA400]=(O[0xA400] & 0xEEFF) | 0x100; O[0xA430]=sel"},
      {F::kGigaStart, 72, 0, 0, 0, "O[0xA800]=0x800; O[0xA804]=0x1A0; O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::kGigaStart, 74, 0, 90, 0, "O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::kGigaStart, 103, 1, 0, 0, "O[0xA5B4]|=0x8000; O[0xA610]=0x58; O[0xA400]=(O[0xA400] & 0xEEFF) | 0x100; O[0xA430]=sel"},
      {F::kGigaStart, 75, 0, 0, 0, "O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::kGigaStart, 77, 1, 0, 0, "O[0xA5B4]|=0x8000; O[0xA610]=0x58; O[0xA400]=(O[0xA400] & 0xEEFF) | 0x100; O[0xA430]=sel"},
      {F::kGigaStart, 77, 0, 0, 0, "O[0xA408]=0x11E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::kGigaStart, 82, 1, 0, 0, "M[0xE86C]=0xA000; M[0xB400]=0x140; M[0xB430]=sel; M[0xE854]|=0xC00"},
      {F::kGigaStart, 86, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::kGigaStart, 87, 1, 0, 0, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; BMCR(M[0xB400]); M[0xB430]=sel"},
      {F::kGigaStart, 87, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]|=0xDE1; M[0xB412]|=0x200; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::kGigaStart, 88, 1, 0, 0, "P31=0; reset(P0); P31=0; BMCR(P0); P31=0; P24=sel; P31=0"},
      {F::kGigaStart, 88, 0, 0, 0, "P31=0; P4|=0x1E0; P31=0; P9|=0x300; P31=0; P0|=0x1000; P31=0; P24=sel; P31=0; P0=0x9200"},
      {F::kGigaStart, 89, 1, 0, 0, "M[0xE86C]=0xA000; M[0xB800]=0x800; M[0xB804]=0x1A0; M[0xB5B4]=0x8000; M[0xB610]=0x58; M[0xB400]=0x100; M[0xB430]=sel"},
      {F::kGigaStart, 101, 0, 85, 0, "M[0xE86C]=0xA000; M[0xB408]=0x1E1; M[0xB412]=0x200; M[0xB5D4]=1; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::kGigaStart, 91, 1, 80, 0, "M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x58; M[0xB400]=0x100; M[0xB430]=sel; M[0xE854]|=0xC00"},
      {F::kGigaStart, 104, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB5D4]=1; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::kGigaStart, 93, 1, 80, 0, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x58; M[0xB400]=0x100; M[0xB430]|=0xC00"},
      {F::kGigaStart, 94, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0x1DE1; M[0xB412]=0x200; M[0xB5D4]=1; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::kFiberStart, 51, 1, 0, 0, "P31=0xA41; P17|=0x200; P31=0xA42; P20|=0x200; P31=0xA40; P20|=0x1E0; M32[0x40]|=0x20000; M32[0x44]|=0x0E; P31=0xA40; P16=0x9200; P31=0"},
      // gigabit undo
      {F::kGigaFinish, 30, 0, 0, 0, "P31=1; P4=0xB000; P3=0xFF41; P2=0xDF20; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P31=0; P9=0; P14=0; P26=0x40; P12=0x1006; P23=0x2108; P0=0x9200"},
      {F::kGigaFinish, 4, 1, 0, 0, "P31=1; P4=0xB000; P3=0xFF41; P2=0xDF20; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P31=0; P9=0; P14=0; P26=0x40; P12=0x1007; P23=0x2108; P0=0x9200"},
      {F::kGigaFinish, 33, 0, 0, 0, "P31=1; P4=0xB000; P3=0xFF41; P2=0xDF20; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P26=0x40; P0=0x1140; P14=0; P12=0x1006; P23=0x2108"},
      {F::kGigaFinish, 64, 0, 0, 0, "P31=1; P4=0xB000; P3=0xFF41; P2=0xDF20; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P26=0x40; P0=0x1140; P14=0; P12=0x1006; P23=0x2109"},
      {F::kGigaFinish, 40, 0, 0, 0, "P31=7; P30=0x40; P24=1; P31=7; P30=0xA1; P22=0; P31=0; P26=0x40; P31=7; P30=0x2F; P23=0x188F; P31=0; P21=6; P23=0x2100; P31=7; P30=0xA1; P22=0x8000; P31=0; P31=7; P30=0x23; P23=0x116; P22=0x300; P31=0; P21=0x1006; P31=0; P25|=0x800"},
      {F::kGigaFinish, 43, 0, 0, 0, "P31=0; P9=0; P0=0x1140; P26=0x40; P31=4; P31=7; P30=0x2F; P23=0xD88F; P31=2; P31=0; P21=6; P23=0x2100; P31=0; P23=0x2120; P23=0x2160; P31=4; P31=7; P30=0x40; P24=0x1A24; P25=0xFD00; P24=0; P31=2; P31=0; P23=0x2100; P31=4; P31=7; P30=0x23; P22=0x306; P22=0x300; P31=4; P31=7; P30=0x23; P23&=0xFFFE; P31=2; P31=0; P31=0; P25|=0x800"},
      {F::kGigaFinish, 44, 0, 0, 0, "P31=0; P9=0; P0=0x1140; P26=0x40; P31=4; P31=7; P30=0x2F; P23=0xD88F; P31=2; P31=0; P21=6; P23=0x2100; P31=4; P31=7; P30=0x42; P21=0x500; P31=2; P31=0; P31=4; P31=7; P30=0x23; P22=0x306; P22=0x300; P31=4; P31=7; P30=0x23; P23&=0xFFFE; P31=2; P31=0; P31=0; P25|=0x800"},
      {F::kGigaFinish, 55, 1, 0, 0, "P9=0; P0=0x1140; P26=0x40; P31=7; P30=0x2F; P23=0xD88F; P31=0; P21=6; P23=0x2100; P31=7; P30=0x42; P21=0x500; P31=0; P31=7; P30=0x23; P22=0x306; P22=0x300; P24=0; P31=0; P31=0; P25|=0x800"},
      {F::kGigaFinish, 56, 1, 0, 0, "P31=0xA43; P16&=0xF3FF"},
      {F::kGigaFinish, 66, 0, 0, 0, "P31=0xA43; P16&=0xF3FF; P31=0xA41; P17|=0x300; P31=0xA40; P20=0x1E1; P16|=0x200; P31=0"},
      {F::kGigaFinish, 70, 1, 0, 0, "P31=0xA43; P16&=0xF3FF"},
      {F::kGigaFinish, 52, 0, 0, 0, "P31=0xA43; P16&=0xF3FF; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA40; P20|=0x1E0; P16|=0x200; P31=0"},
      {F::kGigaFinish, 98, 1, 0, 0, "O[0xA430]&=0xF3FF; O[0xA800]=0x1000; O[0xA804]=0x800; O[0xA400]=0x9200"},
      {F::kGigaFinish, 77, 0, 0, 0, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200"},
      {F::kGigaFinish, 87, 1, 0, 0, "M[0xE86C]=0xA000; M[0xB412]=0x200; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF"},
      {F::kGigaFinish, 81, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB412]=0x200; M[0xB430]&=0xF3FF; M[0xB400]=0x1200"},
      {F::kGigaFinish, 88, 1, 0, 0, "P31=0; P24&=0xF3FF; P31=0; P9|=0x300; P31=0; P4=0x1E1"},
      {F::kGigaFinish, 88, 0, 0, 0, "P31=0; P24&=0xF3FF; P31=0; P9|=0x300; P31=0; P4=0x1E1; P0|=0x200"},
      {F::kGigaFinish, 90, 1, 0, 0, "M[0xE86C]=0xA000; M[0xB800]=0x1000; M[0xB804]=0x800; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF"},
      {F::kGigaFinish, 89, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB800]=0x1000; M[0xB804]=0x800; M[0xB430]&=0xF3FF; M[0xB400]=0x9200"},
      {F::kGigaFinish, 93, 1, 0, 0, "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF"},
      {F::kGigaFinish, 102, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF; M[0xB400]=0x9200"},
      {F::kFiberFinish, 52, 1, 0, 0, "P31=0xA43; P16&=0xF3FF; M32[0x40]&=0xFFFDFFFF"},
      {F::kFiberFinish, 51, 0, 0, 0, "P31=0xA43; P16&=0xF3FF; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA40; P20=0x1E1; P16|=0x200; P31=0; M32[0x40]&=0xFFFDFFFF"},
      // 5 Gbit/s
      {F::k5gStart, 77, 1, 0, 0, "O[0xA5B4]|=0x8000; O[0xA610]=0x205C; O[0xA400]&=0xEFFF; O[0xA430]=sel"},
      {F::k5gStart, 77, 0, 80, 0, "O[0xA408]=0x11E1; O[0xA412]=0x200; O[0xA5D4]=0x181; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::k5gStart, 93, 1, 0, 0, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x205C; M[0xB400]=0; M[0xB430]|=0xC00"},
      {F::k5gStart, 94, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0x1DE1; M[0xB412]=0x200; M[0xB5D4]=0x181; M[0xB430]|=0xC00; M[0xB400]=0x1200"},
      {F::k5gStart, 72, 1, 0, 0, ""},
      {F::k5gFinish, 77, 1, 0, 0, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200"},
      {F::k5gFinish, 93, 1, 0, 0, "M[0xE854]&=0xF3FF; M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xB400]=0x9200"},
      {F::k5gFinish, 94, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xB400]=0x9200"},
      // 2.5 Gbit/s
      {F::k2p5Start, 98, 1, 0, 0, "O[0xB87C]=0x80A2; O[0xB87E]=0x120; O[0xA5B4]|=0x8000; O[0xA610]=0x2058; O[0xA400]&=0xEFFF; O[0xA430]=sel"},
      {F::k2p5Start, 72, 0, 0, 0, "O[0xB87C]=0x80A2; O[0xB87E]=0x120; O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=0x81; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::k2p5Start, 75, 1, 80, 0, K "O[0xA5B4]|=0x8000; O[0xA610]=0x2058; O[0xA400]&=0xEFFF; O[0xA430]=sel"},
      {F::k2p5Start, 76, 1, 0, 0, "O[0xA5B4]|=0x8000; O[0xA610]=0x2058; O[0xA400]&=0xEFFF; O[0xA430]=sel"},
      {F::k2p5Start, 99, 0, 0, 0, "O[0xA5D4]=0x81; O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::k2p5Start, 100, 0, 80, 0, K "O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=0x81; O[0xA430]=sel; O[0xA400]=0x1200"},
      {F::k2p5Start, 77, 1, 0, 0, "O[0xA5B4]|=0x8000; O[0xA610]=0x2058; O[0xA400]&=0xEFFF; O[0xA430]=sel"},
      {F::k2p5Start, 77, 0, 0, 0, "O[0xA408]=0x11E1; O[0xA412]=0x200; O[0xA5D4]=0x81; O[0xA430]=sel; O[0xA400]=0x1200; wait 1000"},
      {F::k2p5Start, 90, 1, 0, 0, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x2058; M[0xB400]=0; M[0xB430]=sel"},
      {F::k2p5Start, 89, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0x1E1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]=sel; M[0xB400]=0x1200"},
      {F::k2p5Start, 91, 1, 0, 0, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x2058; M[0xB400]=0; M[0xB430]|=0xC00"},
      {F::k2p5Start, 92, 1, 80, 0, KU "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x2058; M[0xB400]=0; M[0xB430]=sel"},
      {F::k2p5Start, 102, 0, 80, 0, KU "M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::k2p5Start, 91, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000"},
      {F::k2p5Start, 93, 1, 0, 0, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x2058; M[0xB400]=0; M[0xB430]|=0xC00"},
      {F::k2p5Start, 94, 0, 0, 0, "M[0xE86C]=0xA000; M[0xB408]=0x1DE1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]|=0xC00; M[0xB400]=0x1200"},
      {F::k2p5Start, 85, 1, 0, 0, ""},
      {F::k2p5Finish, 77, 1, 0, 0, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200"},
      {F::k2p5Finish, 75, 1, 80, 0, RR "O[0xA430]&=0xF3FF"},
      {F::k2p5Finish, 76, 0, 80, 0, RR "O[0xA430]&=0xF3FF; O[0xA400]=0x9200"},
      {F::k2p5Finish, 99, 0, 0, 0, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200"},
      {F::k2p5Finish, 90, 2, 0, 0, "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF"},
      {F::k2p5Finish, 90, 1, 0, 0, "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF"},
      {F::k2p5Finish, 92, 1, 80, 0, RU "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF"},
      {F::k2p5Finish, 102, 0, 80, 0, RU "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xB400]=0x9200"},
      // PCS
      {F::kPcsStart, 65, 1, 0, 1000, "P31=0xA40; P16=0x9200; poll(P16); P16=(P16 & 0x8EBF) | 0x4140"},
      {F::kPcsStart, 66, 0, 0, 1000, "P31=0xA40; P16=0x9200; poll(P16); P20|=0x1E0; P31=0xA41; P17|=0x300; P31=0xA40; P16|=0x4000"},
      {F::kPcsStart, 67, 1, 0, 100, "P31=0xA40; P16=(P16 & 0x8EBF) | 0x6100"},
      {F::kPcsStart, 65, 0, 0, 100, "P31=0xA40; P20|=0x1E0; P31=0xA41; P17&=0xFCFF; P31=0xA40; P16|=0x4000"},
      {F::kPcsStart, 65, 1, 0, 10, "P31=0xA40; P16=(P16 & 0x8EBF) | 0x4100"},
      {F::kPcsStart, 65, 0, 0, 10, "P31=0xA40; P20=(P20 & 0xFE1F) | 0x60; P31=0xA41; P17&=0xFCFF; P31=0xA40; P16|=0x4000"},
      {F::kPcsStart, 64, 1, 0, 1000, ""},
      {F::kPcsStart, 68, 1, 0, 1000, ""},
      {F::kPcsStart, 65, 1, 0, 2500, ""},
      {F::kPcsEnd, 65, 1, 0, 0, "P31=0xA40; P16&=0xBFFF; P31=0xA41; P17|=0x300; P31=0xA40; P20=0x1E1; P16=0x9200; wait 1000"},
      {F::kPcsEnd, 67, 0, 0, 0, "P31=0xA40; P16&=0xBFFF; P31=0xA41; P17|=0x300; P31=0xA40; P20=0x1E1; P16|=0x1200"},
      // link speed at 10 and 100 Mbit/s (A: 0x1E1 / 0x61, F: 0x2100 / 0x100)
      {F::kSpeed, 10, 1, 0, 100, "P31=0; P0=0x8000; P31=3; P8=0x441D; P31=0; P9=0; P4=0x1E1; P0=0x1200"},
      {F::kSpeed, 53, 0, 0, 10, "P31=0; P0=0x8000; P31=3; P8=0x441D; P31=0; P9=0; P4=0x61; P0=0x1200"},
      {F::kSpeed, 22, 1, 0, 10, "P31=0; P0=0x100"},
      {F::kSpeed, 22, 0, 0, 100, "P31=0; P9=0; P4=0x1E1; P31=4; P25|=0x40; P31=0; P0=0x9200; P31=4; P25&=0xFFBF; P31=0"},
      {F::kSpeed, 28, 1, 0, 100, "P31=0xA40; P16=0x2100"},
      {F::kSpeed, 69, 0, 0, 10, "P31=0xA40; P20=0x61; P31=0xA42; P20&=0xFDFF; P31=0xA41; P17&=0xFDFF; P31=0; P0=0x9200"},
      {F::kSpeed, 65, 1, 0, 10, "P31=0xA40; P16=0x100"},
      {F::kSpeed, 65, 0, 0, 100, "P31=0xA40; P20=0x1E1; P31=0xA41; P17=0; P31=0; P0=0x9200"},
      {F::kSpeed, 43, 1, 0, 10, "wait 20; P31=0; P0=0x100"},
      {F::kSpeed, 44, 0, 0, 10, "P31=0; P9=0; P4=0x61; P0=0x9200"},
      {F::kSpeed, 44, 0, 0, 100, "P31=0; P9=0; P4=0x1E1; P0=0x9200"},
      {F::kSpeed, 46, 1, 0, 10, "P31=0; P0=0x8000; poll(P0); P31=0; P0=0x100"},
      {F::kSpeed, 55, 0, 0, 10, "P31=0; P9=0; P4=0x61; P0=0x9200"},
      {F::kSpeed, 45, 1, 0, 100, "P31=0; P0=0x2100"},
      {F::kSpeed, 74, 1, 0, 100, "O[0xA5B4]&=0x7FFF; O[0xA400]=0x2100"},
      {F::kSpeed, 103, 0, 0, 10, "O[0xA408]=0x61; O[0xA412]=0; O[0xA5D4]=1; O[0xA400]=0x1200"},
      {F::kSpeed, 77, 1, 0, 10, "O[0xA5B4]&=0x7FFF; O[0xA400]=0x100"},
      {F::kSpeed, 77, 0, 0, 10, "O[0xA408]=0x61; O[0xA412]=0; O[0xA5D4]=1; O[0xA400]=0x1200"},
      {F::kSpeed, 77, 1, 0, 100, "O[0xA5B4]&=0x7FFF; O[0xA400]=0x2100"},
      {F::kSpeed, 77, 0, 0, 100, "O[0xA408]=0x11E1; O[0xA412]=0; O[0xA5D4]=1; O[0xA400]=0x1200"},
      {F::kSpeed, 80, 1, 0, 10, "M[0xE86C]=0xA000; M[0xB400]=0x100"},
      {F::kSpeed, 84, 0, 0, 100, "M[0xE86C]=0xA000; M[0xB412]=0; M[0xB408]=0x1E1; M[0xB400]=0x1200; wait 1000"},
      {F::kSpeed, 88, 1, 0, 10, "P31=0; P0=0x100"},
      {F::kSpeed, 88, 0, 0, 10, "P31=0; P4=0x61; P31=0; P9=0; P31=0; P0=0x9200"},
      {F::kSpeed, 88, 1, 0, 100, "P31=0; P0=0x2100"},
      {F::kSpeed, 88, 0, 0, 100, "P31=0; P4=0x1E1; P31=0; P9=0; P31=0; P0=0x1200"},
      {F::kSpeed, 101, 1, 0, 100, "M[0xE86C]=0xA000; M[0xB5B4]=0; M[0xB400]=0x2100"},
      {F::kSpeed, 92, 0, 0, 10, "M[0xE86C]=0xA000; M[0xB412]=0; M[0xB408]=0x61; M[0xB5D4]=1; M[0xB400]=0x1200; wait 1000"},
      {F::kSpeed, 93, 1, 0, 10, "M[0xE86C]=0xA000; M[0xB5B4]=0; M[0xB400]=0x100"},
      {F::kSpeed, 94, 0, 0, 10, "M[0xE86C]=0xA000; M[0xB408]=0x1061; M[0xB412]=0; M[0xB5D4]=1; M[0xB400]=0x1200; wait 1000"},
      {F::kSpeed, 93, 0, 0, 100, "M[0xE86C]=0xA000; M[0xB408]=0x11E1; M[0xB412]=0; M[0xB5D4]=1; M[0xB400]=0x1200; wait 1000"},
      {F::kSpeed, 19, 1, 0, 100, "P31=0; P0=0x2100"},
      {F::kSpeed, 60, 0, 0, 10, "P31=0; P9=0; P4=0x61; P0=0x9200"},
      // ChipTypes without a group: the frame only
      {F::kGigaStart, 10, 1, 0, 0, ""},
      {F::kGigaFinish, 79, 0, 0, 0, ""},
  };
}

// Picks the adapter a ChipType is run on. The ranges have gaps: 101, 102 and 104 belong to USB,
// while 103 goes to the PCIe adapter, as do 77 and everything below it.
bool IsUsbType(int t) { return (t >= 78 && t <= 94) || t == 101 || t == 102 || t == 104; }

// Labels a row in failure messages. The enumerator's value is the index, so the names must stay in
// the order of Fn and a new enumerator needs its name at the same position.
const char* Name(Fn fn) {
  static const char* const kNames[] = {"giga_start", "giga_finish", "fiber_start", "fiber_finish", "5g_start",
                                       "5g_finish", "2p5_start", "2p5_finish", "lowgear_start", "lowgear_finish",
                                       "pcs_start", "pcs_end", "speed"};
  return kNames[static_cast<int>(fn)];
}

// Maps a row onto the library call. The argument order differs between calls: the MDI ones take
// forced, then ChipType, while PCS start and link speed take the speed first.
void Call(const Case& c, Direct_ADAPTER_INFO* a) {
  switch (c.fn) {
    case Fn::kGigaStart: Direct_MDILoopbackTestStart_V2(a, c.forced, c.chipType, c.param); break;
    // The last argument is fixed at 0, so a param set in a gigabit finish row would have no effect
    // on the call.
    case Fn::kGigaFinish: Direct_MDILoopbackTestFinish_V2(a, c.forced, c.chipType, 0); break;
    case Fn::kFiberStart: Direct_MDILoopbackTestStart_V3Fiber(a, c.forced, 1, c.chipType, c.param); break;
    case Fn::kFiberFinish: Direct_MDILoopbackTestFinish_V3Fiber(a, c.forced, 1, c.chipType); break;
    case Fn::k5gStart: Direct_MDILBK5GTestStart(a, c.forced, c.chipType, c.param); break;
    case Fn::k5gFinish: Direct_MDILBK5GTestFinish(a, c.forced, c.chipType); break;
    case Fn::k2p5Start: Direct_MDILBK2p5GigaTestStart(a, c.forced, c.chipType, c.param); break;
    case Fn::k2p5Finish: Direct_MDILBK2p5GigaTestFinish(a, c.forced, c.chipType, c.param); break;
    case Fn::kLowGearStart: Direct_MDILBKLowGearTestStart(a); break;
    case Fn::kLowGearFinish: Direct_MDILBKLowGearTestFinish(a); break;
    case Fn::kPcsStart: Direct_PCSLoopbackTestStart(a, c.speed, c.forced, c.chipType); break;
    case Fn::kPcsEnd: Direct_PCSLoopbackTestEnd(a, c.forced, c.chipType); break;
    // The only call here whose result is checked, so each speed row also states that the library
    // reports success. Refused speeds and failed resets therefore need tests of their own.
    case Fn::kSpeed: EXPECT_EQ(Direct_API_SetLinkSpeed_V2(a, c.speed, c.forced, c.chipType), 1); break;
  }
}

class LoopbackTable : public DiagTest {
 protected:
  // Starts a PCIe and a USB adapter side by side, so that one run can serve both kinds of
  // ChipType. The text in extra goes into both sections and must consist of whole lines ending in
  // a newline, or it would run into the second [adapter] heading.
  void StartBoth(const std::string& extra = "") {
    StartText("[adapter]\nbus = pcie\nchip = pcie-500\nphy_reset_busy = 2\n" + extra +
                  "[adapter]\nbus = usb\nchip = usb-30-7020\nphy_reset_busy = 2\n" + extra,
              2, true);
  }
  // The numbers follow the order of the sections in StartBoth: 1 for PCIe, 2 for USB. Swapping the
  // sections means swapping these too.
  Direct_ADAPTER_INFO* Adapter(bool usb) { return ByMac(usb ? 2 : 1); }

  // The register operations of one call, and whether its frame was there.
  std::vector<RegOp> RegisterOps(const std::vector<TraceLine>& lines, bool* framed) {
    std::vector<RegOp> ops;
    // At least one start and one end count as a frame. Neither their number nor their place around
    // the register operations is checked, and operations outside the frame are collected as well.
    int starts = 0, ends = 0;
    for (const TraceLine& t : lines) {
      if (t.oid() == qmdrv::kOidPhyDiagStart) ++starts;
      if (t.oid() == qmdrv::kOidPhyDiagEnd) ++ends;
      if (auto op = Decode(t)) ops.push_back(*op);
    }
    *framed = starts >= 1 && ends >= 1;
    return ops;
  }
};

TEST_F(LoopbackTable, EveryRowAsTheTraceShowsIt) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(std::string(Name(c.fn)) + " type " + std::to_string(c.chipType) + " forced " +
                 std::to_string(c.forced) + " param " + std::to_string(c.param) + " speed " +
                 std::to_string(c.speed));
    // Drops what start-up or the previous row left in the trace, so that Trace() below returns
    // this row's requests only.
    SkipTrace();
    {
      Output out;
      Call(c, Adapter(IsUsbType(c.chipType)));
    }
    bool framed = false;
    std::vector<RegOp> actual = RegisterOps(Trace(), &framed);
    // Checked for rows with an empty sequence too: a ChipType without a group still has to open
    // and close the diagnostic frame.
    EXPECT_TRUE(framed);
    std::vector<std::string> got;
    for (const RegOp& op : actual) got.push_back(Text(op));
    // Comparing whole lists catches a missing, extra or misplaced access as well as a wrong value.
    // The actual operations go in on both sides, but on the expected side only their read values
    // are used.
    EXPECT_EQ(got, Expand(c.sequence, actual, c.param));
  }
  EXPECT_EQ(Get("diag", 0), "1");  // the diagnostic mode stays on
  // Checked once at the end, so a violation on either adapter during the table fails the test but
  // does not tell which row caused it.
  EXPECT_EQ(Get("violations", 0), "0");
  EXPECT_EQ(Get("violations", 1), "0");
}

TEST_F(LoopbackTable, SetupsWithoutAChipTypeOrAPciSpaceWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  SkipTrace();
  const std::function<void(Direct_ADAPTER_INFO*)> refusing[] = {
      [](Direct_ADAPTER_INFO* a) { Direct_MDILoopbackTestStart_V2(a, 1, 0, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILoopbackTestStart_V3Fiber(a, 0, 1, 0, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILBK5GTestStart(a, 1, 0, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILBK2p5GigaTestStart(a, 0, 0, 0); },
  };
  // Each call gets a fresh Output, so the exact comparison covers one message. The empty trace
  // shows that a set-up with ChipType 0 stops before the frame, unlike the finish calls in
  // UnidentifiedAdaptersGetTheFrameOnly. Trace() also moves the position on, so no SkipTrace is
  // needed between the calls.
  for (const auto& call : refusing) {
    Output out;
    call(Adapter(false));
    EXPECT_EQ(out.Text(), "Unknown chiptype!\n");
    EXPECT_TRUE(Trace().empty());
  }
  {
    Output out;
    EXPECT_EQ(Direct_API_SetLinkSpeed_V2(Adapter(false), 100, 1, 0), 0);
    EXPECT_EQ(out.Text(), "Unknown chiptype!\n");
    EXPECT_TRUE(Trace().empty());
  }
  // A PCIe adapter whose configuration space does not answer.
  ASSERT_EQ(Control("fail 0 1 31 0xFF748001"), "ok");
  Output out;
  Direct_MDILoopbackTestStart_V2(Adapter(false), 1, 65, 0);
  EXPECT_NE(out.Text().find("Direct_GetPciConfigSpace failed!\n"), std::string::npos);
  // Reads and other requests are allowed on this path; only a decoded register write fails the
  // test. The has_value() check comes first so that an empty result is not dereferenced.
  for (const TraceLine& t : Trace()) EXPECT_FALSE(Decode(t).has_value() && Decode(t)->write);
}

TEST_F(LoopbackTable, ResetThatNeverEndsCostsFiveHundredPollsAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  Set("phy_reset_busy never");
  SkipTrace();
  CountPauses();
  {
    Output out;
    Direct_MDILoopbackTestStart_V2(Adapter(false), 1, 65, 0);
  }
  // Kept in a variable because Trace() hands out each request once; a second call would come back
  // without them.
  std::vector<TraceLine> lines = Trace();
  int r16 = 0;
  bool lastWritten = false;
  for (const TraceLine& t : lines) {
    auto op = Decode(t);
    if (!op) continue;
    if (!op->write && op->reg == "P16") ++r16;
    // Overwritten for each register operation, so after the loop it speaks of the last one, which
    // has to be the closing P31=0 of the sequence.
    lastWritten = op->write && op->reg == "P31" && op->value == 0;
  }
  // Comes to 504 reads of P16. The first check and the 500 polls are the 501 reads that poll() in
  // Expand allows, so the two limits must change together. The sel step counts as well, since P16
  // keeps its name when P31 selects another page.
  EXPECT_EQ(r16, 1 + 1 + 500 + 1 + 1);  // reset read, first check, 500 polls, BMCR, sel
  EXPECT_TRUE(lastWritten);             // the sequence went on to its end
  // The link-speed row checks its reset and gives up.
  SkipTrace();
  Output out;
  // The table has the same call, type 46 forced to 10, returning 1 with phy_reset_busy = 2. Here
  // the busy bit stays set, so the result is 0 and a message is printed.
  EXPECT_EQ(Direct_API_SetLinkSpeed_V2(Adapter(false), 10, 1, 46), 0);
  EXPECT_NE(out.Text().find("PHY reset is failed!!\n"), std::string::npos);
}

TEST_F(LoopbackTable, UnidentifiedAdaptersGetTheFrameOnly) {
  // A PCIe family the chip-type table does not know: ChipType 0.
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = pcie\nmac.40 = 0x7F800000\n", 1, true));
  // The calls without a ChipType argument have to find the type themselves, so the test means
  // something only if identification really gives 0 for this adapter.
  ASSERT_EQ(Direct_GetChipType(First()), 0);
  const std::function<void(Direct_ADAPTER_INFO*)> calls[] = {
      [](Direct_ADAPTER_INFO* a) { Direct_MDILoopbackTestFinish(a, 1); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILoopbackTestFinish_V3Fiber(a, 0, 1, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILBK5GTestFinish(a, 1, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILBK2p5GigaTestFinish(a, 1, 0, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILBKLowGearTestStart(a); },
      [](Direct_ADAPTER_INFO* a) { Direct_MDILBKLowGearTestFinish(a); },
      [](Direct_ADAPTER_INFO* a) { Direct_PCSLoopbackTestStart(a, 1000, 1, 0); },
      [](Direct_ADAPTER_INFO* a) { Direct_PCSLoopbackTestEnd(a, 0, 0); },
  };
  for (const auto& call : calls) {
    SkipTrace();
    {
      Output out;
      call(First());
    }
    bool framed = false;
    // The list is built once, before the first pass of the loop, so framed is already set even if
    // the list is empty. Reads are tolerated here; writes are not.
    for (const RegOp& op : RegisterOps(Trace(), &framed)) EXPECT_FALSE(op.write) << Text(op);
    EXPECT_TRUE(framed);
  }
  // The set-ups that identify by themselves refuse what they cannot identify.
  Output out;
  Direct_MDILoopbackTestStart(First(), 0);
  EXPECT_EQ(Direct_API_SetLinkSpeed(First(), 100, 0), 0);
  // Both calls print into the same Output, hence the message twice. It also shows that the speed
  // call without a ChipType returns 0 after a refusal.
  EXPECT_EQ(out.Text(), "Unknown chiptype!\nUnknown chiptype!\n");
}

TEST_F(LoopbackTable, LinkSpeedDispatch) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  {
    Output out;
    EXPECT_EQ(Direct_API_SetLinkSpeed_V2(Adapter(false), 2500, 1, 65), 0);
    EXPECT_EQ(out.Text(), "Set Error Speed\n");
  }
  // 1000: the gigabit set-up of that ChipType with param 0.
  SkipTrace();
  {
    Output out;
    // This value cannot stand in a table row, because Case holds forced in 16 bits and would cut
    // it to 0 before the call.
    EXPECT_EQ(Direct_API_SetLinkSpeed_V2(Adapter(false), 1000, 0x10000, 48), 1);
  }
  bool framed = false;
  std::vector<RegOp> ops = RegisterOps(Trace(), &framed);
  std::vector<std::string> got;
  for (const RegOp& op : ops) got.push_back(Text(op));
  // `forced` counts only its low 16 bits: 0x10000 is the advertising path.
  EXPECT_EQ(got, Expand("P31=0xA40; P20|=0x1E0; P31=0xA41; P17|=0x300; P31=0xA40; P16|=0x1000; P31=0xA43; "
                        "P16=sel; P31=0xA40; P16=0x9200; P31=0",
                        ops, 0));
  // 500 on a type LowGear leaves alone (77, USB): nothing written, still done.
  SkipTrace();
  Output out;
  // The result 1 means that the speed was accepted, not that anything was written. Reads may still
  // appear in the trace.
  EXPECT_EQ(Direct_API_SetLinkSpeed_V2(Adapter(true), 500, 0, 89), 1);
  for (const TraceLine& t : Trace()) EXPECT_FALSE(Decode(t).has_value() && Decode(t)->write);
}

}  // namespace
}  // namespace diagtest
