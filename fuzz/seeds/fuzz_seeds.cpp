// Writes the seed inputs of the fuzz targets: fuzz_seeds DIR makes DIR/<target>/
// with a few valid inputs each, made by the archive writer and the encoder,
// so that the fuzzers start from inputs that reach deep into each parser.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/cbc_encryptor.h"
#include "pack/lz_encoder.h"
#include "sfx/message_table.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Utf16Le(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

// The index (i * 7 + i / 5) % 6 walks the six words in a shifting order. For example, i = 0 gives
// 0, i = 1 gives 1 and i = 5 gives (35 + 1) % 6 = 0. This keeps the text repetitive without being
// periodic, and it has CRLF line ends. The last word is cut so that the result is exactly `size`
// bytes.
Bytes Text(size_t size) {
  static const char* const kWords[] = {"window ", "decoder ", "match ", "entry\r\n", "solid ", "0x2000 "};
  std::string s;
  for (size_t i = 0; s.size() < size; i++) s += kWords[(i * 7 + i / 5) % 6];
  s.resize(size);
  return AsBytes(s);
}

// In each 4096-byte block, the first 3000 bytes are i >> 9, which gives runs of 512 equal bytes.
// The other 1096 bytes copy the byte 3000 back, which gives long-distance matches. The copy never
// reads before index 0, because i % 4096 >= 3000 implies i >= 3000. For example, i = 4095 copies
// b[1095], which is 2.
Bytes Runs(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; i++) b[i] = i % 4096 < 3000 ? uint8_t(i >> 9) : b[i - 3000];
  return b;
}

// count_ is shared by all targets, so file names are unique within one run. The numbers within one
// target's directory are therefore not consecutive.
class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}
  void Add(const std::string& target, const Bytes& data) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    const fs::path file = dir / ("seed" + std::to_string(count_++));
    // The write's outcome is not checked.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }

 private:
  fs::path root_;
  int count_ = 0;
};

// An entry packed by `encoder` (stored when it does not shrink).
void AddPacked(tav::ArchiveWriter& w, tav::LzEncoder& encoder, const std::string& name, const Bytes& data,
               bool solid) {
  Bytes packed;
  // When EncodeEntry returns false, the data goes in stored, with default entry options.
  if (!encoder.EncodeEntry(data.data(), data.size(), solid, packed)) {
    w.AddFile(name, data);
    return;
  }
  tav::EntryOptions o;
  o.packMethod = encoder.Method();
  o.unpackVersion = tav::LzEncoder::kUnpackVersion;
  o.declaredUnpackedSize = data.size();
  // The CRC-32 starts from 0xFFFFFFFF and is complemented at the end.
  o.dataCrc = ~Crc32Update(0xFFFFFFFFu, data.data(), data.size());
  if (solid) o.extraFlags = tav::FileSolidEntry;
  w.AddFile(name, packed, o);
}

// Encrypted with the password of encrypted_headers_fuzz; the headers too, or
// only the data.
std::vector<Bytes> EncryptedArchives() {
  std::vector<Bytes> out;
  // With headers set, the archive is also marked solid. The second pass encrypts only the entries'
  // data.
  for (bool headers : {true, false}) {
    tav::MainOptions main;
    main.solid = headers;
    tav::ArchiveWriter w(main);
    w.SetEncryption("fuzz", headers);
    w.AddFile("docs\\readme.txt", Text(300));
    w.AddFile("even.bin", Text(64));
    w.Finish();
    out.push_back(w.Bytes());
  }
  return out;
}

