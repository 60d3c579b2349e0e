// SPDX-License-Identifier: GPL-2.0-or-later
// The sigrok decoder reads the same protocol the program and the software device speak: each
// fact it has under a name of the program's headers has the headers' value.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "protocol/port_lines.h"
#include "protocol/protocol.h"
#include "tests/support/child_process.h"

namespace {

// The directory is a macro that must expand to a string literal, as it is joined to the file name
// at compile time.
std::string decoderSource() {
  return readWholeFile(QUAVEX_DECODERS_DIR "/quavex/protocol.py");
}

// The command bytes, under the names both ends give them.
const std::map<std::string, uint8_t> COMMAND_BYTES = {{"CMD_VERSION", protocol::CMD_VERSION},
                                                      {"CMD_PLAY", protocol::CMD_PLAY},
                                                      {"CMD_RECORD", protocol::CMD_RECORD},
                                                      {"CMD_STOP", protocol::CMD_STOP},
                                                      {"START_PARAM", protocol::START_PARAM}};

// NAME = 0x1F or NAME = 256, one per line, as the decoder writes its constants.
std::map<std::string, unsigned long> decoderConstants() {
  std::map<std::string, unsigned long> constants;
  const std::string source = decoderSource();
  // Matches whole lines only: an indented assignment, an expression or a trailing comment after
  // the number keeps a constant out of the map, and the test then reports it as missing.
  const std::regex assignment(R"(^([A-Z][A-Z0-9_]*) = (0x[0-9A-Fa-f]+|[0-9]+)$)",
                              std::regex::multiline);
  // The matches point into source, so it has to be a named string that outlives the loop. Base 0
  // lets stoul go by the prefix: 0x1F gives 31 and 256 gives 256. A name assigned twice keeps its
  // last value, as in Python.
  for (std::sregex_iterator it(source.begin(), source.end(), assignment), end; it != end; ++it)
    constants[(*it)[1]] = std::stoul((*it)[2], nullptr, 0);
  return constants;
}

// Goes from the program's names to the decoder's, so further constants in the decoder are not an
// error. A new protocol constant is compared only once it is added to this list.
TEST(ProtocolFacts, TheDecoderHasTheProgramsValues) {
  using namespace port_lines;
  using namespace protocol;
  std::map<std::string, unsigned long> program = {
      {"CTRL_FM_READ_HIGH", CTRL_FM_READ_HIGH},
      {"CTRL_FM_REST", CTRL_FM_REST},
      {"CTRL_FM_VALUE_STROBE", CTRL_FM_VALUE_STROBE},
      {"CTRL_READ", CTRL_READ},
      {"CTRL_IDLE", CTRL_IDLE},
      {"CTRL_READ_AUTOFD", CTRL_READ_AUTOFD},
      {"CTRL_DATA_STROBE", CTRL_DATA_STROBE},
      {"CTRL_FM_READ_LOW", CTRL_FM_READ_LOW},
      {"CTRL_FM_INDEX_STROBE", CTRL_FM_INDEX_STROBE},
      {"CTRL_COMMAND_STROBE", CTRL_COMMAND_STROBE},
      {"CTRL_RESET", CTRL_RESET},
      {"STATUS_BUSY", STATUS_BUSY},
      {"STATUS_BLOCK_READY", STATUS_BLOCK_READY},
      {"STATUS_BYTE_READY", STATUS_BYTE_READY},
      {"ID_SIGNATURE", ID_SIGNATURE},
      {"RESET_DATA", RESET_DATA},
      {"BLOCK_BYTES", BLOCK_BYTES},
      {"VERSION_REPLY_BYTES", VERSION_REPLY_BYTES},
      {"FM_CLOCK_HZ", FM_CLOCK_HZ},
      {"FM_INDEX_BUSY_CYCLES", FM_INDEX_BUSY_CYCLES},
  };
  program.insert(COMMAND_BYTES.begin(), COMMAND_BYTES.end());
  const std::map<std::string, unsigned long> decoder = decoderConstants();
  // Stops here on an empty map, which would otherwise give one failure for every name.
  ASSERT_FALSE(decoder.empty()) << "protocol.py not found, or its constants not read";
  for (const auto& [name, value] : program) {
    const auto found = decoder.find(name);
    if (found == decoder.end()) {
      // Goes on after a missing name, so that one run lists them all.
      ADD_FAILURE() << "the decoder has no " << name;
      continue;
    }
    EXPECT_EQ(found->second, value) << name;
  }
}

// The decoder's names of the command bytes (its COMMANDS table) are the program's.
TEST(ProtocolFacts, TheDecoderNamesTheCommandsAsTheProgramDoes) {
  using namespace protocol;
  const std::string source = decoderSource();
  // The leading line end ties the match to the start of a line, so an indented or longer name
  // ending in COMMANDS is not taken for the table.
  const size_t table = source.find("\nCOMMANDS = {\n");
  ASSERT_NE(table, std::string::npos) << "the decoder has no COMMANDS table";
  // Cuts from the table's heading to the first closing brace at the start of a line, which keeps
  // later dictionaries out of the search.
  const std::string entries = source.substr(table, source.find("\n}", table + 1) - table);
  // Expects one entry per line with four spaces, single quotes and a comma at the end. An entry
  // laid out otherwise is skipped and shows up as a count that is too low below.
  const std::regex entry(R"(^    ([A-Z_]+): '([a-z]+)',$)", std::regex::multiline);
  size_t named = 0;
  for (std::sregex_iterator it(entries.begin(), entries.end(), entry), end; it != end; ++it) {
    const auto byte = COMMAND_BYTES.find((*it)[1]);
    ASSERT_NE(byte, COMMAND_BYTES.end()) << "the decoder names " << (*it)[1];
    EXPECT_EQ((*it)[2], commandName(byte->second)) << (*it)[1];
    ++named;
  }
  // The loop checks only entries it finds; the count catches a command byte the table leaves out.
  EXPECT_EQ(named, COMMAND_BYTES.size()) << "the decoder names every command byte";
  // A byte without a name must read the same on both sides; the decoder's fallback is checked as
  // literal source text, so rewording that call fails here.
  EXPECT_STREQ(commandName(0x00), "unknown");
  EXPECT_NE(source.find("COMMANDS.get(command, 'unknown')"), std::string::npos);
}

}  // namespace
