/*
 * Checks the configuration schema from YAML text to typed settings. parse_config turns text into a
 * Config holding a quality gate (min_compliance, min_score, required_indicators) and goals
 * (target_compliance, target_score). load_config does the same for a file, and gate_is_set reports
 * whether a gate holds any rule. Table-driven rows pair text with the expected Config or with the
 * parts a ConfigError message must contain. Every message begins with the source name.
 * Memory-bound cases run in a death-test child whose address space is capped, so an expansion that
 * grows too large fails there instead of in the test process. A list of known indicator ids, when
 * passed, is checked only after everything else in the file has been accepted.
 */
#include "quarnel/config/schema.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "support/fixtures.hpp"

namespace quarnel::config::schema {
namespace {

using ::testing::HasSubstr;

// One row of the parse table: name becomes the generated test name, yaml is the input text, and
// expected is the whole Config it must equal.
struct ParseCase {
  std::string name;
  std::string yaml;
  Config expected;

  // Found by argument-dependent lookup, so a failing row prints its name and not the bytes of the
  // struct.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseConfig : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfig, ReadsTheSettings) {
  const auto& c = GetParam();
  // Every row parses under the source name "test.yml" and compares whole Config values, so any
  // field left set by mistake fails the row.
  EXPECT_EQ(parse_config(c.yaml, "test.yml"), c.expected);
}

// Builds a Config with only the gate set and the goals default-constructed, for rows that write
// one gate setting.
Config gate(QualityGateConfig gate) { return Config{std::move(gate), {}}; }
// Same for the goals section, with the gate left default.
Config goals(QualityGoalsConfig goals) { return Config{{}, std::move(goals)}; }

// An empty file, a file of comments, a null document and explicit nulls all equal the default
// Config, so a null value counts as an absent one. Levels are stored as written ("Gold",
// "PLATINUM"), and case is judged only when checking. 0 is an engaged score, not an unset one.
// YAML number forms, tags, a BOM and CRLF or Unicode line ends all parse. A duplicated flow-list
// entry is kept twice. An empty list equals no list. The lambda makes each row's name its test
// name, so names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseConfig,
    ::testing::Values(
        ParseCase{"EmptyFile", "", Config{}},
        ParseCase{"OnlyComments", "# nothing yet\n\n", Config{}},
        ParseCase{"NullDocument", "~\n", Config{}},
        ParseCase{"ExplicitNulls",
                  "min_compliance: ~\nmin_score: null\nrequired_indicators:\n"
                  "target_compliance: Null\ntarget_score: ~\n",
                  Config{}},
        ParseCase{"Everything",
                  "min_compliance: silver\nmin_score: 6.5\n"
                  "required_indicators:\n  - clear_license\n  - rich_metadata\n"
                  "target_compliance: gold\ntarget_score: 8\n",
                  Config{{"silver", 6.5, {"clear_license", "rich_metadata"}}, {"gold", 8.0}}},
        ParseCase{"LevelKeptAsWritten", "min_compliance: Gold\ntarget_compliance: PLATINUM\n",
                  Config{{"Gold", std::nullopt, {}}, {"PLATINUM", std::nullopt}}},
        ParseCase{"QuotedLevel", "min_compliance: \"none\"\n", gate({"none", std::nullopt, {}})},
        ParseCase{"ZeroScoreIsSet", "min_score: 0\n", gate({std::nullopt, 0.0, {}})},
        ParseCase{"TopOfTheScale", "target_score: 10.0\n", goals({std::nullopt, 10.0})},
        ParseCase{"ExponentForm", "min_score: 7.5e0\n", gate({std::nullopt, 7.5, {}})},
        ParseCase{"LeadingPoint", "min_score: .5\n", gate({std::nullopt, 0.5, {}})},
        ParseCase{"LeadingPlus", "min_score: +5\n", gate({std::nullopt, 5.0, {}})},
        ParseCase{"FloatTag", "min_score: !!float 7\n", gate({std::nullopt, 7.0, {}})},
        ParseCase{"FlowList", "required_indicators: [clear_license, clear_license]\n",
                  gate({std::nullopt, std::nullopt, {"clear_license", "clear_license"}})},
        ParseCase{"EmptyList", "required_indicators: []\n", Config{}},
        ParseCase{"QuotedKey", "\"min_score\": 3\n", gate({std::nullopt, 3.0, {}})},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBFmin_score: 4\n", gate({std::nullopt, 4.0, {}})},
        ParseCase{"CrLfLines", "min_score: 4\r\ntarget_score: 5\r\n",
                  Config{{std::nullopt, 4.0, {}}, {std::nullopt, 5.0}}},
        // YAML 1.1 also ends lines with NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
        ParseCase{"UnicodeLineBreaks",
                  "min_score: 4\u0085target_score: 5\u2028min_compliance: gold\u2029",
                  Config{{"gold", 4.0, {}}, {std::nullopt, 5.0}}}),
    [](const auto& info) { return info.param.name; });

// One refused input: message_parts are substrings that must all appear somewhere in the error
// text, in any order.
struct ErrorCase {
  std::string name;
  std::string yaml;
  std::vector<std::string> message_parts;

  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ParseConfigErrors : public ::testing::TestWithParam<ErrorCase> {};

// If parse_config returns normally, FAIL() records the failure and leaves the test. Otherwise the
// message must start with the source name and ": ", and then contain every part.
TEST_P(ParseConfigErrors, NameTheSourceAndWhatIsExpected) {
  const auto& c = GetParam();
  try {
    parse_config(c.yaml, "repo/.quarnel.yml");
    FAIL() << "no ConfigError";
  } catch (const ConfigError& error) {
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("repo/.quarnel.yml: ")) << message;
    for (const auto& part : c.message_parts) EXPECT_THAT(message, HasSubstr(part));
  }
}

// The five accepted keys in the order the unknown-key message lists them. Both the misspelled-key
// and the non-text-key rows expect the whole list.
const std::string VALID_SETTINGS =
    "valid settings are: min_compliance, min_score, required_indicators, target_compliance, "
    "target_score";
// Shared start of the level message, checked as a substring. The full text, shown further down,
// goes on with "(in any letter case)".
const std::string LEVELS = "must be one of none, bronze, silver, gold, platinum";

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseConfigErrors,
    ::testing::Values(
        ErrorCase{"UnclosedFlow", "min_score: [1\n", {"invalid YAML at line "}},
        ErrorCase{"BadIndentOnThirdLine",
                  "min_score: 7\ntarget_score: 8\n  bad: indent\n",
                  {"invalid YAML at line 3"}},
        // Not a key with a null value: a line without a colon after a mapping is no YAML.
        ErrorCase{"LastLineWithoutColon",
                  "min_score: 7\nmin_compliance\n",
                  {"invalid YAML at line 2, column 1: while scanning a simple key"}},
        ErrorCase{"TabIndentation",
                  "required_indicators:\n\t- clear_license\n",
                  {"invalid YAML at line 2, column 1: "}},
        ErrorCase{"AnchorDefinedTwice",
                  "min_score: &x 7\ntarget_score: &x 8\n",
                  {"invalid YAML at line 1, column 12: found duplicate anchor 'x'; first "
                   "occurrence, second occurrence at line 2, column 15"}},
        ErrorCase{"DirectiveTooMany",
                  [] {
                    std::string text;
                    for (int i = 0; i < 65; ++i) text += "%TAG !t" + std::to_string(i) + "! x:\n";
                    return text + "---\nmin_score: 7\n";
                  }(),
                  {"invalid YAML at line 65, column 1: found more than 64 directives for one "
                   "document"}},
        ErrorCase{"TwoDocuments", "min_score: 7\n---\nmin_score: 9\n", {"2 YAML documents"}},
        ErrorCase{"TopLevelList", "- min_score\n", {"top level must be a mapping", "a list"}},
        ErrorCase{"TopLevelText", "min_score 7\n", {"top level must be a mapping"}},
        ErrorCase{"UnknownKey", "min_scor: 7\n", {"unknown setting 'min_scor'", VALID_SETTINGS}},
        ErrorCase{"KeyCaseMatters", "Min_Score: 7\n", {"unknown setting 'Min_Score'"}},
        ErrorCase{"NestedGateSection",
                  "quality_gate:\n  min_score: 7\n",
                  {"unknown setting 'quality_gate'"}},
        ErrorCase{"ListAsKey", "? [a]\n: 1\n", {"setting names must be texts", VALID_SETTINGS}},
        ErrorCase{
            "RepeatedKey", "min_score: 7\nmin_score: 3\n", {"min_score is given more than once"}},
        ErrorCase{"ScoreWord", "min_score: seven\n", {"min_score must be a number", "'seven'"}},
        ErrorCase{"ScoreQuoted", "min_score: \"7\"\n", {"min_score must be a number", "text '7'"}},
        ErrorCase{"ScoreStringTag", "target_score: !!str 7\n", {"target_score must be a number"}},
        ErrorCase{"ScoreBoolean", "min_score: true\n", {"min_score must be a number"}},
        ErrorCase{"ScoreHex", "min_score: 0x7\n", {"min_score must be a number"}},
        ErrorCase{"ScoreList", "min_score: [7]\n", {"min_score must be a number", "not a list"}},
        ErrorCase{"ScoreAboveTen", "min_score: 10.5\n", {"min_score", "out of range"}},
        ErrorCase{"ScoreNegative", "target_score: -1\n", {"target_score", "out of range"}},
        ErrorCase{"ScoreNan", "min_score: .nan\n", {"min_score", "out of range"}},
        ErrorCase{"ScoreInfinite", "min_score: .inf\n", {"min_score", "out of range"}},
        ErrorCase{"ScoreHuge", "min_score: 1e400\n", {"min_score", "out of range"}},
        ErrorCase{"LevelUnknown",
                  "min_compliance: diamond\n",
                  {"min_compliance " + LEVELS, "got 'diamond'"}},
        ErrorCase{"LevelWithBlanks",
                  "target_compliance: ' gold'\n",
                  {"target_compliance " + LEVELS, "got ' gold'"}},
        ErrorCase{"LevelEmptyText", "min_compliance: ''\n", {"min_compliance " + LEVELS}},
        ErrorCase{"LevelNumber", "target_compliance: 3\n", {"target_compliance " + LEVELS}},
        ErrorCase{"LevelList", "min_compliance: [gold]\n", {"min_compliance " + LEVELS, "a list"}},
        ErrorCase{"IndicatorsNotAList",
                  "required_indicators: clear_license\n",
                  {"required_indicators must be a list of indicator ids", "a single value"}},
        ErrorCase{"IndicatorsMapping",
                  "required_indicators: {clear_license: 1}\n",
                  {"required_indicators must be a list", "a mapping"}},
        ErrorCase{"IndicatorNested",
                  "required_indicators: [clear_license, [a]]\n",
                  {"required_indicators must be a list", "entry 2 is a list"}},
        ErrorCase{"IndicatorNull",
                  "required_indicators: [~]\n",
                  {"required_indicators must be a list", "entry 1 is an empty value"}},
        ErrorCase{"IndicatorEmptyText",
                  "required_indicators: ['']\n",
                  {"required_indicators must be a list", "entry 1 is empty text"}}),
    [](const auto& info) { return info.param.name; });

