// Hand-built volume sets for the tests of the volume switch: an entry's packed
// data cut into parts at chosen sizes, one part per volume, each part a file
// block with the split flags, its own PackedSize and, for all but the last
// part, the CRC of its packed bytes (the last carries the entry's CRC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/cbc_encryptor.h"
#include "pack/lz_encoder.h"

namespace volumetest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Crc(const uint8_t* data, size_t size) { return ~Crc32Update(0xFFFFFFFFu, data, size); }
inline uint32_t Crc(const Bytes& data) { return Crc(data.data(), data.size()); }

// An entry as it will be split: its whole data area and what the last part's
// header says about the unpacked data.
struct SplitEntry {
  std::string name;
  Bytes packed;
  uint64_t unpackedSize = 0;
  uint32_t unpackedCrc = 0;
  uint8_t method = tav::MethodStore;
  uint8_t version = 29;
  std::optional<tav::Salt> salt;  // encrypted with it
};

// A stored entry; with a password its data area is the CBC-encrypted data
// (padded to whole blocks) under a fixed salt.
inline SplitEntry StoredEntry(const std::string& name, const Bytes& data, const std::string& password = "") {
  SplitEntry e;
  e.name = name;
  e.unpackedSize = data.size();
  e.unpackedCrc = Crc(data);
  if (password.empty()) {
    e.packed = data;
  } else {
    e.salt = tav::Salt{1, 2, 3, 4, 5, 6, 7, 8};
    e.packed = tav::EncryptWhole(password, *e.salt, false, data.data(), data.size());
  }
  return e;
}

// An LZ-packed entry (optionally encrypted the same way).
inline SplitEntry PackedEntry(const std::string& name, const Bytes& data, const std::string& password = "") {
  tav::LzEncoder encoder(3);
  SplitEntry e;
  e.name = name;
  e.unpackedSize = data.size();
  e.unpackedCrc = Crc(data);
  e.method = encoder.Method();
  e.version = tav::LzEncoder::kUnpackVersion;
  Bytes packed;
  encoder.EncodeEntry(data.data(), data.size(), false, packed);
  if (password.empty()) {
    e.packed = packed;
  } else {
    e.salt = tav::Salt{8, 7, 6, 5, 4, 3, 2, 1};
    e.packed = tav::EncryptWhole(password, *e.salt, e.version >= 36, packed.data(), packed.size());
  }
  return e;
}

// Adds part `index` of `count` (bytes [from, from + size) of the data area)
// to `w`. `storedCrc`, when given, is stored instead of the right CRC.
inline bool AddPart(tav::ArchiveWriter& w, const SplitEntry& e, size_t from, size_t size, int index, int count,
                    std::optional<uint32_t> storedCrc = std::nullopt) {
  const bool last = index == count - 1;
  tav::EntryOptions o;
  o.packMethod = e.method;
  o.unpackVersion = e.version;
  o.declaredUnpackedSize = e.unpackedSize;
  if (index > 0) o.extraFlags |= tav::FileContinuedFromPrevious;
  if (!last) o.extraFlags |= tav::FileContinuesInNext;
  o.dataCrc = storedCrc ? *storedCrc : last ? e.unpackedCrc : Crc(e.packed.data() + from, size);
  if (e.salt) {
    o.salt = *e.salt;
    o.extraFlags |= tav::FileEncrypted;
  }
  Bytes part(e.packed.begin() + long(from), e.packed.begin() + long(from + size));
  return w.AddFile(e.name, part, o);
}

// The volumes of a set: every volume but the last ends with an end block
// that says another volume follows.
class VolumeSet {
 public:
  explicit VolumeSet(int count, bool numbered = false) {
    tav::MainOptions main;
    if (numbered) main.extraFlags |= tav::MainNumberedVolumes;
    for (int i = 0; i < count; i++) volumes_.emplace_back(new tav::ArchiveWriter(main));
  }
  ~VolumeSet() {
    for (auto* w : volumes_) delete w;
  }
  VolumeSet(const VolumeSet&) = delete;
  VolumeSet& operator=(const VolumeSet&) = delete;

  tav::ArchiveWriter& operator[](size_t i) { return *volumes_[i]; }
  size_t Count() const { return volumes_.size(); }

  // Splits `e` over the volumes `first`, first + 1 ... with the given part
  // sizes (the last part takes the rest of the data).
  bool Split(const SplitEntry& e, size_t first, const std::vector<size_t>& sizes) {
    size_t from = 0;
    const int count = int(sizes.size()) + 1;
    for (int i = 0; i < count; i++) {
      size_t size = i < count - 1 ? sizes[size_t(i)] : e.packed.size() - from;
      if (!AddPart(*volumes_[first + size_t(i)], e, from, size, i, count)) return false;
      from += size;
    }
    return true;
  }

  // Ends every volume and writes them to `paths`.
  bool Write(const std::vector<std::string>& paths) {
    for (size_t i = 0; i < volumes_.size(); i++) {
      tav::EndOptions end;
      if (i + 1 < volumes_.size()) end.flags = tav::EndNextVolume;
      volumes_[i]->AddEnd(end);
      volumes_[i]->Finish();
      if (!volumes_[i]->WriteToPath(paths[i])) return false;
    }
    return true;
  }

 private:
  std::vector<tav::ArchiveWriter*> volumes_;
};

}  // namespace volumetest
