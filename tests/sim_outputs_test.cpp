// SPDX-License-Identifier: GPL-2.0-or-later
// quavex-sim's output files under faults and signals: a failure is one line naming the file and
// the reason with exit code 2, nothing is left that looks complete, and a run ended by a signal
// leaves each output finished and valid up to that moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/process_state.h"
#include "tests/support/sound_file_reading.h"
#include "tests/support/test_console.h"
#include "tests/support/wav_bytes.h"

namespace {

using ::operator<<;  // table cases print as their names

// The size of the unfinished output the run `pid` is writing in `directory` whose bytes begin with
// `head` (a file with no name yet, or under a hidden one), found through the run's descriptors;
// -1 while there is none.
long unfinishedFileBytes(pid_t pid, const std::string& directory, const std::string& head) {
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& entry : filesIn(descriptors)) {
    const std::string descriptor = descriptors + "/" + entry;
    char target[PATH_MAX] = {};
    const ssize_t length = readlink(descriptor.c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target).rfind(directory + "/", 0) != 0) continue;
    std::ifstream file(descriptor, std::ios::binary);
    std::string start(head.size(), '\0');
    struct stat info = {};
    if (file.read(start.data(), static_cast<std::streamsize>(start.size())) && start == head &&
        stat(descriptor.c_str(), &info) == 0)
      return static_cast<long>(info.st_size);
  }
  return -1;
}

uint32_t littleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + size_t(i)]);
  return value;
}

// A WAV whose RIFF and data sizes match the file: returns its frames (16-bit mono), or -1.
long wavFramesIfValid(const std::string& path) {
  const std::string bytes = readWholeFile(path);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return -1;
  if (littleEndian32(bytes, 4) != bytes.size() - 8) return -1;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = littleEndian32(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0)
      return at + 8 + size == bytes.size() ? static_cast<long>(size / 2) : -1;
    at += 8 + size;
  }
  return -1;
}

// Where a run's standard output goes: a file, a pipe whose reader has gone (`| head -c1` after
// head has ended), or a pipe whose reader holds it and reads nothing (`| sleep 20`).
enum class StandardOutput : uint8_t { File, ClosedPipe, UnreadPipe };

