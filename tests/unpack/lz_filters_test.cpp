// Filter records in hand-built LZ streams: programs stored and reused by
// number, block lengths remembered per number, chained and pending filters,
// blocks across the window end, solid streams, the target-size guard, and
// damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/filter_record_writer.h"
#include "support/lz_stream_writer.h"
#include "support/decode_harness.h"
#include "support/memory_pipe.h"
#include "support/vm_code_writer.h"
#include "unpack/lz_decoder.h"
#include "vm_harness.h"

namespace {

using tav::LzDecoder;
using tavtest::FilterRecord;
using tavtest::LzStreamWriter;
using tavtest::Imm;
using tavtest::Mem;
using tavtest::MemAbs;
using tavtest::Reg;
using tavtest::VmCodeWriter;
using Bytes = std::vector<uint8_t>;
namespace op = tavtest;

// XORs every byte of the block with 0x55 (an interpreted program).
Bytes XorProgram() {
  VmCodeWriter w;
  w.Cmd(op::Mov, {Reg(0), Imm(0)});
  w.Cmd(op::Cmp, {Reg(0), Reg(4)});
  w.Jump(op::Jae, 6);
  w.Cmd(op::Xor, {Mem(0), Imm(0x55)}, true);
  w.Cmd(op::Inc, {Reg(0)});
  w.Jump(op::Jmp, 1);
  return w.Finish();
}

// Outputs six words: R5 (use count), R6 (output so far), the parameter words
// 0x24, 0x28, 0x2C and R4 (block length).
Bytes ReportProgram() {
  VmCodeWriter w;
  w.Cmd(op::Mov, {MemAbs(0), Reg(5)});
  w.Cmd(op::Mov, {MemAbs(4), Reg(6)});
  w.Cmd(op::Mov, {Reg(0), MemAbs(0x3C024)});
  w.Cmd(op::Mov, {MemAbs(8), Reg(0)});
  w.Cmd(op::Mov, {Reg(0), MemAbs(0x3C028)});
  w.Cmd(op::Mov, {MemAbs(12), Reg(0)});
  w.Cmd(op::Mov, {Reg(0), MemAbs(0x3C02C)});
  w.Cmd(op::Mov, {MemAbs(16), Reg(0)});
  w.Cmd(op::Mov, {MemAbs(20), Reg(4)});
  w.Cmd(op::Mov, {MemAbs(0x3C01C), Imm(24)});
  w.Cmd(op::Mov, {MemAbs(0x3C020), Imm(0)});
  return w.Finish();
}

Bytes Report(uint32_t useCount, uint32_t written, uint32_t blockLength) {
  Bytes out;
  for (uint32_t v : {useCount, written, written, 0u, useCount, blockLength}) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
  }
  return out;
}

Bytes Xored(Bytes b) {
  for (uint8_t& x : b) x ^= 0x55;
  return b;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(gen());
  return b;
}

using Harness = tavtest::DecodeHarness;

LzStreamWriter Started() {
  LzStreamWriter w;
  w.Header(tavtest::UniformLengths());
  return w;
}

TEST(LzFilters, FilterAppliesToItsBlock) {
  // The first record of a fresh decoder, without a number, is filter 0 and
  // carries its code; its block starts 6 bytes on.
  Bytes middle = Random(100, 1);
  LzStreamWriter w = Started();
  FilterRecord r;
  r.offset = 6;
  r.blockLength = 100;
  r.code = XorProgram();
  w.Filter(r);
  w.Literals(Text("hello ") + middle + Text(" tail"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Text("hello ") + Xored(middle) + Text(" tail"));
  EXPECT_EQ(run.decoder->StoredFilterCount(), 1);
  EXPECT_EQ(run.decoder->PendingFilterCount(), 0);
}

TEST(LzFilters, BlockOnTheEntrysLastBytesAndOffsetPlus258) {
  Bytes head = Random(300, 2), last = Random(40, 3);
  LzStreamWriter w = Started();
  FilterRecord r;
  r.numberField = 1;
  r.offset = 300 - 258;
  r.plus258 = true;
  r.blockLength = 40;
  r.code = XorProgram();
  w.Filter(r);
  w.Literals(head + last);
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), head + Xored(last));
}

