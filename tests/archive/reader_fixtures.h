// Helpers of the archive reader tests: raw blocks with a correct header CRC
// (for headers the writer will not make), temporary archive files, and
// opening a reader on them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/crc32.h"

namespace readertest {

using Bytes = std::vector<uint8_t>;

inline Bytes Signature() { return Bytes{'T', 'a', 'v', '!', 0x1A, 0x07, 0x00}; }

inline void Put2(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put4(Bytes& b, uint32_t v) {
  Put2(b, v & 0xFFFF);
  Put2(b, v >> 16);
}
inline void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// One block: the common header and `body`. HeaderSize is the real size unless
// `headerSize` is given; the CRC covers offsets 2..crcEnd (default: all).
inline Bytes RawBlock(uint8_t type, uint16_t flags, const Bytes& body, int headerSize = -1,
                      size_t crcEnd = SIZE_MAX) {
  Bytes h{0, 0, type};
  Put2(h, flags);
  Put2(h, headerSize >= 0 ? uint32_t(headerSize) : uint32_t(7 + body.size()));
  Append(h, body);
  size_t end = crcEnd < h.size() ? crcEnd : h.size();
  uint16_t crc = uint16_t(~Crc32Update(0xFFFFFFFFu, h.data() + 2, end - 2));
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  return h;
}

inline Bytes MainBlock(uint16_t flags = 0) { return RawBlock(tav::BlockMain, flags, Bytes(6, 0)); }

// The fixed 25 bytes of a file or service header after the common part.
struct RawEntry {
  uint32_t packed = 0;
  uint32_t unpacked = 0;
  uint8_t host = 2;
  uint32_t crc = 0;
  uint32_t dosTime = 0x00210000;
  uint8_t version = 29;
  uint8_t method = 0x30;
  uint32_t attributes = 0x20;
  Bytes highs;  // the high size halves (8 bytes) when the block has FileHighSizes
  Bytes name{'f'};
  Bytes afterName;

  Bytes Body() const {
    Bytes b;
    Put4(b, packed);
    Put4(b, unpacked);
    b.push_back(host);
    Put4(b, crc);
    Put4(b, dosTime);
    b.push_back(version);
    b.push_back(method);
    Put2(b, uint32_t(name.size()));
    Put4(b, attributes);
    Append(b, highs);
    Append(b, name);
    Append(b, afterName);
    return b;
  }
};

inline Bytes Archive(const std::vector<Bytes>& blocks) {
  Bytes a = Signature();
  Append(a, MainBlock());
  for (const Bytes& b : blocks) Append(a, b);
  return a;
}

// A file in the system's temporary folder, removed again at the end.
class TempArchive {
 public:
  TempArchive(const Bytes& bytes, const std::string& tag) {
    Path = (std::filesystem::temp_directory_path() / ("tav_reader_" + tag + ".tav")).string();
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~TempArchive() {
    std::error_code ec;
    std::filesystem::remove(Path, ec);
  }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  std::string Path;
};

inline bool OpenReader(tav::ArchiveReader& reader, const TempArchive& file, bool tolerate = false) {
  return reader.Open(file.Path.c_str(), nullptr) && reader.OpenArchive(tolerate);
}

inline std::u16string Wide(const WCHAR* w) {
  std::u16string s;
  for (; *w != 0; w++) s.push_back(char16_t(*w));
  return s;
}

}  // namespace readertest