// Many list entries that each merge one list of aliases: loading them must not take memory in
// proportion to their number times the list's length.
std::string merges_of_an_aliased_list() {
  // The anchored list holds 40000 aliases of one mapping, and 12000 entries each merge that list.
  // Expanding each merge would make 40000 × 12000 = 480,000,000 mapping references, which cannot
  // fit under the 512 MiB cap.
  constexpr std::size_t ALIASES = 40000;
  constexpr std::size_t MAPPINGS = 12000;
  // Entry 1 is the anchored mapping {k: v}, which is what the expected error names.
  std::string text = "required_indicators:\n- &m {k: v}\n- &s [*m";
  for (std::size_t i = 1; i < ALIASES; ++i) text += ",*m";
  text += "]\n";
  for (std::size_t i = 0; i < MAPPINGS; ++i) text += "- {<<: *s}\n";
  return text;
}

// Runs in the death test's child, whose address space is capped.
[[noreturn]] void parse_and_exit(const std::string& text) {
  // 512 << 20 is 512 MiB. Exit code 0 means a ConfigError was thrown within the cap. Code 1 means
  // parsing returned normally. A failed allocation leaves through neither path.
  testing::limit_address_space(std::size_t{512} << 20);
  try {
    parse_config(text, ".quarnel.yml");
  } catch (const ConfigError& error) {
    // _exit skips destructors and stream flushing, so the message is flushed first for the death
    // test to match it on stderr.
    std::cerr << error.what() << std::flush;
    ::_exit(0);
  }
  ::_exit(1);
}

