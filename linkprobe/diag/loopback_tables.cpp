/*
 * Builds the table of register sequences, kept as text, that switch a chip into loopback or
 * LowGear, undo that again, or set 10 or 100 Mbit/s. Shared fragments are joined with literals
 * inside Build(), which files every sequence under a family, ChipType ranges, a forced state and a
 * speed; SequenceTable() builds the result once and hands out that one copy. No register is
 * touched and no text is parsed here, so a misspelt operation still compiles. Order within a
 * sequence matters: a write to P31 decides which page the following Pn operations reach, and polls
 * and waits separate steps that depend on each other.
 */
#include "linkprobe/diag/loopback_tables.h"

namespace lpdiag {
namespace {

using F = Family;
using Fo = Forced;
using R = lplink::TypeRange;

// Blocks that several rows share.
const std::string kBlockX =  // ChipType 44
    "P31=7; P30=0x23; P23|=1; P31=0; P0=0x1140; P31=7; P30=0x23; P22=6; P31=0; P31=7; P30=0x42; P21=0x2500; P31=0";
// The 2.5 Gbit/s set-up runs this block and the undo runs kBlockR, both only for `param` from 80
// on. The last step sets the low three bits of 0xAC86, which kBlockR later turns into 5: 0x1230
// becomes 0x1237 here and 0x1235 there.
const std::string kBlockK = "O[0xB87C]=0x8592; O[0xB87E]=0x28E3; O[0xAC86]|=7";
// The steps of kBlockK through MAC registers. 0xE86C is written before the registers that go with
// it: 0xB000 ahead of the 0xB87C pair, 0xA000 ahead of 0xBC86, which stands where kBlockK has
// 0xAC86. The block leaves 0xE86C at 0xA000, the value the later M[0xB4xx] steps are used with.
const std::string kBlockKu =
    "M[0xE86C]=0xB000; M[0xB87C]=0x8592; M[0xB87E]=0x28E3; M[0xE86C]=0xA000; M[0xBC86]|=7";
// The mask 0xFFF8 has to clear the low three bits first, because a plain OR of 5 would leave the 7
// from kBlockK unchanged.
const std::string kBlockR = "O[0xB87C]=0x8592; O[0xB87E]=0x147D; O[0xAC86]=&0xFFF8|5";
const std::string kBlockRu =
    "M[0xE86C]=0xB000; M[0xB87C]=0x8592; M[0xB87E]=0x147D; M[0xE86C]=0xA000; M[0xBC86]=&0xFFF8|5";

// Every operation of `block` under the condition `cond` ("lo", "hi").
std::string Prefixed(const char* cond, const std::string& block) {
  // A condition in the notation covers one operation, not a list, so the prefix is repeated on
  // each. With "hi", the block "P31=7; P30=0x23" becomes "hi:P31=7; hi:P30=0x23". The block must
  // not carry conditions of its own, since an operation would then get two.
  std::string out;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find(';', at);
    // The last operation has no ';' behind it. Without this line `end` would stay npos, `end + 1`
    // would wrap to 0 and the loop would start over forever.
    if (end == std::string::npos) end = block.size();
    std::string op = block.substr(at, end - at);
    while (!op.empty() && op.front() == ' ') op.erase(0, 1);
    // Empty pieces, as left by a trailing "; ", are dropped, so the result neither begins nor ends
    // with a separator and callers add their own "; ".
    if (!op.empty()) out += (out.empty() ? "" : "; ") + std::string(cond) + ":" + op;
    at = end + 1;
  }
  return out;
}
std::string High(const std::string& block) { return Prefixed("hi", block); }

// Seven groups of the same shape: P4 gets a base value, P3 down to P0 get the data, then P4 is
// written with 0x800 added and once more without it. They are meant for page 1, so the row selects
// P31=1 before them and P31=0 after; P0 to P4 here are not the page 0 registers.
const std::string kCoefficients4 =
    "P4=0x0000; P3=0x00A1; P2=0x0008; P1=0x0120; P0=0x1000; P4=0x0800; P4=0x0000; "
    "P4=0x1000; P3=0x0021; P2=0x008B; P1=0x0108; P0=0x8281; P4=0x1800; P4=0x1000; "
    "P4=0x8000; P3=0x8021; P2=0x0004; P1=0x0100; P0=0x9998; P4=0x8800; P4=0x8000; "
    "P4=0x9000; P3=0x802F; P2=0x4F02; P1=0x0409; P0=0xF099; P4=0x9800; P4=0x9000; "
    "P4=0xF000; P3=0xDF01; P2=0xDF20; P1=0x101A; P0=0xA0FF; P4=0xF800; P4=0xF000; "
    "P4=0xA000; P3=0xDF01; P2=0xDF20; P1=0xFF95; P0=0xBA00; P4=0xA800; P4=0xA000; "
    "P4=0xB000; P3=0xDF41; P2=0xD720; P1=0x0140; P0=0x00BB; P4=0xB800; P4=0xB000";

// Fragments ending in "; " can be followed directly by more text; those without it need a "; "
// from the row that joins them. The mask clears bit 11 of P25, which kUndo43Tail sets again with
// 0x800.
const std::string kGiga43Head = "P31=0; P25&=0xF7FF; ";
// Also used by the row for ChipType 55, not just 44.
const std::string kGiga44Extra = "P31=5; P5=0x8B83; P6&=0xF7FF; P31=0; ";
const std::string kGiga43Common =
    "P31=4; P31=7; P30=0x2F; P27=0x10F; P31=2; P31=0; P31=4; P31=7; P30=0x2C; P22=0x60C; P31=2; P31=0; ";
const std::string kGiga43Only =
    "P31=4; P31=7; P30=0x23; P23=0x1711; P31=2; P31=0; wait 100; P21=6; P31=4; P31=7; P30=0x23; P22=6; P31=2; "
    "P31=0; P31=0; P23=0x2120; P23=0x2160; P31=4; P31=7; P30=0x40; P24=0x1A24; P25=0x7D00; P24=0; P31=2; P31=0; "
    "P23=0x2100; ";
// Starts without a page select, so whatever precedes it must end on page 0; kGiga43Only and
// kBlockX both do. kUndo43Head writes the same registers back, for example P21 from 0x206 to 6 and
// P26 from 0x60 to 0x40.
const std::string kGiga43Tail =
    "P9=0x300; P0=0x140; P26=0x60; P31=4; P31=7; P30=0x2F; P23=0xD820; P31=2; P31=0; P21=0x206; P23=0x2120; "
    "P23=0x2160";

// The 20 ms pause falls between P24 and P22 with page 7 and P30=0x23 still selected, so P22 needs
// no new page select.
const std::string kGiga45Tail =
    "P31=7; P30=0x2F; P27=0x10F; P31=0; P31=7; P30=0x23; P24=1; wait 20; P22=6; P31=0; P31=7; P30=0x42; "
    "P21=0x2500; P31=0; P9=0x300; P0=0x140; P26=0x60; P31=7; P30=0x2F; P23=0xD820; P31=0; P21=0x206; "
    "P23=0x2120; P23=0x2160";

// Repeats the page 1 group of the set-up for ChipType 1 to 3 with P2 at 0xDF20 instead of 0xD720,
// a difference of bit 11 alone. It returns to page 0, which the text appended to it relies on.
const std::string kUndo1Head =
    "P31=1; P4=0xB000; P3=0xFF41; P2=0xDF20; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; ";

const std::string kUndo43Head =
    "P31=0; P9=0; P0=0x1140; P26=0x40; P31=4; P31=7; P30=0x2F; P23=0xD88F; P31=2; P31=0; P21=6; P23=0x2100; ";
// Clearing bit 0 of P23 reverses both set-ups that share this tail: the 0x1711 written for
// ChipType 43 becomes 0x1710, and for 44 it takes back the `P23|=1` of kBlockX.
const std::string kUndo43Tail =
    "P31=4; P31=7; P30=0x23; P22=0x306; P22=0x300; P31=4; P31=7; P30=0x23; P23&=0xFFFE; P31=2; P31=0; P31=0; "
    "P25|=0x800";

// The mask 0xEEFF clears bits 12 and 8 of 0xA400 and the OR sets bit 8 again, keeping the rest:
// 0x1340 becomes 0x0240, then 0x0340.
const std::string kFastGphySet = "O[0xA5B4]|=0x8000; O[0xA610]=0x58; O[0xA400]=&0xEEFF|0x100; O[0xA430]=sel";

// For a given family, ChipType, forced state and speed, at most one row with listed types fits, so
// row order does not decide between them. A new row has to keep its ranges clear of the others in
// its family, or differ in forced state or speed. Ranges include both ends: {4, 4} is ChipType 4
// alone.
std::vector<SequenceRow> Build() {
  std::vector<SequenceRow> t;
  // Takes the sequence before the speed, the reverse of SequenceRow, so that the speed can be left
  // out; 0 then means any speed.
  auto row = [&t](F f, std::vector<R> types, Fo forced, const std::string& seq, std::uint32_t speed = 0) {
    t.push_back({f, std::move(types), forced, speed, seq});
  };

  // ---- gigabit MDI loopback set-up ----
  row(F::kGigaSetup, {{4, 4}}, Fo::kAny,
      "P31=1; " + kCoefficients4 +
          "; P31=0; P26=0x60; P0=0x140; P14=0x210; P12=0x207; P23=0x2128; P23=0x2138; P9=0x300");
  row(F::kGigaSetup, {{1, 3}, {5, 5}, {29, 31}}, Fo::kAny,
      "P31=1; P4=0xB000; P3=0xFF41; P2=0xD720; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; P25=0x8400; "
      "P26=0x20; P0=0x140; P14=0x210; P12=0x200; P23=0x128; P23=0x138; P9=0x300");
  // The first P23 is on page 1 and is only masked; the two at the end are on page 0 and differ in
  // bit 4, so they must stay two writes in this order.
  row(F::kGigaSetup, {{32, 35}, {57, 60}}, Fo::kAny,
      "P31=1; P23&=0xFFF7; P4=0xB000; P3=0xFF41; P2=0xD720; P1=0x140; P0=0xBB; P4=0xB800; P4=0xB000; P31=0; "
      "P26=0x20; P0=0x140; P14=0x210; P12=0x200; P23=0x128; P23=0x138; P9=0x300");
  // P23 carries bit 0 here (0x129, 0x139), unlike the row above. The matching undo keeps that bit
  // too, with 0x2109 in place of 0x2108.
  row(F::kGigaSetup, {{36, 39}, {61, 64}}, Fo::kAny,
      "P31=1; P4=0xB000; P3=0xFF41; P2=0xD720; P1=0x140; P0=0xBB; P4=0xB800; P4=0; P31=0; P26=0x20; P0=0x140; "
      "P14=0x210; P12=0x200; P23=0x129; P23=0x139");
  // P22 under P30=0xA1 is set to 0 before P9, P0, P26 and the P30=0x2F value change, and to 0x8000
  // afterwards. The undo for these types brackets its changes the same way.
  row(F::kGigaSetup, {{40, 42}}, Fo::kAny,
      "P31=0; P25&=0xF7FF; P31=7; P30=0x40; P24=9; P31=1; P4=0xB000; P0=0xBB; P1=0x140; P2=0xD720; P3=0xDF41; "
      "P4=0xB800; P4=0xB000; P31=0; P31=7; P30=0x23; P23=0x117; P31=0; P0=0x9200; wait 10; P21=6; P31=7; "
      "P30=0x23; P22=4; P31=0; P31=7; P30=0xA1; P22=0; P31=0; P9=0x300; P0=0x140; P26=0x60; P31=7; P30=0x2F; "
      "P23=0x1820; P31=0; P31=7; P30=0xA1; P22=0x8000; P31=0; P21=0x206; P23=0x2120; P23=0x2160");
  row(F::kGigaSetup, {{43, 43}}, Fo::kAny, kGiga43Head + kGiga43Common + kGiga43Only + kGiga43Tail);
  // kBlockX runs twice, before and after the tail. Neither fragment ends in a separator, hence the
  // "; " around them.
  row(F::kGigaSetup, {{44, 44}}, Fo::kAny,
      kGiga43Head + kGiga44Extra + kGiga43Common + kBlockX + "; " + kGiga43Tail + "; " + kBlockX);
  row(F::kGigaSetup, {{45, 46}}, Fo::kAny, "P31=0; P25&=0xF7FF; " + kGiga45Tail);
  row(F::kGigaSetup, {{55, 55}}, Fo::kAny, "P31=0; P25&=0xF7FF; " + kGiga44Extra + kGiga45Tail);
  // The reset is polled before BMCR reads P16, so the bits it keeps are those left after the
  // reset; a value of 0x1040 becomes 0x0140. P16 on page 0xA43 is another register: from 0, sel
  // gives 0x0C00 for `param` below 80 and 0x0400 otherwise.
  row(F::kGigaSetup, {{47, 50}, {56, 56}, {65, 67}}, Fo::kSet,
      "P31=0xA40; reset(P16); BMCR(P16); P31=0xA43; P16=sel; P31=0");
  row(F::kGigaSetup, {{47, 50}, {56, 56}, {65, 67}}, Fo::kZero,
      "P31=0xA40; P20|=0x1E0; P31=0xA41; P17|=0x300; P31=0xA40; P16|=0x1000; P31=0xA43; P16=sel; P31=0xA40; "
      "P16=0x9200; P31=0");
  row(F::kGigaSetup, {{51, 52}, {68, 71}, {95, 96}}, Fo::kSet,
      "P31=0xA40; reset(P16); P31=0xA40; BMCR(P16); P31=0xA43; P16=sel; P31=0");
  row(F::kGigaSetup, {{51, 52}, {68, 71}, {95, 96}}, Fo::kZero,
      "P31=0xA40; P20|=0x1E0; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA43; P16=sel; P31=0xA40; "
      "P16=0x9200; P31=0");
  // The two "lo" writes happen only for `param` below 80, while the undo writes 0xA800 and 0xA804
  // for every `param`.
  row(F::kGigaSetup, {{72, 74}, {97, 98}}, Fo::kSet, "lo:O[0xA800]=0x800; lo:O[0xA804]=0x1A0; " + kFastGphySet);
  row(F::kGigaSetup, {{72, 74}, {97, 98}}, Fo::kZero,
      "lo:O[0xA800]=0x800; lo:O[0xA804]=0x1A0; O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; "
      "O[0xA400]=0x1200");
  row(F::kGigaSetup, {{75, 77}, {99, 100}, {103, 103}}, Fo::kSet, kFastGphySet);
  row(F::kGigaSetup, {{75, 76}, {99, 100}, {103, 103}}, Fo::kZero,
      "O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; O[0xA400]=0x1200");
  // Split from 75 and 76 because 0xA408 gets 0x11E1, which is 0x1E1 with bit 12 added. With
  // `forced` set the three types share a row.
  row(F::kGigaSetup, {{77, 77}}, Fo::kZero,
      "O[0xA408]=0x11E1; O[0xA412]=0x200; O[0xA5D4]=1; O[0xA430]=sel; O[0xA400]=0x1200");
  row(F::kGigaSetup, {{81, 86}}, Fo::kSet, "M[0xE86C]=0xA000; M[0xB400]=0x140; M[0xB430]=sel; M[0xE854]|=0xC00");
  row(F::kGigaSetup, {{81, 86}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000");
  // BMCR reads 0xB400 before writing it, so 0xE86C must already hold 0xA000. The row for 81 to 86
  // writes a fixed 0x140 instead.
  row(F::kGigaSetup, {{87, 87}}, Fo::kSet, "M[0xE854]|=0xC00; M[0xE86C]=0xA000; BMCR(M[0xB400]); M[0xB430]=sel");
  row(F::kGigaSetup, {{87, 87}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]|=0xDE1; M[0xB412]|=0x200; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000");
  row(F::kGigaSetup, {{88, 88}}, Fo::kSet, "P31=0; reset(P0); P31=0; BMCR(P0); P31=0; P24=sel; P31=0");
  row(F::kGigaSetup, {{88, 88}}, Fo::kZero,
      "P31=0; P4|=0x1E0; P31=0; P9|=0x300; P31=0; P0|=0x1000; P31=0; P24=sel; P31=0; P0=0x9200");
  row(F::kGigaSetup, {{89, 90}, {101, 101}}, Fo::kSet,
      "M[0xE86C]=0xA000; lo:M[0xB800]=0x800; lo:M[0xB804]=0x1A0; M[0xB5B4]=0x8000; M[0xB610]=0x58; "
      "M[0xB400]=0x100; M[0xB430]=sel");
  row(F::kGigaSetup, {{89, 90}, {101, 101}}, Fo::kZero,
      "M[0xE86C]=0xA000; lo:M[0xB800]=0x800; lo:M[0xB804]=0x1A0; M[0xB408]=0x1E1; M[0xB412]=0x200; "
      "M[0xB5D4]=1; M[0xB430]=sel; M[0xB400]=0x1200; wait 1000");
  row(F::kGigaSetup, {{91, 92}, {102, 102}, {104, 104}}, Fo::kSet,
      "M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x58; M[0xB400]=0x100; M[0xB430]=sel; M[0xE854]|=0xC00");
  row(F::kGigaSetup, {{91, 92}, {102, 102}, {104, 104}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB5D4]=1; M[0xB430]=sel; M[0xB400]=0x1200; "
      "wait 1000");
  // Bits 10 and 11 of 0xB430 are both set here whatever `param` is, where the neighbouring rows
  // use sel.
  row(F::kGigaSetup, {{93, 94}}, Fo::kSet,
      "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x58; M[0xB400]=0x100; "
      "M[0xB430]|=0xC00");
  row(F::kGigaSetup, {{93, 94}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0x1DE1; M[0xB412]=0x200; M[0xB5D4]=1; M[0xB430]=sel; M[0xB400]=0x1200; "
      "wait 1000");
  // 0x20000 is bit 17, beyond a 16-bit access, so this needs the M32 form. The fiber undo clears
  // the same bit with 0xFFFDFFFF.
  row(F::kFiberSetup, {{51, 52}}, Fo::kAny,
      "P31=0xA41; P17|=0x200; P31=0xA42; P20|=0x200; P31=0xA40; P20|=0x1E0; M32[0x40]|=0x20000; "
      "M32[0x44]|=0x0E; P31=0xA40; P16=0x9200; P31=0");

  // ---- gigabit MDI loopback undo ----
  const std::string undo1Tail = "P31=0; P9=0; P14=0; P26=0x40; P12=V; P23=0x2108; P0=0x9200";
  // Fills the one "=V" of the template: "P12=V" becomes "P12=0x1006". V is no part of the
  // notation, so the template must not reach a row unfilled. A string without "=V" makes replace()
  // throw std::out_of_range.
  auto withV = [](std::string s, const char* v) { return s.replace(s.find("=V"), 2, std::string("=") + v); };
  row(F::kGigaUndo, {{1, 3}, {5, 5}, {29, 31}}, Fo::kAny, kUndo1Head + withV(undo1Tail, "0x1006"));
  row(F::kGigaUndo, {{4, 4}}, Fo::kAny, kUndo1Head + withV(undo1Tail, "0x1007"));
  // Ends in the middle of an operation; each row appends the value for P23.
  const std::string undo32 = "P26=0x40; P0=0x1140; P14=0; P12=0x1006; P23=";
  row(F::kGigaUndo, {{32, 35}, {57, 60}}, Fo::kAny, kUndo1Head + undo32 + "0x2108");
  row(F::kGigaUndo, {{36, 39}, {61, 64}}, Fo::kAny, kUndo1Head + undo32 + "0x2109");
  row(F::kGigaUndo, {{40, 42}}, Fo::kAny,
      "P31=7; P30=0x40; P24=1; P31=7; P30=0xA1; P22=0; P31=0; P26=0x40; P31=7; P30=0x2F; P23=0x188F; P31=0; "
      "P21=6; P23=0x2100; P31=7; P30=0xA1; P22=0x8000; P31=0; P31=7; P30=0x23; P23=0x116; P22=0x300; P31=0; "
      "P21=0x1006; P31=0; P25|=0x800");
  row(F::kGigaUndo, {{43, 43}}, Fo::kAny,
      kUndo43Head +
          "P31=0; P23=0x2120; P23=0x2160; P31=4; P31=7; P30=0x40; P24=0x1A24; P25=0xFD00; P24=0; P31=2; P31=0; "
          "P23=0x2100; " +
          kUndo43Tail);
  // Writes P21 as 0x500 where kBlockX had written 0x2500, dropping bit 13.
  row(F::kGigaUndo, {{44, 44}}, Fo::kAny,
      kUndo43Head + "P31=4; P31=7; P30=0x42; P21=0x500; P31=2; P31=0; " + kUndo43Tail);
  row(F::kGigaUndo, {{45, 46}, {55, 55}}, Fo::kAny,
      "P9=0; P0=0x1140; P26=0x40; P31=7; P30=0x2F; P23=0xD88F; P31=0; P21=6; P23=0x2100; P31=7; P30=0x42; "
      "P21=0x500; P31=0; P31=7; P30=0x23; P22=0x306; P22=0x300; P24=0; P31=0; P31=0; P25|=0x800");
  // 0xF3FF clears bits 10 and 11 together, so one undo fits both results of sel and does not
  // depend on `param`.
  row(F::kGigaUndo, {{47, 50}, {56, 56}, {65, 67}}, Fo::kSet, "P31=0xA43; P16&=0xF3FF");
  row(F::kGigaUndo, {{47, 50}, {56, 56}, {65, 67}}, Fo::kZero,
      "P31=0xA43; P16&=0xF3FF; P31=0xA41; P17|=0x300; P31=0xA40; P20=0x1E1; P16|=0x200; P31=0");
  row(F::kGigaUndo, {{51, 52}, {68, 71}, {95, 96}}, Fo::kSet, "P31=0xA43; P16&=0xF3FF");
  row(F::kGigaUndo, {{51, 52}, {68, 71}, {95, 96}}, Fo::kZero,
      "P31=0xA43; P16&=0xF3FF; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA40; P20|=0x1E0; "
      "P16|=0x200; P31=0");
  row(F::kGigaUndo, {{72, 74}, {97, 98}}, Fo::kAny,
      "O[0xA430]&=0xF3FF; O[0xA800]=0x1000; O[0xA804]=0x800; O[0xA400]=0x9200");
  row(F::kGigaUndo, {{75, 77}, {99, 100}, {103, 103}}, Fo::kAny, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200");
  row(F::kGigaUndo, {{81, 87}}, Fo::kSet,
      "M[0xE86C]=0xA000; M[0xB412]=0x200; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF");
  // Leaves 0xE854 alone, because the set-up with `forced` zero does not change it for these types;
  // the row above clears the bits 0xC00 that its own set-up added.
  row(F::kGigaUndo, {{81, 87}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB412]=0x200; M[0xB430]&=0xF3FF; M[0xB400]=0x1200");
  row(F::kGigaUndo, {{88, 88}}, Fo::kSet, "P31=0; P24&=0xF3FF; P31=0; P9|=0x300; P31=0; P4=0x1E1");
  row(F::kGigaUndo, {{88, 88}}, Fo::kZero, "P31=0; P24&=0xF3FF; P31=0; P9|=0x300; P31=0; P4=0x1E1; P0|=0x200");
  row(F::kGigaUndo, {{89, 90}, {101, 101}}, Fo::kSet,
      "M[0xE86C]=0xA000; M[0xB800]=0x1000; M[0xB804]=0x800; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF");
  row(F::kGigaUndo, {{89, 90}, {101, 101}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB800]=0x1000; M[0xB804]=0x800; M[0xB430]&=0xF3FF; M[0xB400]=0x9200");
  row(F::kGigaUndo, {{91, 94}, {102, 102}, {104, 104}}, Fo::kSet,
      "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF");
  row(F::kGigaUndo, {{91, 94}, {102, 102}, {104, 104}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF; M[0xB400]=0x9200");
  row(F::kFiberUndo, {{51, 52}}, Fo::kSet, "P31=0xA43; P16&=0xF3FF; M32[0x40]&=0xFFFDFFFF");
  row(F::kFiberUndo, {{51, 52}}, Fo::kZero,
      "P31=0xA43; P16&=0xF3FF; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA40; P20=0x1E1; "
      "P16|=0x200; P31=0; M32[0x40]&=0xFFFDFFFF");

  // ---- 5 Gbit/s ----
  row(F::k5gSetup, {{77, 77}}, Fo::kSet,
      "O[0xA5B4]|=0x8000; O[0xA610]=0x205C; O[0xA400]&=0xEFFF; O[0xA430]=sel");
  // Compared with the gigabit and 2.5 Gbit/s rows for this ChipType, only 0xA5D4 differs before
  // the restart: 1 there, 0x81 at 2.5 Gbit/s and 0x181 here.
  row(F::k5gSetup, {{77, 77}}, Fo::kZero,
      "O[0xA408]=0x11E1; O[0xA412]=0x200; O[0xA5D4]=0x181; O[0xA430]=sel; O[0xA400]=0x1200");
  row(F::k5gSetup, {{93, 94}}, Fo::kSet,
      "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x205C; M[0xB400]=0; M[0xB430]|=0xC00");
  row(F::k5gSetup, {{93, 94}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0x1DE1; M[0xB412]=0x200; M[0xB5D4]=0x181; M[0xB430]|=0xC00; "
      "M[0xB400]=0x1200");
  row(F::k5gUndo, {{77, 77}}, Fo::kAny, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200");
  row(F::k5gUndo, {{93, 94}}, Fo::kSet,
      "M[0xE854]&=0xF3FF; M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xB400]=0x9200");
  row(F::k5gUndo, {{93, 94}}, Fo::kZero, "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xB400]=0x9200");

  // ---- 2.5 Gbit/s ----
  const std::string set2p5Gphy = "O[0xA5B4]|=0x8000; O[0xA610]=0x2058; O[0xA400]&=0xEFFF; O[0xA430]=sel";
  // Stops before 0xB430, since some rows follow it with sel and others with a fixed OR of 0xC00.
  const std::string set2p5Usb =
      "M[0xE854]|=0xC00; M[0xE86C]=0xA000; M[0xB5B4]=0x8000; M[0xB610]=0x2058; M[0xB400]=0; ";
  row(F::k2p5Setup, {{72, 74}, {97, 98}}, Fo::kSet, "O[0xB87C]=0x80A2; O[0xB87E]=0x120; " + set2p5Gphy);
  row(F::k2p5Setup, {{72, 74}, {97, 98}}, Fo::kZero,
      "O[0xB87C]=0x80A2; O[0xB87E]=0x120; O[0xA408]=0x1E1; O[0xA412]=0x200; O[0xA5D4]=0x81; O[0xA430]=sel; "
      "O[0xA400]=0x1200");
  row(F::k2p5Setup, {{75, 76}, {99, 100}}, Fo::kSet, High(kBlockK) + "; " + set2p5Gphy);
  // Both halves write the same three values, but in different order: for low `param` 0xA5D4 comes
  // first, for high `param` kBlockK runs first and 0xA5D4 comes last. The final two operations are
  // common.
  row(F::k2p5Setup, {{75, 76}, {99, 100}}, Fo::kZero,
      "lo:O[0xA5D4]=0x81; lo:O[0xA408]=0x1E1; lo:O[0xA412]=0x200; " + High(kBlockK) +
          "; hi:O[0xA408]=0x1E1; hi:O[0xA412]=0x200; hi:O[0xA5D4]=0x81; O[0xA430]=sel; O[0xA400]=0x1200");
  row(F::k2p5Setup, {{77, 77}}, Fo::kSet, set2p5Gphy);
  row(F::k2p5Setup, {{77, 77}}, Fo::kZero,
      "O[0xA408]=0x11E1; O[0xA412]=0x200; O[0xA5D4]=0x81; O[0xA430]=sel; O[0xA400]=0x1200; wait 1000");
  row(F::k2p5Setup, {{89, 90}, {101, 101}}, Fo::kSet, set2p5Usb + "M[0xB430]=sel");
  row(F::k2p5Setup, {{89, 90}, {101, 101}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0x1E1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]=sel; M[0xB400]=0x1200");
  // 91, 92, 102 with `param` below 80 run the 93 set-up; from 80 on, Ku first.
  row(F::k2p5Setup, {{91, 92}, {102, 102}}, Fo::kSet,
      Prefixed("lo", set2p5Usb + "M[0xB430]|=0xC00") + "; " + High(kBlockKu + "; " + set2p5Usb + "M[0xB430]=sel"));
  // The write of 0xE86C after the block is needed for `param` below 80, where kBlockKu is skipped
  // and nothing else has set it.
  row(F::k2p5Setup, {{91, 92}, {102, 102}}, Fo::kZero,
      High(kBlockKu) +
          "; M[0xE86C]=0xA000; M[0xB408]=0xDE1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]=sel; "
          "M[0xB400]=0x1200; wait 1000");
  row(F::k2p5Setup, {{93, 94}}, Fo::kSet, set2p5Usb + "M[0xB430]|=0xC00");
  row(F::k2p5Setup, {{93, 94}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0x1DE1; M[0xB412]=0x200; M[0xB5D4]=0x81; M[0xB430]|=0xC00; "
      "M[0xB400]=0x1200");
  row(F::k2p5Undo, {{72, 74}, {77, 77}, {97, 98}}, Fo::kAny, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200");
  // kBlockR carries the same "hi" condition as kBlockK in the set-up, so it runs only where there
  // is something to reverse.
  row(F::k2p5Undo, {{75, 76}, {99, 100}}, Fo::kSet, High(kBlockR) + "; O[0xA430]&=0xF3FF");
  row(F::k2p5Undo, {{75, 76}, {99, 100}}, Fo::kZero, High(kBlockR) + "; O[0xA430]&=0xF3FF; O[0xA400]=0x9200");
  // One row serves both forced states; the "f1" condition limits the 0xE854 step to `forced` equal
  // to 1.
  row(F::k2p5Undo, {{89, 90}, {93, 94}, {101, 101}}, Fo::kAny,
      "M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; f1:M[0xE854]&=0xF3FF");
  row(F::k2p5Undo, {{91, 92}, {102, 102}}, Fo::kSet,
      High(kBlockRu) + "; M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xE854]&=0xF3FF");
  row(F::k2p5Undo, {{91, 92}, {102, 102}}, Fo::kZero,
      High(kBlockRu) + "; M[0xE86C]=0xA000; M[0xB430]&=0xF3FF; M[0xB400]=0x9200");

  // ---- LowGear ----
  row(F::kLowGearSetup, {{51, 52}, {68, 71}, {95, 96}}, Fo::kAny,
      "P31=0xA40; P20|=0x1E0; P31=0xA42; P20|=0x200; P31=0xA41; P17&=0xFDFF; P31=0xA43; P16|=0xC00; "
      "P31=0xA40; P16=0x9200; P31=0");
  row(F::kLowGearSetup, {{72, 76}, {97, 100}, {103, 103}}, Fo::kAny,
      "O[0xA408]=0x1E1; O[0xA412]=0; O[0xA5D4]=1; O[0xA428]=0x200; O[0xA430]|=0xC00; O[0xA400]=0x1200");
  // Sets bit 9 of P17 on page 0xA41 again, which the set-up cleared with 0xFDFF, and clears both
  // bits it set in P16 on page 0xA43.
  row(F::kLowGearUndo, {{51, 52}, {68, 71}, {95, 96}}, Fo::kAny,
      "P31=0xA43; P16&=0xF3FF; P31=0xA42; P20|=0x200; P31=0xA41; P17|=0x200; P31=0xA40; P20=0x1E1; "
      "P16|=0x200; P31=0");
  row(F::kLowGearUndo, {{72, 76}, {97, 100}, {103, 103}}, Fo::kAny, "O[0xA430]&=0xF3FF; O[0xA400]=0x9200");

  // ---- PCS loopback, ChipType 65 to 67 ----
  const std::vector<R> pcs = {{65, 67}};
  // Writing 0x9200 sets bit 15, so the poll must finish before P16 is modified. The mask 0x8EBF is
  // the same at all three speeds and clears bits 14, 13, 12, 8 and 6; the OR then sets bit 6 for
  // 1000, bit 13 for 100 and neither for 10, always with bits 14 and 8.
  row(F::kPcsSetup, pcs, Fo::kSet, "P31=0xA40; P16=0x9200; poll(P16); P16=&0x8EBF|0x4140", 1000);
  row(F::kPcsSetup, pcs, Fo::kZero,
      "P31=0xA40; P16=0x9200; poll(P16); P20|=0x1E0; P31=0xA41; P17|=0x300; P31=0xA40; P16|=0x4000", 1000);
  row(F::kPcsSetup, pcs, Fo::kSet, "P31=0xA40; P16=&0x8EBF|0x6100", 100);
  row(F::kPcsSetup, pcs, Fo::kZero, "P31=0xA40; P20|=0x1E0; P31=0xA41; P17&=0xFCFF; P31=0xA40; P16|=0x4000", 100);
  row(F::kPcsSetup, pcs, Fo::kSet, "P31=0xA40; P16=&0x8EBF|0x4100", 10);
  // Clears bits 5 to 8 of P20 before setting 5 and 6, so that bits left from a faster speed do not
  // remain: 0x1E1 becomes 0x61.
  row(F::kPcsSetup, pcs, Fo::kZero,
      "P31=0xA40; P20=&0xFE1F|0x60; P31=0xA41; P17&=0xFCFF; P31=0xA40; P16|=0x4000", 10);
  // Clears bit 14, which all PCS set-ups set, before the other registers are put back. It ends on
  // page 0xA40, where the rows add their last write to P16.
  const std::string pcsUndo = "P31=0xA40; P16&=0xBFFF; P31=0xA41; P17|=0x300; P31=0xA40; P20=0x1E1; ";
  row(F::kPcsUndo, pcs, Fo::kSet, pcsUndo + "P16=0x9200; wait 1000");
  row(F::kPcsUndo, pcs, Fo::kZero, pcsUndo + "P16|=0x1200");

  // ---- link speed at 10 and 100 Mbit/s ----
  row(F::kSpeed, {{8, 18}, {53, 53}}, Fo::kAny, "P31=0; P0=0x8000; P31=3; P8=0x441D; P31=0; P9=0; P4=A; P0=0x1200");
  row(F::kSpeed, {{20, 24}}, Fo::kSet, "P31=0; P0=F");
  // Bit 6 of P25 on page 4 is set before the write to P0 and cleared after it, so these steps must
  // stay around that write.
  row(F::kSpeed, {{20, 24}}, Fo::kZero,
      "P31=0; P9=0; P4=A; P31=4; P25|=0x40; P31=0; P0=0x9200; P31=4; P25&=0xFFBF; P31=0");
  row(F::kSpeed, {{28, 28}, {51, 52}, {68, 71}, {95, 96}}, Fo::kSet, "P31=0xA40; P16=F");
  row(F::kSpeed, {{28, 28}, {51, 52}, {68, 71}, {95, 96}}, Fo::kZero,
      "P31=0xA40; P20=A; P31=0xA42; P20&=0xFDFF; P31=0xA41; P17&=0xFDFF; P31=0; P0=0x9200");
  row(F::kSpeed, {{47, 50}, {56, 56}, {65, 67}}, Fo::kSet, "P31=0xA40; P16=F");
  row(F::kSpeed, {{47, 50}, {56, 56}, {65, 67}}, Fo::kZero, "P31=0xA40; P20=A; P31=0xA41; P17=0; P31=0; P0=0x9200");
  // The speed is fixed at 10, so the values are literals instead of A and F.
  row(F::kSpeed, {{43, 44}}, Fo::kSet, "wait 20; P31=0; P0=0x100", 10);
  row(F::kSpeed, {{43, 44}}, Fo::kZero, "P31=0; P9=0; P4=0x61; P0=0x9200", 10);
  // Uses check, not poll: a reset that is still running at the end fails the sequence instead of
  // letting P0 be written during it.
  row(F::kSpeed, {{45, 46}, {55, 55}}, Fo::kSet, "P31=0; P0=0x8000; check(P0); P31=0; P0=0x100", 10);
  row(F::kSpeed, {{45, 46}, {55, 55}}, Fo::kZero, "P31=0; P9=0; P4=0x61; P0=0x9200", 10);
  // Clears bit 15 of 0xA5B4, which the loopback set-ups with `forced` set turn on for these types.
  row(F::kSpeed, {{72, 76}, {97, 100}, {103, 103}}, Fo::kSet, "O[0xA5B4]&=0x7FFF; O[0xA400]=F");
  row(F::kSpeed, {{72, 76}, {97, 100}, {103, 103}}, Fo::kZero,
      "O[0xA408]=A; O[0xA412]=0; O[0xA5D4]=1; O[0xA400]=0x1200");
  row(F::kSpeed, {{77, 77}}, Fo::kSet, "O[0xA5B4]&=0x7FFF; O[0xA400]=F", 10);
  row(F::kSpeed, {{77, 77}}, Fo::kZero, "O[0xA408]=A; O[0xA412]=0; O[0xA5D4]=1; O[0xA400]=0x1200", 10);
  row(F::kSpeed, {{77, 77}}, Fo::kSet, "O[0xA5B4]&=0x7FFF; O[0xA400]=0x2100", 100);
  // At 100 the value is spelled out as 0x11E1, that is 0x1E1 with bit 12 added; the row for 10
  // takes A.
  row(F::kSpeed, {{77, 77}}, Fo::kZero, "O[0xA408]=0x11E1; O[0xA412]=0; O[0xA5D4]=1; O[0xA400]=0x1200", 100);
  row(F::kSpeed, {{78, 87}}, Fo::kSet, "M[0xE86C]=0xA000; M[0xB400]=F");
  row(F::kSpeed, {{78, 87}}, Fo::kZero, "M[0xE86C]=0xA000; M[0xB412]=0; M[0xB408]=A; M[0xB400]=0x1200; wait 1000");
  row(F::kSpeed, {{88, 88}}, Fo::kSet, "P31=0; P0=0x100", 10);
  row(F::kSpeed, {{88, 88}}, Fo::kZero, "P31=0; P4=0x61; P31=0; P9=0; P31=0; P0=0x9200", 10);
  row(F::kSpeed, {{88, 88}}, Fo::kSet, "P31=0; P0=0x2100", 100);
  row(F::kSpeed, {{88, 88}}, Fo::kZero, "P31=0; P4=0x1E1; P31=0; P9=0; P31=0; P0=0x1200", 100);
  row(F::kSpeed, {{89, 92}, {101, 102}, {104, 104}}, Fo::kSet, "M[0xE86C]=0xA000; M[0xB5B4]=0; M[0xB400]=F");
  row(F::kSpeed, {{89, 92}, {101, 102}, {104, 104}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB412]=0; M[0xB408]=A; M[0xB5D4]=1; M[0xB400]=0x1200; wait 1000");
  row(F::kSpeed, {{93, 94}}, Fo::kSet, "M[0xE86C]=0xA000; M[0xB5B4]=0; M[0xB400]=F");
  // 0xB408 depends on the speed and also carries bit 12, so there are two rows with literals:
  // 0x1061 for 10 and 0x11E1 for 100.
  row(F::kSpeed, {{93, 94}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0x1061; M[0xB412]=0; M[0xB5D4]=1; M[0xB400]=0x1200; wait 1000", 10);
  row(F::kSpeed, {{93, 94}}, Fo::kZero,
      "M[0xE86C]=0xA000; M[0xB408]=0x11E1; M[0xB412]=0; M[0xB5D4]=1; M[0xB400]=0x1200; wait 1000", 100);
  // With no types listed, these two rows catch the ChipTypes that no other kSpeed row takes.
  // Adding a type to a row above therefore also removes it from here.
  row(F::kSpeed, {}, Fo::kSet, "P31=0; P0=F");
  row(F::kSpeed, {}, Fo::kZero, "P31=0; P9=0; P4=A; P0=0x9200");
  return t;
}

}  // namespace

// The table is built on the first call, which C++ guarantees happens once even with several
// threads, and the reference stays valid until static objects are destroyed at exit. Build() reads
// the string constants above, so the first call must not come from another source file's static
// initialiser, which may run before they exist.
const std::vector<SequenceRow>& SequenceTable() {
  static const std::vector<SequenceRow> table = Build();
  return table;
}

}  // namespace lpdiag
