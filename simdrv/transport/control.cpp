/*
 * Runs one text command against the simulated driver and returns one reply that starts with "ok"
 * or "error". Host-wide commands are answered first; the others name a device, which is looked up
 * once for all of them. Plug and unplug go to the driver without the device's lock, while the rest
 * run under it. Most of these do nothing at once: they store a rule in the device's fault plan.
 * Arguments are parsed by helpers that return no value on bad text, and each branch turns that
 * into its own error.
 */
#include "simdrv/transport/control.h"

#include <mutex>

#include "simdrv/network/broadcast.h"
#include "simdrv/network/packets.h"
#include "simdrv/transport/server.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

std::string Error(const std::string& why) { return "error " + why; }

// Gives kForever for "always" in either case. Zero passes, so a command for which a count of 0
// makes no sense has to refuse it itself.
std::optional<std::uint32_t> Count(const std::string& text) {
  if (Lower(text) == "always") return kForever;
  auto v = ParseNumber(text, 0xFFFFFFFEu);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint32_t> U32(const std::string& text) {
  auto v = ParseNumber(text, 0xFFFFFFFFu);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::string ExecuteControl(Driver& driver, const std::string& line) {
  std::vector<std::string> w = SplitWords(line);
  if (w.empty()) return Error("empty command");
  const std::string cmd = Lower(w[0]);

  if (cmd == "ping") return "ok";
  if (cmd == "list") {
    std::string out = "ok";
    // The plugged flag is read under each device's own lock, one at a time, so the list is not a
    // snapshot of one moment across devices.
    for (const auto& d : driver.devices()) {
      std::lock_guard<std::mutex> lock(d->mu);
      if (d->plugged) out += " " + d->objectName;
    }
    return out;
  }
  if (cmd == "latency") {
    if (w.size() != 2) return Error("usage: latency US");
    auto us = ParseNumber(w[1], 10'000'000);
    if (!us) return Error("bad latency");
    for (const auto& d : driver.devices()) d->latencyUs = static_cast<std::uint32_t>(*us);
    return "ok";
  }

  // The host's connection status of every present adapter (and of the other
  // network devices, always connected): "ok STATUS:INSTANCE<TAB>...". Each
  // query is one status poll.
  if (cmd == "netstatus") return "ok " + driver.NetStatus();
  // The device console's restart of the adapter with this PnP instance ID.
  if (cmd == "restart-instance") {
    if (w.size() < 2) return Error("usage: restart-instance INSTANCE-ID");
    std::string id = w[1];
    // An instance ID may contain spaces, so the words after the command are joined again with
    // single spaces.
    for (std::size_t i = 2; i < w.size(); ++i) id += " " + w[i];
    std::string why;
    int n = driver.RestartInstance(id, &why);
    // A negative result is the failure signal, with the reason in why; zero and above are passed
    // on as the reply's number.
    if (n < 0) return Error(why);
    return "ok " + std::to_string(n);
  }
  if (cmd == "restart-hang") {
    if (w.size() < 2) return Error("usage: restart-hang INSTANCE-ID");
    std::string id = w[1];
    for (std::size_t i = 2; i < w.size(); ++i) id += " " + w[i];
    return "ok " + std::to_string(driver.RestartHangs(id) ? 1 : 0);
  }

  // The host's socket on PORT takes the oldest datagram that came back in
  // through any adapter (simdrv/network/packets.h): "ok none", or
  // "ok SOURCE SOURCE-PORT HEX".
  if (cmd == "datagram-in") {
    if (w.size() != 2) return Error("usage: datagram-in PORT");
    auto port = ParseNumber(w[1], 0xFFFF);
    if (!port) return Error("bad port");
    // Adapters are asked in device order, and the first that holds a datagram for this port
    // answers. The datagram is taken out, so asking again gives the next one.
    for (const auto& d : driver.devices()) {
      std::lock_guard<std::mutex> lock(d->mu);
      if (!d->plugged) continue;
      TakeDatagrams(*d);
      std::optional<Datagram> g = d->chip.packets.TakeReturned(static_cast<std::uint16_t>(*port));
      if (g) return "ok " + Ipv4Text(g->source) + " " + std::to_string(g->sourcePort) + " " + HexUpper(g->payload);
    }
    return "ok none";
  }

  // A new device command needs an entry here as well as a branch below, or it is refused before
  // its branch is reached. The check comes first so that a misspelt command is reported as such
  // and not as a missing device.
  static const char* const kDeviceCommands[] = {"plug", "unplug", "fail", "fail-after", "fail-at", "pending",
                                                 "hang", "hang-at", "late-at", "remove-after", "short", "short-at", "lose-at",
                                                 "clear", "set", "watch",
                                                 "get", "media-read", "media-write", "flash-log"};
  bool known = false;
  for (const char* c : kDeviceCommands) known = known || cmd == c;
  if (!known) return Error("unknown command " + cmd);
  if (w.size() < 2) return Error("usage: " + cmd + " NAME ...");
  Device* dev = driver.FindDevice(w[1]);
  if (!dev) return Error("no device " + w[1]);
  Device& d = *dev;
  std::string why;

  // Plug and unplug must stay above the lock below, so that the driver is called without d.mu held
  // by this thread.
  if (cmd == "plug") return driver.Plug(d, &why) ? "ok" : Error(why);
  if (cmd == "unplug") return driver.Unplug(d, &why) ? "ok" : Error(why);

  // A unique_lock rather than a lock_guard, because "set" has to let go of it before the function
  // ends.
  std::unique_lock<std::mutex> lock(d.mu);
  // The host's datagrams meet the adapter as it was before this command.
  TakeDatagrams(d);
  if (cmd == "fail") {
    if (w.size() != 4 && w.size() != 5) return Error("usage: fail NAME COUNT CODE [OID]");
    auto count = Count(w[2]);
    auto code = U32(w[3]);
    if (!count || !code || *count == 0) return Error("bad count or code");
    // Without an OID the rule's filter stays empty. Rules are appended, so a second "fail" adds to
    // the first instead of replacing it.
    FaultPlan::FailRule rule{*count, *code, std::nullopt};
    if (w.size() == 5) {
      auto oid = U32(w[4]);
      if (!oid) return Error("bad OID");
      rule.oid = *oid;
    }
    d.faults.fail.push_back(rule);
    return "ok";
  }
  if (cmd == "fail-after") {
    if (w.size() != 5) return Error("usage: fail-after NAME K COUNT CODE");
    auto skip = U32(w[2]);
    auto count = U32(w[3]);
    auto code = U32(w[4]);
    if (!skip || !count || !code || *count == 0 || *code == 0) return Error("bad K, count or code");
    // K and COUNT are plain numbers here; "always" is not accepted. "fail-after NAME 5 2 31"
    // stores skip 5, count 2 and code 31.
    d.faults.failAfter.push_back({*skip, *count, *code});
    return "ok";
  }
  if (cmd == "pending") {
    if (w.size() < 3 || w.size() > 5) return Error("usage: pending NAME COUNT [WAITCODE [OID]]");
    auto count = Count(w[2]);
    if (!count) return Error("bad count");
    d.faults.pending = *count;
    // Both options are cleared first, so a shorter command does not inherit them: "pending NAME 3"
    // after "pending NAME 1 5 7" leaves neither a wait code nor an OID.
    d.faults.pendingWaitCode.reset();
    d.faults.pendingOid.reset();
    if (w.size() == 5) {
      auto oid = U32(w[4]);
      if (!oid) return Error("bad OID");
      d.faults.pendingOid = *oid;
    }
    if (w.size() >= 4) {
      auto code = U32(w[3]);
      if (!code || *code == 0) return Error("bad wait code");
      d.faults.pendingWaitCode = *code;
    }
    return "ok";
  }
  if (cmd == "hang") {
    if (w.size() != 2 && w.size() != 3) return Error("usage: hang NAME [COUNT|always]");
    std::uint32_t count = kForever;
    if (w.size() == 3) {
      auto c = Count(w[2]);
      if (!c || *c == 0) return Error("bad count");
      count = *c;
    }
    d.faults.hang = count;
    return "ok";
  }
  if (cmd == "hang-at") {
    if (w.size() != 3 && w.size() != 4) return Error("usage: hang-at NAME K [US]");
    auto k = U32(w[2]);
    if (!k) return Error("bad index");
    // Starting from 0 rather than from no value lets a missing US pass the check below, while an
    // unreadable one becomes empty and is refused.
    std::optional<std::uint32_t> us = 0;
    if (w.size() == 4) us = U32(w[3]);
    if (!us) return Error("bad time");
    d.faults.hangAt = *k;
    d.faults.hangAtUs = *us;
    d.faults.hangAtBefore = false;
    return "ok";
  }
  if (cmd == "late-at") {
    if (w.size() != 4) return Error("usage: late-at NAME K US");
    auto k = U32(w[2]);
    if (!k) return Error("bad index");
    auto us = U32(w[3]);
    if (!us || *us == 0) return Error("bad time");
    // Uses the same fields as "hang-at", so the later of the two commands replaces the earlier;
    // hangAtBefore tells them apart. Unlike there, a time of 0 is refused.
    d.faults.hangAt = *k;
    d.faults.hangAtUs = *us;
    d.faults.hangAtBefore = true;
    return "ok";
  }
  if (cmd == "remove-after") {
    if (w.size() != 3) return Error("usage: remove-after NAME K");
    auto k = U32(w[2]);
    if (!k) return Error("bad count");
    d.faults.removeAfter = *k;
    return "ok";
  }
  if (cmd == "short") {
    if (w.size() != 4) return Error("usage: short NAME COUNT BYTES");
    auto count = Count(w[2]);
    auto bytes = U32(w[3]);
    if (!count || !bytes) return Error("bad count or byte count");
    // There is one such rule per device: a new command overwrites both numbers, and a count of 0
    // is accepted.
    d.faults.shortCount = *count;
    d.faults.shortBytes = *bytes;
    return "ok";
  }
  if (cmd == "fail-at" || cmd == "short-at") {
    if (w.size() != 4) return Error("usage: " + cmd + " NAME K " + (cmd == "fail-at" ? "CODE" : "BYTES"));
    auto k = U32(w[2]);
    auto value = U32(w[3]);
    // Zero is refused only as a failure code; for "short-at" it is a valid byte count.
    if (!k || !value || (cmd == "fail-at" && *value == 0)) return Error("bad index or value");
    FaultPlan::AtIndex at{*k, *value};
    (cmd == "fail-at" ? d.faults.failAt : d.faults.shortAt) = at;
    return "ok";
  }
  if (cmd == "lose-at") {
    if (w.size() != 4) return Error("usage: lose-at NAME K CODE");
    auto k = U32(w[2]);
    auto code = U32(w[3]);
    if (!k || !code || *code == 0) return Error("bad index or code");
    d.faults.loseAt = FaultPlan::AtIndex{*k, *code};
    return "ok";
  }
  if (cmd == "watch") {
    // The words after the name are the paths to watch. With none, file changes are not recorded,
    // but medium changes still are.
    d.watch.Start(std::vector<std::string>(w.begin() + 2, w.end()));
    return "ok";
  }
  if (cmd == "clear") {
    // Replacing the whole plan drops the queued, counted and indexed faults together. The change
    // record of "watch" and the model keys are kept.
    d.faults = FaultPlan{};
    // Held requests are let go and served.
    ++d.releaseEpoch;
    // The epoch is raised under d.mu before the wake-up, so a woken thread that takes the lock
    // finds the new value.
    d.released.notify_all();
    return "ok";
  }
  if (cmd == "set") {
    if (w.size() < 4) return Error("usage: set NAME KEY VALUE");
    std::string value = w[3];
    for (std::size_t i = 4; i < w.size(); ++i) value += " " + w[i];
    if (!d.ApplyKey(w[2], value, &why)) return Error(why);
    // What the driver's installation keeps in the registry is written again
    // (with the device list, which takes every device's lock in turn).
    const bool republish = GetRegistryKey(d, Lower(w[2])).has_value();
    // RepublishRegistry locks this device too, and std::mutex cannot be taken twice by one thread,
    // so holding on here would deadlock. Whether to republish is therefore decided before the
    // unlock.
    lock.unlock();
    if (republish && !driver.RepublishRegistry(&why)) return Error(why);
    return "ok";
  }
  if (cmd == "get") {
    if (w.size() != 3 && w.size() != 4) return Error("usage: get NAME KEY [WIDTH]");
    auto value = d.Get(w[2], w.size() == 4 ? w[3] : std::string());
    return value ? "ok " + *value : Error("unknown key " + w[2]);
  }
  if (cmd == "flash-log") return "ok " + d.chip.flash.LogText();
  if (cmd == "media-read" || cmd == "media-write") {
    if (w.size() != 5) return Error("usage: " + cmd + " NAME MEDIUM OFFSET " + (cmd == "media-read" ? "LENGTH" : "HEX"));
    Medium* m = d.FindMedium(w[2]);
    if (!m) return Error("no medium " + w[2]);
    auto offset = ParseNumber(w[3], 0xFFFFFFFFu);
    if (!offset) return Error("bad offset");
    if (cmd == "media-read") {
      // The limit of 1 MiB bounds the buffer allocated from the caller's number. Whether the range
      // fits the medium is left to Read.
      auto length = ParseNumber(w[4], 1u << 20);
      if (!length) return Error("bad length");
      std::vector<std::uint8_t> out(static_cast<std::size_t>(*length));
      if (!m->Read(static_cast<std::size_t>(*offset), out.data(), out.size())) return Error("outside the medium");
      return "ok " + HexUpper(out);
    }
    auto bytes = ParseHexBytes(w[4]);
    if (!bytes) return Error("bad hex");
    if (!m->Write(static_cast<std::size_t>(*offset), bytes->data(), bytes->size())) return Error("outside the medium");
    // The reply is "ok" only after the flush succeeds as well; a failed flush is reported with its
    // own reason.
    if (!m->Flush(&why)) return Error(why);
    return "ok";
  }
  // Reached only if kDeviceCommands lists a name that has no branch above.
  return Error("unknown command " + cmd);
}

}  // namespace simdrv
