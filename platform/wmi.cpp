/*
 * Answers the COM and WMI calls of an adapter restart in-process, with rows that come from a
 * status poll of the simulated driver. A caller goes from locator to services to a query, which
 * takes a snapshot of the matching rows, then draws objects from it with Next and reads their
 * status with GetInt. The setup steps and the query ask Failure before doing their work whether an
 * injected error should come back instead. The list of injected errors is shared by all threads
 * under one mutex, while the COM depth is kept per thread.
 */
#include "platform/wmi.h"

#include <cstdlib>
#include <mutex>

#include "platform/sim_control.h"
#include "platform/utf16.h"

namespace plat::wmi {

// Holds no state: the calls that take it only check the pointer for null.
struct Locator {};
struct Services {};
struct Object {
  std::u16string pnpId;
  std::int32_t status = 0;
};
struct Enumerator {
  std::vector<Object> rows;
  std::size_t next = 0;
};

namespace {

struct Injected {
  testing::Step step;
  HRESULT hr;
  // Counts down while positive; an entry with zero or less is never used up and stays until
  // ClearWmiFailures.
  int count;
};
std::mutex g_mu;
std::vector<Injected> g_injected;
thread_local int g_comDepth = 0;

const char* StepName(testing::Step s) {
  switch (s) {
    case testing::Step::kCoInit: return "coinit";
    case testing::Step::kSecurity: return "security";
    case testing::Step::kLocator: return "locator";
    case testing::Step::kConnect: return "connect";
    case testing::Step::kBlanket: return "blanket";
    case testing::Step::kQuery: return "query";
  }
  return "";
}

// In-process injections win over QM_WMI_FAIL, and the first entry for the step is the one used.
// Callers return any nonzero result at once; kOk lets them carry on.
HRESULT Failure(testing::Step step) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto it = g_injected.begin(); it != g_injected.end(); ++it) {
      if (it->step != step) continue;
      // Copied before the erase below, which ends the iterator's validity.
      HRESULT hr = it->hr;
      if (it->count > 0 && --it->count == 0) g_injected.erase(it);
      return hr;
    }
  }
  const char* env = std::getenv("QM_WMI_FAIL");
  if (!env) return kOk;
  std::string all = env;
  const std::string want = std::string(StepName(step)) + "=";
  for (std::size_t pos = all.find(want); pos != std::string::npos; pos = all.find(want, pos + 1)) {
    // A match counts only at the start or right after a comma, so a longer word that ends in the
    // step's name is passed over.
    if (pos != 0 && all[pos - 1] != ',') continue;
    // Base 0 accepts hex and decimal, and parsing stops at the next comma. Parsing as unsigned
    // lets codes such as 0x80041001 through, which the cast turns into negative values.
    return static_cast<HRESULT>(std::strtoul(all.c_str() + pos + want.size(), nullptr, 0));
  }
  return kOk;
}

// Folds ASCII letters only, one unit to one unit, so an offset into folded text also fits the
// original.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool LikeFrom(std::u16string_view t, std::size_t ti, std::u16string_view p, std::size_t pi) {
  while (pi < p.size()) {
    if (p[pi] == u'%') {
      // k runs up to and including the text's end, since % may match nothing. For "abc" against
      // "a%c", k=1 fails on b and k=2 matches c with both strings used up.
      for (std::size_t k = ti; k <= t.size(); ++k)
        if (LikeFrom(t, k, p, pi + 1)) return true;
      return false;
    }
    if (ti >= t.size()) return false;
    if (p[pi] != u'_' && Fold(p[pi]) != Fold(t[ti])) return false;
    ++pi;
    ++ti;
  }
  return ti == t.size();
}

// The pattern of "... (PNPDeviceID LIKE "X")"; false for any other query.
bool LikePattern(std::u16string_view query, std::u16string* pattern) {
  std::u16string folded;
  for (char16_t c : query) folded += Fold(c);
  const std::u16string head = u"select * from win32_networkadapter where ";
  if (folded.rfind(head, 0) != 0) return false;
  std::size_t like = folded.find(u"pnpdeviceid like \"");
  if (like == std::u16string::npos) return false;
  // 18 is the length of the text searched for, opening quote included. The offset comes from the
  // folded copy but is used on the query, so the pattern keeps its case.
  std::size_t start = like + 18;
  std::u16string out;
  for (std::size_t i = start; i < query.size(); ++i) {
    // The backslash is dropped and the next character taken as it is, so an escaped quote does not
    // end the literal.
    if (query[i] == u'\\' && i + 1 < query.size()) {
      out += query[++i];
      continue;
    }
    if (query[i] == u'"') {
      *pattern = out;
      // Nothing but the closing parenthesis may follow the literal; a further condition makes the
      // query invalid.
      return query.substr(i + 1) == u")";
    }
    out += query[i];
  }
  return false;
}

