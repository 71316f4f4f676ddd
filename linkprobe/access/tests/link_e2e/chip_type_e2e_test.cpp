// Direct_GetChipType on the chiptypes benches: each adapter's type, and which
// version registers the decision read (the request trace, without the
// diagnostic-mode requests).
#include <string>
#include <vector>

#include "linkprobe/access/tests/link_e2e/link_e2e_util.h"

namespace linke2e {
namespace {

// These strings have to match Describe's output letter for letter: offsets as four upper-case hex
// digits, the length in decimal after "/" or "+".
const std::string kMac40 = "mac r 0040/4";
const std::string kMacF1 = "mac r 00F1/1";
const std::string kPci = "pci r";
const std::string kOcpCommand = "mac w 00B0/4 = 68030000";  // MAC OCP 0xD006 / 2 in bits 16-30
const std::string kOcpRead = "mac r 00B0/4";
const std::string kBcd = "bcd";
const std::string kE612 = "pla r E610+4";
// The read starts at D81C and takes four bytes, so the word at D81E arrives as its upper half;
// kE612 gets its word from E610 the same way.
const std::string kD81E = "usb r D81C+4";

struct Row {
  int mac;            // last MAC byte in the chiptypes benches
  const char* chip;   // the preset, "none" for raw keys
  int type;
  // Compared as a whole vector, so a missing, extra or reordered read fails the row even when the
  // type is right.
  std::vector<std::string> requests;
};

// Equal request lists can still end in different types: rows 11 and 12 make the same four requests
// and give 95 and 51, so there the values read decide.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {1, "pcie-000", 1, {kMac40}},
      {2, "pcie-308", 7, {kMac40}},
      {3, "pcie-348-r5", 17, {kMac40}},
      {4, "pcie-2c0-r1-f1", 19, {kMac40, kMacF1}},
      {5, "pcie-2c0-r1", 41, {kMac40, kMacF1}},
      {6, "pcie-2c0", 40, {kMac40}},
      {7, "pcie-408", 20, {kMac40}},
      {8, "pcie-508-7470", 27, {kMac40, kPci}},
      {9, "pcie-508-r1", 50, {kMac40, kPci}},
      {10, "pcie-540-7470", 28, {kMac40, kPci}},
      {11, "pcie-540-ocp7", 95, {kMac40, kPci, kOcpCommand, kOcpRead}},
      {12, "pcie-540", 51, {kMac40, kPci, kOcpCommand, kOcpRead}},
      {13, "pcie-3c0-r2", 33, {kMac40}},
      {14, "pcie-280", 36, {kMac40}},
      {15, "pcie-4c0", 47, {kMac40}},
      {16, "pcie-548-r3", 71, {kMac40}},
      {17, "pcie-608-r1-ocp3", 98, {kMac40, kOcpCommand, kOcpRead}},
      {18, "pcie-608", 73, {kMac40, kOcpCommand, kOcpRead}},
      {19, "pcie-640-ocp84", 103, {kMac40, kOcpCommand, kOcpRead}},
      {20, "pcie-640-7440", 103, {kMac40, kOcpCommand, kOcpRead}},
      {21, "pcie-640-r1", 76, {kMac40, kOcpCommand, kOcpRead}},
      {22, "pcie-648", 77, {kMac40}},
      {23, "usb-02-dash", 88, {kBcd}},
      {24, "usb-20-4800", 78, {kBcd, kE612}},
      {25, "usb-30-5c20", 83, {kBcd, kE612}},
      {26, "usb-30-7020", 89, {kBcd, kE612, kD81E}},
      {27, "usb-30-7020-oem", 101, {kBcd, kE612, kD81E}},
      {28, "usb-31-7410", 92, {kBcd, kE612, kD81E}},
      {29, "usb-30-1010", 93, {kBcd, kE612}},
      {30, "usb-33-7400", 104, {kBcd, kE612}},
      {31, "none", 19, {kMac40, kMacF1}},
      {32, "none", 102, {kBcd, kE612, kD81E}},
  };
  return rows;
}

using ChipTypeE2e = SimLinkTest;

TEST_F(ChipTypeE2e, EveryBenchAdapterGetsItsTypeFromItsOwnReads) {
  const struct {
    const char* file;
    int firstMac;
  } benches[] = {{"chiptypes_pcie.bench", 1}, {"chiptypes_mixed.bench", 17}};
  int checked = 0;
  for (const auto& bench : benches) {
    SCOPED_TRACE(bench.file);
    // A failed ASSERT inside StartFile only leaves that helper; the wrapper makes it end the test
    // before ByMac runs without adapters.
    ASSERT_NO_FATAL_FAILURE(StartFile(bench.file, 16, /*trace=*/true));
    for (const Row& row : Rows()) {
      // Each bench covers 16 consecutive MAC bytes: with firstMac 17, row 16 is skipped and rows
      // 17 to 32 run as adapters 0 to 15.
      if (row.mac < bench.firstMac || row.mac >= bench.firstMac + 16) continue;
      SCOPED_TRACE(std::string(row.chip) + " (MAC .." + std::to_string(row.mac) + ")");
      EXPECT_EQ(Get("chip", row.mac - bench.firstMac), row.chip);
      Direct_ADAPTER_INFO* adapter = ByMac(row.mac);
      // Opening the adapters and the previous row also left requests in the trace; dropping them
      // here leaves only those of the call below.
      SkipRequests();
      EXPECT_EQ(Direct_GetChipType(adapter), row.type);
      EXPECT_EQ(NewRequests(), row.requests);
      ++checked;
    }
    StopSim();
  }
  // A row whose MAC byte lies in neither bench range would be skipped silently; the count catches
  // it.
  EXPECT_EQ(checked, static_cast<int>(Rows().size()));
}

TEST_F(ChipTypeE2e, ASilentAdapterIsTypeZeroNotTypeOne) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = pcie\nchip = pcie-000\n", 1, true));
  // Shows that the adapter answers with type 1 first, so the 0 below comes from the failed read
  // alone.
  ASSERT_EQ(Direct_GetChipType(First()), 1);
  // The version register read fails: no type, although a zero register would
  // give type 1.
  ASSERT_EQ(Control("fail 0 1 50 " + std::to_string(qmdrv::kOidPcieReadMacReg)), "ok");
  Output out;
  EXPECT_EQ(Direct_GetChipType(First()), 0);
  EXPECT_EQ(out.Text(), "Read Mac Reg Failed\n");
}

// The adapter stays open throughout, so each new type shows that Direct_GetChipType reads the
// registers again on every call.
TEST_F(ChipTypeE2e, ChangingTheVersionRegistersAtRunTimeChangesTheType) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nchip = usb-30-5c00\n", 1, true));
  EXPECT_EQ(Direct_GetChipType(First()), 81);
  ASSERT_EQ(Control("set 0 chip usb-31-7400-oem"), "ok");
  EXPECT_EQ(Direct_GetChipType(First()), 102);
  // Clearing this one word turns type 102 into 91 while the rest of the preset stays.
  ASSERT_EQ(Control("set 0 usb.D81E:2 0x0000"), "ok");
  EXPECT_EQ(Direct_GetChipType(First()), 91);
  // rfind with position 0 matches only at the start, so the reply must begin with "error": a USB
  // adapter refuses a PCIe preset.
  EXPECT_EQ(Control("set 0 chip pcie-000").rfind("error", 0), 0u);
}

}  // namespace
}  // namespace linke2e