// One run of quavex-sim with no terminal. Standard input is a pipe the test holds open (so the
// key wait lasts until the test says), standard output (unless it is a pipe) and error go to
// files.
class SimProcess {
 public:
  // A resource limit of the run (setrlimit's), as `ulimit` gives one.
  struct Limit {
    int resource;
    rlim_t value;
  };
  SimProcess(const std::string& directory, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {},
             StandardOutput standardOutput = StandardOutput::File,
             const std::vector<Limit>& limits = {})
      : outPath_(directory + "/stdout"), errPath_(directory + "/stderr") {
    int keys[2];
    int output[2] = {-1, -1};
    const bool closedOutputPipe = standardOutput != StandardOutput::File;
    EXPECT_EQ(pipe(keys), 0);
    if (closedOutputPipe) {
      EXPECT_EQ(pipe(output), 0);
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      chdir(directory.c_str());
      dup2(keys[0], STDIN_FILENO);
      if (closedOutputPipe) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
      } else {
        dup2(open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      }
      dup2(open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      close(keys[1]);
      for (int signalNumber : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM})
        ::signal(signalNumber, SIG_DFL);
      for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
      for (const Limit& limit : limits) {
        const struct rlimit value = {limit.value, limit.value};
        setrlimit(limit.resource, &value);
      }
      std::vector<char*> argv = {const_cast<char*>("quavex-sim")};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(QUAVEX_SIM_PATH, argv.data());
      _exit(127);
    }
    close(keys[0]);
    keyPipe_ = keys[1];
    if (closedOutputPipe) close(output[1]);
    if (standardOutput == StandardOutput::UnreadPipe) {
      unreadOutput_ = output[0];
    } else if (closedOutputPipe) {
      close(output[0]);  // nobody reads: the first message meets a closed pipe
    }
  }
  ~SimProcess() {
    if (keyPipe_ >= 0) close(keyPipe_);
    if (unreadOutput_ >= 0) close(unreadOutput_);
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void pressKey() {
    close(keyPipe_);
    keyPipe_ = -1;
  }
  // Waits until standard output holds the text; false if the run ended or it took too long.
  bool waitForOutput(const std::string& text) {
    for (int tries = 0; tries < 6000; ++tries) {
      if (readWholeFile(outPath_).find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  void sendSignal(int signalNumber) { kill(pid_, signalNumber); }
  pid_t pid() const { return pid_; }
  // The exit code once the key is pressed, or -1 when it did not exit by itself within the limit.
  int exitCode(int limitSeconds = 60) {
    pressKey();
    long tookMs = 0;
    return exitCodeWithin(limitSeconds * 1000, tookMs);
  }
  // The exit code of a run that must end by itself (the key not pressed), and the wall time it
  // took from this call; -1 when it did not end within the limit.
  int exitCodeWithin(int limitMs, long& tookMs) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (int waited = 0; waited < limitMs && !ended_; ++waited) {
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        ended_ = true;
      else
        usleep(1000);
    }
    tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    if (!ended_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  std::string errors() const { return readWholeFile(errPath_); }
  std::string output() const { return readWholeFile(outPath_); }
  // The reading end of an unread standard output.
  int unreadOutput() const { return unreadOutput_; }

 private:
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
  int keyPipe_ = -1;
  int unreadOutput_ = -1;
  bool ended_ = false;
};

class SimOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quavex-outputs-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    files = dir + "/files";
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (mounted) umount(files.c_str());
    chmod(files.c_str(), 0755);
    system(("rm -rf " + dir).c_str());
  }
  // A small filesystem at `files`, when this process may mount one (root).
  bool mountSmall(const char* options) {
    mounted = mount("tmpfs", files.c_str(), "tmpfs", 0, options) == 0;
    return mounted;
  }
  std::string dir, files;
  bool mounted = false;
};

// What standard error holds when a run ends before it began: the line that says why, and no
// summary of a run that did not take place.
std::string endedBeforeTheRun(const std::string& line) {
  return "quavex-sim: " + line + "\n";
}

// The report's exit code, its reason and the block of outputs it lists (`"outputs": {...}`
// as written, for the outputs that were written), or what is wrong with it.
std::string reportEnd(const std::string& path) {
  const std::string report = readWholeFile(path);
  const auto field = [&](const std::string& name, char end) {
    const size_t at = report.find("\"" + name + "\": ");
    if (at == std::string::npos) return std::string("no ") + name;
    const size_t from = at + name.size() + 4;
    return report.substr(from, report.find(end, from) - from + (end == '}' ? 1 : 0));
  };
  return field("exit_code", ',') + " " + field("exit_reason", '\n') + " " + field("outputs", '}');
}
std::string expectedEnd(int code, const std::string& reason, const std::string& outputs = "{}") {
  return std::to_string(code) + " \"" + reason + "\", " + outputs;
}

std::string summaryAccesses(const std::string& errors) {
  const size_t at = errors.find(" s, ");
  return at == std::string::npos ? "" : errors.substr(at + 4, errors.find(' ', at + 4) - at - 4);
}

// The accesses a trace holds, folded runs counted out.
std::string traceAccesses(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line;
  unsigned long long count = 0;
  while (std::getline(lines, line)) {
    const size_t star = line.find(" *");
    count += star == std::string::npos ? 1 : std::stoull(line.substr(star + 2));
  }
  return std::to_string(count);
}

struct OutputCase {
  const char* name;
  const char* option;
  // A filesystem the output fills after its first mebibyte, from which a file's space is taken
  // ahead of its writes; null where the whole output is smaller (a run's WAV).
  const char* fullAfterAMebibyte;
};
const OutputCase OUTPUTS[] = {
    {"Wav", "--wav", nullptr}, {"Trace", "--trace", "size=2m"}, {"Vcd", "--vcd", "size=2m"}};
std::string outputName(const ::testing::TestParamInfo<OutputCase>& info) {
  return info.param.name;
}

class SimOutputFaults : public SimOutputs, public ::testing::WithParamInterface<OutputCase> {};

// A disk that fills up during the run, early or once the file's space is taken ahead: exit code
// 2, the file and the system's reason, and no file under the name nor any piece of one beside
// it; the report names the file as the reason and lists no output, none having been written.
TEST_P(SimOutputFaults, AFullFilesystemIsReportedAndLeavesNoFile) {
  for (const char* size : {"size=96k", GetParam().fullAfterAMebibyte}) {
    if (size == nullptr) continue;
    SCOPED_TRACE(size);
    if (mounted) umount(files.c_str());
    if (!mountSmall(size))
      GTEST_SKIP() << "cannot mount a small filesystem here; "
                      "SpecialFilesAreWrittenDirectlyAndTheirErrorsReported "
                      "covers a full device";
    const std::string path = files + "/out";
    SimProcess run(dir, {GetParam().option, path, "--report", dir + "/r.json"});
    EXPECT_EQ(run.exitCode(), 2);
    const std::string line = "cannot write " + path + ": No space left on device";
    EXPECT_NE(run.errors().find("quavex-sim: " + line + "\n"), std::string::npos) << run.errors();
    EXPECT_EQ(filesIn(files), std::vector<std::string>{});
    EXPECT_EQ(reportEnd(dir + "/r.json"), expectedEnd(2, line));
  }
}

// The report, when asked, tells of the failure, whether it comes at the output's open (the WAV
// header) or later, and lists the device as no output written.
TEST_P(SimOutputFaults, SpecialFilesAreWrittenDirectlyAndTheirErrorsReported) {
  const std::string report = files + "/r.json";
  SimProcess run(dir, {GetParam().option, "/dev/full", "--report", report});
  EXPECT_EQ(run.exitCode(), 2);
  EXPECT_NE(run.errors().find("quavex-sim: cannot write /dev/full: No space left on device\n"),
            std::string::npos)
      << run.errors();
  EXPECT_EQ(reportEnd(report), expectedEnd(2, "cannot write /dev/full: No space left on device"));
}

// The output's folder moved (`mv sub moved`) while the program waits for the key: the file is
// finished in the folder where it now is, and no hidden piece of it is left; the folder
// removed, the run says so and leaves nothing.
TEST_P(SimOutputFaults, AFolderMovedDuringTheRunGetsItsFileAndARemovedOneNothing) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "moved");
    const std::string sub = files + "/sub", moved = files + "/moved";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    SimProcess run(dir, {GetParam().option, sub + "/out", "--report", dir + "/r.json"});
    ASSERT_TRUE(run.waitForOutput("Type a key")) << run.errors();
    if (removed) {
      ASSERT_EQ(system(("rm -rf " + sub).c_str()), 0);
      EXPECT_EQ(run.exitCode(), 2) << run.errors();
      const std::string line = "cannot write " + sub + "/out: No such file or directory";
      EXPECT_NE(run.errors().find("quavex-sim: " + line + "\n"), std::string::npos) << run.errors();
      EXPECT_EQ(filesIn(files), std::vector<std::string>{"moved"});
      EXPECT_EQ(reportEnd(dir + "/r.json"), expectedEnd(2, line));
    } else {
      ASSERT_EQ(rename(sub.c_str(), moved.c_str()), 0);
      EXPECT_EQ(run.exitCode(), 0) << run.errors();
      EXPECT_EQ(filesIn(moved), std::vector<std::string>{"out"});
      EXPECT_GT(readWholeFile(moved + "/out").size(), 100000u);
      // Said, and the report names the file where it is.
      EXPECT_NE(run.errors().find("quavex-sim: " + sub +
                                  "/out was written where its folder was "
                                  "moved during the run: " +
                                  moved + "/out\n"),
                std::string::npos)
          << run.errors();
      const std::string option = GetParam().option + 2;
      EXPECT_EQ(reportEnd(dir + "/r.json"),
                expectedEnd(0, "the program ended well",
                            "{\n    \"" + option + "\": \"" + moved + "/out\"\n  }"));
    }
  }
}

