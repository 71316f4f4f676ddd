/*
 * Keeps registry keys as nested host folders and the values of a key in one text file inside its
 * folder. Opening or creating walks the path one component at a time and returns a handle that
 * holds the folder and the full key path. The other calls turn a handle back into a folder, let an
 * injected failure answer first, and then read the disk again, so nothing is cached between calls.
 * Creating, setting and deleting change the store under an exclusive file lock; reads take no lock
 * and rely on value files being replaced whole by a rename.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/utf16.h"

namespace plat {

struct RegKeyObject {
  static constexpr std::uint32_t kMagic = 0x5245474B;  // "REGK"
  std::uint32_t magic = kMagic;
  std::string hostPath;    // folder of the key
  std::u16string winPath;  // "SYSTEM\..." below the root, for failure matching
};

namespace {

// Its paths stay empty: ParentOf works out the root's folder at each use, so a changed environment
// variable takes effect at once.
RegKeyObject g_hklm{RegKeyObject::kMagic, "", u""};

constexpr std::size_t kMaxValuesFile = 1 << 20;
constexpr std::size_t kMaxNameChars = 255;
constexpr std::size_t kMaxValueBytes = 64 * 1024;
constexpr const char* kValuesFile = ".values";
constexpr const char* kLockFile = ".lock";

// ---- failure injection ----------------------------------------------------------

struct Injected {
  testing::RegOp op;
  long code;
  int count;  // < 0: always
  std::u16string part;
};
std::mutex g_injectMu;
std::vector<Injected> g_injected;

char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
std::u16string FoldAll(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = Fold(c);
  return out;
}
bool ContainsFolded(std::u16string_view hay, std::u16string_view part) {
  return part.empty() || FoldAll(hay).find(FoldAll(part)) != std::u16string::npos;
}

const char* OpName(testing::RegOp op) {
  switch (op) {
    case testing::RegOp::kOpen: return "open";
    case testing::RegOp::kCreate: return "create";
    case testing::RegOp::kQueryInfo: return "queryinfo";
    case testing::RegOp::kEnumKey: return "enumkey";
    case testing::RegOp::kQueryValue: return "queryvalue";
    case testing::RegOp::kSetValue: return "setvalue";
  }
  return "";
}

// QM_REGISTRY_FAIL="OP[@TEXT]=CODE,..."
long EnvFailure(testing::RegOp op, std::u16string_view path) {
  // Items are tried in order and the first match with a non-zero code wins; one without '=' is
  // skipped. The text after '@' may stand anywhere in the key path, in any case: open@system=5
  // makes opening SYSTEM\Setup return 5, and without '@' each path matches. Unlike an injected
  // rule, an item is not used up.
  const char* env = std::getenv("QM_REGISTRY_FAIL");
  if (!env || !*env) return 0;
  std::string all = env;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(start, comma - start);
    start = comma + 1;
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string head = item.substr(0, eq);
    std::string part;
    if (std::size_t at = head.find('@'); at != std::string::npos) {
      part = head.substr(at + 1);
      head = head.substr(0, at);
    }
    if (head != OpName(op)) continue;
    if (!ContainsFolded(path, Utf8ToUtf16(part))) continue;
    long code = std::strtol(item.c_str() + eq + 1, nullptr, 10);
    if (code != 0) return code;
  }
  return 0;
}

// Gives the code an operation must fail with, or 0 to let it proceed. Injected rules come before
// the environment, in the order they were added. A count of 2 fails two matching calls and the
// rule is then erased; a count of zero or below is not used up. A matching rule with code 0 lets
// the call through and hides whatever comes after it.
long TakeFailure(testing::RegOp op, std::u16string_view path) {
  {
    std::lock_guard<std::mutex> lock(g_injectMu);
    for (auto it = g_injected.begin(); it != g_injected.end(); ++it) {
      if (it->op != op || !ContainsFolded(path, it->part)) continue;
      // Copied out first, because the erase below destroys the rule.
      long code = it->code;
      if (it->count > 0 && --it->count == 0) g_injected.erase(it);
      return code;
    }
  }
  return EnvFailure(op, path);
}

// ---- names on disk ----------------------------------------------------------------

// Folder names keep the key's name; '/', '%', a leading '.' and control
// characters are written as %XX so that any key name is a valid folder name.
std::string EncodeName(std::u16string_view name) {
  // The name .a/b becomes %2Ea%2Fb. Encoding '%' itself keeps decoding unambiguous, and encoding a
  // leading '.' keeps a key from colliding with the store's own dot files, which SubFolders leaves
  // out. The work is done on UTF-8 bytes, so DecodeName must restore the bytes before it converts
  // to UTF-16.
  std::string utf8 = Utf16ToUtf8(name);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '/' || c == '%' || c < 0x20 || (i == 0 && c == '.')) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::u16string DecodeName(const std::string& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A percent sign with fewer than two characters after it is kept as it stands.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      out += static_cast<char>(std::strtol(encoded.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return Utf8ToUtf16(out);
}

std::string Root() {
  if (const char* env = std::getenv("QM_REGISTRY_DIR"); env && *env) return env;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.qm-registry";
  return {};
}

std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st{};
    if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

// Subkey names in enumeration order.
std::vector<std::u16string> SubKeyNames(const std::string& folder) {
  std::vector<std::u16string> names;
  for (const std::string& f : SubFolders(folder)) names.push_back(DecodeName(f));
  // readdir gives no useful order, so names are sorted without regard to case, with the exact
  // spelling as tie-break. RegEnumKeyExW depends on this: an index names the same key in
  // successive calls as long as no subkey is added or removed.
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    std::u16string fa = FoldAll(a), fb = FoldAll(b);
    return fa != fb ? fa < fb : a < b;
  });
  return names;
}

// The folder of subkey `name` of `folder`, found without regard to case; "" when absent.
std::string FindSubFolder(const std::string& folder, std::u16string_view name) {
  const std::u16string want = FoldAll(name);
  for (const std::string& f : SubFolders(folder))
    if (FoldAll(DecodeName(f)) == want) return folder + "/" + f;
  return {};
}

// Empty components are dropped, so leading, trailing and doubled backslashes do not matter. An
// empty path gives no components, and OpenOrCreate then returns a new handle to the parent key
// itself.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string cur;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

RegKeyObject* AsKey(HKEY key) {
  if (!key || key->magic != RegKeyObject::kMagic) return nullptr;
  return key;
}

// The host folder and full path of a parent handle (the root's folder for HKLM).
bool ParentOf(HKEY parent, std::string* host, std::u16string* win) {
  RegKeyObject* p = AsKey(parent);
  if (!p) return false;
  // The root handle has no folder of its own. When neither environment variable gives a root, the
  // call fails and callers report an invalid handle.
  if (p == &g_hklm) {
    std::string root = Root();
    if (root.empty()) return false;
    *host = root + "/HKLM";
    *win = u"";
  } else {
    *host = p->hostPath;
    *win = p->winPath;
  }
  return true;
}

std::u16string Join(const std::u16string& a, std::u16string_view b) {
  if (a.empty()) return std::u16string(b);
  if (b.empty()) return a;
  return a + u"\\" + std::u16string(b);
}

// ---- the store lock -----------------------------------------------------------------

class StoreLock {
 public:
  // The lock belongs to this open of the file, so it also excludes other threads of the process. A
  // second StoreLock in a thread that already holds one would wait forever.
  StoreLock() {
    std::string root = Root();
    ::mkdir(root.c_str(), 0755);
    fd_ = ::open((root + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- values ------------------------------------------------------------------------

struct Value {
  std::u16string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

std::string Hex(const std::vector<std::uint8_t>& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One value per line: TYPE TAB HEXDATA TAB NAME-AS-HEX-UTF8.
std::vector<Value> ReadValues(const std::string& folder) {
  // A REG_DWORD of 1 named Start is stored as 4, 01000000 and 5374617274 with tabs between them.
  // Hex keeps tabs and line breaks in names or data from being taken for separators. A missing
  // file means no values, and a malformed line is skipped without losing the others.
  std::vector<Value> out;
  std::FILE* f = std::fopen((folder + "/" + kValuesFile).c_str(), "rb");
  if (!f) return out;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kMaxValuesFile) text.append(buf, n);
  std::fclose(f);
  if (text.size() > kMaxValuesFile) return out;
  auto fromHex = [](const std::string& h, std::vector<std::uint8_t>* bytes) {
    if (h.size() % 2) return false;
    for (std::size_t i = 0; i < h.size(); i += 2) {
      char* end = nullptr;
      std::string pair = h.substr(i, 2);
      long v = std::strtol(pair.c_str(), &end, 16);
      if (end != pair.c_str() + 2) return false;
      bytes->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::size_t t1 = line.find('\t');
    // Without a first tab t2 becomes npos as well, so the one test below catches both missing
    // separators.
    std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    Value v;
    v.type = static_cast<std::uint32_t>(std::strtoul(line.substr(0, t1).c_str(), nullptr, 10));
    std::vector<std::uint8_t> nameBytes;
    if (!fromHex(line.substr(t1 + 1, t2 - t1 - 1), &v.data) || v.data.size() > kMaxValueBytes) continue;
    if (!fromHex(line.substr(t2 + 1), &nameBytes)) continue;
    v.name = Utf8ToUtf16(std::string(nameBytes.begin(), nameBytes.end()));
    out.push_back(std::move(v));
  }
  return out;
}

bool WriteValues(const std::string& folder, const std::vector<Value>& values) {
  std::string text;
  for (const Value& v : values) {
    std::string name = Utf16ToUtf8(v.name);
    text += std::to_string(v.type) + "\t" + Hex(v.data) + "\t" + Hex(std::vector<std::uint8_t>(name.begin(), name.end())) + "\n";
  }
  // The temporary file lies in the key's own folder so that the rename stays within one file
  // system and replaces the old file in one step. Its leading dot keeps it out of subkey listings.
  std::string temp = folder + "/.values.XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t off = 0;
  while (ok && off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else off += static_cast<std::size_t>(w);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with incomplete contents.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  ok = ok && ::rename(temp.c_str(), (folder + "/" + kValuesFile).c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new values are already in place, so a
  // failure here does not change the result.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Walks down from the parent's folder, replacing host with each component's folder. An existing
// subkey is found in any case and keeps its spelling: creating system\Setup where SYSTEM exists
// adds only Setup below it. Opening stops with kErrorFileNotFound at the first absent component.
// If a later component fails during a create, the folders made before it remain. The caller must
// release the handle with RegCloseKey.
long OpenOrCreate(HKEY parent, const char16_t* subKey, HKEY* result, bool create) {
  if (!result) return kErrorInvalidParameter;
  *result = nullptr;
  std::string host;
  std::u16string win;
  if (!ParentOf(parent, &host, &win)) return kErrorInvalidHandle;
  const std::u16string sub = subKey ? std::u16string(subKey) : std::u16string();
  const std::u16string full = Join(win, sub);
  if (long code = TakeFailure(create ? testing::RegOp::kCreate : testing::RegOp::kOpen, full)) return code;
  // Held through a pointer so that only a create takes the lock, yet keeps it until the function
  // returns; the search for a folder and its mkdir must not be separated.
  std::unique_ptr<StoreLock> lock;
  if (create) {
    lock = std::make_unique<StoreLock>();
    if (!lock->ok()) return kErrorAccessDenied;
    ::mkdir(host.c_str(), 0755);
  }
  struct stat st{};
  if (::stat(host.c_str(), &st) != 0) return kErrorFileNotFound;
  for (const std::u16string& part : SplitPath(sub)) {
    if (part.size() > kMaxNameChars) return kErrorInvalidParameter;
    std::string next = FindSubFolder(host, part);
    if (next.empty()) {
      if (!create) return kErrorFileNotFound;
      next = host + "/" + EncodeName(part);
      if (::mkdir(next.c_str(), 0755) != 0 && errno != EEXIST) return kErrorAccessDenied;
    }
    host = next;
  }
  auto* key = new RegKeyObject;
  key->hostPath = host;
  key->winPath = full;
  *result = key;
  return kErrorSuccess;
}

// The result points into values, so it is valid only until that vector changes.
const Value* FindValue(const std::vector<Value>& values, std::u16string_view name) {
  const std::u16string want = FoldAll(name);
  for (const Value& v : values)
    if (FoldAll(v.name) == want) return &v;
  return nullptr;
}

bool RemoveTree(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  // Names are collected before anything is removed, so the folder is not changed while it is being
  // read. Dot files are included, since rmdir needs an empty folder.
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") entries.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : entries) {
    std::string path = folder + "/" + name;
    struct stat st{};
    // lstat makes a symbolic link count as a file: the link is unlinked and its target left alone.
    // Failures on single entries are not reported here, but what remains makes the final rmdir
    // fail.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(path);
    else ::unlink(path.c_str());
  }
  return ::rmdir(folder.c_str()) == 0;
}

}  // namespace

HKEY const HKEY_LOCAL_MACHINE = &g_hklm;

std::string RegistryRoot() { return Root(); }

long RegOpenKeyExW(HKEY parent, const char16_t* subKey, HKEY* result) {
  return OpenOrCreate(parent, subKey, result, false);
}

long RegCreateKeyExW(HKEY parent, const char16_t* subKey, HKEY* result) {
  return OpenOrCreate(parent, subKey, result, true);
}

long RegCloseKey(HKEY key) {
  RegKeyObject* k = AsKey(key);
  if (!k) return kErrorInvalidHandle;
  if (k != &g_hklm) {
    k->magic = 0;
    delete k;
  }
  return kErrorSuccess;
}

long RegQueryInfoKeyW(HKEY key, std::uint32_t* subKeys, std::uint32_t* values) {
  std::string host;
  std::u16string win;
  if (!ParentOf(key, &host, &win)) return kErrorInvalidHandle;
  if (long code = TakeFailure(testing::RegOp::kQueryInfo, win)) return code;
  if (subKeys) *subKeys = static_cast<std::uint32_t>(SubFolders(host).size());
  if (values) *values = static_cast<std::uint32_t>(ReadValues(host).size());
  return kErrorSuccess;
}

// *nameChars goes in as the buffer's capacity with the NUL and comes out as the length without it:
// Setup needs 6 and reports 5. When the buffer is too small *nameChars is left as it was. Callers
// count index up from 0 until kErrorNoMoreItems.
long RegEnumKeyExW(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameChars) {
  std::string host;
  std::u16string win;
  if (!ParentOf(key, &host, &win)) return kErrorInvalidHandle;
  if (!name || !nameChars) return kErrorInvalidParameter;
  if (long code = TakeFailure(testing::RegOp::kEnumKey, win)) return code;
  std::vector<std::u16string> names = SubKeyNames(host);
  if (index >= names.size()) return kErrorNoMoreItems;
  const std::u16string& n = names[index];
  if (n.size() + 1 > *nameChars) return kErrorMoreData;
  std::copy(n.begin(), n.end(), name);
  name[n.size()] = 0;
  *nameChars = static_cast<std::uint32_t>(n.size());
  return kErrorSuccess;
}

// With data null it reports the type and the size needed. A buffer that is too small gets no
// bytes, but *size is set to what is needed and kErrorMoreData returned. With both data and size
// null it tests whether the value exists. A null name means the value with the empty name.
long RegQueryValueExW(HKEY key, const char16_t* valueName, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* size) {
  std::string host;
  std::u16string win;
  if (!ParentOf(key, &host, &win)) return kErrorInvalidHandle;
  if (data && !size) return kErrorInvalidParameter;
  if (long code = TakeFailure(testing::RegOp::kQueryValue, win)) return code;
  std::vector<Value> values = ReadValues(host);
  const Value* v = FindValue(values, valueName ? valueName : u"");
  if (!v) return kErrorFileNotFound;
  if (type) *type = v->type;
  const std::uint32_t need = static_cast<std::uint32_t>(v->data.size());
  if (!size) return kErrorSuccess;
  if (data && *size < need) {
    *size = need;
    return kErrorMoreData;
  }
  if (data) std::copy(v->data.begin(), v->data.end(), data);
  *size = need;
  return kErrorSuccess;
}

long RegSetValueExW(HKEY key, const char16_t* valueName, std::uint32_t type, const std::uint8_t* data,
                    std::uint32_t size) {
  std::string host;
  std::u16string win;
  if (!ParentOf(key, &host, &win)) return kErrorInvalidHandle;
  if ((size && !data) || size > kMaxValueBytes) return kErrorInvalidParameter;
  if (type == REG_DWORD && size != 4) return kErrorInvalidParameter;
  if (long code = TakeFailure(testing::RegOp::kSetValue, win)) return code;
  // Taken before the read and kept past the write, because the whole file is rewritten: two
  // writers that had both read the old list would lose one of the changes.
  StoreLock lock;
  if (!lock.ok()) return kErrorAccessDenied;
  std::vector<Value> values = ReadValues(host);
  const std::u16string name = valueName ? valueName : u"";
  Value* existing = const_cast<Value*>(FindValue(values, name));
  if (!existing) {
    values.push_back(Value{name, 0, {}});
    // Points at the new element only after push_back, which may move the whole vector. The type
    // and data set below are the same for a new and an existing value, and an existing one keeps
    // its stored spelling.
    existing = &values.back();
  }
  existing->type = type;
  existing->data.assign(data, data + size);
  return WriteValues(host, values) ? kErrorSuccess : kErrorAccessDenied;
}

long RegDeleteTreeW(HKEY parent, const char16_t* subKey) {
  HKEY key = nullptr;
  // The path is resolved by an ordinary open, so a missing key or an injected open failure returns
  // its own code before the lock is taken. The handle must stay open until RemoveTree has used its
  // folder path.
  if (long code = RegOpenKeyExW(parent, subKey, &key)) return code;
  StoreLock lock;
  bool ok = lock.ok() && RemoveTree(key->hostPath);
  RegCloseKey(key);
  return ok ? kErrorSuccess : kErrorAccessDenied;
}

namespace testing {
void InjectRegistryFailure(RegOp op, long code, int count, const std::u16string& pathPart) {
  std::lock_guard<std::mutex> lock(g_injectMu);
  g_injected.push_back({op, code, count, pathPart});
}
void ClearRegistryFailures() {
  std::lock_guard<std::mutex> lock(g_injectMu);
  g_injected.clear();
}
}  // namespace testing

}  // namespace plat
