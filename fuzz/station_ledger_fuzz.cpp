// The station ledger: the input as the ledger text (torn lines, zeroed bytes,
// entries of another form), parsed; each NODEID read is one of the input's
// whole lines, and an entry appended after the input reads back as the last
// NODEID with every earlier one kept.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/station_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::uint64_t> ids = plat::ParseStationLedger(text);
  if (ids.size() > size / plat::kStationLedgerEntryBytes) std::abort();
  for (std::uint64_t id : ids) {
    if (id >> 48) std::abort();
    if (text.find(plat::StationLedgerEntry(id)) == std::string_view::npos) std::abort();
  }
  static const std::string path = qmfuzz::ScratchDir() + "/" + plat::kStationLedgerName;
  qmfuzz::WriteScratchFile(plat::kStationLedgerName, data, size);
  constexpr std::uint64_t kAppended = 0x02C0DE68ABCD;
  if (!plat::AppendStationLedger(path, kAppended)) std::abort();
  std::vector<std::uint64_t> after;
  if (!plat::ReadStationLedger(path, &after)) std::abort();
  if (after.size() < ids.size() + 1 || after.back() != kAppended) std::abort();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (after[i] != ids[i]) std::abort();
  return 0;
}