// A directory the program may not write in: refused before the run, and the other outputs,
// existing files among them, are left as they were.
TEST_P(SimOutputFaults, AnUnwritableDirectoryIsRefusedBeforeAnyFileIsTouched) {
  const std::string old = dir + "/old.txt";
  std::ofstream(old) << "kept";
  const std::string other = std::string(GetParam().option) == "--trace" ? "--vcd" : "--trace";
  std::string reason;
  if (geteuid() == 0) {
    ASSERT_TRUE(mountSmall("size=64k"));
    ASSERT_EQ(mount("tmpfs", files.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    reason = "Read-only file system";
  } else {
    chmod(files.c_str(), 0555);
    reason = "Permission denied";
  }
  const std::string path = files + "/out";
  SimProcess run(dir, {other, old, GetParam().option, path});
  EXPECT_EQ(run.exitCode(), 2);
  EXPECT_EQ(run.errors(), endedBeforeTheRun("cannot write " + path + ": " + reason));
  EXPECT_EQ(run.output(), "") << "the program ran";
  EXPECT_EQ(readWholeFile(old), "kept");
}

INSTANTIATE_TEST_SUITE_P(Outputs, SimOutputFaults, ::testing::ValuesIn(OUTPUTS), outputName);

// Runs under a resource limit (ulimit -f, ulimit -v), at each of a spread of values from the
// lowest, which must fail, up: how much a run needs shifts as the program and its libraries
// change, so every value in between is tried, and each run either ends well or with the line.
struct LimitCase {
  const char* name;
  std::vector<std::string> args;  // DOS for the DOS program, OUT for the output's name
  int resource;
  rlim_t lowest, highest, step;
  const char* line;  // the start of the reason of a failed run, after "quavex-sim: "
};

constexpr rlim_t KIB = 1 << 10, MIB = 1 << 20;
const LimitCase LIMITS[] = {
    // As `ulimit -f 100`: SIGXFSZ ignored, the write fails with EFBIG.
    {"FileSizeWav", {"--wav", "OUT"}, RLIMIT_FSIZE, 100 * KIB, 100 * KIB, 1, "cannot write OUT"},
    {"FileSizeTrace",
     {"--trace", "OUT"},
     RLIMIT_FSIZE,
     100 * KIB,
     100 * KIB,
     1,
     "cannot write OUT: File too large"},
    // Past the first mebibyte, where the file's space is taken ahead of its writes.
    {"FileSizeTraceAfterAMebibyte",
     {"--trace", "OUT"},
     RLIMIT_FSIZE,
     20 * MIB,
     20 * MIB,
     1,
     "cannot write OUT: File too large"},
    {"FileSizeVcd",
     {"--vcd", "OUT"},
     RLIMIT_FSIZE,
     100 * KIB,
     100 * KIB,
     1,
     "cannot write OUT: File too large"},
    // Address space: too little for the sound's threads, then for its buffers, then enough, a
    // mebibyte at a time.
    {"Memory", {"--wav", "OUT"}, RLIMIT_AS, 12 * MIB, 40 * MIB, MIB, "out of "},
    // Too little for the emulator's library, then for its translation buffer.
    {"DosMemory",
     {"--dos-program", "DOS", "--wav", "OUT"},
     RLIMIT_AS,
     16 * MIB,
     1024 * MIB,
     168 * MIB,
     ""},
};

class SimUnderLimits : public SimOutputs, public ::testing::WithParamInterface<LimitCase> {};

// Whatever the limit meets, the run ends well, or with exit code 2 and a line of quavex-sim's
// own, which the report gives as its reason; then no output was written, and nothing is left
// beside the report: no signal, no uncaught exception, no hidden piece of a file.
TEST_P(SimUnderLimits, EndsWithALineTheReportAndNoPieceOfAFile) {
  const LimitCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.resource == RLIMIT_AS)
    GTEST_SKIP() << "the address sanitizer's shadow memory takes more than any such limit";
#endif
  const std::string out = files + "/out", program = dir + "/ret.com";
  std::ofstream(program) << "\xC3";  // ret: the program would end at once
  std::vector<std::string> args = {"--report", files + "/r.json"};
  for (const std::string& arg : c.args)
    args.push_back(arg == "OUT" ? out : arg == "DOS" ? program : arg);
  std::string line = c.line;
  if (line.find("OUT") != std::string::npos) line.replace(line.find("OUT"), 3, out);
  for (rlim_t limit = c.lowest; limit <= c.highest; limit += c.step) {
    SCOPED_TRACE(std::to_string(limit / KIB) + " KiB");
    system(("rm -rf " + files + "/* " + files + "/.[!.]*").c_str());
    SimProcess run(dir, args, {}, StandardOutput::File, {{c.resource, limit}});
    const int code = run.exitCode();
    if (limit == c.lowest) {
      EXPECT_EQ(code, 2) << "the lowest limit is met";
    }
    if (code == 0) {
      EXPECT_EQ(reportEnd(files + "/r.json"),
                expectedEnd(0, "the program ended well", "{\n    \"wav\": \"" + out + "\"\n  }"));
      EXPECT_EQ(filesIn(files), (std::vector<std::string>{"out", "r.json"}));
      continue;
    }
    EXPECT_EQ(code, 2) << run.errors();
    const std::string report = readWholeFile(files + "/r.json");
    const size_t at = report.find("\"exit_reason\": \"");
    ASSERT_NE(at, std::string::npos) << report << run.errors();
    const std::string reason = report.substr(at + 16, report.find("\",\n", at) - at - 16);
    EXPECT_EQ(reason.rfind(line, 0), 0u) << reason;
    EXPECT_NE(run.errors().find("quavex-sim: " + reason + "\n"), std::string::npos) << run.errors();
    EXPECT_EQ(reportEnd(files + "/r.json"), expectedEnd(2, reason));
    EXPECT_EQ(filesIn(files), std::vector<std::string>{"r.json"});
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, SimUnderLimits, ::testing::ValuesIn(LIMITS), CaseName());

TEST_F(SimOutputs, AnUnreadableInputIsRefusedBeforeAnyOutputIsTouched) {
  const std::string old = dir + "/old.txt";
  std::ofstream(old) << "kept";
  SimProcess run(dir, {"--trace", old, "--record-from", dir + "/missing.flac"});
  EXPECT_EQ(run.exitCode(), 2);
  EXPECT_EQ(run.errors(),
            endedBeforeTheRun("cannot read " + dir + "/missing.flac: No such file or directory"));
  EXPECT_EQ(readWholeFile(old), "kept");
}

// A sound at a rate the converter cannot bring to the device's is refused with the library's
// limit, not recorded as silence.
TEST_F(SimOutputs, AnInputTheConverterCannotTakeIsRefused) {
  const std::string input = dir + "/fast.wav";
  std::ofstream(input, std::ios::binary) << eightBitWav(std::string(4000, '\x90'), false, 384000);
  SimProcess run(dir, {"--sample-rate-hz", "1000", "--record-from", input});
  EXPECT_EQ(run.exitCode(), 2);
  EXPECT_EQ(run.errors(), endedBeforeTheRun("cannot read " + input +
                                            ": cannot convert it from 384000 Hz to 1000 Hz: the "
                                            "two rates are further apart than the converter goes "
                                            "(256 times)"));
  EXPECT_EQ(run.output(), "") << "the program ran";
}

struct SignalCase {
  int signalNumber;
  bool midRun;  // else at the key prompt
};
void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << "SIG" << sigabbrev_np(c.signalNumber) << (c.midRun ? " mid-run" : " at the key prompt");
}
std::string signalCaseName(const ::testing::TestParamInfo<SignalCase>& info) {
  return std::string(sigabbrev_np(info.param.signalNumber)) +
         (info.param.midRun ? "MidRun" : "AtTheKeyPrompt");
}

class SimStoppedBySignal : public SimOutputs, public ::testing::WithParamInterface<SignalCase> {};

// Stopped at the record prompt, or in the middle of a live run: exit code 128 + the signal, a
// WAV whose header matches its samples and that holds the sound made so far, and a trace that
// ends on a whole line and holds every access the summary counts.
TEST_P(SimStoppedBySignal, LeavesEveryOutputFinishedAndValidUpToThatMoment) {
  const SignalCase& c = GetParam();
  const std::string wav = files + "/run.wav", trace = files + "/run.txt", vcd = files + "/run.vcd";
  std::vector<std::string> args = {"--wav", wav, "--trace", trace, "--vcd", vcd};
  std::vector<std::string> environment;
  if (c.midRun) {
    args.push_back("--play");
    environment.push_back("SDL_AUDIODRIVER=dummy");
  }
  SimProcess run(dir, args, environment);
  ASSERT_TRUE(run.waitForOutput(c.midRun ? "FM demo" : "Type a key")) << run.errors();
  // The sound up to the prompt is made in the background, and a stop gives it only a short
  // grace: the signal comes once the WAV being written holds that much.
  const double madeS = c.midRun ? 0.5 : 2.0;
  ASSERT_TRUE(waitUntil([&] {
    return unfinishedFileBytes(run.pid(), files, "RIFF") > static_cast<long>(madeS * 48000 * 2);
  })) << run.errors();
  run.sendSignal(c.signalNumber);
  EXPECT_EQ(run.exitCode(), 128 + c.signalNumber) << run.errors();
  EXPECT_NE(run.errors().find(std::string("stopped by SIG") + sigabbrev_np(c.signalNumber)),
            std::string::npos)
      << run.errors();

  const long frames = wavFramesIfValid(wav);
  EXPECT_GT(frames, madeS * 48000) << "the sound made so far is in the file";
  const std::string traced = readWholeFile(trace);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.back(), '\n');
  EXPECT_EQ(traceAccesses(traced), summaryAccesses(run.errors()));
  const std::string dumped = readWholeFile(vcd);
  EXPECT_EQ(dumped.substr(dumped.rfind('\n', dumped.size() - 2) + 1, 1), "#") << "no last time";
  EXPECT_EQ(filesIn(files).size(), 3u) << "a piece of an output was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, SimStoppedBySignal,
                         ::testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGQUIT, false},
                                           SignalCase{SIGINT, true}, SignalCase{SIGTERM, true}),
                         signalCaseName);

