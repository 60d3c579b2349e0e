// SPDX-License-Identifier: GPL-2.0-or-later
#include "traces/trace_file.h"

#include <string.h>

#include <memory>

#include "protocol/port_lines.h"
#include "traces/text_format.h"

TraceFileWriter::TraceFileWriter(FILE* file, bool numbered)
    : text_(file, text_format::BatchedText::LARGE_BYTES),
      numbered_(numbered),
      words_(std::make_unique<Words[]>(WORDS_KEPT)) {}

void TraceFileWriter::takeRuns() {
  writeRuns(runs_.written, runs_.count);
  runs_.count = runs_.written = 0;
}

void TraceFileWriter::writeRuns(int first, int end) {
  // The first may be the empty one finish() left.
  if (first < end && runs_.runs[first].count == 0) ++first;
  if (first >= end) return;
  char* line = text_.room(static_cast<size_t>(end - first) * MAX_NUMBERED_LINE_BYTES);
  if (numbered_) {
    uint64_t accesses = accessesWritten_;
    for (int i = first; i < end; ++i) {
      line = putNumber(line, accesses + 1);
      line = putRun(line, runs_.runs[i]);
      accesses += runs_.runs[i].count;
    }
    accessesWritten_ = accesses;
  } else {
    for (int i = first; i < end; ++i) line = putRun(line, runs_.runs[i]);
  }
  text_.wrote(line);
  linesWritten_ += static_cast<uint64_t>(end - first);
}

char* TraceFileWriter::putCount(char* line, uint64_t count) {
  *line++ = ' ';
  *line++ = '*';
  line = text_format::putDecimal(line, count);
  *line = '\n';
  return line + 1;
}

char* TraceFileWriter::putNumber(char* line, uint64_t number) {
  line = text_format::putDecimal(line, number);
  *line = ' ';
  return line + 1;
}

char* TraceFileWriter::putRunAfterMaking(char* line, const AccessRun& run) {
  const uint32_t key = keyOf(run.access);
  Words& words = words_[wordsIndex(key)];
  char made[MAX_TRACE_LINE_BYTES];
  const size_t length = formatTraceLine({run.access, 1}, made) - 1;  // without its end
  words.key = length <= sizeof words.text ? key : NO_ACCESS;
  words.length = static_cast<uint8_t>(length);
  memcpy(words.text, made, length <= sizeof words.text ? length : sizeof words.text);
  return line + formatTraceLine(run, line);
}

void TraceFileWriter::finish() {
  writeRuns(runs_.written, runs_.count);
  if (runs_.count != 0) {
    // The run in progress is written: its slot stays, empty, so that a repeat after this is a
    // run of its access again.
    runs_.written = runs_.count - 1;
    runs_.runs[runs_.written].count = 0;
  }
  text_.flush();
}

