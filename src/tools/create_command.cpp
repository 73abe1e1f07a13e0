// `tav create` and `tav sfx`: walk the given paths, store every folder and file
// (level 0) or compress the files (levels 1-5 with LZ, or PPM, or a choice per
// file), write under a temporary name and rename at the end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/file_sink.h"
#include "pack/filter_choice.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/pack_crc.h"
#include "pack/ppm_encoder.h"
#include "pack/sfx_builder.h"
#include "pack/volume_writer.h"
#include "platform/stored_time.h"
#include "platform/win.h"
#include "tools/password_source.h"
#include "tools/progress_line.h"
#include "tools/tool_common.h"

namespace tav {

namespace {

#ifdef _WIN32
// The separator for disk paths; stored names always use '\' instead.
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Folders deeper than this are refused: a link loop would otherwise recurse
// without end.
constexpr int kMaxDepth = 128;
// The reader keeps names of at most 1023 characters; longer ones would be cut.
constexpr size_t kMaxStoredNameUnits = 1023;
// Attributes kept from the file system (read-only, hidden, system, archive).
constexpr DWORD kKeptAttributes = 0x01 | 0x02 | 0x04 | 0x20;

// One folder or file found by TreeCollector, in the order it will be written: a folder precedes
// its contents, and siblings are sorted. size and modified come from the search data at collection
// time, not from when the file is read.
struct SourceEntry {
  std::string diskPath;    // UTF-8, native separators
  std::string storedName;  // UTF-8, '\' separators
  bool directory = false;
  uint64_t size = 0;
  DWORD attributes = 0;
  FILETIME modified{};
};

// A failure of the whole command: message and exit code.
struct Failure {
  std::string message;
  int code = ExitSuccess;
  // Always returns false, so a failing step can record its error and return in one statement:
  // return failure.Set(...).
  bool Set(const std::string& m, int c) {
    message = m;
    code = c;
    return false;
  }
};

// Falls back to the path as given when the call fails or the full path needs 4096 or more
// characters; the skip comparison then sees that given form.
std::string FullPathOf(const std::string& path) {
  WString wide = ToWide(path);
  WCHAR buffer[4096];
  DWORD n = GetFullPathNameW(wide.c_str(), 4096, buffer, nullptr);
  if (n == 0 || n >= 4096) return path;
  return ToUtf8(buffer);
}

// On Windows the two paths are compared case-insensitively in the invariant locale; elsewhere they
// are compared byte for byte.
bool SameFullPath(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, ToWide(a).c_str(), -1, ToWide(b).c_str(), -1) ==
         CSTR_EQUAL;
#else
  return a == b;
#endif
}

// Gathers the entries for the given paths into entries_ in write order and refuses stored names
// that repeat or are too long. It leaves out any file or folder whose full path is in skip_, such
// as the archive being written, its temporary file or volume parts. AddPath is called once per
// command-line path. The entries from all calls go into one list, so names_ catches a name that
// two paths would both produce.
class TreeCollector {
 public:
  explicit TreeCollector(std::vector<std::string> skipFullPaths) : skip_(std::move(skipFullPaths)) {}

  bool AddPath(const std::string& given, Failure& failure) {
    std::string path = given;
    while (path.size() > 1 && (path.back() == '/' || path.back() == kSep)) path.pop_back();
    WIN32_FIND_DATAW data;
    WString wide = ToWide(path);
    // On a path without wildcards the search returns the entry's own data (size, time,
    // attributes), which Add stores.
    HANDLE search = FindFirstFileW(wide.c_str(), &data);
    bool isDir = false;
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } else {
      DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failure.Set("Cannot open " + given, ExitOpen);
      isDir = true;  // a root or "." that the search does not list
      std::memset(&data, 0, sizeof data);
      data.dwFileAttributes = attributes;
    }
    // The stored name is the path's last component; "." and ".." (and roots)
    // put the folder's contents at the top of the archive.
    size_t cut = path.find_last_of(kSep == '/' ? "/" : "/\\");
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    // For example "C:\" loses its separator above and gives the base "C:", so the drive's contents
    // go to the top level.
    if (base == "." || base == ".." || base.empty() || (base.size() == 2 && base[1] == ':')) {
      if (!isDir) return failure.Set("Cannot open " + given, ExitOpen);
      // The walk starts at depth 0 here, while a named folder starts at 1, because the named
      // folder is itself an entry.
      return Walk(path, "", 0, failure);
    }
    if (!Add(path, base, data, failure)) return false;
    // A named folder is added first and then walked, so its entry comes before its contents; a
    // file ends here.
    return !isDir || Walk(path, base, 1, failure);
  }

  std::vector<SourceEntry>& Entries() { return entries_; }

 private:
  bool Add(const std::string& diskPath, const std::string& stored, const WIN32_FIND_DATAW& data, Failure& failure) {
    // The limit counts UTF-16 units, not UTF-8 bytes, since the name is converted with ToWide
    // first.
    if (ToWide(stored).size() > kMaxStoredNameUnits) return failure.Set("Name too long: " + diskPath, ExitFatal);
    // names_ compares stored names byte for byte, so names that differ only in case are both
    // accepted.
    if (!names_.insert(stored).second) return failure.Set("Duplicate name in the archive: " + stored, ExitFatal);
    SourceEntry e;
    e.diskPath = diskPath;
    e.storedName = stored;
    e.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Only the kept attribute bits are recorded; the directory bit is added back when the entry is
    // written.
    e.attributes = data.dwFileAttributes & kKeptAttributes;
    e.modified = data.ftLastWriteTime;
    entries_.push_back(e);
    return true;
  }