// Killed outright (SIGKILL, as by the OOM killer or a power cut) with its outputs half made: no
// piece of any is left in the folder, and an output that existed is as it was.
TEST_F(SimOutputs, KilledOutrightItLeavesNoPieceOfAnOutput) {
  const int unnamed = open(files.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed < 0) GTEST_SKIP() << "this filesystem has no files without a name (O_TMPFILE)";
  close(unnamed);
  const std::string wav = files + "/run.wav", trace = files + "/run.txt", vcd = files + "/run.vcd";
  std::ofstream(trace) << "kept";
  SimProcess run(dir, {"--wav", wav, "--trace", trace, "--vcd", vcd});
  ASSERT_TRUE(run.waitForOutput("Type a key")) << run.errors();
  ASSERT_TRUE(waitUntil([&] { return unfinishedFileBytes(run.pid(), files, "RIFF") > 48000; }))
      << run.errors();
  run.sendSignal(SIGKILL);
  EXPECT_EQ(run.exitCode(), -1000 - SIGKILL);
  EXPECT_EQ(filesIn(files), std::vector<std::string>{"run.txt"});
  EXPECT_EQ(readWholeFile(trace), "kept");
}

// Standard output is a pipe nobody reads (`| head -c1` after head has gone): the run ends at
// once with the closed pipe's signal, and the WAV so far is valid.
TEST_F(SimOutputs, AClosedOutputPipeEndsTheRunWithItsSignalAndValidFiles) {
  const std::string wav = files + "/run.wav";
  SimProcess run(dir, {"--wav", wav}, {}, StandardOutput::ClosedPipe);
  EXPECT_EQ(run.exitCode(), 128 + SIGPIPE) << run.errors();
  EXPECT_GE(wavFramesIfValid(wav), 0);
}

