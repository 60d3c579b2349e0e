// SPDX-License-Identifier: GPL-2.0-or-later
// The floors of a whole run as processes of their own, for bench/run_costs.py to time beside
// quavex-sim:
//   quavex_floors record FILE         a default run on the software device; its reads to FILE,
//                                     and "READS WRITES" on standard output
//   quavex_floors replay FILE         the program core on a port that replays FILE's reads
//   quavex_floors loop READS WRITES   the bare loop of as many port calls
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/floors.h"
#include "device/virtual_bus.h"
#include "run/run_builder.h"

namespace {

int usage() {
  fputs("usage: quavex_floors record FILE | replay FILE | loop READS WRITES\n", stderr);
  return 2;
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
    FILE* file = fopen(argv[2], "rb");
    if (file == nullptr) {
      perror(argv[2]);
      return 1;
    }
    fseek(file, 0, SEEK_END);
    std::vector<uint8_t> reads(static_cast<size_t>(ftell(file)));
    rewind(file);
    const bool whole = fread(reads.data(), 1, reads.size(), file) == reads.size();
    fclose(file);
    if (!whole) return 1;
    ReplayPort port(reads);
    return runToEnd(port);
  }
  if (argc == 4 && strcmp(argv[1], "loop") == 0) {
    const uint64_t reads = strtoull(argv[2], nullptr, 10);
    const uint64_t writes = strtoull(argv[3], nullptr, 10);
    CountingPort counting;
    return bareLoop(counting, reads, writes) == reads + writes ? 0 : 1;
  }
  return usage();
}