  bool Walk(const std::string& dir, const std::string& storedPrefix, int depth, Failure& failure) {
    // The depth grows by one per nested folder, so a chain of more than kMaxDepth levels below a
    // named path fails the whole command.
    if (depth > kMaxDepth) return failure.Set("Folders nested too deeply (a link loop?): " + dir, ExitFatal);
    struct Child {
      std::string name;
      WIN32_FIND_DATAW data;
    };
    std::vector<Child> children;
    WIN32_FIND_DATAW data;
    // The mask lists every entry of the folder, "." and ".." included; those two are dropped
    // below.
    WString mask = ToWide(dir + kSep + "*");
    HANDLE search = FindFirstFileW(mask.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
      // An empty folder may report "no files"; anything else cannot be read.
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;
      return failure.Set("Cannot open " + dir, ExitOpen);
    }
    do {
      std::string name = ToUtf8(data.cFileName);
      if (name == "." || name == ".." || name.empty()) continue;
      children.push_back(Child{name, data});
    } while (FindNextFileW(search, &data));
    FindClose(search);
    // Byte order of the UTF-8 names: stable across systems and runs.
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    for (const Child& c : children) {
      std::string diskPath = dir + kSep + c.name;
      bool skip = false;
      std::string full = FullPathOf(diskPath);
      // Every child is compared with every skip path by its full path, so output written inside a
      // source folder is never taken into itself.
      for (const std::string& s : skip_) skip |= SameFullPath(full, s);
      if (skip) continue;
      // Children of a root or "." have no prefix; deeper ones are joined with '\', the archive's
      // separator.
      std::string stored = storedPrefix.empty() ? c.name : storedPrefix + "\\" + c.name;
      if (!Add(diskPath, stored, c.data, failure)) return false;
      // Recursing right after Add keeps each folder's contents directly after its own entry, depth
      // first.
      if ((c.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !Walk(diskPath, stored, depth + 1, failure))
        return false;
    }
    return true;
  }

  std::vector<std::string> skip_;
  std::vector<SourceEntry> entries_;
  std::set<std::string> names_;
};

// Fills o.dosTime from the last write time and, when needed, o.times[0] with the rest; a time that
// StoredTimeFromFileTime rejects leaves both untouched.
void SetEntryTimes(const FILETIME& modified, EntryOptions& o) {
  StoredTime t;
  if (!StoredTimeFromFileTime(modified, &t)) return;  // keeps the 1980 default
  EntryTime e = EntryTimeFromStoredTime(t);
  o.dosTime = e.dosTime;
  // The DOS time alone holds even seconds; the extended record carries the
  // odd second and the fraction when there is one.
  if (e.addSecond || e.remainder) o.times[0] = e;
}

// Streams one file into the writer.
bool StoreFile(ArchiveWriter& w, const SourceEntry& e, const EntryOptions& o, ProgressLine& progress,
               Failure& failure) {
  // The level 0 path: the size comes from the open handle, not from the collected entry, and
  // BeginFile announces it before any data is written.
  HANDLE h = CreateFileW(ToWide(e.diskPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure.Set("Cannot open " + e.diskPath, ExitOpen);
  DWORD high = 0;
  // GetFileSize returns the low 32 bits and writes the high ones to high; for example, 5 GiB gives
  // high 1 and low 1 GiB.
  DWORD low = GetFileSize(h, &high);
  uint64_t size = (uint64_t(high) << 32) | low;
  if (!w.BeginFile(e.storedName, size, o)) {
    CloseHandle(h);
    return failure.Set(w.Error() + ": " + e.diskPath, ExitWrite);
  }
  // One 1 MiB buffer serves every read, so memory does not grow with the file.
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t done = 0;
  bool ok = true;
  while (done < size) {
    DWORD want = DWORD(std::min<uint64_t>(buffer.size(), size - done));
    DWORD got = 0;
    if (!ReadFile(h, buffer.data(), want, &got, nullptr)) {
      ok = failure.Set("Read error in the file " + e.diskPath, ExitFatal);
      break;
    }
    // A file that shrank after it was opened ends early here; if EndFile then fails, the code is
    // ExitFatal because done is short of size.
    if (got == 0) break;
    if (!w.AppendData(buffer.data(), got)) {
      ok = failure.Set("Write error in the archive: " + w.Error(), ExitWrite);
      break;
    }
    done += got;
    progress.Add(got);
  }
  CloseHandle(h);
  if (!ok) return false;
  if (!w.EndFile()) return failure.Set(e.diskPath + ": " + w.Error(), done == size ? ExitWrite : ExitFatal);
  return true;
}

// Files up to this size are compressed in memory (stored when they do not
// shrink; PPM for text); larger ones are streamed through the LZ encoder in
// pieces of kStreamPiece bytes, each with the filters its content calls for,
// so that memory stays bounded whatever the file's size.
constexpr uint64_t kMaxPackedFile = uint64_t{16} << 20;
constexpr size_t kStreamPiece = size_t{4} << 20;
// WindowBits code 6: the 4 MiB window the compressor works with.
constexpr uint16_t kWindowBits4MiB = 0x00C0;

// Reads a whole file into data in reads of at most 1 MiB, with the size taken from the collected
// entry, so a file that has grown since then is cut at that size.
bool ReadSource(const SourceEntry& e, std::vector<uint8_t>& data, Failure& failure) {
  HANDLE h = CreateFileW(ToWide(e.diskPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure.Set("Cannot open " + e.diskPath, ExitOpen);
  data.resize(size_t(e.size));
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    DWORD want = DWORD(std::min<size_t>(1 << 20, data.size() - done));
    DWORD got = 0;
    if (!ReadFile(h, data.data() + done, want, &got, nullptr)) {
      ok = failure.Set("Read error in the file " + e.diskPath, ExitFatal);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(h);
  data.resize(done);  // a file that shrank meanwhile is taken as it is now
  return ok;
}

// Lz packs every file with LZ. Ppm uses PPM for every file up to kMaxPackedFile. Auto chooses PPM
// or LZ per file with LooksLikeText.
enum class Method { Lz, Ppm, Auto };

// How files are packed: the method, the LZ level (0 stores everything) and
// the PPM parameters (0 = chosen from the data).
struct PackPlan {
  Method method = Method::Lz;
  int level = 0;
  int order = 0;
  int megabytes = 0;
  // Compressed files may go through a transform (x86 code, channels).
  bool filters = true;
  // False keeps the progress line off (-q).
  bool progress = true;
};

// The encoders of one archive; both write into the same solid stream.
struct Packers {
  // lz exists whenever the level is above 0; ppm exists only when the method is also not Lz, and
  // it uses lz as well, since its EncodeEntry receives *lz.
  std::unique_ptr<LzEncoder> lz;
  std::unique_ptr<PpmEncoder> ppm;
  Method method = Method::Lz;
};

// Text-like: no zero byte, and at least 95% of the bytes are printable,
// white space or above 127 (other code pages, UTF-8).
bool LooksLikeText(const std::vector<uint8_t>& data) {
  if (data.empty()) return false;
  size_t plain = 0;
  for (uint8_t b : data) {
    if (b == 0) return false;
    plain += b >= 32 || b == '\t' || b == '\n' || b == '\r';
  }
  // For 100 bytes, at least 100 - 100/20 = 95 must count as plain. Only control bytes other than
  // tab, LF and CR count against the text, so every byte from 32 up, 127 included, is plain.
  return plain >= data.size() - data.size() / 20;
}

// Compresses one file, with the filter its content calls for when it goes to
// LZ; a file that does not shrink is stored as it is, and the encoders then
// forget it, as the reader's decoder never sees it.
bool PackFile(ArchiveWriter& w, Packers& packers, const SourceEntry& e, EntryOptions o, bool solid, bool filters,
              ProgressLine& progress, Failure& failure) {
  std::vector<uint8_t> data, packed;
  if (!ReadSource(e, data, failure)) return false;
  bool usePpm = packers.ppm && (packers.method == Method::Ppm || LooksLikeText(data));
  std::vector<FilterBlock> blocks;
  // Filter blocks are chosen only for LZ; a PPM entry never gets a transform.
  if (!usePpm && filters) blocks = ChooseFilterBlocks(data.data(), data.size());
  // compressed false means the file did not shrink, and data is then written as it is.
  bool compressed = usePpm ? packers.ppm->EncodeEntry(data.data(), data.size(), solid, *packers.lz, packed)
                           : packers.lz->EncodeEntry(data.data(), data.size(), solid, packed, blocks);
  if (compressed) {
    // Only a packed entry gets the method, unpacked size, CRC and window flag; a stored one keeps
    // what StoreEntries set.
    o.packMethod = usePpm ? PpmEncoder::kMethod : packers.lz->Method();
    o.unpackVersion = LzEncoder::kUnpackVersion;
    o.declaredUnpackedSize = data.size();
    // The CRC is taken over the original bytes, starting from all ones and inverted at the end.
    o.dataCrc = ~PackCrc32(0xFFFFFFFFu, data.data(), data.size());
    o.extraFlags |= kWindowBits4MiB;
  }
  if (!w.AddFile(e.storedName, compressed ? packed : data, o))
    return failure.Set(w.Error() + ": " + e.diskPath, ExitWrite);
  // Progress counts the bytes read, not the bytes written.
  progress.Add(data.size());
  return true;
}

// Compresses a large file as it is read: the header is written first and
// patched with the sizes and CRC at the end. The entry is always kept packed.
bool PackLargeFile(ArchiveWriter& w, LzEncoder& lz, const SourceEntry& e, EntryOptions o, bool solid, bool filters,
                   ProgressLine& progress, Failure& failure) {
  HANDLE h = CreateFileW(ToWide(e.diskPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure.Set("Cannot open " + e.diskPath, ExitOpen);
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  const uint64_t size = (uint64_t(high) << 32) | low;
  // The method and the window are set before BeginFile because the header is written first; unlike
  // PackFile, this entry has no stored fallback.
  o.packMethod = lz.Method();
  o.unpackVersion = LzEncoder::kUnpackVersion;
  o.extraFlags |= kWindowBits4MiB;
  if (!w.BeginFile(e.storedName, size, o)) {
    CloseHandle(h);
    return failure.Set(w.Error() + ": " + e.diskPath, ExitWrite);
  }
  std::vector<uint8_t> piece(kStreamPiece), packed;
  uint64_t done = 0;
  // The CRC is carried across the pieces and inverted once, at the end.
  uint32_t crc = 0xFFFFFFFFu;
  bool ok = true;
  bool executable = false;
  // For each large entry, BeginEntry, then AddData for each piece, then FinishEntry must come in
  // this order; their output is appended as it comes.
  lz.BeginEntry(solid);
  for (;;) {
    // Fill a whole piece (reads may return less), or up to the end.
    size_t have = 0;
    while (ok && have < piece.size()) {
      DWORD got = 0;
      DWORD want = DWORD(std::min<size_t>(size_t{1} << 20, piece.size() - have));
      if (!ReadFile(h, piece.data() + have, want, &got, nullptr))
        ok = failure.Set("Read error in the file " + e.diskPath, ExitFatal);
      // got 0 means end of file. A read error also stops the filling, with ok false.
      if (got == 0) break;
      have += got;
    }
    // When end of file falls exactly on a piece boundary, or the file is empty, the loop ends
    // without calling AddData on an empty piece.
    if (!ok || have == 0) break;
    crc = PackCrc32(crc, piece.data(), have);
    // An executable's section table may lie beyond the first piece (ELF keeps
    // it at the end), so its code cannot be found piece by piece: an x86 image
    // gets the call filter over every piece instead.
    if (done == 0) executable = filters && IsX86Executable(piece.data(), have);
    std::vector<FilterBlock> blocks;
    if (executable)
      blocks = PlanFilterBlocks(FilterKind::CallAddress, have);
    else if (filters)
      blocks = ChooseFilterBlocks(piece.data(), have);
    packed.clear();
    lz.AddData(piece.data(), have, packed, blocks);
    if (!w.AppendData(packed.data(), packed.size())) {
      ok = failure.Set("Write error in the archive: " + w.Error(), ExitWrite);
      break;
    }
    done += have;
    progress.Add(have);
    // A short piece means the file has ended, so no further read is tried.
    if (have < piece.size()) break;
  }
  CloseHandle(h);
  if (!ok) return false;
  packed.clear();
  lz.FinishEntry(packed);
  // The header is completed with done, the bytes actually read, and the final CRC.
  if (!w.AppendData(packed.data(), packed.size()) || !w.EndPackedFile(done, ~crc))
    return failure.Set(e.diskPath + ": " + w.Error(), ExitWrite);
  return true;
}

// Unless given, the arena grows with the data one model has to learn (all
// files of a solid archive, else the largest file) and with the order, whose
// longer contexts take more units: 4 bytes per byte and order, from 1 MiB up
// to the default. A smaller arena costs the installer less memory.
int ChooseMegabytes(const std::vector<SourceEntry>& entries, bool solid, int order) {
  // Files larger than kMaxPackedFile are left out of the basis, since they always go to LZ.
  uint64_t basis = 0;
  for (const SourceEntry& e : entries) {
    if (e.directory || e.size > kMaxPackedFile) continue;
    basis = solid ? basis + e.size : std::max(basis, e.size);
  }
  // The result is rounded up to whole MiB: 100 KiB at order 6 gives 2400 KiB, so 3 MiB, before the
  // clamp to kMinMegabytes and kDefaultMegabytes.
  uint64_t mb = (basis * 4 * uint64_t(order) + (1u << 20) - 1) >> 20;
  return int(std::clamp<uint64_t>(mb, PpmEncoder::kMinMegabytes, PpmEncoder::kDefaultMegabytes));
}

// Writes every collected entry in order: folders as directory entries, and files stored (level 0),
// packed in memory (up to kMaxPackedFile) or streamed (larger). The encoders live for the whole
// call, so in a solid archive each file after the first continues the previous file's stream.
bool StoreEntries(ArchiveWriter& w, std::vector<SourceEntry>& entries, bool solid, const PackPlan& plan,
                  Failure& failure) {
  Packers packers;
  packers.method = plan.method;
  if (plan.level > 0) packers.lz = std::make_unique<LzEncoder>(plan.level);
  if (plan.level > 0 && plan.method != Method::Lz) {
    // The PPM model is built once for all files, with its order and arena fixed here.
    int order = plan.order > 0 ? plan.order : PpmEncoder::kDefaultOrder;
    int megabytes = plan.megabytes > 0 ? plan.megabytes : ChooseMegabytes(entries, solid, order);
    packers.ppm = std::make_unique<PpmEncoder>(order, megabytes);
  }
  // The bytes of the files read (and packed) so far, of all of them.
  ProgressLine progress(plan.progress);
  uint64_t total = 0;
  for (const SourceEntry& e : entries)
    if (!e.directory) total += e.size;
  progress.SetTotal(total);
  // The first non-folder entry starts the solid stream fresh; folders before it do not count.
  bool firstFile = true;
  for (const SourceEntry& e : entries) {
    EntryOptions o;
    o.hostSystem = HostWin32;
    // 0x10 is the directory attribute, added back for folders.
    o.attributes = e.attributes | (e.directory ? 0x10u : 0u);
    SetEntryTimes(e.modified, o);
    if (e.directory) {
      if (!w.AddDirectory(e.storedName, o)) return failure.Set(w.Error() + ": " + e.diskPath, ExitWrite);
      continue;
    }
    bool solidEntry = solid && !firstFile;
    if (solidEntry) o.extraFlags |= FileSolidEntry;
    firstFile = false;
    // packers.lz is null only at level 0, where every file is stored as it is.
    if (packers.lz && e.size <= kMaxPackedFile) {
      if (!PackFile(w, packers, e, o, solidEntry, plan.filters, progress, failure)) return false;
    } else if (packers.lz) {
      if (!PackLargeFile(w, *packers.lz, e, o, solidEntry, plan.filters, progress, failure)) return false;
    } else if (!StoreFile(w, e, o, progress, failure)) {
      return false;
    }
  }
  return true;
}

// --method lz | ppm[:ORDER[:MB]] | auto. A method asks for compression: with
// level 0 the LZ parts use level 3.
bool CheckMethod(const std::string& value, PackPlan& plan, Failure& failure) {
  // Records the message and returns false, like Failure::Set.
  auto bad = [&] {
    return failure.Set("Invalid method '" + value + "' (lz, ppm[:ORDER[:MB]] with ORDER 2 to 64 and MB 1 to 256, auto)",
                       ExitFatal);
  };
  auto number = [](const std::string& text, int low, int high, int& out) {
    // The three-digit cap keeps stoi within range; "0064", for example, is refused by its length
    // before stoi runs.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(text);
    return out >= low && out <= high;
  };
  if (value == "lz") {
    plan.method = Method::Lz;
  } else if (value == "auto") {
    plan.method = Method::Auto;
  } else if (value.rfind("ppm", 0) == 0) {
    plan.method = Method::Ppm;
    std::string rest = value.substr(3);
    if (!rest.empty()) {
      if (rest[0] != ':') return bad();
      size_t colon = rest.find(':', 1);
      // For "ppm:8:32", rest is ":8:32" and colon is 2, so the order is "8" and the memory is
      // "32".
      std::string order = rest.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
      if (!number(order, PpmEncoder::kMinOrder, PpmEncoder::kMaxOrder, plan.order)) return bad();
      if (colon != std::string::npos &&
          !number(rest.substr(colon + 1), PpmEncoder::kMinMegabytes, PpmEncoder::kMaxMegabytes, plan.megabytes))
        return bad();
    }
  } else {
    return bad();
  }
  return true;
}

// --level: 0 stores, 1 (fastest) to 5 (smallest) compress.
bool CheckLevel(const std::string& value, int& level, Failure& failure) {
  // Only a single digit from 0 to 5 passes; "05" or "3 " is refused.
  if (value.size() == 1 && value[0] >= '0' && value[0] <= '5') {
    level = value[0] - '0';
    return true;
  }
  return failure.Set("Invalid level '" + value + "' (0 to 5)", ExitFatal);
}

// --filter: auto picks filters by content, none never filters.
bool CheckFilter(const std::string& value, bool& filters, Failure& failure) {
  if (value == "auto" || value == "none") {
    filters = value == "auto";
    return true;
  }
  return failure.Set("Invalid filter mode '" + value + "' (auto or none)", ExitFatal);
}

// Accepts "--name value" as two items or "--name=value" as one, and returns false only when the
// separate value is missing. IsOption has matched item to one of these forms, so substr skips
// exactly the name and the '='.
bool ReadOptionValue(Arguments& args, const std::string& item, const std::string& name, std::string& value) {
  if (item == name) {
    if (args.Done()) return false;
    value = args.Take();
    return true;
  }
  value = item.substr(name.size() + 1);
  return true;
}

// Matches the bare name or the name followed by '='; "--levelx" matches neither.
bool IsOption(const std::string& item, const std::string& name) {
  return item == name || item.rfind(name + "=", 0) == 0;
}

const char kCreateHelp[] =
    "Usage: tav create [-q] [--level N] [--method M] [--filter MODE] [--solid] [--comment FILE]\n"
    "                  [--volume-size SIZE] ARCHIVE PATH...\n"
    "\n"
    "Creates ARCHIVE from the files and folders named by PATH. Folders are stored\n"
    "with everything below them, in sorted order; each PATH is stored under its\n"
    "last name component (the contents of \".\" go to the top level).\n"
    "\n"
    "  --level N       0 stores the files as they are (the default), 1 (fastest)\n"
    "                  to 5 (smallest) compress them and the comment\n"
    "  --method M      lz (the default), ppm[:ORDER[:MB]] for text (order 2 to\n"
    "                  64, default 6; model memory 1 to 256 MiB, by default\n"
    "                  from the data, at most 64), or auto: PPM for text-like\n"
    "                  files, LZ for the rest; LZ parts use level 3 unless\n"
    "                  --level says otherwise\n"
    "  --filter MODE   auto (the default) lets compressed files that hold x86\n"
    "                  code or interleaved channels (such as 16-bit samples) go\n"
    "                  through a transform that packs them smaller, when a trial\n"
    "                  shows that it pays; none never does\n"
    "  --solid         marks the archive as solid\n"
    "  --comment FILE  stores the contents of FILE as the archive comment\n"
    "  --volume-size SIZE\n"
    "                  writes a volume set of files of at most SIZE bytes each:\n"
    "                  NAME.part1.tav, NAME.part2.tav, ... (NAME is ARCHIVE\n"
    "                  without .tav); SIZE in bytes, or with the suffix k, M or G\n"
    "                  for KiB, MiB, GiB (1024, 1024^2, 1024^3 bytes)\n"
    "  -q, --quiet     no progress line\n"
    "  --help          shows this text\n"
    "\n"
    "Encryption (AES-128; each file gets a fresh random salt):\n"
    "  --encrypt-headers    encrypts the names and every other header too\n"
    "\n"
    "The archive is written under a temporary name and renamed when complete.\n"
    "A volume set's parts are renamed together at the end and their names\n"
    "printed; parts NAME.partN.tav of an older, longer set after the new last\n"
    "part are removed. A part is larger than SIZE only where a single header\n"
    "(or the comment, which is never split) does not fit into an empty part.\n"
    "On a terminal, a line on stderr shows the progress: the bytes of the\n"
    "files read, the percentage, the rate and the time left.\n";

const char kSfxHelp[] =
    "Usage: tav sfx --module MODULE [--script FILE] [--messages FILE] [--level N] [--method M]\n"
    "               [--filter MODE] [--volume-size SIZE] [-q] OUTPUT PATH...\n"
    "\n"
    "Builds the installer OUTPUT: the installer module MODULE followed by an\n"
    "archive of PATH... whose comment is the installer script FILE.\n"
    "\n"
    "  --module MODULE  the installer module (tavsfx or tavsfx.exe)\n"
    "  --script FILE    the installer script, stored as the archive comment\n"
    "  --messages FILE  translations of the installer's texts, placed between\n"
    "                   the module and the archive (see the README)\n"
    "  --level N        0 stores the files as they are (the default), 1 (fastest)\n"
    "                   to 5 (smallest) compress them and the script\n"
    "  --method M       lz, ppm[:ORDER[:MB]] or auto, as for create\n"
    "  --filter MODE    auto (the default) or none, as for create\n"
    "  --volume-size SIZE\n"
    "                   writes the installer as a volume set of files of at most\n"
    "                   SIZE bytes (k, M, G: 1024 multiples; the module counts in\n"
    "                   the first): NAME.part1.exe with a Windows module, or\n"
    "                   NAME.part1.sfx with a Linux module, then NAME.part2.tav,\n"
    "                   ... side by side (NAME is OUTPUT without .exe, .sfx or\n"
    "                   .tav); the installer finds the parts beside itself\n"
    "  -q, --quiet      no progress line (see tav create --help)\n"
    "  --help           shows this text\n"
    "\n"
    "Encryption (AES-128; each file gets a fresh random salt; the script stays\n"
    "readable so that the installer can start):\n"
    "  --encrypt-headers    encrypts the names and every other header too\n";

// Prints the failure's message and returns its code as the exit status.
int Finish(const Failure& failure) {
  PrintError(failure.message);
  return failure.code;
}

// The narrow password for the writer from the options; an error message when
// there is none to go with --encrypt-headers or it does not convert.
std::string WriterPassword(PasswordChoice& choice, bool encryptHeaders, std::string& narrow) {
  // Without a password option the result is empty, meaning no encryption, unless --encrypt-headers
  // asks for a password.
  if (!choice.Given) return encryptHeaders ? "--encrypt-headers needs a password option" : "";
  char buffer[128];
  const bool ok = PasswordToNarrow(choice.Password.Text(), buffer, sizeof buffer);
  // The typed form is cleared once it has been converted, whether or not it fitted.
  choice.Password.Clear();
  if (!ok) return "The password must be 1 to 127 bytes in the ANSI code page";
  narrow = buffer;
  // The stack copy is wiped after narrow has taken it.
  ZeroSecret(buffer, sizeof buffer);
  return "";
}

// The files a volume set must not take in: its own first part's temporary
// file and the parts an earlier set left under the names it will use.
std::vector<std::string> VolumePartsToSkip(const VolumeSet& volumes) {
  // Part 0 and the current temporary file are always skipped. The later parts are probed from part
  // 1 up to the first name that does not exist, so a gap in an old set ends the probe.
  std::vector<std::string> skip{FullPathOf(volumes.PartName(0))};
  if (!volumes.CurrentTempPath().empty()) skip.push_back(FullPathOf(volumes.CurrentTempPath()));
  for (uint32_t k = 1;; k++) {
    const std::string name = volumes.PartName(k);
    if (GetFileAttributesW(ToWide(name).c_str()) == INVALID_FILE_ATTRIBUTES) break;
    skip.push_back(FullPathOf(name));
  }
  return skip;
}

void PrintPartNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
}

}  // namespace

// The steps run in a fixed order: help first, then the password options, then the rest of the
// arguments. The output is then opened, which makes its temporary name known for the skip list,
// before the tree is collected. The writer must finish before Commit renames the output.
int RunCreate(Arguments& args) {
  bool solid = false;
  uint64_t volumeSize = 0;
  int level = 0;
  PackPlan plan;
  bool methodGiven = false;
  std::string commentPath, value;
  std::vector<std::string> positional;
  Failure failure;
  // Help is looked for among all items before anything else, so it wins over every other error.
  for (const std::string& item : args.items)
    if (item == "--help" || item == "-h") {
      std::fputs(kCreateHelp, stdout);
      std::fputs(kPasswordOptionsHelp, stdout);
      return ExitSuccess;
    }
  PasswordChoice choice;
  bool encryptHeaders = false;
  if (std::string error = TakePasswordOptions(args, choice, &encryptHeaders); !error.empty())
    return UsageError("create", error);
  SecretText password;
  if (std::string error = WriterPassword(choice, encryptHeaders, password.Text()); !error.empty())
    return UsageError("create", error);
  while (!args.Done()) {
    std::string item = args.Take();
    // After "--" every item is a path, even one that starts with '-'.
    if (item == "--") {
      while (!args.Done()) positional.push_back(args.Take());
    } else if (item == "--solid") {
      solid = true;
    } else if (item == "-q" || item == "--quiet") {
      plan.progress = false;
    } else if (IsOption(item, "--level")) {
      if (!ReadOptionValue(args, item, "--level", value)) return UsageError("create", "--level needs a value");
      if (!CheckLevel(value, level, failure)) return Finish(failure);
    } else if (IsOption(item, "--method")) {
      if (!ReadOptionValue(args, item, "--method", value)) return UsageError("create", "--method needs a value");
      if (!CheckMethod(value, plan, failure)) return Finish(failure);
      methodGiven = true;
    } else if (IsOption(item, "--filter")) {
      if (!ReadOptionValue(args, item, "--filter", value)) return UsageError("create", "--filter needs a value");
      if (!CheckFilter(value, plan.filters, failure)) return Finish(failure);
    } else if (IsOption(item, "--comment")) {
      if (!ReadOptionValue(args, item, "--comment", commentPath)) return UsageError("create", "--comment needs a file");
    } else if (IsOption(item, "--volume-size")) {
      if (!ReadOptionValue(args, item, "--volume-size", value)) return UsageError("create", "--volume-size needs a value");
      if (!ParseVolumeSize(value, volumeSize, value)) return Finish(Failure{value, ExitFatal});
    } else if (item.size() > 1 && item[0] == '-') {
      return UsageError("create", "Unknown option " + item);
    } else {
      positional.push_back(item);
    }
  }
  if (positional.size() < 2) return UsageError("create", "An archive name and at least one path are needed");
  if (methodGiven && level == 0) level = 3;
  plan.level = level;

  std::vector<uint8_t> comment;
  if (!commentPath.empty() && !ReadWholeFile(commentPath, comment, 0x1000000))
    return Finish(Failure{"Cannot open " + commentPath, ExitOpen});

  const std::string& archivePath = positional[0];
  // One file, or the parts of a volume set.
  FileSink file;
  std::unique_ptr<VolumeSet> volumes;
  OutputSink* sink = &file;
  std::vector<std::string> skip;
  if (volumeSize != 0) {
    // The smallest allowed part depends on whether there is a password and whether headers are
    // encrypted; the 0 is the leading module size, which create does not have.
    const uint64_t least = MinimumVolumeSize(0, !password.Empty(), encryptHeaders);
    if (volumeSize < least)
      return Finish(Failure{"The volume size " + std::to_string(volumeSize) + " is too small: a part needs at least " +
                                std::to_string(least) + " bytes",
                            ExitFatal});
    volumes = std::make_unique<VolumeSet>(VolumeSetBase(archivePath, false), volumeSize);
    if (!volumes->Open()) return Finish(Failure{"Cannot create " + volumes->PartName(0), ExitCreate});
    sink = volumes.get();
    skip = VolumePartsToSkip(*volumes);
  } else {
    if (!file.Open(archivePath)) return Finish(Failure{"Cannot create " + archivePath, ExitCreate});
    // Both the final name and the temporary one are skipped, so an archive written inside a source
    // folder is never read into itself.
    skip = {FullPathOf(archivePath), FullPathOf(file.TempPath())};
  }

  TreeCollector collector(skip);
  for (size_t i = 1; i < positional.size(); i++)
    if (!collector.AddPath(positional[i], failure)) return Finish(failure);

  MainOptions main;
  main.solid = solid;
  ArchiveWriter writer(sink, main);
  if (!password.Empty() && !writer.SetEncryption(password.Text(), encryptHeaders))
    return Finish(Failure{writer.Error(), ExitFatal});
  // The password is cleared once SetEncryption has been called.
  password.Clear();
  if (!comment.empty()) {
    CommentText text = CommentFromFile(comment);
    // The comment is packed at the same level as the files; level 0 stores it.
    if (!writer.AddComment(text.bytes, CommentOptions{text.utf16, level}))
      return Finish(Failure{writer.Error(), ExitFatal});
  }
  if (!StoreEntries(writer, collector.Entries(), solid, plan, failure)) return Finish(failure);
  // A volume set is finished, then committed, which renames its parts together; their names are
  // printed one per line.
  if (volumes) {
    const std::string first = volumes->PartName(0);
    if (!writer.Finish()) return Finish(Failure{"Write error in the file " + first, ExitWrite});
    std::vector<std::string> names;
    if (!volumes->Commit(false, &names)) return Finish(Failure{"Cannot create " + first, ExitCreate});
    PrintPartNames(names);
    return ExitSuccess;
  }
  if (!writer.Finish()) return Finish(Failure{"Write error in the file " + archivePath, ExitWrite});
  if (!file.Commit()) return Finish(Failure{"Cannot create " + archivePath, ExitCreate});
  return ExitSuccess;
}

// Parses like RunCreate, but the entries are written later, when BuildInstaller calls addEntries,
// and never as solid. The module, script and messages are read and checked before the tree is
// collected.
int RunSfx(Arguments& args) {
  int level = 0;
  PackPlan plan;
  bool methodGiven = false;
  std::string modulePath, scriptPath, messagesPath, value;
  std::vector<std::string> positional;
  Failure failure;
  for (const std::string& item : args.items)
    if (item == "--help" || item == "-h") {
      std::fputs(kSfxHelp, stdout);
      std::fputs(kPasswordOptionsHelp, stdout);
      return ExitSuccess;
    }
  PasswordChoice choice;
  InstallerInput input;
  if (std::string error = TakePasswordOptions(args, choice, &input.encryptHeaders); !error.empty())
    return UsageError("sfx", error);
  if (std::string error = WriterPassword(choice, input.encryptHeaders, input.password); !error.empty())
    return UsageError("sfx", error);
  while (!args.Done()) {
    std::string item = args.Take();
    if (item == "--") {
      while (!args.Done()) positional.push_back(args.Take());
    } else if (item == "-q" || item == "--quiet") {
      plan.progress = false;
    } else if (IsOption(item, "--module")) {
      if (!ReadOptionValue(args, item, "--module", modulePath)) return UsageError("sfx", "--module needs a file");
    } else if (IsOption(item, "--script")) {
      if (!ReadOptionValue(args, item, "--script", scriptPath)) return UsageError("sfx", "--script needs a file");
    } else if (IsOption(item, "--messages")) {
      if (!ReadOptionValue(args, item, "--messages", messagesPath)) return UsageError("sfx", "--messages needs a file");
    } else if (IsOption(item, "--level")) {
      if (!ReadOptionValue(args, item, "--level", value)) return UsageError("sfx", "--level needs a value");
      if (!CheckLevel(value, level, failure)) return Finish(failure);
    } else if (IsOption(item, "--method")) {
      if (!ReadOptionValue(args, item, "--method", value)) return UsageError("sfx", "--method needs a value");
      if (!CheckMethod(value, plan, failure)) return Finish(failure);
      methodGiven = true;
    } else if (IsOption(item, "--filter")) {
      if (!ReadOptionValue(args, item, "--filter", value)) return UsageError("sfx", "--filter needs a value");
      if (!CheckFilter(value, plan.filters, failure)) return Finish(failure);
    } else if (IsOption(item, "--volume-size")) {
      if (!ReadOptionValue(args, item, "--volume-size", value)) return UsageError("sfx", "--volume-size needs a value");
      if (!ParseVolumeSize(value, input.volumeSize, value)) return Finish(Failure{value, ExitFatal});
    } else if (item.size() > 1 && item[0] == '-') {
      return UsageError("sfx", "Unknown option " + item);
    } else {
      positional.push_back(item);
    }
  }
  if (modulePath.empty()) return UsageError("sfx", "--module MODULE is needed");
  if (positional.size() < 2) return UsageError("sfx", "An output name and at least one path are needed");
  if (methodGiven && level == 0) level = 3;
  plan.level = level;

  bool tooLarge = false;
  // tooLarge tells a module that exceeds kMaxSfxArchiveOffset apart from one that cannot be read.
  if (!ReadWholeFile(modulePath, input.module, kMaxSfxArchiveOffset, &tooLarge)) {
    if (!tooLarge) return Finish(Failure{"Cannot open " + modulePath, ExitOpen});
    return Finish(Failure{"The module " + modulePath +
                              " is too large: the archive must start within the first 512 KiB of the installer",
                          ExitFatal});
  }
  if (!scriptPath.empty() && !ReadWholeFile(scriptPath, input.script, 0x1000000))
    return Finish(Failure{"Cannot open " + scriptPath, ExitOpen});
  // The script is packed at the same level as the files.
  input.scriptLevel = level;
  std::string problem = CheckSfxModule(input.module);
  if (!problem.empty()) return Finish(Failure{"The module " + modulePath + " " + problem, ExitFatal});
  if (!messagesPath.empty() && !ReadWholeFile(messagesPath, input.messages, 0x1000000))
    return Finish(Failure{"Cannot open " + messagesPath, ExitOpen});
  // The block's size counts toward the first part's minimum; problem is reused here for the
  // translation file's error.
  const size_t messageBytes = MessageBlock(input.messages, input.module.size(), problem).size();
  if (!problem.empty()) return Finish(Failure{"The translation file " + messagesPath + " " + problem, ExitFatal});

  const std::string& outputPath = positional[0];
  // Without volumes, only the output itself is skipped.
  std::vector<std::string> skip{FullPathOf(outputPath)};
  if (input.volumeSize != 0) {
    const uint64_t least = MinimumVolumeSize(input.module.size() + messageBytes, !input.password.empty(),
                                             input.encryptHeaders);
    if (input.volumeSize < least)
      return Finish(Failure{"The volume size " + std::to_string(input.volumeSize) +
                                " is too small: the first part needs at least " + std::to_string(least) +
                                " bytes with the module",
                            ExitFatal});
    // names serves only to compute the part names for the skip list.
    VolumeSet names(VolumeSetBase(outputPath, true), input.volumeSize, InstallerPartExtension(input.module));
    skip = VolumePartsToSkip(names);
  }
  TreeCollector collector(skip);
  for (size_t i = 1; i < positional.size(); i++)
    if (!collector.AddPath(positional[i], failure)) return Finish(failure);
  // The lambda captures collector, plan and failure by reference, so they must outlive
  // BuildInstaller; failure keeps the code of a StoreEntries error.
  input.addEntries = [&](ArchiveWriter& w, std::string& error) {
    if (StoreEntries(w, collector.Entries(), false, plan, failure)) return true;
    error = failure.message;
    return false;
  };
  std::string error;
  std::vector<std::string> written;
  const bool built = BuildInstaller(input, outputPath, error, &written);
  // The narrow password is wiped whether or not the build succeeded.
  ZeroSecret(input.password.data(), input.password.size());
  if (!built) {
    // A failure from StoreEntries keeps its own code; otherwise the error text decides between
    // ExitCreate and ExitWrite.
    if (failure.code == ExitSuccess) failure.code = error.rfind("Cannot create", 0) == 0 ? ExitCreate : ExitWrite;
    return Finish(Failure{error, failure.code});
  }
  if (input.volumeSize != 0) PrintPartNames(written);
  return ExitSuccess;
}

}  // namespace tav