// A whole hour of waiting for the key is rendered in pieces: no memory error, a whole run.
TEST_F(SimOutputs, AnHourLongKeyWaitRunsToTheEnd) {
  SimProcess run(dir, {"--key-delay-ms", "3600000", "--wav", "/dev/null"});
  // An hour of sound takes 2 s to make, 25 s under the sanitizers, and more when the other tests
  // share the cores.
  EXPECT_EQ(run.exitCode(240), 0) << run.errors();
  EXPECT_NE(run.errors().find("device time 3607.3"), std::string::npos) << run.errors();
}

// The sound is made on threads of its own while the run goes on: on one core or many, the same
// run gives the same file, byte for byte.
TEST_F(SimOutputs, WavIsTheSameOnOneCoreAsOnMany) {
  const std::string many = files + "/many.wav", one = files + "/one.wav";
  const ChildRun free = runChild(QUAVEX_SIM_PATH, {"--wav", many});
  ASSERT_EQ(free.exitCode, 0) << free.errors;
  const ChildRun pinned = runChild("/usr/bin/taskset", {"-c", "0", QUAVEX_SIM_PATH, "--wav", one});
  ASSERT_EQ(pinned.exitCode, 0) << pinned.errors;
  const std::string manyBytes = readWholeFile(many);
  ASSERT_GT(manyBytes.size(), 700000u);
  EXPECT_TRUE(manyBytes == readWholeFile(one));
}

}  // namespace

namespace {

// Where a stop signal lands, and how that place is made.
enum class StopPlace : uint8_t {
  AtTheStart,             // within the first milliseconds, as the outputs are being opened
  BlockedOutputOpen,      // --wav names a FIFO that nobody opens to read
  BlockedOutputWrite,     // --trace names a FIFO whose reader holds it and reads nothing
  BlockedStandardOutput,  // --trace - into a pipe whose reader reads nothing (`| sleep 20`)
  BlockedWavPipe,         // --wav - into such a pipe: the sound's own thread is the one blocked
  StalledInput,           // --record-from a FIFO whose writer gave a header and then stalls
  LongKeyWait,            // an hour's key wait, being written after the program ended
  DosLoop,                // a DOS program looping without a port access or a console call
  DosPortLoop,            // a DOS program reading a port for ever
};
struct StopCase {
  const char* name;
  StopPlace place;
  int signalNumber;
  // Once the run is at its place (see below), how long the signal waits: a spread of moments
  // within the place (AtTheStart: from the start, the program perhaps not yet begun).
  int delayMs;
};
void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name << " SIG" << sigabbrev_np(c.signalNumber);
}

// A WAV header for 8 kHz 8-bit mono with an open length, and a second of sound: what a writer
// that then stalls has given.
std::string wavStart() {
  std::string samples;
  for (int i = 0; i < 8000; ++i) samples += static_cast<char>(i % 40 < 20 ? 0x60 : 0xA0);
  return eightBitWav(samples, true);
}

// Whether the pipe behind the reading end is full, so that its writer is blocked.
bool pipeIsFull(int readingEnd) {
  int queued = 0;
  return ioctl(readingEnd, FIONREAD, &queued) == 0 && queued >= fcntl(readingEnd, F_GETPIPE_SZ);
}

class SimStopsWherever : public SimOutputs, public ::testing::WithParamInterface<StopCase> {};