TEST(ParseConfigMemory, MergesOfOneAliasedListStayWithinTheTextsBound) {
  // The threadsafe style runs the child by re-executing the test binary instead of forking the
  // current process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The regex is anchored at both ends, so stderr must be exactly this one message line.
  EXPECT_EXIT(parse_and_exit(merges_of_an_aliased_list()), ::testing::ExitedWithCode(0),
              "^\\.quarnel\\.yml: required_indicators must be a list of indicator ids; entry 1 "
              "is a mapping$");
}

// parse_config of `yaml`, named "c.yml", refused with exactly `message`.
void expect_refused(const std::string& yaml, const std::vector<std::string_view>& known,
                    const std::string& message) {
  // The known ids go in as the third argument, and the whole what() text must equal message,
  // source prefix included.
  try {
    parse_config(yaml, "c.yml", known);
    ADD_FAILURE() << "no ConfigError: " << message;
  } catch (const ConfigError& error) {
    EXPECT_EQ(error.what(), message);
  }
}
// A wrong value is quoted whole up to 80 characters, beyond that its first 80 and an ellipsis:
// an id of a megabyte must not make an error line of a megabyte.
TEST(ParseConfigErrors, AWrongValueIsQuotedCut) {
  // The only known indicator, so every other id is unknown and the message lists just this one.
  const std::vector<std::string_view> known = {"clear_license"};
  const std::string a80(80, 'a');
  // 80 'a's in quotes, then U+2026 outside the closing quote: the form a value of 81 or more
  // characters takes.
  const std::string quoted_cut = "'" + a80 + "'\u2026";
  // The full level message, including the note that letter case does not matter when levels are
  // checked.
  const std::string levels =
      "min_compliance must be one of none, bronze, silver, gold, platinum (in any letter case), "
      "got ";
  // Rows in order: a level of exactly 80 characters is quoted whole, and one of 81 is cut. A bare
  // score of over a megabyte is cut. A quoted score is called "the text". A number of 80 digits
  // ("1" and 79 zeros) is shown whole and unquoted, and one of 1 + 2^20 digits is cut to its first
  // 80. A key of 81 characters is cut. An unknown indicator of over a megabyte is cut.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"min_compliance: " + a80 + "\n", levels + "'" + a80 + "'"},
      {"min_compliance: " + a80 + "a\n", levels + quoted_cut},
      {"min_score: " + a80 + std::string(1 << 20, 'a') + "\n",
       "min_score must be a number from 0 to 10, got " + quoted_cut},
      {"min_score: '" + a80 + "a'\n",
       "min_score must be a number from 0 to 10, got the text " + quoted_cut},
      {"target_score: 1" + std::string(79, '0') + "\n",
       "target_score must be a number from 0 to 10, got 1" + std::string(79, '0') +
           ", which is out of range"},
      {"target_score: 1" + std::string(1 << 20, '0') + "\n",
       "target_score must be a number from 0 to 10, got 1" + std::string(79, '0') +
           "\u2026, which is out of range"},
      {a80 + "a: 1\n", "unknown setting " + quoted_cut +
                           "; valid settings are: min_compliance, min_score, "
                           "required_indicators, target_compliance, target_score"},
      {"required_indicators: [clear_license, " + a80 + std::string(1 << 20, 'a') + "]\n",
       "required_indicators names unknown indicator " + quoted_cut +
           "; valid indicators are: clear_license"},
  };
  // Each expected message gets the "c.yml: " prefix here, since the rows leave it out.
  for (const auto& [yaml, message] : rows) expect_refused(yaml, known, "c.yml: " + message);
}

