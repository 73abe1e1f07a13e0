/*
 * Writes volume sets. It parses and validates volume sizes, derives the base name and the part
 * names, and provides VolumeSet, a sink that writes each part to a temporary file and renames them
 * all on Commit. It also holds the ArchiveWriter members that decide when a part is full. MakeRoom
 * switches parts before a header, and any data that may not be split, would leave no room for the
 * closing end block. AppendEntryBytes spreads an entry's data across parts and gives each later
 * part a continuation header. Only the first part carries the prefix, so its limit is the volume
 * size minus the prefix.
 */
#include "pack/volume_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pack/pack_crc.h"
#include "platform/strings.h"

namespace tav {

namespace {

// Sizes beyond this are refused (they could not be told from "no limit").
constexpr uint64_t kMaxVolumeSize = uint64_t{1} << 62;
// The end block of a part: the common header and the 16-bit part number.
constexpr size_t kVolumeEndBlockSize = kCommonHeaderSize + 2;

// Clamps instead of wrapping, so a huge data size can never look like a small need.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

size_t NamePartStart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

bool EndsWithNoCase(const std::string& s, size_t from, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= from + n && CompareNoCase(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

// Before each digit the value is checked so that value * 10 + 9 stays within 2^62. The suffix must
// be nothing or exactly one of k, M or G in either case: "700M" gives 700 << 20 = 734003200, while
// "1.5G" and "" are refused.
bool ParseVolumeSize(const std::string& text, uint64_t& size, std::string& error) {
  size = 0;
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (value > (kMaxVolumeSize - 9) / 10) {
      error = "Volume size '" + text + "' is too large";
      return false;
    }
    value = value * 10 + uint64_t(text[digits] - '0');
    digits++;
  }
  int shift = 0;
  const std::string suffix = text.substr(digits);
  if (suffix == "k" || suffix == "K") shift = 10;
  else if (suffix == "m" || suffix == "M") shift = 20;
  else if (suffix == "g" || suffix == "G") shift = 30;
  if (digits == 0 || (!suffix.empty() && shift == 0)) {
    error = "Invalid volume size '" + text + "' (a number of bytes, or with k, M or G for KiB, MiB, GiB)";
    return false;
  }
  if (value == 0) {
    error = "The volume size must not be 0";
    return false;
  }
  if (value > (kMaxVolumeSize >> shift)) {
    error = "Volume size '" + text + "' is too large";
    return false;
  }
  size = value << shift;
  return true;
}

uint64_t MinimumVolumeSize(uint64_t prefix, bool encryptedData, bool encryptedHeaders) {
  // With encrypted headers each header costs 8 bytes plus its size rounded up to 16: 13 becomes
  // 24, and 17 becomes 40.
  auto written = [&](uint64_t header) { return encryptedHeaders ? 8 + ((header + 15) & ~uint64_t(15)) : header; };
  const uint64_t main = kMainHeaderSize + (encryptedHeaders ? 1 : 0);  // with the crypt version
  const uint64_t fileHeader = kFileHeaderFixedSize + 1 + (encryptedData ? 8 : 0);
  return prefix + kSignatureSize + main + written(fileHeader) + 1 + written(kVolumeEndBlockSize);
}

std::string VolumeSetBase(const std::string& path, bool installer) {
  const size_t start = NamePartStart(path);
  std::string base = path;
  // ".tav" is always stripped, and ".exe" and ".sfx" only for installers. The extension stays when
  // nothing of the file name would be left, as in ".tav" alone.
  for (const char* ext : {".tav", ".exe", ".sfx"}) {
    if ((installer || std::strcmp(ext, ".tav") == 0) && EndsWithNoCase(base, start, ext) &&
        base.size() > start + std::strlen(ext)) {
      base.resize(base.size() - std::strlen(ext));
      break;
    }
  }
  // A ".partN" the user wrote goes too: the set numbers its parts itself.
  size_t end = base.size();
  size_t d = end;
  while (d > start && base[d - 1] >= '0' && base[d - 1] <= '9') d--;
  // At least one digit, ".part" wholly inside the name, and something before it. With this,
  // "dist/setup.part3.exe" becomes "dist/setup", while "dist/.part2" is kept as it is.
  if (d < end && d >= start + 5 && CompareNoCase(base.substr(d - 5, 5).c_str(), ".part") == 0 && d - 5 > start)
    base.resize(d - 5);
  return base;
}

std::string VolumePartName(const std::string& base, uint32_t index, const std::string& firstExtension) {
  // index counts from 0 and the part number from 1: index 0 gives BASE.part1.exe and index 2 gives
  // BASE.part3.tav. Widening to 64 bits keeps index + 1 from wrapping.
  return base + ".part" + std::to_string(uint64_t(index) + 1) + "." + (index == 0 ? firstExtension : "tav");
}

std::string InstallerPartExtension(const std::vector<uint8_t>& module) {
  return module.size() >= 2 && module[0] == 'M' && module[1] == 'Z' ? "exe" : "sfx";
}

// ---------------------------------------------------------------------------

VolumeSet::VolumeSet(std::string base, uint64_t volumeSize, std::string firstExtension)
    : base_(std::move(base)), firstExtension_(std::move(firstExtension)), volumeSize_(volumeSize) {}

// An uncommitted set removes its temporary files.
VolumeSet::~VolumeSet() { Abort(); }

bool VolumeSet::Open() {
  // Abort discards any earlier parts and the prefix, so the set always opens from part 1.
  Abort();
  current_ = std::make_unique<FileSink>();
  if (current_->Open(PartName(0))) return true;
  current_.reset();
  return false;
}

bool VolumeSet::WritePrefix(const void* data, size_t size) {
  // Each call appends to the prefix, but only on the first part and while nothing beyond the
  // prefix has been written. The base then moves past the prefix, so archive positions count from
  // its end.
  if (!current_ || !temps_.empty() || current_->Written() != prefix_) return false;
  if (!current_->Write(data, size)) return false;
  prefix_ += size;
  current_->SetBase(prefix_);
  return true;
}

bool VolumeSet::Write(const void* data, size_t size) { return current_ && current_->Write(data, size); }

bool VolumeSet::WriteAt(uint64_t position, const void* data, size_t size) {
  return current_ && current_->WriteAt(position, data, size);
}

uint64_t VolumeSet::PartLimit() const {
  if (!temps_.empty()) return volumeSize_;
  // A prefix that fills the whole volume leaves a limit of 0. For example, a 1048576-byte volume
  // and a 200000-byte prefix give 848576 for the first part.
  return volumeSize_ > prefix_ ? volumeSize_ - prefix_ : 0;
}

bool VolumeSet::StartNextPart() {
  if (!current_) return false;
  std::string temp;
  if (!current_->Detach(temp)) {
    current_.reset();
    return false;
  }
  // Finished parts stay as temporary files until Commit. After the first detach, temps_.size() is
  // 1, so the next part opens as part2.
  temps_.push_back(temp);
  current_ = std::make_unique<FileSink>();
  if (current_->Open(PartName(uint32_t(temps_.size())))) return true;
  current_.reset();
  return false;
}

bool VolumeSet::Commit(bool executableFirst, std::vector<std::string>* names) {
  if (!current_) return false;
  std::string temp;
  if (!current_->Detach(temp)) {
    current_.reset();
    return false;
  }
  current_.reset();
  temps_.push_back(temp);
  std::vector<std::string> done;
  for (size_t i = 0; i < temps_.size(); i++) {
    const std::string name = PartName(uint32_t(i));
    // Only the first part is made executable, and only when asked. If a rename fails, the parts
    // renamed so far are removed and Abort deletes the remaining temporaries.
    if (!ReplaceFileUtf8(temps_[i], name, executableFirst && i == 0)) {
      for (const std::string& d : done) RemoveFileUtf8(d);
      Abort();
      return false;
    }
    // The cleared name makes a later Abort skip a file that has already been renamed.
    temps_[i].clear();
    done.push_back(name);
  }
  temps_.clear();
  // Parts of an older, longer set after the new last part: the new last part
  // does not announce them, but a reader told to go on (or a user) would take
  // them for the new set's.
  for (uint32_t k = uint32_t(done.size());; k++) {
    const std::string stale = PartName(k);
    FILE* f = OpenFileUtf8(stale, "rb");
    if (!f) break;
    uint8_t head[kSignatureSize] = {};
    const bool isPart = std::fread(head, 1, sizeof head, f) == sizeof head && IsSignatureAt(head);
    std::fclose(f);
    if (!isPart || !RemoveFileUtf8(stale)) break;
  }
  if (names) *names = done;
  return true;
}

void VolumeSet::Abort() {
  if (current_) current_->Abort();
  current_.reset();
  for (const std::string& t : temps_)
    if (!t.empty()) RemoveFileUtf8(t);
  temps_.clear();
  // A reopened set starts with an empty prefix.
  prefix_ = 0;
}

// --- The writer's volume members ---------------------------------------------

size_t ArchiveWriter::EndBlockBytes() const { return WrittenSize(kVolumeEndBlockSize); }

void ArchiveWriter::FixHighSizes(EntryOptions& o, uint64_t packed, uint64_t unpacked) {
  // Declared sizes, when given, decide instead of the actual ones. Auto becomes Always when either
  // size needs more than 32 bits and the size is known (5 GiB gives p >> 32 = 1), and Never
  // otherwise, so later calls see a fixed choice.
  const uint64_t p = o.declaredPackedSize.value_or(packed);
  const uint64_t u = o.declaredUnpackedSize.value_or(unpacked);
  const bool high = o.highSizes == HighSizesMode::Always ||
                    (o.highSizes == HighSizesMode::Auto && !o.unknownSize && ((p >> 32) || (u >> 32)));
  o.highSizes = high ? HighSizesMode::Always : HighSizesMode::Never;
}

bool ArchiveWriter::MakeRoom(uint64_t headerBytes, uint64_t dataBytes, bool splittable) {
  if (!WritesVolumes()) return true;
  EnsureMain();
  const uint64_t position = Position();
  // A part that holds nothing but its main block takes the block whatever
  // its size: every part makes progress.
  if (position <= partStart_) return true;
  // Splittable data needs only its first byte here, because the rest can continue in later parts.
  // Other data must fit whole, together with the end block.
  const uint64_t need =
      SaturatingAdd(SaturatingAdd(headerBytes, splittable ? std::min<uint64_t>(dataBytes, 1) : dataBytes),
                    EndBlockBytes());
  const uint64_t limit = sink_->PartLimit();
  // The first test keeps limit - position from wrapping when the part is already past its limit.
  if (position <= limit && need <= limit - position) return true;
  return NextPart();
}

bool ArchiveWriter::NextPart() {
  EndOptions end;
  end.flags = EndNextVolume | EndHasVolumeNumber;
  // The end block announces that a volume follows and carries this part's number.
  end.volumeNumber = uint16_t(part_);
  AppendEndBlock(end);
  // The end block has to be flushed to the current file before the sink detaches it.
  if (!Flush(true)) return Fail("cannot write the archive");
  if (!sink_->StartNextPart()) {
    sinkFailed_ = true;
    return Fail("cannot create the next volume");
  }
  part_++;
  flushed_ = 0;
  // The new part starts with nothing flushed and no main block, so EnsureMain writes one for it.
  mainWritten_ = false;
  EnsureMain();
  return true;
}

bool ArchiveWriter::AppendEntryBytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const bool volumes = WritesVolumes();
  while (size > 0) {
    size_t take = size;
    if (volumes) {
      const uint64_t limit = sink_->PartLimit();
      // The end block's bytes are reserved in every part, so data never takes the room the end
      // block needs.
      const uint64_t used = Position() + EndBlockBytes();
      uint64_t room = used < limit ? limit - used : 0;
      // The entry's header alone in its part: one byte goes in whatever the
      // size, so the next part does not begin where this one did.
      if (room == 0 && pending_.partPacked == 0 && pending_.headerOffset == partStart_) room = 1;
      if (room == 0) {
        // This part of the entry is complete: its header gets its size,
        // the CRC of its packed bytes and the flag that it goes on.
        if (!PatchPartHeader(true, ~pending_.partCrc) || !NextPart()) return false;
        EntryOptions o = pending_.options;
        o.extraFlags |= FileContinuedFromPrevious;
        o.declaredPackedSize = 0;  // patched when the part is complete
        o.dataCrc = 0;
        o.badDataCrc = false;
        std::vector<uint8_t> h;
        if (!BuildEntryHeader(pending_.type, pending_.name, 0, pending_.unpacked, 0, false, o, h)) return false;
        pending_.headerOffset = Position();
        pending_.headerSize = AppendHeader(h, &pending_.headerSalt);
        PushBlock(pending_.type, pending_.headerOffset, pending_.headerSize, 0);
        pending_.partPacked = 0;
        // The running CRC restarts for each part; the header gets its complement when the part is
        // patched.
        pending_.partCrc = 0xFFFFFFFFu;
        pending_.continued = true;
        if (saltFailed_) return Fail("the system's random source failed");
        // The same remaining bytes are retried against the new part's room.
        continue;
      }
      take = size_t(std::min<uint64_t>(size, room));
      pending_.partCrc = PackCrc32(pending_.partCrc, p, take);
    }
    pending_.partPacked += take;
    Append(p, take);
    p += take;
    size -= take;
  }
  // Bytes are accepted into the buffer even after a sink failure, so the failure is reported only
  // here, once all the data has been taken.
  return !sinkFailed_ || Fail("cannot write the archive");
}

}  // namespace tav
