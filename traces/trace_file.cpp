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
// A time line and a line for each of the eight lines that can change at once.
constexpr size_t MAX_CHANGE_BYTES = 1 + VcdWriter::MAX_TIME_DIGITS + 1 + 8 * 3;
}  // namespace

VcdWriter::VcdWriter(FILE* file, uint16_t basePort, const char* program)
    : file_(file), text_(file, text_format::BatchedText::SMALL_BYTES), base_(basePort) {
  fprintf(file_, "$version %s $end\n$timescale 1ns $end\n$scope module quavex $end\n", program);
  for (const VcdSignal& signal : SIGNALS) {
    fprintf(file_, "$var wire 1 %c %s $end\n", signal.id, signal.name);
  }
  fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
  for (const VcdSignal& signal : SIGNALS) fprintf(file_, "0%c\n", signal.id);
  fputs("$end\n", file_);
}

void VcdWriter::change(int firstSignal, uint8_t oldValue, uint8_t newValue, uint64_t timeNs) {
  const uint8_t changed = oldValue ^ newValue;
  if (changed == 0) return;
  // By hand rather than through printf: a whole run changes the lines millions of times.
  char* out = text_.room(MAX_CHANGE_BYTES);
  if (timeNs != lastTimeNs_ || !started_) {
    *out++ = '#';
    const uint64_t differenceNs = timeNs - lastTimeNs_;
    if (started_ && timeNs > lastTimeNs_ && timeLength_ >= LOW_DIGITS &&
        differenceNs < LOW_LIMIT - lowDigits_) {
      out = putNearTime(out, static_cast<uint32_t>(differenceNs));
    } else {
      if (started_ && timeNs > lastTimeNs_) {
        addToTime(differenceNs);
      } else {
        setTime(timeNs);
      }
      lowDigits_ = static_cast<uint32_t>(timeNs % LOW_LIMIT);
      memcpy(out, timeDigits_ + TIME_END - timeLength_, MAX_TIME_DIGITS);  // a fixed size
      out += timeLength_;
    }
    *out++ = '\n';
    lastTimeNs_ = timeNs;
    started_ = true;
  }
  for (unsigned bits = changed; bits != 0; bits &= bits - 1) {
    const int bit = __builtin_ctz(bits);
    out[0] = (newValue >> bit) & 1 ? '1' : '0';
    out[1] = SIGNALS[firstSignal + bit].id;
    out[2] = '\n';
    out += 3;
  }
  text_.wrote(out);
}

void VcdWriter::setTime(uint64_t timeNs) {
  char digits[MAX_TIME_DIGITS];
  timeLength_ = static_cast<int>(text_format::putDecimal(digits, timeNs) - digits);
  memset(timeDigits_, '0', sizeof timeDigits_);
  memcpy(timeDigits_ + TIME_END - timeLength_, digits, static_cast<size_t>(timeLength_));
}

namespace {
// "00" to "99".
struct DigitPairs {
  char pairs[100][2];
  constexpr DigitPairs() : pairs() {
    for (int i = 0; i < 100; ++i) {
      pairs[i][0] = static_cast<char>('0' + i / 10);
      pairs[i][1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs DIGIT_PAIRS;
}  // namespace

char* VcdWriter::putNearTime(char* out, uint32_t differenceNs) {
  memcpy(out, timeDigits_ + TIME_END - timeLength_, MAX_TIME_DIGITS);  // a fixed size
  out += timeLength_;
  lowDigits_ += differenceNs;
  const uint32_t high = lowDigits_ / 10000, low = lowDigits_ % 10000;
  char digits[LOW_DIGITS];
  memcpy(digits, DIGIT_PAIRS.pairs[high / 100], 2);
  memcpy(digits + 2, DIGIT_PAIRS.pairs[high % 100], 2);
  memcpy(digits + 4, DIGIT_PAIRS.pairs[low / 100], 2);
  memcpy(digits + 6, DIGIT_PAIRS.pairs[low % 100], 2);
  memcpy(out - LOW_DIGITS, digits, LOW_DIGITS);
  memcpy(timeDigits_ + TIME_END - LOW_DIGITS, digits, LOW_DIGITS);
  return out;
}

// Decimal addition from the last digit, until nothing is carried: the times a run changes the
// lines at are mostly a few accesses apart, a few digits of difference.
void VcdWriter::addToTime(uint64_t differenceNs) {
  char* digit = timeDigits_ + TIME_END;
  uint64_t carry = differenceNs;
  do {
    --digit;
    const unsigned sum = static_cast<unsigned>(*digit - '0') + static_cast<unsigned>(carry % 10);
    carry = carry / 10 + (sum >= 10 ? 1 : 0);
    *digit = static_cast<char>('0' + (sum >= 10 ? sum - 10 : sum));
  } while (carry != 0);
  const int length = static_cast<int>(timeDigits_ + TIME_END - digit);
  if (length > timeLength_) timeLength_ = length;
}

void VcdWriter::observe(const PortAccess& access, uint64_t timeNs) {
  if (access.port < base_ || access.port - base_ >= port_lines::REGISTER_COUNT) return;
  const uint16_t offset = static_cast<uint16_t>(access.port - base_);
  if (access.isWrite && offset == port_lines::DATA_OFFSET) {
    change(DATA_SIGNALS, data_, access.value, timeNs);
    data_ = access.value;
  } else if (access.isWrite && offset == port_lines::CONTROL_OFFSET) {
    const uint8_t control = access.value & port_lines::CONTROL_USED_BITS;
    change(CONTROL_SIGNALS, control_, control, timeNs);
    control_ = control;
  } else if (!access.isWrite && offset == port_lines::STATUS_OFFSET) {
    const uint8_t status = static_cast<uint8_t>(access.value >> FIRST_STATUS_BIT);
    change(STATUS_SIGNALS, status_, status, timeNs);
    status_ = status;
  }
}

void VcdWriter::finish() {
  if (finished_) return;
  finished_ = true;
  text_.flush();
  fprintf(file_, "#%llu\n", static_cast<unsigned long long>(lastTimeNs_) + 1);
}