// One long text listed again and again through an alias: each entry is checked as it is read,
// so the text is never copied once per alias.
TEST(ParseConfigMemory, AnUnknownIdListedThroughManyAliasesIsNotCopiedForEach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 64 KiB id listed once under an anchor and then 20000 times by alias. 65536 × 20000 is about
  // 1.3 GB, more than twice the 512 MiB the child may use.
  const std::string id(64 * 1024, 'x');
  std::string text = "required_indicators: [&a " + id;
  for (int i = 0; i < 20000; ++i) text += ", *a";
  text += "]\n";
  const auto parse_with_known_and_exit = [](const std::string& yaml) {
    // Same cap and exit-code scheme as parse_and_exit, but with a known list, so the id is refused
    // as unknown.
    testing::limit_address_space(std::size_t{512} << 20);
    const std::vector<std::string_view> known = {"clear_license"};
    try {
      parse_config(yaml, "c.yml", known);
    } catch (const ConfigError& error) {
      std::cerr << error.what() << std::flush;
      ::_exit(0);
    }
    ::_exit(1);
  };
  // 'x{80}' followed by the ellipsis shows the message quotes only the first 80 characters of the
  // 64 KiB id.
  EXPECT_EXIT(parse_with_known_and_exit(text), ::testing::ExitedWithCode(0),
              "^c\\.yml: required_indicators names unknown indicator 'x{80}'\u2026; valid "
              "indicators are: clear_license$");
}

