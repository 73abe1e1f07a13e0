// Constants of the Tav block format, shared by the reader (archive/) and the
// writer (pack/). All numbers in the format are little-endian.
#pragma once

#include <cstdint>

namespace tav {

// The 7-byte signature "Tav!" 0x1A 0x07 0x00. It is never kept whole as data in
// the modules (the module image must not contain it ahead of the appended
// archive), so readers compare it byte by byte with IsSignatureAt.
constexpr int kSignatureSize = 7;
inline bool IsSignatureAt(const uint8_t* p) {
  return p[0] == 'T' && p[1] == 'a' && p[2] == 'v' && p[3] == '!' && p[4] == 0x1A && p[5] == 0x07 &&
         p[6] == 0x00;
}

// Only offsets below this bound (relative to the file start) are searched.
constexpr int kSfxSearchBuffer = 524288;
constexpr int kSfxSearchRead = 524272;

constexpr int kCommonHeaderSize = 7;
constexpr int kMainHeaderSize = 13;
constexpr int kFileHeaderFixedSize = 32;

enum BlockType : uint8_t {
  BlockMain = 0x73,
  BlockFile = 0x74,
  BlockOldComment = 0x75,
  BlockService = 0x7A,
  BlockEnd = 0x7B,
};

// Main block flags.
constexpr uint16_t MainOldComment = 0x0002;
constexpr uint16_t MainSolid = 0x0008;
constexpr uint16_t MainNumberedVolumes = 0x0010;
constexpr uint16_t MainEncryptedHeaders = 0x0080;
constexpr uint16_t MainCryptVersionPresent = 0x0200;

// File and service block flags.
constexpr uint16_t FileContinuedFromPrevious = 0x0001;
constexpr uint16_t FileContinuesInNext = 0x0002;
constexpr uint16_t FileEncrypted = 0x0004;
constexpr uint16_t FileShortCrc = 0x0008;
constexpr uint16_t FileSolidEntry = 0x0010;
constexpr uint16_t FileWindowMask = 0x00E0;  // all three bits set: a directory
constexpr uint16_t FileDirectory = 0x00E0;
constexpr uint16_t FileHighSizes = 0x0100;
constexpr uint16_t FileUnicodeName = 0x0200;
constexpr uint16_t FileHasSalt = 0x0400;
constexpr uint16_t FileNeverExtract = 0x0800;
constexpr uint16_t FileExtraTimes = 0x1000;
constexpr uint16_t BlockHasDataSize = 0x8000;

// End block flags.
constexpr uint16_t EndNextVolume = 0x0001;
constexpr uint16_t EndHasDataCrc = 0x0002;
constexpr uint16_t EndRevSpace = 0x0004;
constexpr uint16_t EndHasVolumeNumber = 0x0008;

// Packing methods: 0x30 stores the data as it is; 0x31-0x35 are the LZ levels.
constexpr uint8_t MethodStore = 0x30;
constexpr uint8_t MethodFastest = 0x31;
constexpr uint8_t MethodBest = 0x35;

// Service data that a reader unpacks into memory has a cap, checked against
// the declared unpacked size before anything is allocated or decoded: a
// block of a few bytes can declare gigabytes. A larger block is refused as
// damaged. "STM" data goes to a file and has no cap.
//
// The comment is the installer's script. Its display text stops growing at
// 1 MiB, and a script's commands need far less; writers refuse longer ones.
constexpr uint32_t kMaxCommentSize = 1u << 20;
// Any other block unpacked to memory ("ACL": one self-relative security
// descriptor, which holds at most two ACLs of below 64 KiB each, two SIDs and
// a 20-byte header).
constexpr uint32_t kMaxServiceDataInMemory = 256u << 10;

// Host systems; 0-2 use DOS-style attributes.
enum HostSystem : uint8_t { HostDos = 0, HostOs2 = 1, HostWin32 = 2, HostUnix = 3, HostMac = 4, HostBeos = 5 };

}  // namespace tav
