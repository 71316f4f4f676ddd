/*
 * Gives callers some Windows calls on a POSIX host: the Windows folder, a wildcard search of a
 * folder, and the reading of INF files. SetupOpenInfFileW reads a file whole and parses it once
 * into an InfObject; SetupFindFirstLineW then turns a section and key into a pair of indices,
 * which SetupGetStringFieldW uses to copy out one string. A search works likewise from a list of
 * names gathered by FindFirstFileW, so later steps do no file access. Both kinds of handle are
 * heap objects that the caller must close, and no context or handle may be used after that.
 */
#include "platform/inf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/device_io.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace plat {

// Sections and lines keep their file order, and a context refers to them by index, so neither list
// may change once the file is open. A section name that occurs twice gives two entries.
struct InfObject {
  struct Line {
    std::u16string key;  // empty for a line of fields only
    std::vector<std::u16string> fields;
  };
  struct Section {
    std::u16string name;
    std::vector<Line> lines;
  };
  std::vector<Section> sections;
};

namespace {

// A file of exactly this size is still accepted; one byte more is refused.
constexpr std::size_t kMaxInfBytes = 1 << 20;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kErrorLineNotFound = 0xE0000102u;  // SetupAPI's "line not found"

// Folds ASCII letters only; other letters match only in the same case.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
bool SameFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Goes back only to the latest star, so no recursion is needed. With "*.inf" and "a.b.inf" the
// star first takes nothing, then "a"; the first dot matches but "b" is not "i", so the star grows
// to "a.b" and the rest fits.
bool WildMatch(std::u16string_view pattern, std::u16string_view name) {
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // Lets the star take one more character and tries the pattern after it again.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Carriage returns count as blanks, so lines that end in CR LF lose the CR here.
std::u16string Trim(std::u16string s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

struct FindObject {
  static constexpr std::uint32_t kMagic = 0x46494E44;  // "FIND"
  std::uint32_t magic = kMagic;
  std::vector<std::u16string> names;
  std::size_t next = 0;
};

// Null and INVALID_HANDLE_VALUE are ruled out before the magic is read, since that read follows
// the pointer.
FindObject* AsFind(HANDLE h) {
  auto* f = static_cast<FindObject*>(h);
  return (f && h != INVALID_HANDLE_VALUE && f->magic == FindObject::kMagic) ? f : nullptr;
}

// Writes up to 259 units and a terminator, cutting a longer name. The attribute is fixed, not read
// from the entry.
void Fill(WIN32_FIND_DATAW* data, const std::u16string& name) {
  data->dwFileAttributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
  std::size_t n = std::min<std::size_t>(name.size(), 259);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), data->cFileName);
  data->cFileName[n] = 0;
}

// The text of an INF file: UTF-16LE after a BOM, else 8-bit.
std::u16string DecodeInf(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string out;
    // Low byte first: 41 00 becomes "A". An odd byte at the end is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return out;
  }
  std::u16string out;
  // The cast to unsigned char prevents sign extension: byte E9 becomes 00E9, not FFE9.
  for (char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// Splits the part of a line after its key into fields.
void ParseLine(const std::u16string& raw, InfObject::Line* line) {
  // Quotes shield ";", "=" and "," in the three passes below. For A = "x;y", z ; note, the first
  // pass drops the note, the second takes A as the key, and the third yields the fields x;y and z.
  std::u16string text;
  bool quoted = false;
  for (char16_t c : raw) {
    if (c == u'"') quoted = !quoted;
    if (c == u';' && !quoted) break;
    text += c;
  }
  std::size_t eq = std::u16string::npos;
  quoted = false;
  // The first unquoted "=" ends the key; later ones stay in the fields.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'"') quoted = !quoted;
    if (text[i] == u'=' && !quoted) {
      eq = i;
      break;
    }
  }
  std::u16string rest = text;
  if (eq != std::u16string::npos) {
    line->key = Trim(text.substr(0, eq));
    rest = text.substr(eq + 1);
  }
  std::u16string field;
  quoted = false;
  bool any = false;
  for (char16_t c : rest) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (c == u',' && !quoted) {
      line->fields.push_back(Trim(field));
      field.clear();
      any = true;
      continue;
    }
    field += c;
  }
  field = Trim(field);
  // After a comma the last field counts even when empty: "a," gives two fields, while nothing
  // after "=" gives none.
  if (any || !field.empty()) line->fields.push_back(field);
}

std::string InfFolder() {
  const char* env = std::getenv("QM_WINDOWS_DIR");
  return env && *env ? std::string(env) + "\\INF" : std::string();
}

}  // namespace