// The ids are checked against the known ones only once the whole file has been read: any other
// error in it is the one given.
TEST(ParseConfigKnownIndicators, OtherErrorsComeBeforeAnUnknownId) {
  const std::vector<std::string_view> known = {"clear_license"};
  // Row 1: an unknown id loses to a nested list in the same list. Row 2: it loses to a bad score
  // on a later line, so ids wait for the whole file. Row 3: with two unknown ids, the first in
  // list order is named, and a valid score changes nothing.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"required_indicators: [nope, [a]]\n",
       "c.yml: required_indicators must be a list of indicator ids; entry 2 is a list"},
      {"required_indicators: [nope]\nmin_score: 11\n",
       "c.yml: min_score must be a number from 0 to 10, got 11, which is out of range"},
      {"required_indicators: [clear_license, nope, also_not]\nmin_score: 1\n",
       "c.yml: required_indicators names unknown indicator 'nope'; valid indicators are: "
       "clear_license"},
  };
  // These messages already carry the "c.yml: " prefix, so they are passed as they are.
  for (const auto& [yaml, message] : rows) expect_refused(yaml, known, message);
}

TEST(ParseConfigKnownIndicators, RejectsIdsOutsideTheGivenList) {
  // Passing a known list changes nothing for files whose ids are all in it or that name no
  // indicators.
  const std::vector<std::string_view> known = {"clear_license", "rich_metadata"};
  EXPECT_EQ(parse_config("required_indicators: [rich_metadata]\n", "c.yml", known).quality_gate,
            (QualityGateConfig{std::nullopt, std::nullopt, {"rich_metadata"}}));
  EXPECT_EQ(parse_config("min_score: 5\n", "c.yml", known).quality_gate.min_score, 5.0);
  try {
    // Id matching is case-sensitive: Clear_License is refused although clear_license is known, and
    // the message lists the known ids in the order given.
    parse_config("required_indicators: [rich_metadata, Clear_License]\n", "c.yml", known);
    FAIL() << "no ConfigError";
  } catch (const ConfigError& error) {
    EXPECT_THAT(error.what(), HasSubstr("c.yml: required_indicators names unknown indicator "
                                        "'Clear_License'; valid indicators are: clear_license, "
                                        "rich_metadata"));
  }
}

TEST(LoadConfig, ReadsAFile) {
  const testing::TempDir dir;
  // Written under CONFIG_FILE_NAME. The text names no indicators, so loading with a known list
  // must give the same result as loading without one.
  const auto file =
      dir.write(std::string(CONFIG_FILE_NAME), "min_score: 7\ntarget_compliance: gold\n");
  EXPECT_EQ(load_config(file), (Config{{std::nullopt, 7.0, {}}, {"gold", std::nullopt}}));
  const std::vector<std::string_view> known = {"clear_license"};
  EXPECT_EQ(load_config(file, known), load_config(file));
}