// A stop ends the run soon wherever it lands, with exit code 128 + the signal, finishes the
// outputs that are not blocked, the report among them, and leaves no hidden piece of an output
// beside them. An output whose reader takes nothing is given up, and standard error says so.
// (The bound here only says "not never": a loaded machine under the sanitizers takes far less;
// how soon it really is, bench/stop_latency.sh measures.)
TEST_P(SimStopsWherever, EndsSoonWithTheSignalsCodeAndLeavesNoPieceOfAnOutput) {
  const StopCase& c = GetParam();
  std::string trace = files + "/t.txt";
  std::vector<std::string> args = {"--vcd", files + "/v.vcd", "--report", files + "/r.json"};
  std::thread writer;
  int writerFd = -1, heldReader = -1;
  StandardOutput standardOutput = StandardOutput::File;
  std::atomic<bool> inputGiven{false};
  const std::string fifo = files + "/fifo";
  switch (c.place) {
    case StopPlace::AtTheStart:
      args.insert(args.end(), {"--wav", files + "/w.wav"});
      break;
    case StopPlace::BlockedOutputOpen:
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      args.insert(args.end(), {"--wav", fifo});
      break;
    case StopPlace::BlockedOutputWrite:
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      heldReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      trace = fifo;
      args.insert(args.end(), {"--wav", files + "/w.wav"});
      break;
    case StopPlace::BlockedStandardOutput:
      standardOutput = StandardOutput::UnreadPipe;
      trace = "-";
      args.insert(args.end(), {"--wav", files + "/w.wav"});
      break;
    case StopPlace::BlockedWavPipe:
      standardOutput = StandardOutput::UnreadPipe;
      args.insert(args.end(), {"--wav", "-"});
      break;
    case StopPlace::StalledInput:
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      args.insert(args.end(), {"--wav", files + "/w.wav", "--record-from", fifo});
      writer = std::thread([&] {
        writerFd = open(fifo.c_str(), O_WRONLY);
        const std::string start = wavStart();
        EXPECT_EQ(write(writerFd, start.data(), start.size()), ssize_t(start.size()));
        inputGiven = true;
      });
      break;
    case StopPlace::LongKeyWait:
      args.insert(args.end(), {"--wav", files + "/w.wav", "--key-delay-ms", "3600000"});
      break;
    case StopPlace::DosLoop:
    case StopPlace::DosPortLoop: {
      const std::string program = dir + "/loop.com";
      // jmp $ ; or: mov dx,379h / in al,dx / jmp back
      std::ofstream(program) << (c.place == StopPlace::DosLoop
                                     ? std::string("\xEB\xFE")
                                     : std::string("\xBA\x79\x03\xEC\xEB\xFD"));
      args.insert(args.end(), {"--dos-program", program});
      break;
    }
  }
  args.insert(args.end(), {"--trace", trace});
  SimProcess run(dir, args, {}, standardOutput);
  if (c.place == StopPlace::LongKeyWait) run.pressKey();
  // At its place: the program handles the signal, and is where the case says.
  if (c.place != StopPlace::AtTheStart) {
    ASSERT_TRUE(waitUntil([&] { return processCatchesSignal(run.pid(), c.signalNumber); }))
        << run.errors();
    switch (c.place) {
      case StopPlace::BlockedOutputOpen:
        ASSERT_TRUE(waitUntil([&] { return processIsInSystemCall(run.pid(), SYS_openat); }));
        break;
      case StopPlace::BlockedOutputWrite:
        ASSERT_TRUE(waitUntil([&] { return pipeIsFull(heldReader); })) << run.errors();
        break;
      case StopPlace::BlockedStandardOutput:
      case StopPlace::BlockedWavPipe:
        ASSERT_TRUE(waitUntil([&] { return pipeIsFull(run.unreadOutput()); })) << run.errors();
        break;
      case StopPlace::StalledInput:
        ASSERT_TRUE(waitUntil([&] { return inputGiven.load(); }));
        break;
      case StopPlace::LongKeyWait:
        // The hour's silence is written at disk speed, in a tenth of a second after the end: the
        // run is held still from the moment the end is seen, so that the signal meets it there.
        ASSERT_TRUE(run.waitForOutput("All done")) << run.errors();
        run.sendSignal(SIGSTOP);
        break;
      default:
        break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
  run.sendSignal(c.signalNumber);
  if (c.place == StopPlace::LongKeyWait) run.sendSignal(SIGCONT);
  long tookMs = 0;
  const int code = run.exitCodeWithin(60000, tookMs);
  if (writer.joinable()) writer.join();
  if (writerFd >= 0) close(writerFd);
  if (heldReader >= 0) close(heldReader);
  const bool beforeMain = c.place == StopPlace::AtTheStart && code == -1000 - c.signalNumber;
  if (c.place == StopPlace::LongKeyWait && code == 0) {
    // Held still as soon as the end was seen, the run had already written the last of its
    // sound (the hour's silence goes at disk speed; the sanitizers' exit takes longer than the
    // sound): then it is whole, and said to have ended well.
    EXPECT_GE(wavFramesIfValid(files + "/w.wav"), 3607L * 48000) << run.errors();
    EXPECT_NE(readWholeFile(files + "/r.json").find("\"exit_code\": 0"), std::string::npos);
    return;
  }
  if (beforeMain) {
    // Before the program's main the signal takes its own action: nothing is open yet.
    EXPECT_EQ(filesIn(files), std::vector<std::string>{});
  } else {
    EXPECT_EQ(code, 128 + c.signalNumber) << run.errors();
    const std::string report = readWholeFile(files + "/r.json");
    EXPECT_NE(report.find("\"exit_code\": " + std::to_string(128 + c.signalNumber)),
              std::string::npos)
        << "the report: " << report;
    // Stopped in the open of an output (the run never began): that line alone, no summary of
    // a run that did not take place, and no output but the report, every other file as it was.
    const std::string before =
        std::string("stopped by SIG") + sigabbrev_np(c.signalNumber) + " before the run began";
    if (c.place == StopPlace::BlockedOutputOpen) {
      EXPECT_EQ(run.errors(), "quavex-sim: " + before + "\n");
      EXPECT_EQ(reportEnd(files + "/r.json"), expectedEnd(128 + c.signalNumber, before));
      EXPECT_EQ(filesIn(files), (std::vector<std::string>{"fifo", "r.json"}));
    } else if (run.errors().find(before) == std::string::npos) {
      EXPECT_NE(run.errors().find("quavex-sim: device time "), std::string::npos)
          << "no summary: " << run.errors();
    }
  }
  EXPECT_LT(tookMs, 10000) << "the stop took " << tookMs << " ms";
  for (const std::string& name : filesIn(files))
    EXPECT_NE(name[0], '.') << "a piece of an output was left: " << name;
  const bool blocked = c.place == StopPlace::BlockedOutputWrite ||
                       c.place == StopPlace::BlockedStandardOutput ||
                       c.place == StopPlace::BlockedWavPipe;
  if (blocked) {
    EXPECT_NE(run.errors().find(": a blocked reader"), std::string::npos) << run.errors();
    EXPECT_NE(readWholeFile(files + "/v.vcd").find("$enddefinitions"), std::string::npos);
  }
  const long frames = wavFramesIfValid(files + "/w.wav");
  if (c.place != StopPlace::BlockedOutputOpen && c.place != StopPlace::AtTheStart &&
      c.place != StopPlace::BlockedWavPipe && c.place != StopPlace::DosLoop &&
      c.place != StopPlace::DosPortLoop) {
    EXPECT_GE(frames, 0) << "the sound so far is a valid file";
  }
}

std::vector<StopCase> stopCases() {
  std::vector<StopCase> cases = {
      {"BlockedOutputOpen", StopPlace::BlockedOutputOpen, SIGTERM, 10},
      {"BlockedOutputOpen", StopPlace::BlockedOutputOpen, SIGINT, 10},
      {"BlockedOutputWrite", StopPlace::BlockedOutputWrite, SIGTERM, 0},
      {"BlockedOutputWrite", StopPlace::BlockedOutputWrite, SIGINT, 0},
      {"BlockedStandardOutput", StopPlace::BlockedStandardOutput, SIGTERM, 0},
      {"BlockedStandardOutput", StopPlace::BlockedStandardOutput, SIGHUP, 0},
      {"BlockedWavPipe", StopPlace::BlockedWavPipe, SIGTERM, 0},
      {"BlockedWavPipe", StopPlace::BlockedWavPipe, SIGINT, 0},
      {"StalledInput", StopPlace::StalledInput, SIGTERM, 50},
      {"StalledInput", StopPlace::StalledInput, SIGHUP, 50},
      {"LongKeyWait", StopPlace::LongKeyWait, SIGTERM, 10},
      {"LongKeyWait", StopPlace::LongKeyWait, SIGINT, 10},
      {"DosLoop", StopPlace::DosLoop, SIGINT, 100},
      {"DosLoop", StopPlace::DosLoop, SIGTERM, 100},
      {"DosLoop", StopPlace::DosLoop, SIGHUP, 100},
      {"DosPortLoop", StopPlace::DosPortLoop, SIGTERM, 100},
  };
  // The first milliseconds, where the outputs are opened, at a spread of moments.
  for (int ms = 0; ms < 40; ms += 3)
    cases.push_back({"AtTheStart", StopPlace::AtTheStart, SIGTERM, ms});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, SimStopsWherever, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                           return std::string(param.param.name) + "_" +
                                  sigabbrev_np(param.param.signalNumber) + "_" +
                                  std::to_string(param.param.delayMs) + "ms";
                         });

}  // namespace