// Rows of the simulated driver: "ok STATUS:ID<TAB>STATUS:ID...".
std::vector<Object> DriverRows() {
  std::vector<Object> rows;
  std::string reply;
  // A failed poll gives no rows, so the query then succeeds with an empty result.
  if (!SimControl("netstatus", &reply) || reply.rfind("ok", 0) != 0) return rows;
  std::string body = reply.size() > 3 ? reply.substr(3) : std::string();
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t tab = body.find('\t', start);
    if (tab == std::string::npos) tab = body.size();
    std::string item = body.substr(start, tab - start);
    start = tab + 1;
    // Splits at the first colon only, so "2:A:B" gives status 2 and the ID "A:B".
    std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    Object o;
    o.status = static_cast<std::int32_t>(std::strtol(item.substr(0, colon).c_str(), nullptr, 10));
    o.pnpId = Utf8ToUtf16(item.substr(colon + 1));
    rows.push_back(std::move(o));
  }
  return rows;
}

}  // namespace

bool WqlLike(std::u16string_view text, std::u16string_view pattern) { return LikeFrom(text, 0, pattern, 0); }

HRESULT CoInitializeEx() {
  if (HRESULT hr = Failure(testing::Step::kCoInit)) return hr;
  // Counted only on success, so a failed initialization adds nothing for CoUninitialize to undo.
  ++g_comDepth;
  return kOk;
}

HRESULT CoInitializeSecurity() { return Failure(testing::Step::kSecurity); }

void CoUninitialize() {
  if (g_comDepth > 0) --g_comDepth;
}

HRESULT CreateLocator(Locator** locator) {
  if (HRESULT hr = Failure(testing::Step::kLocator)) return hr;
  *locator = new Locator;
  return kOk;
}

HRESULT ConnectServer(Locator* locator, const char16_t* nameSpace, Services** services) {
  if (!locator || !nameSpace) return kWbemEFailed;
  // Null arguments are turned away before this, so they use up no injected failure.
  if (HRESULT hr = Failure(testing::Step::kConnect)) return hr;
  std::u16string ns;
  for (const char16_t* c = nameSpace; *c; ++c) ns += Fold(*c);
  if (ns != u"root\\cimv2") return static_cast<HRESULT>(0x8004100Eu);  // WBEM_E_INVALID_NAMESPACE
  *services = new Services;
  return kOk;
}

HRESULT SetProxyBlanket(Services* services) {
  if (!services) return kWbemEFailed;
  return Failure(testing::Step::kBlanket);
}

HRESULT ExecQuery(Services* services, const char16_t* language, const char16_t* query, std::uint32_t,
                  Enumerator** result) {
  if (!services || !language || !query || !result) return kWbemEFailed;
  if (HRESULT hr = Failure(testing::Step::kQuery)) return hr;
  std::u16string pattern;
  if (std::u16string(language) != u"WQL" || !LikePattern(query, &pattern)) return kWbemEInvalidQuery;
  auto* e = new Enumerator;
  // The one poll of the driver happens here, after the query has parsed; Next reads the stored
  // rows.
  for (Object& o : DriverRows())
    if (WqlLike(o.pnpId, pattern)) e->rows.push_back(std::move(o));
  *result = e;
  return kOk;
}

// The object handed out is a copy, so it outlives the enumerator and needs its own Release. The
// timeout is ignored, as the rows are already there.
HRESULT Next(Enumerator* e, std::int32_t, Object** object, std::uint32_t* returned) {
  *returned = 0;
  *object = nullptr;
  if (!e) return kWbemEFailed;
  if (e->next >= e->rows.size()) return kFalse;
  *object = new Object(e->rows[e->next++]);
  *returned = 1;
  return kOk;
}

HRESULT GetInt(Object* object, const char16_t* property, std::int32_t* value) {
  if (!object || !property || std::u16string(property) != u"NetConnectionStatus") return kWbemEFailed;
  *value = object->status;
  return kOk;
}

void Release(Locator* p) { delete p; }
void Release(Services* p) { delete p; }
void Release(Enumerator* p) { delete p; }
void Release(Object* p) { delete p; }

namespace testing {
void InjectWmiFailure(Step step, HRESULT hr, int count) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Appended, so injections for the same step take effect in the order they were made.
  g_injected.push_back({step, hr, count});
}
void ClearWmiFailures() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_injected.clear();
}
int ComInitDepth() { return g_comDepth; }
}  // namespace testing

}  // namespace plat::wmi