std::vector<Bytes> Archives() {
  std::vector<Bytes> out;
  {
    // This plain archive also becomes the tail of the module image built below, since it is
    // out[0].
    tav::ArchiveWriter w;
    w.AddComment(AsBytes("Title=Seed\r\nSilent=1\r\n"));
    w.AddDirectory("docs");
    w.AddFile("docs\\readme.txt", Text(300));
    w.AddFile("empty.bin", Bytes{});
    w.Finish();
    out.push_back(w.Bytes());
  }
  {
    tav::ArchiveWriter w;
    // The comment is UTF-16LE text with a non-ASCII title and a braced text block.
    w.AddComment(Utf16Le(u"Title=Caf\u00e9\r\nText\r\n{\r\nwelcome\r\n}\r\n"), tav::CommentOptions{true, 3});
    tav::LzEncoder encoder(3);
    AddPacked(w, encoder, "text.txt", Text(20000), false);
    tav::EntryOptions encoded;
    encoded.nameForm = tav::NameForm::Encoded;
    encoded.times[1] = tav::EntryTimeFromStoredTime(StoredTime{2020, 5, 6, 7, 8, 9, 1234567});
    w.AddFile("caf\xC3\xA9 \xE2\x82\xAC.txt", Text(40), encoded);
    tav::EntryOptions utf8;
    utf8.nameForm = tav::NameForm::Utf8;
    w.AddFile("\xD0\xB4\xD0\xB0/\xC3\xB1.txt", Text(10), utf8);
    w.Finish();
    out.push_back(w.Bytes());
  }
  {
    tav::MainOptions main;
    main.solid = true;
    tav::ArchiveWriter w(main);
    // One encoder packs both entries. b.bin is packed and flagged as solid, so it follows on from
    // a.bin's state.
    tav::LzEncoder encoder(5);
    AddPacked(w, encoder, "a.bin", Runs(30000), false);
    AddPacked(w, encoder, "b.bin", Runs(20000), true);
    w.Finish();
    out.push_back(w.Bytes());
  }
  {
    tav::ArchiveWriter w;
    w.AddFile("streams.txt", Text(50));
    w.AddService("ACL", Bytes(40, 1));
    tav::EntryOptions stream;
    stream.serviceData = Utf16Le(u":s");
    w.AddService("STM", Text(30), stream);
    w.Finish();
    out.push_back(w.Bytes());
  }
  // A module image: the archive after bytes of the module's own.
  Bytes image(3000, 0x90);
  image.insert(image.end(), out[0].begin(), out[0].end());
  out.push_back(image);
  return out;
}

std::vector<Bytes> PackedStreams() {
  std::vector<Bytes> out;
  // The levels 1, 3 and 5 go to the three shapes in order.
  const Bytes shapes[] = {Text(5000), Runs(70000), Text(200000)};
  int level = 1;
  for (const Bytes& data : shapes) {
    tav::LzEncoder encoder(level);
    level += 2;
    Bytes packed;
    // A shape that does not shrink yields no seed.
    if (!encoder.EncodeEntry(data.data(), data.size(), false, packed)) continue;
    // Options byte, three bytes of unpacked size, the packed data.
    Bytes input = {0, uint8_t(data.size()), uint8_t(data.size() >> 8), uint8_t(data.size() >> 16)};
    input.insert(input.end(), packed.begin(), packed.end());
    out.push_back(input);
  }
  return out;
}

std::vector<Bytes> NameFields() {
  std::vector<Bytes> out = {AsBytes("docs\\plain.txt"), AsBytes("\xD0\xB4\xD0\xB0/\xC3\xB1.txt")};
  const std::pair<std::string, std::u16string> encoded[] = {
      {"caf_.txt", u"caf\u00e9.txt"}, {"____", u"\u65e5\u672c\u8a9e"}, {"a_b", u"a\U0001F600b"}};
  for (const auto& [narrow, wide] : encoded) {
    Bytes field = AsBytes(narrow);
    // The zero ends the narrow part. The reader splits the name field at its first zero and
    // decodes what follows as the encoded wide name.
    field.push_back(0);
    const Bytes tail = tav::EncodeNameAgainst(narrow, wide);
    field.insert(field.end(), tail.begin(), tail.end());
    out.push_back(field);
  }
  return out;
}

Bytes MessageBlock() {
  std::string block(2000, '\x90');
  block += "***messages***\r\n";
  char key[16];
  auto entry = [&](char tag, const char* prefix, const char* english, const char* text) {
    // The key is eight hex digits, which fits the 16-byte buffer with its terminator.
    std::snprintf(key, sizeof key, "%08x", unsigned(MessageKey(tag, prefix, english)));
    // Each line is written as key="text". The escapes in the texts stay as written, for the parser
    // to handle.
    block += std::string(key) + "=\"" + text + "\"\r\n";
  };
  entry(StringTag, nullptr, "Close", "Schlie\\\"ssen");
  entry(StringTag, nullptr, "Extracting %s", "Entpacke %s\\n");
  entry(DialogTag, "STARTDLG", "Install", "&Installieren");
  entry(DialogTag, "STARTDLG", "", "120*90");
  entry(DialogTag, "LTR", "LTR", "RTL");
  return AsBytes(block);
}

}  // namespace