namespace {
struct VcdSignal {
  const char* name;
  char id;
};
// Data D0-D7, control bits 0-3, status bits 3-7 (bits 0-2 are not the device's).
constexpr VcdSignal SIGNALS[] = {
    {"D0", '!'},   {"D1", '"'},       {"D2", '#'},    {"D3", '$'},     {"D4", '%'},
    {"D5", '&'},   {"D6", '\''},      {"D7", '('},    {"STROBE", ')'}, {"AUTOFD", '*'},
    {"INIT", '+'}, {"SELECTIN", ','}, {"ERROR", '-'}, {"SELECT", '.'}, {"PAPEROUT", '/'},
    {"ACK", '0'},  {"BUSY", '1'},
};
constexpr int DATA_SIGNALS = 0, CONTROL_SIGNALS = 8, STATUS_SIGNALS = 12;
constexpr int FIRST_STATUS_BIT = 3;
constexpr char FIRST_ID = '!';
// A signal's id is its number after the first one's: a nibble's lines are made for the first four
// signals and its own first signal's number added to their id bytes.
constexpr bool idsInOrder() {
  for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i) {
    if (SIGNALS[i].id != FIRST_ID + static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(idsInOrder(), "the signals' ids follow their order");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lines are put as words");

// The lines of a nibble's changes, for the first four signals, by (changed bits << 4 | new
// bits): three bytes a changed bit from the lowest ("1!\n"), and in the last byte their length.
struct NibbleLines {
  char lines[256][16];
  constexpr NibbleLines() : lines() {
    for (int index = 0; index < 256; ++index) {
      const int changed = index >> 4, value = index & 15;
      int length = 0;
      for (int bit = 0; bit < 4; ++bit) {
        if ((changed >> bit & 1) == 0) continue;
        lines[index][length] = (value >> bit & 1) != 0 ? '1' : '0';
        lines[index][length + 1] = static_cast<char>(FIRST_ID + bit);
        lines[index][length + 2] = '\n';
        length += 3;
      }
      lines[index][15] = static_cast<char>(length);
    }
  }
};
constexpr NibbleLines NIBBLE_LINES;

// The nibble's lines at `out` with its ids added (which carries into no other byte); returns
// their end. Sixteen bytes are stored whatever their length.
inline char* putNibbleLines(char* out, const uint64_t idsAdded[2], unsigned changed,
                            unsigned value) {
  const char* made = NIBBLE_LINES.lines[changed << 4 | (value & 15)];
  uint64_t words[2];
  memcpy(words, made, sizeof words);
  words[0] += idsAdded[0];
  words[1] += idsAdded[1];
  memcpy(out, words, sizeof words);
  return out + static_cast<unsigned char>(made[15]);
}

// What adds `first` to the id bytes of a nibble's lines (bytes 1, 4, 7 and 10).
void idsAddedFor(int first, uint64_t added[2]) {
  const uint64_t f = static_cast<uint64_t>(first);
  added[0] = f << 8 | f << 32 | f << 56;
  added[1] = f << 16;
}

// A number below 10^8 as its eight decimal digits, the first in the lowest byte: both halves of
// four digits split into pairs, and the pairs into digits, in the lanes of one word at once.
inline uint64_t eightDigits(uint32_t number) {
  const uint64_t halves = number / 10000 | static_cast<uint64_t>(number % 10000) << 32;
  const uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007F;  // a half / 100
  const uint64_t pairs = (halves - 100 * hundreds) << 16 | hundreds;
  const uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;  // a pair / 10
  return ((pairs - 10 * tens) << 8 | tens) + 0x3030303030303030;
}

// A time line and a line for each of the eight lines that can change at once, and the last
// nibble's store past them.
constexpr size_t MAX_CHANGE_BYTES = 1 + VcdWriter::MAX_TIME_DIGITS + 1 + 8 * 3 + 16;
}  // namespace

VcdWriter::VcdWriter(FILE* file, uint16_t basePort, const char* program)
    : file_(file), text_(file, text_format::BatchedText::SMALL_BYTES), base_(basePort) {
  watch(true, port_lines::DATA_OFFSET, 0, 0xFF, DATA_SIGNALS);
  watch(true, port_lines::CONTROL_OFFSET, 0, port_lines::CONTROL_USED_BITS, CONTROL_SIGNALS);
  watch(false, port_lines::STATUS_OFFSET, FIRST_STATUS_BIT, 0xFF >> FIRST_STATUS_BIT,
        STATUS_SIGNALS);
  fprintf(file_, "$version %s $end\n$timescale 1ns $end\n$scope module quavex $end\n", program);
  for (const VcdSignal& signal : SIGNALS) {
    fprintf(file_, "$var wire 1 %c %s $end\n", signal.id, signal.name);
  }
  fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
  for (const VcdSignal& signal : SIGNALS) fprintf(file_, "0%c\n", signal.id);
  fputs("$end\n", file_);
}

void VcdWriter::watch(bool isWrite, uint16_t offset, uint8_t shift, uint8_t mask, int firstSignal) {
  static_assert(port_lines::REGISTER_COUNT <= REGISTERS, "a register each");
  Register& watched = registers_[isWrite][offset];
  watched.shift = shift;
  watched.mask = mask;
  idsAddedFor(firstSignal, watched.idsAdded[0]);
  idsAddedFor(firstSignal + 4, watched.idsAdded[1]);
}

void VcdWriter::observe(const PortAccess& access, uint64_t timeNs) {
  const unsigned offset = static_cast<unsigned>(access.port - base_);  // a port below: far above
  if (offset >= port_lines::REGISTER_COUNT) return;
  Register& watched = registers_[access.isWrite][offset];
  const unsigned value = (access.value >> watched.shift) & watched.mask;
  const unsigned changed = value ^ watched.value;
  if (changed == 0) return;
  watched.value = static_cast<uint8_t>(value);
  // Taken before the lines' stores, which could otherwise be to them.
  const uint64_t lowIds[2] = {watched.idsAdded[0][0], watched.idsAdded[0][1]};
  const uint64_t highIds[2] = {watched.idsAdded[1][0], watched.idsAdded[1][1]};
  // By hand rather than through printf: a whole run changes the lines millions of times.
  char* out = text_.room(MAX_CHANGE_BYTES);
  if (timeNs != lastTimeNs_ || !started_) {
    if (timeNs - nearFirstNs_ < nearNs_) {
      memcpy(out, timePrefix_, sizeof timePrefix_);
      out += timePrefixLength_;
      const uint64_t digits = eightDigits(static_cast<uint32_t>(timeNs - nearBaseNs_));
      memcpy(out, &digits, sizeof digits);
      out[LOW_DIGITS] = '\n';
      out += LOW_DIGITS + 1;
    } else {
      out = putFarTime(out, timeNs);
    }
    lastTimeNs_ = timeNs;
  }
  out = putNibbleLines(out, lowIds, changed & 15, value);
  out = putNibbleLines(out, highIds, changed >> 4, value >> 4);
  text_.wrote(out);
}

char* VcdWriter::putFarTime(char* out, uint64_t timeNs) {
  *out++ = '#';
  char* const digits = out;
  out = text_format::putDecimal(out, timeNs);
  *out++ = '\n';
  started_ = true;
  const int length = static_cast<int>(out - 1 - digits);
  if (length < LOW_DIGITS) {
    nearNs_ = 0;
    return out;
  }
  // The times of as many digits whose last eight alone differ: those from the last
  // LOW_LIMIT boundary on, but not those below 10^7 (fewer digits) nor past the clock's last
  // value (where a time after the window's first is one of the first times again).
  nearBaseNs_ = timeNs - timeNs % LOW_LIMIT;
  nearFirstNs_ = nearBaseNs_ != 0 ? nearBaseNs_ : LOW_LIMIT / 10;
  nearNs_ = LOW_LIMIT - (nearFirstNs_ - nearBaseNs_);
  const uint64_t untilTheEndNs = UINT64_MAX - nearFirstNs_ + 1;
  if (nearNs_ > untilTheEndNs) nearNs_ = untilTheEndNs;
  timePrefix_[0] = '#';
  memcpy(timePrefix_ + 1, digits, static_cast<size_t>(length - LOW_DIGITS));
  timePrefixLength_ = static_cast<uint32_t>(1 + length - LOW_DIGITS);
  return out;
}

void VcdWriter::finish() {
  if (finished_) return;
  finished_ = true;
  text_.flush();
  fprintf(file_, "#%llu\n", static_cast<unsigned long long>(lastTimeNs_) + 1);
}
