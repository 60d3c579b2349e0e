// SPDX-License-Identifier: GPL-2.0-or-later
// The floors of a whole run as processes of their own, for bench/run_costs.py to time beside
// quavex-sim:
//   quavex_floors record FILE         a default run on the software device; its reads to FILE,
//                                     and "READS WRITES" on standard output
//   quavex_floors replay FILE         the program core on a port that replays FILE's reads
//   quavex_floors loop READS WRITES   the bare loop of as many port calls
//   quavex_floors dos-replay FILE COM the DOS program COM on the emulated PC, its port replaying
//                                     FILE's reads: what the emulation costs with no device
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/floors.h"
#include "device/virtual_bus.h"
#include "dos_machine/dos_machine.h"
#include "run/run_builder.h"

namespace {

int usage() {
  fputs(
      "usage: quavex_floors record FILE | replay FILE | loop READS WRITES\n"
      "   or: quavex_floors dos-replay FILE COM\n",
      stderr);
  return 2;
}

bool readWhole(const char* path, std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    perror(path);
    return false;
  }
  fseek(file, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(ftell(file)));
  rewind(file);
  const bool whole = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  fclose(file);
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "record") == 0) {
    RecordingReads recording;
    RunBuilder run;
    run.addDevice(QuavexSettings{});
    run.bus().addObserver(recording);
    if (runToEnd(run.bus()) != 0) return 1;
    FILE* file = fopen(argv[2], "wb");
    if (file == nullptr ||
        fwrite(recording.reads.data(), 1, recording.reads.size(), file) != recording.reads.size() ||
        fclose(file) != 0) {
      perror(argv[2]);
      return 1;
    }
    printf("%zu %llu\n", recording.reads.size(), static_cast<unsigned long long>(recording.writes));
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "replay") == 0) {
    std::vector<uint8_t> reads;
    if (!readWhole(argv[2], reads)) return 1;
    ReplayPort port(reads);
    return runToEnd(port);
  }
  if (argc == 4 && strcmp(argv[1], "dos-replay") == 0) {
    std::vector<uint8_t> reads, image;
    std::string why;
    if (!readWhole(argv[2], reads)) return 1;
    if (!DosMachine::loadComFile(argv[3], image, why) || !DosMachine::available(why)) {
      fprintf(stderr, "%s: %s\n", argv[3], why.c_str());
      return 1;
    }
    ReplayPort port(reads);
    QuietConsole console;
    const DosMachine::Outcome outcome =
        DosMachine::run(image, port, console, DosMachine::RUNAWAY_BOUND_MS);
    if (!outcome.ended) fprintf(stderr, "%s stopped: %s\n", argv[3], outcome.stopped.c_str());
    return outcome.ended ? outcome.exitCode : 1;
  }
  if (argc == 4 && strcmp(argv[1], "loop") == 0) {
    const uint64_t reads = strtoull(argv[2], nullptr, 10);
    const uint64_t writes = strtoull(argv[3], nullptr, 10);
    CountingPort counting;
    return bareLoop(counting, reads, writes) == reads + writes ? 0 : 1;
  }
  return usage();
}
