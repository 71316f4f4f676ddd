// The station ledger: the input as the ledger text (torn lines, zeroed bytes,
// CR LF lines, lower-case digits, a byte-order mark, lines that are no
// entry, a last entry without its line end), parsed, and as the lock file's
// marks (lines that are no entry passed over, the first one named as the
// ledger's read names it); a ledger that reads holds no more NODEIDs than its lines,
// the search over the file agrees with the read on every NODEID read and on
// the line a refused ledger names, and an entry appended after a ledger that
// reads reads back as the last NODEID with every earlier one kept; the
// serial numbers' entries are judged and read back alike.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/station_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint64_t> ids;
  const std::size_t bad = plat::ParseStationLedger(text, &ids);
  // An entry takes its line end but the last one (which may lack it).
  if (ids.size() > (size + 1) / plat::kStationLedgerEntryBytes) std::abort();
  // The lock file's reading passes over lines that are no entry: every
  // entry of a ledger that reads, the same first line that is none.
  std::vector<std::uint64_t> marks;
  if (plat::ParseStationLedgerMarks(text, &marks) != bad || (bad == 0 && marks != ids) || marks.size() < ids.size())
    std::abort();
  if (bad != 0 && (!ids.empty() || bad > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1))
    std::abort();
  for (std::uint64_t id : ids)
    if (id >> 48) std::abort();
  // The serial numbers' reader judges every line as the NODEIDs' does.
  std::vector<plat::StationSerial> serials;
  if (plat::ParseStationSerials(text, &serials) != bad) std::abort();
  // Each entry takes its line end but the last one.
  if (serials.size() + ids.size() > (size + 1) / plat::kStationLedgerEntryBytes) std::abort();
  for (const plat::StationSerial& s : serials)
    if (s.serial > plat::kLastSerialNumber) std::abort();
  static const std::string path = qmfuzz::ScratchDir() + "/" + plat::kStationLedgerName;
  qmfuzz::WriteScratchFile(plat::kStationLedgerName, data, size);
  constexpr std::uint64_t kAppended = 0x02C0DE68ABCD;
  for (std::uint64_t id : {ids.empty() ? kAppended : ids.front(), kAppended}) {
    bool has = false;
    std::size_t searchBad = 0;
    if (plat::StationLedgerHas(path, id, &has, &searchBad) != (bad == 0) || searchBad != bad) std::abort();
    if (has != (std::find(ids.begin(), ids.end(), id) != ids.end())) std::abort();
  }
  std::size_t marksBad = 0;
  if (!plat::ReadStationLedgerMarks(path, &marks, &marksBad) || marksBad != bad) std::abort();
  if (bad != 0) return 0;
  if (!plat::AppendStationLedger(path, kAppended)) std::abort();
  std::vector<std::uint64_t> after;
  if (!plat::ReadStationLedger(path, &after)) std::abort();
  if (after.size() < ids.size() + 1 || after.back() != kAppended) std::abort();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (after[i] != ids[i]) std::abort();
  // A serial number appended after them reads back last, the NODEIDs kept.
  const plat::StationSerial appended{0x3F1D, 0x7320, 0xABCDEF};
  if (!plat::AppendStationSerial(path, appended)) std::abort();
  std::vector<plat::StationSerial> serialsAfter;
  if (!plat::ReadStationSerials(path, &serialsAfter) || serialsAfter.size() < serials.size() + 1 ||
      !(serialsAfter.back() == appended) || !plat::ReadStationLedger(path, &after) || after.back() != kAppended)
    std::abort();
  return 0;
}