namespace {

struct stat statOf(const std::string& path) {
  struct stat info = {};
  lstat(path.c_str(), &info);
  return info;
}
bool isTrace(const std::string& text) {
  return text.compare(0, 11, "out 378 FF\n") == 0;
}

// A file holding "old" with this mode; returns its name.
std::string oldFile(const std::string& path, mode_t mode) {
  std::ofstream(path) << "old";
  chmod(path.c_str(), mode);
  return path;
}

// Where an output name leads, and what the run must leave there.
struct TargetCase {
  const char* name;
  // Makes what the name is before the run; returns the --trace argument.
  std::function<std::string(const std::string& files)> make;
  // Checks what is left, given the run's exit code and standard error.
  std::function<void(const std::string& files, int code, const std::string& errors)> check;
};

const TargetCase TARGETS[] = {
    {"SymlinkToAFile",
     [](const std::string& f) {
       std::ofstream(f + "/real.txt") << "old";
       symlink("real.txt", (f + "/link.txt").c_str());
       return f + "/link.txt";
     },
     [](const std::string& f, int code, const std::string& errors) {
       EXPECT_EQ(code, 0) << errors;
       EXPECT_TRUE(S_ISLNK(statOf(f + "/link.txt").st_mode)) << "the link was replaced";
       EXPECT_TRUE(isTrace(readWholeFile(f + "/real.txt"))) << "the target was not written";
     }},
    {"DanglingSymlink",
     [](const std::string& f) {
       mkdir((f + "/sub").c_str(), 0755);
       symlink("sub/new.txt", (f + "/link.txt").c_str());
       return f + "/link.txt";
     },
     [](const std::string& f, int code, const std::string& errors) {
       EXPECT_EQ(code, 0) << errors;
       EXPECT_TRUE(S_ISLNK(statOf(f + "/link.txt").st_mode));
       EXPECT_TRUE(isTrace(readWholeFile(f + "/sub/new.txt")));
       EXPECT_EQ(filesIn(f + "/sub"), std::vector<std::string>{"new.txt"});
     }},
    {"HardLink",
     [](const std::string& f) {
       std::ofstream(f + "/a.txt") << "old";
       link((f + "/a.txt").c_str(), (f + "/b.txt").c_str());
       return f + "/a.txt";
     },
     [](const std::string& f, int code, const std::string& errors) {
       EXPECT_EQ(code, 0) << errors;
       EXPECT_EQ(statOf(f + "/a.txt").st_ino, statOf(f + "/b.txt").st_ino) << "the link split";
       EXPECT_EQ(statOf(f + "/a.txt").st_nlink, 2u);
       EXPECT_TRUE(isTrace(readWholeFile(f + "/b.txt")));
     }},
    {"PrivateFile", [](const std::string& f) { return oldFile(f + "/p.txt", 0600); },
     [](const std::string& f, int code, const std::string& errors) {
       EXPECT_EQ(code, 0) << errors;
       EXPECT_EQ(statOf(f + "/p.txt").st_mode & 07777, 0600u);
       EXPECT_TRUE(isTrace(readWholeFile(f + "/p.txt")));
     }},
    // As cp does: refused with the system's reason for a user, written (mode kept) for root.
    {"ReadOnlyFile", [](const std::string& f) { return oldFile(f + "/ro.txt", 0444); },
     [](const std::string& f, int code, const std::string& errors) {
       EXPECT_EQ(statOf(f + "/ro.txt").st_mode & 07777, 0444u);
       if (geteuid() == 0) {
         EXPECT_EQ(code, 0) << errors;
         EXPECT_TRUE(isTrace(readWholeFile(f + "/ro.txt")));
       } else {
         EXPECT_EQ(code, 2);
         EXPECT_EQ(errors, endedBeforeTheRun("cannot write " + f + "/ro.txt: Permission denied"));
         EXPECT_EQ(readWholeFile(f + "/ro.txt"), "old");
       }
     }},
    {"LongestName", [](const std::string& f) { return f + "/" + std::string(255, 'n'); },
     [](const std::string& f, int code, const std::string& errors) {
       EXPECT_EQ(code, 0) << errors;
       EXPECT_EQ(filesIn(f), std::vector<std::string>{std::string(255, 'n')});
     }},
};

class SimOutputTargets : public SimOutputs, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(SimOutputTargets, TheNameIsWrittenWhereItLeadsAndKeepsWhatItIs) {
  const std::string trace = GetParam().make(files);
  SimProcess run(dir, {"--trace", trace});
  const int code = run.exitCode();
  GetParam().check(files, code, run.errors());
  struct stat written = {};
  if (code == 0 && stat(trace.c_str(), &written) == 0) {
    // The trace's 44 MB had their space taken ahead, megabytes at a time: none is left over.
    EXPECT_LE(written.st_blocks * 512, written.st_size + (1 << 20)) << "space beyond the end";
  }
  std::function<void(const std::string&)> noHidden = [&](const std::string& at) {
    for (const std::string& name : filesIn(at)) {
      EXPECT_NE(name[0], '.') << "left: " << at << "/" << name;
      if (S_ISDIR(statOf(at + "/" + name).st_mode)) noHidden(at + "/" + name);
    }
  };
  noHidden(files);
}

INSTANTIATE_TEST_SUITE_P(Names, SimOutputTargets, ::testing::ValuesIn(TARGETS), CaseName());

// Where a WAV can go, as a user sends it there, and how its header must come out: exact where
// the output can seek, streamed (sizes open) where it cannot.
struct WavDestination {
  const char* name;
  const char* command;  // a shell command: $SIM is quavex-sim, the sound must end in out.wav
  bool exactHeader;
};
const WavDestination WAV_DESTINATIONS[] = {
    {"AFile", "$SIM --wav out.wav", true},
    {"DashIntoAFile", "$SIM --wav - >out.wav", true},
    {"DashIntoAPipe", "$SIM --wav - | cat >out.wav", false},
    {"DevStdoutIntoAPipe", "$SIM --wav /dev/stdout | cat >out.wav", false},
    {"FifoWithAReader", "mkfifo f && { cat f >out.wav & } && $SIM --wav f && wait", false},
};

class SimWavDestinations : public SimOutputs,
                           public ::testing::WithParamInterface<WavDestination> {};

// The sound is the same wherever it went, and sox, libsndfile and Python's wave module read all of
// it back.
TEST_P(SimWavDestinations, TheSoundIsWrittenWholeAndReadBackRight) {
  const std::string command =
      "cd " + files + " && SIM=" + QUAVEX_SIM_PATH + " && " + GetParam().command + " 2>../errors";
  const ChildRun run = runChild("/bin/bash", {"-c", command});
  ASSERT_EQ(run.exitCode, 0) << readWholeFile(dir + "/errors");
  const std::string wav = files + "/out.wav";
  const std::string bytes = readWholeFile(wav);
  ASSERT_GT(bytes.size(), 44u);
  const long frames = static_cast<long>((bytes.size() - 44) / 2);
  EXPECT_GT(frames, 7 * 48000) << "the whole run's sound";
  if (GetParam().exactHeader) {
    EXPECT_EQ(wavFramesIfValid(wav), frames);
  } else {
    EXPECT_EQ(littleEndian32(bytes, 40), 0x7FFFF000u) << "streamed data size";
  }
  std::vector<float> sound;
  uint32_t rateHz = 0;
  std::string error;
  ASSERT_TRUE(readSoundFile(wav, sound, rateHz, error)) << error;
  EXPECT_EQ(static_cast<long>(sound.size()), frames) << "libsndfile";
  EXPECT_EQ(rateHz, 48000u);
  const ChildRun sox = runChild("/usr/bin/sox", {wav, "-n", "stat"});
  const size_t samplesRead = sox.errors.find("Samples read:");
  ASSERT_NE(samplesRead, std::string::npos) << "sox: " << sox.errors;
  EXPECT_EQ(std::stol(sox.errors.substr(samplesRead + 13)), frames) << "sox: " << sox.errors;
  const ChildRun python =
      runChild("/bin/sh", {"-c",
                           "python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                           "print(w.getframerate(), len(w.readframes(1 << 30)) // 2)' " +
                               wav});
  EXPECT_EQ(python.output, "48000 " + std::to_string(frames) + "\n") << python.errors;
}

INSTANTIATE_TEST_SUITE_P(Destinations, SimWavDestinations, ::testing::ValuesIn(WAV_DESTINATIONS),
                         CaseName());

// "-" is standard output: the trace there, the program's own messages on standard error.
TEST_F(SimOutputs, DashIsStandardOutputAndTheMessagesMoveToStandardError) {
  SimProcess run(dir, {"--trace", "-"});
  EXPECT_EQ(run.exitCode(), 0) << run.errors();
  EXPECT_TRUE(isTrace(run.output())) << run.output().substr(0, 80);
  EXPECT_NE(run.errors().find("All done"), std::string::npos) << run.errors();
  EXPECT_EQ(run.output().find("All done"), std::string::npos);
  // The report too: standard output is then the JSON alone.
  SimProcess reported(dir, {"--report", "-"});
  EXPECT_EQ(reported.exitCode(), 0) << reported.errors();
  EXPECT_EQ(reported.output().rfind("{\n  \"program\": \"quavex-sim\"", 0), 0u)
      << reported.output().substr(0, 80);
  EXPECT_EQ(reported.output().find("All done"), std::string::npos);
}

// /dev/stdout is the system's link to the process's standard output: as root it must never be
// replaced by a file. Tried in a mount namespace of its own, with a /dev of its own, so that a
// fault cannot touch the machine's.
TEST_F(SimOutputs, DevStdoutIsWrittenThroughAndNeverReplaced) {
  const std::string script = "mount -t tmpfs tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout && " +
                             std::string(QUAVEX_SIM_PATH) + " --trace /dev/stdout >" + files +
                             "/out.txt 2>/dev/null </dev/null; test -L /dev/stdout && echo kept";
  const ChildRun run =
      runChild("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script});
  if (run.exitCode != 0 && run.output.empty())
    GTEST_SKIP() << "no private mount namespace here: " << run.errors;
  EXPECT_EQ(run.output, "kept\n") << run.errors;
  const std::string written = readWholeFile(files + "/out.txt");
  EXPECT_NE(written.find("out 378 FF\n"), std::string::npos);
}

}  // namespace