// On success returns the length without the terminator, otherwise the size needed with it: a
// folder of 10 units returns 10 if the buffer holds 11, else 11.
std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) {
  const char* env = std::getenv("QM_WINDOWS_DIR");
  if (!env || !*env) {
    SetLastError(winerr::kFileNotFound);
    return 0;
  }
  std::u16string dir = Utf8ToUtf16(env);
  while (dir.size() > 1 && (dir.back() == u'/' || dir.back() == u'\\')) dir.pop_back();
  if (!buffer || size < dir.size() + 1) return static_cast<std::uint32_t>(dir.size() + 1);
  std::copy(dir.begin(), dir.end(), buffer);
  buffer[dir.size()] = 0;
  return static_cast<std::uint32_t>(dir.size());
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) {
    SetLastError(winerr::kInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string p = pattern;
  std::size_t slash = p.find_last_of(u"\\/");
  std::u16string folder = slash == std::u16string::npos ? u"." : p.substr(0, slash);
  std::u16string mask = slash == std::u16string::npos ? p : p.substr(slash + 1);
  auto find = std::make_unique<FindObject>();
  if (DIR* dir = ::opendir(ResolvePath(Utf16ToUtf8(folder)).c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::u16string name = Utf8ToUtf16(e->d_name);
      if (name == u"." || name == u"..") continue;
      if (WildMatch(mask, name)) find->names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting makes the results repeatable.
  std::sort(find->names.begin(), find->names.end());
  if (find->names.empty()) {
    SetLastError(winerr::kFileNotFound);
    return INVALID_HANDLE_VALUE;
  }
  Fill(data, find->names[find->next++]);
  return find.release();
}

bool FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
  FindObject* f = AsFind(h);
  if (!f || !data) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  if (f->next >= f->names.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  Fill(data, f->names[f->next++]);
  return true;
}

bool FindClose(HANDLE h) {
  FindObject* f = AsFind(h);
  if (!f) return false;
  f->magic = 0;
  delete f;
  return true;
}

HINF SetupOpenInfFileW(const char16_t* fileName, const char16_t*, std::uint32_t style, std::uint32_t* errorLine) {
  if (errorLine) *errorLine = 0;
  if (!fileName || !*fileName) {
    SetLastError(winerr::kInvalidParameter);
    return kInvalidInf;
  }
  std::string name = Utf16ToUtf8(fileName);
  std::string path = name;
  // A bare name is looked up in the INF folder only; one with a separator is used as given.
  if (name.find_first_of("\\/") == std::string::npos) {
    std::string folder = InfFolder();
    if (folder.empty()) {
      SetLastError(winerr::kFileNotFound);
      return kInvalidInf;
    }
    path = folder + "\\" + name;
  }
  std::FILE* f = OpenFile(path, "rb");
  if (!f) {
    SetLastError(winerr::kFileNotFound);
    return kInvalidInf;
  }
  std::string bytes;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxInfBytes) bytes.append(buf, n);
  std::fclose(f);
  if (bytes.size() > kMaxInfBytes) {
    SetLastError(kErrorInvalidData);
    return kInvalidInf;
  }
  auto inf = std::make_unique<InfObject>();
  std::u16string text = DecodeInf(bytes);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string raw = Trim(text.substr(start, end - start));
    start = end + 1;
    if (raw.empty() || raw[0] == u';') continue;
    // A header without "]" is skipped, so the lines after it still go to the section before.
    if (raw[0] == u'[') {
      std::size_t close = raw.find(u']');
      if (close == std::u16string::npos) continue;
      inf->sections.push_back({Trim(raw.substr(1, close - 1)), {}});
      continue;
    }
    // Lines ahead of the first header belong to no section and are dropped.
    if (inf->sections.empty()) continue;
    InfObject::Line line;
    ParseLine(raw, &line);
    if (!line.key.empty() || !line.fields.empty()) inf->sections.back().lines.push_back(std::move(line));
  }
  // This style demands a Signature line under [Version], whatever its value. On failure the
  // unique_ptr frees the parsed file.
  if (style & kInfStyleWin4) {
    INFCONTEXT ctx{};
    if (!SetupFindFirstLineW(inf.get(), u"Version", u"Signature", &ctx)) {
      SetLastError(kErrorInvalidData);
      return kInvalidInf;
    }
  }
  return inf.release();
}

// Goes on to later sections of the same name when an earlier one lacks the key. A null key takes
// the first line found; on failure the context is left as it was.
bool SetupFindFirstLineW(HINF inf, const char16_t* section, const char16_t* key, INFCONTEXT* context) {
  if (!inf || !section || !context) {
    SetLastError(winerr::kInvalidParameter);
    return false;
  }
  for (std::size_t s = 0; s < inf->sections.size(); ++s) {
    if (!SameFolded(inf->sections[s].name, section)) continue;
    const auto& lines = inf->sections[s].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      if (key && !SameFolded(lines[l].key, key)) continue;
      *context = INFCONTEXT{inf, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(l)};
      return true;
    }
  }
  SetLastError(kErrorLineNotFound);
  return false;
}

// Index 0 is the key; fields count from 1.
bool SetupGetStringFieldW(const INFCONTEXT* context, std::uint32_t index, char16_t* buffer, std::uint32_t size,
                          std::uint32_t* required) {
  if (!context || !context->inf || context->section >= context->inf->sections.size()) {
    SetLastError(winerr::kInvalidParameter);
    return false;
  }
  const auto& lines = context->inf->sections[context->section].lines;
  if (context->line >= lines.size()) {
    SetLastError(winerr::kInvalidParameter);
    return false;
  }
  const InfObject::Line& line = lines[context->line];
  std::u16string value;
  if (index == 0) value = line.key;
  else if (index <= line.fields.size()) value = line.fields[index - 1];
  else {
    SetLastError(winerr::kInvalidParameter);
    return false;
  }
  // Set before the buffer is checked, so a call with a null buffer fails but tells the size: 4 for
  // "abc".
  if (required) *required = static_cast<std::uint32_t>(value.size() + 1);
  if (!buffer || size < value.size() + 1) {
    SetLastError(winerr::kInsufficientBuffer);
    return false;
  }
  std::copy(value.begin(), value.end(), buffer);
  buffer[value.size()] = 0;
  return true;
}

void SetupCloseInfFile(HINF inf) { delete inf; }

}  // namespace plat