// The file named with -c is the user's own: any file the user can read is a configuration (a
// pipe, a device, a shell's process substitution), within the cap of every read. /dev/null is the
// empty one, with which a checkout's own file is switched off.
TEST(LoadConfig, ReadsAnyFileOfTheUsers) {
  const testing::TempDir dir;
  const std::string yaml = "min_score: 7\ntarget_compliance: gold\n";
  const Config expected{{std::nullopt, 7.0, {}}, {"gold", std::nullopt}};
  // Turns a ConfigError into a recorded failure and nullopt, so one failing source does not stop
  // the others from being tried.
  const auto loaded = [](const std::filesystem::path& file) -> std::optional<Config> {
    try {
      return load_config(file);
    } catch (const ConfigError& error) {
      ADD_FAILURE() << error.what();
      return std::nullopt;
    }
  };
  // /dev/null reads as empty text, which parses to the default Config.
  EXPECT_EQ(loaded("/dev/null"), Config{});

  // A FIFO, written by another thread as a shell writes into "<(...)".
  const auto fifo = dir / "gate.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO write-only waits until some reader opens it. The writer thread gives up only if
  // the open itself fails.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, yaml.data(), yaml.size());
    ::close(fd);
  });
  // load_config opens the read end, which lets the writer's open return. It then reads to end of
  // file, which comes when the writer closes.
  EXPECT_EQ(loaded(fifo), expected);
  // A read end of our own releases the writer, should the FIFO not have been opened.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  ::close(release);

  // A pipe held open by this process, by the name the shell gives it.
  int ends[2];
  // Close-on-exec keeps both ends out of any child the tests start.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // The text is a few dozen bytes and fits in the pipe's buffer, so the write returns with no
  // reader yet.
  ASSERT_EQ(::write(ends[1], yaml.data(), yaml.size()), static_cast<ssize_t>(yaml.size()));
  ::close(ends[1]);
  // With the write end closed, reading the read end through its /dev/fd name ends at end of file
  // after the text.
  EXPECT_EQ(loaded("/dev/fd/" + std::to_string(ends[0])), expected);
  ::close(ends[0]);
}

TEST(LoadConfig, FailuresNameTheFile) {
  const testing::TempDir dir;
  struct Row {
    std::string name;
    std::filesystem::path file;
    std::string part;
  };
  // Size rows: the cap is 8 MiB = 8,388,608 bytes, and the file has one byte more. /dev/zero
  // reports no size and never ends, and it gets the same message, so the read stops at the cap.
  // Parse errors and unknown ids, raised after reading, also carry the path.
  const std::vector<Row> rows = {
      {"Missing", dir / "absent.yml", "cannot read configuration file"},
      {"Directory", dir.mkdir("a-directory.yml"), "cannot read configuration file"},
      {"TooLarge", dir.write("large.yml", std::string(8 * 1024 * 1024 + 1, '#')),
       "larger than 8 MiB"},
      {"EndlessDevice", "/dev/zero", "larger than 8 MiB"},
      {"NotUtf8", dir.write("latin1.yml", "min_compliance: gr\xFCn\n"), "not valid UTF-8"},
      {"BadValue", dir.write("bad.yml", "min_score: 11\n"), "min_score"},
      {"UnknownIndicator", dir.write("ids.yml", "required_indicators: [nope]\n"), "'nope'"},
  };
  const std::vector<std::string_view> known = {"clear_license"};
  for (const auto& row : rows) {
    try {
      load_config(row.file, known);
      ADD_FAILURE() << row.name << ": no ConfigError";
    } catch (const ConfigError& error) {
      // Every error names the file's path as passed and the row's part. The row name is shown on
      // failure.
      EXPECT_THAT(error.what(), HasSubstr(row.file.string())) << row.name;
      EXPECT_THAT(error.what(), HasSubstr(row.part)) << row.name;
    }
  }
}

TEST(GateIsSet, AnyRuleSetsIt) {
  // An empty min_compliance counts as unset. A score of 0.0 or a single indicator counts as set.
  const std::vector<std::pair<QualityGateConfig, bool>> rows = {
      {QualityGateConfig{}, false},
      {QualityGateConfig{"", std::nullopt, {}}, false},
      {QualityGateConfig{"bronze", std::nullopt, {}}, true},
      {QualityGateConfig{std::nullopt, 0.0, {}}, true},
      {QualityGateConfig{std::nullopt, std::nullopt, {"clear_license"}}, true},
  };
  for (const auto& [gate, expected] : rows) {
    EXPECT_EQ(gate_is_set(gate), expected)
        << gate.min_compliance.value_or("<none>") << " " << gate.min_score.value_or(-1.0);
  }
}

}  // namespace
}  // namespace quarnel::config::schema
