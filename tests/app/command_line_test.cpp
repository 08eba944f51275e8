// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subforge_config.h"

namespace subforge {
namespace {

CommandLine::Answer answerTo(std::vector<std::string_view> arguments) {
  return CommandLine::answer(arguments);
}

TEST(CommandLineTest, WithoutArgumentsTheProgramRuns) {
  const CommandLine::Answer answer = answerTo({});
  EXPECT_TRUE(answer.run);
  EXPECT_EQ(answer.output, "");
  EXPECT_EQ(answer.error, "");
}

TEST(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string output;
  };
  const Case cases[] = {
      {{"--help"}, CommandLine::usage()},
      {{"-h"}, CommandLine::usage()},
      {{"--version"}, "subforge " SUBFORGE_VERSION "\n"},
      {{"-V"}, "subforge " SUBFORGE_VERSION "\n"},
      // Only options that are understood: the first one decides.
      {{"--version", "--help"}, "subforge " SUBFORGE_VERSION "\n"},
      {{"-h", "-V"}, CommandLine::usage()},
  };
  for (const Case& c : cases) {
    const CommandLine::Answer answer = answerTo(c.arguments);
    SCOPED_TRACE(std::string(c.arguments.front()));
    EXPECT_FALSE(answer.run);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.output, c.output);
    EXPECT_EQ(answer.error, "");
  }
}

TEST(CommandLineTest, AnyOtherArgumentIsNamedOnStandardErrorWithStatus64) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string named;  // as the error line shows it
  };
  const Case cases[] = {
      {{"foo"}, "foo"},
      {{"--bogus"}, "--bogus"},
      {{"-H"}, "-H"},  // options are case-sensitive
      {{"--help=all"}, "--help=all"},
      {{"-hV"}, "-hV"},  // single-letter options do not combine
      {{"--"}, "--"},
      {{""}, ""},
      {{"STATES.TXT"}, "STATES.TXT"},
      // A mistake is not hidden by a good option before or after it.
      {{"--help", "foo"}, "foo"},
      {{"bar", "--version"}, "bar"},
      {{"a", "b"}, "a"},
      // Control characters cannot reach the terminal through the message.
      {{"\x1b[2J\n"}, "?[2J?"},
  };
  for (const Case& c : cases) {
    const CommandLine::Answer answer = answerTo(c.arguments);
    SCOPED_TRACE(c.named);
    EXPECT_FALSE(answer.run);
    EXPECT_EQ(answer.status, 64);
    EXPECT_EQ(answer.output, "");
    EXPECT_EQ(answer.error, "subforge: unknown argument '" + c.named +
                                "'\nUsage: subforge [--help | -h | --version | -V]\n");
  }
}

TEST(CommandLineTest, UsageNamesTheFilesTheStatusesAndTheManual) {
  const std::string usage = CommandLine::usage();
  for (const char* part : {"Usage: subforge [", "--help", "-h", "--version", "-V", "STATES.TXT",
                           "MY-INFO", "AL ... XE", "current directory", "Exit status", "  64 ",
                           "  130 ", "subforge(1)", "man subforge"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  // Read by a user of the installed program, who has no sources at hand.
  EXPECT_EQ(usage.find("sources"), std::string::npos);
  EXPECT_EQ(usage.find("man/"), std::string::npos);
  // Short enough to read whole on an 80x24 terminal, with the command line
  // above it and the prompt below.
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    ++lines;
  }
  EXPECT_EQ(start, usage.size()) << "the last line has no line end";
  EXPECT_LE(lines, 22u);
}

}  // namespace
}  // namespace subforge
