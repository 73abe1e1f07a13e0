// The module's string table (English). The installer's message table may
// translate these; every caller takes its texts from here by number.
#include "platform/texts.h"

#include <cstring>

namespace {

struct TextEntry {
  int id;
  const char* text;
};

// Ids 122 and 134-149 are not part of the table; neither is anything above 155.
constexpr TextEntry kTexts[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\nPlease close all applications, reboot Windows and restart this installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"},
    {133, "All files"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

constexpr int kTextBuffers = 8;
constexpr size_t kTextBufferSize = 256;

char textBuffers[kTextBuffers][kTextBufferSize];
int nextBuffer = 0;
TextTranslator translator = nullptr;

const char* EnglishText(int id) {
  for (const TextEntry& entry : kTexts)
    if (entry.id == id) return entry.text;
  return "";
}

// The next conversion of a format at or after `p`, or null; `length` gets its
// length from the '%' to its conversion character (or to the end of the text
// for a conversion left unfinished). No allocation: this also runs while the
// process reports that it is out of memory.
const char* NextConversion(const char* p, size_t& length) {
  for (; *p != 0; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    const char* end = p + 1;
    while (*end != 0 && std::strchr("-+ #0123456789.*hlLqjzt'I", *end) != nullptr) end++;
    if (*end != 0) end++;
    length = static_cast<size_t>(end - p);
    return p;
  }
  return nullptr;
}

}  // namespace

bool SameConversions(const char* a, const char* b) {
  for (;;) {
    size_t lengthA = 0, lengthB = 0;
    a = NextConversion(a, lengthA);
    b = NextConversion(b, lengthB);
    if (a == nullptr || b == nullptr) return a == b;
    if (lengthA != lengthB || std::memcmp(a, b, lengthA) != 0) return false;
    a += lengthA;
    b += lengthB;
  }
}

void SetTextTranslator(TextTranslator newTranslator) { translator = newTranslator; }

const char* LoadText(int id) {
  char* buffer = textBuffers[nextBuffer];
  nextBuffer = (nextBuffer + 1) % kTextBuffers;
  const char* english = EnglishText(id);
  std::strncpy(buffer, english, kTextBufferSize - 1);
  buffer[kTextBufferSize - 1] = 0;
  if (translator == nullptr) return buffer;
  translator(buffer, kTextBufferSize);
  if (!SameConversions(english, buffer)) std::strcpy(buffer, english);
  return buffer;
}