TEST(LzFilters, StoredProgramsAreReusedByNumber) {
  LzStreamWriter w = Started();
  FilterRecord report;
  report.numberField = 1;
  report.blockLength = 24;
  report.code = ReportProgram();
  w.Filter(report);
  w.Literals(Bytes(24, 'a'));
  FilterRecord x;
  x.numberField = 2;
  x.blockLength = 10;
  x.code = XorProgram();
  w.Filter(x);
  Bytes ten = Random(10, 4);
  w.Literals(ten);
  FilterRecord again;  // filter 0 once more: no code, use count 1
  again.numberField = 1;
  w.Filter(again);  // and its last length, 24
  w.Literals(Bytes(24, 'b'));
  FilterRecord beyond;  // number 3 with two stored: the entry ends here
  beyond.numberField = 4;
  beyond.code = XorProgram();
  w.Filter(beyond);
  w.Literals(Text("never"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Report(0, 0, 24) + Xored(ten) + Report(1, 34, 24));
  EXPECT_EQ(run.decoder->StoredFilterCount(), 2);
}

TEST(LzFilters, LengthOfANewNumberIsZero) {
  // Without a length a new filter's block is empty; the report program
  // still announces 24 bytes of output, which go out in its place.
  LzStreamWriter w = Started();
  w.Literals(Text("ab"));
  FilterRecord report;
  report.code = ReportProgram();
  w.Filter(report);
  w.Literals(Text("cd"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Text("ab") + Report(0, 2, 0) + Text("cd"));
}

TEST(LzFilters, ChainedFiltersWriteOnlyTheFinalResult) {
  // Case escapes shorten 12 bytes to 10; a second record on the same start
  // with length 10 takes that result as its block.
  Bytes escaped = {2, 'a', 'b', 'c', 2, 2, 'd', 'e', 'f', 'g', 'h', 'i'};
  Bytes unescaped = {'A', 'b', 'c', 2, 'd', 'e', 'f', 'g', 'h', 'i'};
  LzStreamWriter w = Started();
  w.Literals(Text(">>"));
  FilterRecord first;
  first.numberField = 1;
  first.blockLength = 12;
  first.code = vmtest::StandardCode(7);
  w.Filter(first);
  FilterRecord second;
  second.numberField = 2;
  second.blockLength = 10;
  second.code = XorProgram();
  w.Filter(second);
  w.Literals(escaped + Text("<<"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Text(">>") + Xored(unescaped) + Text("<<"));

  // With a second length that is not the first result's size the two are
  // no chain: the second then starts where the first block started, in the
  // part of the window already handed on, and never runs.
  LzStreamWriter apart = Started();
  apart.Filter(first);
  second.blockLength = 12;
  second.numberField = 2;
  apart.Filter(second);
  apart.Literals(escaped + Text("<<"));
  apart.EndOfEntry();
  Harness other;
  EXPECT_EQ(other.Decode(apart.Finish()), unescaped + Text("<<"));
}

TEST(LzFilters, PendingBlockHoldsOutputUntilDecoded) {
  Bytes block = Random(100, 5);
  LzStreamWriter w = Started();
  w.Literals(Text("ab"));
  FilterRecord r;
  r.blockLength = 100;
  r.code = XorProgram();
  w.Filter(r);
  w.Literals(Bytes(block.begin(), block.begin() + 50));
  w.EndOfEntry();
  Bytes first = w.Finish();
  w.NextEntry();
  w.Literals(Bytes(block.begin() + 50, block.end()) + Text("cd"));
  w.EndOfEntry();
  Bytes second = w.Finish();

  Harness run;
  EXPECT_EQ(run.Decode(first, 52), Text("ab"));
  EXPECT_EQ(run.decoder->PendingFilterCount(), 1);
  EXPECT_EQ(run.Decode(second, 102, true), Xored(block) + Text("cd"));
  EXPECT_EQ(run.decoder->PendingFilterCount(), 0);
}

// Literals and long runs up to `size` bytes of output, mirrored in `model`.
void Fill(LzStreamWriter& w, Bytes& model, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  while (model.size() < size) {
    size_t left = size - model.size();
    if (!model.empty() && left > 300 && gen() % 4 != 0) {
      uint32_t length = 200 + gen() % 59;
      w.LongMatch(length, 1);
      for (uint32_t i = 0; i < length; i++) model.push_back(model.back());
    } else {
      uint8_t b = uint8_t(gen());
      w.Literal(b);
      model.push_back(b);
    }
  }
}

TEST(LzFilters, BlocksAtTheWindowEnd) {
  // Blocks that cross the end of the 4 MiB window (copied in two pieces) and
  // one that ends exactly at it (one piece).
  struct Case {
    uint32_t start, length;
  };
  const Case cases[] = {{0x3FFF00, 0x200}, {0x3FFF00, 0x100}, {0x3FFFFF, 2}};
  for (const Case& c : cases) {
    LzStreamWriter w = Started();
    Bytes model = {'z'};
    w.Literal('z');
    Fill(w, model, c.start - 1000, 7);
    FilterRecord r;
    r.offset = c.start - uint32_t(model.size());
    r.blockLength = c.length;
    r.code = XorProgram();
    w.Filter(r);
    Fill(w, model, c.start + c.length + 5000, 8);
    w.EndOfEntry();
    Bytes want = model;
    for (uint32_t i = 0; i < c.length; i++) want[c.start + i] ^= 0x55;
    Harness run;
    Bytes got = run.Decode(w.Finish());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << std::hex << c.start << " " << c.length;
  }
}

TEST(LzFilters, BlockInTheNextPassOfTheWindowIsSkippedOnce) {
  // After 100 bytes a block starts 0x400000 - 90 bytes on: at window
  // position 10 of the next pass, where the window still holds the first
  // pass's unwritten bytes. The first flush must leave those alone.
  LzStreamWriter w = Started();
  Bytes model = Random(100, 9);
  w.Literals(model);
  FilterRecord r;
  r.offset = 0x400000 - 90;
  r.blockLength = 20;
  r.code = XorProgram();
  w.Filter(r);
  Fill(w, model, 0x400000 + 3000, 10);
  w.EndOfEntry();
  Bytes want = model;
  for (uint32_t i = 0; i < 20; i++) want[0x400000 + 10 + i] ^= 0x55;
  Harness run;
  Bytes got = run.Decode(w.Finish());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(got.size(), want.size());
}

TEST(LzFilters, FilteredOutputPassesTargetSizeButStopsRunaways) {
  // Filter output goes out in full even past the target...
  Bytes block = Random(50, 11);
  LzStreamWriter w = Started();
  FilterRecord r;
  r.blockLength = 50;
  r.code = XorProgram();
  w.Filter(r);
  w.Literals(block + Text("rest"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish(), 10), Xored(block));

  // ...but once it has, no further filter runs and decoding stops.
  LzStreamWriter many = Started();
  for (int i = 0; i < 5; i++) {
    FilterRecord each;
    each.blockLength = 30;
    if (i == 0) each.code = XorProgram();
    many.Filter(each);
    many.Literals(Random(30, uint32_t(20 + i)));
  }
  many.EndOfEntry();
  Harness runaway;
  EXPECT_EQ(runaway.Decode(many.Finish(), 10).size(), 30u);
}

TEST(LzFilters, SolidStreamsKeepProgramsAndStartsDropThem) {
  LzStreamWriter w = Started();
  FilterRecord define;
  define.blockLength = 4;
  define.code = XorProgram();
  w.Filter(define);
  w.Literals(Text("abcd"));
  w.EndOfEntry();
  Bytes first = w.Finish();
  w.NextEntry();
  FilterRecord reuse;
  reuse.numberField = 1;
  w.Filter(reuse);  // filter 0 and its length 4, without code
  w.Literals(Text("efgh"));
  w.EndOfEntry();
  Bytes second = w.Finish();

  Harness solid;
  EXPECT_EQ(solid.Decode(first), Xored(Text("abcd")));
  EXPECT_EQ(solid.Decode(second, 4, true), Xored(Text("efgh")));
  EXPECT_EQ(solid.decoder->StoredFilterCount(), 1);

  // A non-solid start forgets filter 0: the record's number then names a
  // new filter, which needs code that the record does not carry, and the
  // entry ends there. (The second stream has no block header of its own, so
  // it is written again with one.)
  Harness fresh;
  EXPECT_EQ(fresh.Decode(first), Xored(Text("abcd")));
  LzStreamWriter again = Started();
  again.Literals(Text("xy"));
  again.Filter(reuse);
  again.Literals(Text("efgh"));
  again.EndOfEntry();
  EXPECT_EQ(fresh.Decode(again.Finish()), Text("xy"));
  EXPECT_EQ(fresh.decoder->StoredFilterCount(), 0);
}

TEST(LzFilters, NumberFieldZeroResetsAllFilters) {
  LzStreamWriter w = Started();
  FilterRecord a;
  a.numberField = 1;
  a.code = ReportProgram();
  w.Filter(a);
  FilterRecord b;
  b.numberField = 2;
  b.code = ReportProgram();
  b.blockLength = 2;
  w.Filter(b);
  FilterRecord reset;  // drops both (and b's pending use) and defines a new 0
  reset.numberField = 0;
  reset.blockLength = 3;
  reset.code = XorProgram();
  w.Filter(reset);
  w.Literals(Text("abc"));
  FilterRecord two;  // filter 2 with only one program stored now
  two.numberField = 3;
  w.Filter(two);
  w.Literals(Text("def"));
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Xored(Text("abc")));
  EXPECT_EQ(run.decoder->StoredFilterCount(), 1);
}

TEST(LzFilters, DamagedRecordsEndTheEntryAndChangeNothing) {
  struct Case {
    const char* what;
    FilterRecord record;
    bool endOfInput;  // the stream ends inside the record
  };
  auto make = [](auto change) {
    FilterRecord r;
    r.numberField = 2;
    r.blockLength = 3;
    r.code = XorProgram();
    change(r);
    return r;
  };
  const Case cases[] = {
      {"code size 0", make([](FilterRecord& r) { r.code.reset(), r.codeSizeField = 0; }), false},
      {"code size 0x10000", make([](FilterRecord& r) { r.code.reset(), r.codeSizeField = 0x10000; }), false},
      {"code beyond the body", make([](FilterRecord& r) { r.codeSizeField = 2000; }), false},
      {"user data size 0x10000", make([](FilterRecord& r) { r.userDataSizeField = 0x10000; }), false},
      {"user data beyond the body", make([](FilterRecord& r) { r.userData = Bytes(10, 1), r.userDataSizeField = 11; }),
       false},
      {"number beyond the list", make([](FilterRecord& r) { r.numberField = 3; }), false},
      {"number far beyond", make([](FilterRecord& r) { r.numberField = 0xFFFFFFFFu; }), false},
      {"numbers past the body", make([](FilterRecord& r) { r.bodyLengthField = 2; }), false},
      {"empty body", make([](FilterRecord& r) { r.bodyLengthField = 0; }), false},
      {"record cut by the end of input", make([](FilterRecord& r) { r.bodyLengthField = 5000; }), true},
  };
  for (const Case& c : cases) {
    LzStreamWriter w = Started();
    FilterRecord good;
    good.blockLength = 4;
    good.code = XorProgram();
    w.Filter(good);
    w.Literals(Text("abcd") + Text("ef"));
    w.Filter(c.record);
    if (!c.endOfInput) {
      w.Literals(Text("ghi"));
      w.EndOfEntry();
    }
    Harness run;
    EXPECT_EQ(run.Decode(w.Finish()), Xored(Text("abcd")) + Text("ef")) << c.what;
    EXPECT_EQ(run.decoder->StoredFilterCount(), 1) << c.what;
    EXPECT_EQ(run.decoder->PendingFilterCount(), 0) << c.what;
  }
}

TEST(LzFilters, HugeBlockLengths) {
  // A block that can never be complete holds back the output from its start,
  // and decoding ends with the input.
  LzStreamWriter w = Started();
  w.Literals(Text("ab"));
  FilterRecord r;
  r.blockLength = 0xFFFFFFFFu;
  r.code = XorProgram();
  w.Filter(r);
  Bytes model;
  Fill(w, model, 0x500000, 12);
  w.EndOfEntry();
  Harness run;
  EXPECT_EQ(run.Decode(w.Finish()), Text("ab"));

  // A block longer than the machine's memory is copied only as far as the
  // memory reaches. A program that passes its block (here one rejected by
  // its check byte) announces the length masked to the address space.
  LzStreamWriter big = Started();
  FilterRecord b;
  b.blockLength = 0x50000;
  b.code = XorProgram();
  (*b.code)[1] ^= 1;
  big.Filter(b);
  Bytes data;
  Fill(big, data, 0x50000 + 100, 13);
  big.EndOfEntry();
  Harness bigRun;
  Bytes got = bigRun.Decode(big.Finish());
  ASSERT_EQ(got.size(), 0x10000u + 100);
  EXPECT_TRUE(Bytes(got.begin(), got.begin() + 0x10000) == Bytes(data.begin(), data.begin() + 0x10000));
  EXPECT_TRUE(Bytes(got.end() - 100, got.end()) == Bytes(data.end() - 100, data.end()));
}

TEST(LzFilters, LimitsOnStoredAndPendingFilters) {
  // The smallest program: one byte, its own (empty) check. Up to the limit
  // every record is taken; one more ends the entry before the 'b'.
  struct Case {
    bool stored;
    int records;
    Bytes want;
  };
  const Case cases[] = {
      {true, LzDecoder::kMaxStoredFilters, Text("ab")},
      {true, LzDecoder::kMaxStoredFilters + 1, Text("a")},
      {false, LzDecoder::kMaxPendingFilters, Text("ab")},
      {false, LzDecoder::kMaxPendingFilters + 1, Text("a")},
  };
  for (const Case& c : cases) {
    LzStreamWriter w = Started();
    w.Literal('a');
    for (int i = 0; i < c.records; i++) {
      FilterRecord r;
      if (c.stored) r.numberField = uint32_t(i + 1);
      if (c.stored || i == 0) r.code = Bytes{0};
      w.Filter(r);
    }
    w.Literal('b');
    w.EndOfEntry();
    Harness run;
    EXPECT_EQ(run.Decode(w.Finish()), c.want) << c.stored << " " << c.records;
    const int taken = c.records - (c.want.size() == 1 ? 1 : 0);
    EXPECT_EQ(run.decoder->StoredFilterCount(), c.stored ? taken : 1);
    // Their empty blocks start where the output ends: with the 'b' decoded
    // they ran; without it they still wait.
    EXPECT_EQ(run.decoder->PendingFilterCount(), c.want.size() == 1 ? taken : 0);
  }
}

}  // namespace