// Inputs of volumes_fuzz: a count byte, the sizes of all volumes but the
// last (two bytes each), then the volumes. Each set has an entry split over
// every volume (stored, then LZ-packed and encrypted), after a whole entry.
std::vector<Bytes> VolumeSets() {
  std::vector<Bytes> inputs;
  const Bytes data = Text(6000);
  for (int count : {2, 3}) {
    for (bool packed : {false, true}) {
      Bytes area = data;
      uint8_t method = tav::MethodStore;
      if (packed) {
        tav::LzEncoder encoder(3);
        area.clear();
        // The result of EncodeEntry is not checked here. Whatever it leaves in `area` is what gets
        // split.
        encoder.EncodeEntry(data.data(), data.size(), false, area);
        method = encoder.Method();
      }
      const tav::Salt salt{1, 2, 3, 4, 5, 6, 7, 8};
      // The whole packed area is encrypted before it is split, so the parts are slices of one
      // cipher stream.
      if (packed) area = tav::EncryptWhole("pw", salt, false, area.data(), area.size());
      std::vector<Bytes> volumes;
      size_t from = 0;
      for (int i = 0; i < count; i++) {
        tav::ArchiveWriter w;
        if (i == 0) w.AddFile("first.txt", Text(100));
        const bool last = i == count - 1;
        // Every part but the last takes size / count + 5 bytes, and the last takes the rest. For
        // 6000 stored bytes, this gives 3005 + 2995 over two volumes and 2005 + 2005 + 1990 over
        // three.
        const size_t n = last ? area.size() - from : area.size() / size_t(count) + 5;
        tav::EntryOptions o;
        o.packMethod = method;
        o.declaredUnpackedSize = data.size();
        if (i > 0) o.extraFlags |= tav::FileContinuedFromPrevious;
        if (!last) o.extraFlags |= tav::FileContinuesInNext;
        // A part that continues in the next volume stores the CRC of its own packed bytes. The
        // last part stores the CRC of the whole unpacked data, which is what the reader compares
        // against on each switch and at the end.
        o.dataCrc = ~Crc32Update(0xFFFFFFFFu, last ? data.data() : area.data() + from, last ? data.size() : n);
        if (packed) {
          o.salt = salt;
          o.extraFlags |= tav::FileEncrypted;
        }
        w.AddFile("split.bin", Bytes(area.begin() + long(from), area.begin() + long(from + n)), o);
        from += n;
        tav::EndOptions end;
        // Every volume but the last ends with the next-volume flag.
        if (!last) end.flags = tav::EndNextVolume;
        w.AddEnd(end);
        w.Finish();
        volumes.push_back(w.Bytes());
      }
      // volumes_fuzz reads 1 + value % 3 volumes, so the values 1 and 2 give two and three
      // volumes.
      Bytes input{uint8_t(count - 1)};
      for (int i = 0; i < count - 1; i++) {
        // Each volume size is written as two little-endian bytes, so only the low 16 bits of a
        // size are kept.
        input.push_back(uint8_t(volumes[size_t(i)].size()));
        input.push_back(uint8_t(volumes[size_t(i)].size() >> 8));
      }
      for (const Bytes& v : volumes) input.insert(input.end(), v.begin(), v.end());
      inputs.push_back(input);
    }
  }
  return inputs;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  SeedWriter seeds{fs::path(argv[1])};
  // The same archives seed both the listing target and the extraction target.
  for (const Bytes& archive : Archives()) {
    seeds.Add("archive_fuzz", archive);
    seeds.Add("extract_fuzz", archive);
  }
  for (const Bytes& archive : EncryptedArchives()) seeds.Add("encrypted_headers_fuzz", archive);
  for (const Bytes& set : VolumeSets()) seeds.Add("volumes_fuzz", set);
  for (const Bytes& stream : PackedStreams()) seeds.Add("lz_fuzz", stream);
  for (const Bytes& field : NameFields()) seeds.Add("names_fuzz", field);
  // The paths are a relative path, parent steps, a drive path, a UNC share, mixed separators and a
  // bare "..".
  for (const char* path : {"docs\\a.txt", "..\\..\\x", "C:\\windows\\x", "\\\\server\\share\\x", "./a/../b",
                           "a\\..\\..\\b", ".."})
    seeds.Add("clean_path_fuzz", AsBytes(path));
  // The texts are sizes with and without a unit, zero, and output paths whose names have dots or
  // mixed separators.
  for (const char* text : {"10M", "4096", "2g", "0", "setup.exe", "dir.v2/set.part3.tav", "a/b\\c.sfx"})
    seeds.Add("volume_size_fuzz", AsBytes(text));
  // The script has a line for each phase RunScript is called with, plus a comment line and braced
  // blocks.
  seeds.Add("script_fuzz", AsBytes("; comment\r\nTitle=Seed\r\nText\r\n{\r\nwelcome <b>here</b>\r\n}\r\n"
                                   "Path=%ProgramFiles%\\Seed\r\nSavePath\r\nSilent=1\r\nOverwrite=2\r\n"
                                   "TempMode=Install it?,Title\r\nLicense=Terms\r\n{\r\nthe terms\r\n}\r\n"
                                   "Presetup=pre.exe /q\r\nDelete=old\\*.tmp\r\n"
                                   "Shortcut=D, \"app.exe\", \"\", \"The app\", \"App\", \"\"\r\nSetup=app.exe\r\n"));
  seeds.Add("message_table_fuzz", MessageBlock());
  return 0;
}
