// kura convert and kura convert --guess, run as a program on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_run.h"
#include "support/tool_test.h"

namespace fs = std::filesystem;
using kura::test::Slurp;
using kura::test::ToolRun;
using kura::test::WriteFile;

namespace {

// Fixture for running the kura binary's convert command. Each test works in the fixture's own
// directory, Dir, where every case rewrites the file "in".
class KuraConvert : public kura::test::ToolTest {
protected:
  KuraConvert() : ToolTest("kura-convert-") {}

  // Names in the directory, so that a left-over temporary file shows.
  std::vector<std::string> Names() const {
    // Collects the file names of Dir, without descending into subdirectories.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
    // directory_iterator yields names in no set order, so sorting lets the result be compared with
    // a sorted literal such as {"in", "out"}.
    std::sort(names.begin(), names.end());
    return names;
  }
};

const std::string kHiraganaA = "\xE3\x81\x82";  // U+3042 in UTF-8

// One lossless conversion: Input is written to "in", and "out" must then hold exactly Output. Name
// labels the case in failure traces.
struct ConversionCase {
  const char* Name;
  const char* From;
  const char* To;
  std::string Input;
  std::string Output;
};

// Conversions that lose nothing, file to file.
TEST_F(KuraConvert, ConvertsBetweenEncodings) {
  // The utf-16 rows show that output is little-endian with no byte-order mark ("A" becomes 0x41
  // 0x00). A mark on the input (0xFF 0xFE) is kept as a character, so it comes out as the UTF-8
  // mark 0xEF 0xBB 0xBF.
  const ConversionCase cases[] = {
      {"shift_jis to utf-8", "shift_jis", "utf-8", "\x82\xA0" "A\xB1", kHiraganaA + "A\xEF\xBD\xB1"},
      {"utf-8 to shift_jis", "utf-8", "shift_jis", kHiraganaA + "x\r\n", "\x82\xA0x\r\n"},
      {"utf-8 to euc-jp", "utf-8", "euc-jp", kHiraganaA + "\xEF\xBD\xB1", "\xA4\xA2\x8E\xB1"},
      {"utf-8 to iso-2022-jp", "utf-8", "iso-2022-jp", "a" + kHiraganaA + "b", "a\x1B$B$\"\x1B(Bb"},
      {"iso-2022-jp to utf-8", "iso-2022-jp", "utf-8", "\x1B$B$\"\x1B(B!", kHiraganaA + "!"},
      {"euc-jp to shift_jis", "euc-jp", "shift_jis", "\xA4\xA2", "\x82\xA0"},
      {"utf-8 to utf-16", "utf-8", "utf-16", "A" + kHiraganaA, std::string("A\0\x42\x30", 4)},
      {"utf-16 to utf-8", "utf-16", "utf-8", std::string("\xFF\xFE\x42\x30", 4), "\xEF\xBB\xBF" + kHiraganaA},
      {"wave dash to shift_jis", "utf-8", "shift_jis", "\xE3\x80\x9C", "\x81\x60"},
      {"yen sign to shift_jis", "utf-8", "shift_jis", "\xC2\xA5", "\\"},
      {"names in any case", "SHIFT_JIS", "Utf-8", "\x82\xA0", kHiraganaA},
      {"empty input", "utf-8", "euc-jp", "", ""},
  };
  // Each case rewrites "in", and "out" is still there from the case before, so every case after
  // the first also checks that an existing output is replaced.
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Dir / "in", c.Input);
    const ToolRun run = Kura({"convert", "--from", c.From, "--to", c.To, P("in"), P("out")});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // A clean conversion prints nothing on either stream, not even a note.
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Slurp(Dir / "out"), c.Output);
    // Only "in" and "out" may remain, which shows that no temporary file is left beside the
    // output.
    EXPECT_EQ(Names(), (std::vector<std::string>{"in", "out"}));
  }
}

TEST_F(KuraConvert, UsesStandardStreamsWithoutOrForDash) {
  WriteFile(Dir / "in", "\x82\xA0\n");
  // The three forms are: no paths, IN given as "-", and both IN and OUT given as "-". Each must
  // read the file passed as Kura's second argument and print the converted line.
  const std::vector<std::vector<std::string>> forms = {
      {"convert", "--from", "shift_jis", "--to", "utf-8"},
      {"convert", "--from", "shift_jis", "--to", "utf-8", "-"},
      {"convert", "--from", "shift_jis", "--to", "utf-8", "-", "-"},
  };
  for (const auto& args : forms) {
    // The forms differ in length (5, 6 and 7 arguments), so the argument count alone tells which
    // form failed.
    SCOPED_TRACE(args.size());
    const ToolRun run = Kura(args, P("in"));
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, kHiraganaA + "\n");
  }
  // "-" for IN together with a real OUT path. Standard input is read and the result goes to the
  // file, not to standard output.
  const ToolRun toFile = Kura({"convert", "--from", "shift_jis", "--to", "utf-16", "-", P("out")}, P("in"));
  EXPECT_EQ(toFile.Status, 0) << toFile.Err;
  // U+3042 is written as 0x42 0x30, then the newline as 0x0A 0x00: four bytes, little-endian, with
  // no mark.
  EXPECT_EQ(Slurp(Dir / "out"), std::string("\x42\x30\n\0", 4));
}

TEST_F(KuraConvert, ReplacesAnExistingOutputOnlyWhenDone) {
  WriteFile(Dir / "in", "a\xE2\x82\xAC");  // "a€": the euro sign has no Shift_JIS code
  WriteFile(Dir / "out", "old content");
  // The euro sign cannot be written in shift_jis, so this run is refused with status 1. The older
  // "out" must keep its content untouched.
  const ToolRun refused = Kura({"convert", "--from", "utf-8", "--to", "shift_jis", P("in"), P("out")});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(Slurp(Dir / "out"), "old content");

  WriteFile(Dir / "in", "new");
  const ToolRun done = Kura({"convert", "--from", "utf-8", "--to", "shift_jis", P("in"), P("out")});
  EXPECT_EQ(done.Status, 0) << done.Err;
  EXPECT_EQ(Slurp(Dir / "out"), "new");
  // The successful run must not leave its temporary file behind either.
  EXPECT_EQ(Names(), (std::vector<std::string>{"in", "out"}));

  // IN and OUT may be one file: it is read whole before anything is written.
  const ToolRun inPlace = Kura({"convert", "--from", "utf-8", "--to", "utf-16", P("in"), P("in")});
  EXPECT_EQ(inPlace.Status, 0) << inPlace.Err;
  // "new" in utf-16 is six bytes, each letter followed by 0x00. This shows that the input was read
  // whole before "in" was replaced.
  EXPECT_EQ(Slurp(Dir / "in"), std::string("n\0e\0w\0", 6));
}

// One text that loses something. The same message is the error without --lossy and the warning
// with it.
struct LossCase {
  const char* Name;
  const char* From;
  const char* To;
  std::string Input;
  std::string Message;      // the loss as reported, after "kura: " and "warning: "
  std::string LossyOutput;  // what --lossy writes
};

// Text that would be lost fails the conversion with the place and the
// consequence; --lossy writes what the encodings do and warns.
TEST_F(KuraConvert, RefusesLosingTextUnlessLossy) {
  const LossCase cases[] = {
      {"unmapped character", "utf-8", "shift_jis", "ab\nc\xE2\x82\xAC\xE2\x82\xAC",
       "2 characters cannot be written in shift_jis, the first U+20AC on line 2 (2 become '?')", "ab\nc??"},
      {"hangul in euc-jp", "utf-8", "euc-jp", "\xEA\xB0\x80",
       "1 character cannot be written in euc-jp, the first U+AC00 on line 1 (1 becomes '?')", "?"},
      {"half-width katakana in iso-2022-jp", "utf-16", "iso-2022-jp", "\x71\xFF",
       "1 character cannot be written in iso-2022-jp, the first U+FF71 on line 1 (1 becomes an 8-bit byte that "
       "reads back as another character)",
       "\xB1"},
      {"unmapped shift_jis pair", "shift_jis", "utf-8", "ab\xFA\x40",
       "IN: 1 byte sequence is not valid shift_jis, the first at byte 2: 0xFA 0x40 (1 becomes '?')", "ab?"},
      {"shift_jis lead byte at the end", "shift_jis", "utf-8", "a\x82",
       "IN: 1 byte sequence is not valid shift_jis, the first at byte 1: 0x82 (1 becomes '?')", "a?"},
      {"malformed utf-8", "utf-8", "utf-16", "A\xC3(",
       "IN: 1 byte sequence is not valid utf-8, the first at byte 1: 0xC3 (1 is read as another character)",
       std::string("A\0\xE8\0", 4)},
      {"odd utf-16", "utf-16", "utf-8", std::string("A\0B", 3),
       "IN: 1 byte sequence is not valid utf-16, the first at byte 2: 0x42 (the odd last byte is dropped)", "A"},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Dir / "in", c.Input);
    std::string message = c.Message;
    // A message starting with the placeholder "IN" has it replaced by the quoted input path, which
    // is known only at run time. For example, "IN: 1 byte…" becomes "'…/in': 1 byte…".
    if (message.compare(0, 2, "IN") == 0) message = "'" + P("in") + "'" + message.substr(2);

    const ToolRun refused = Kura({"convert", "--from", c.From, "--to", c.To, P("in"), P("out")});
    EXPECT_EQ(refused.Status, 1);
    // Without --lossy, the run fails with status 1, the message gains "; nothing was written
    // (--lossy converts anyway)", and "out" must not exist.
    EXPECT_EQ(refused.Err, "kura: " + message + "; nothing was written (--lossy converts anyway)\n");
    EXPECT_FALSE(fs::exists(Dir / "out"));

    const ToolRun lossy = Kura({"convert", "--lossy", "--from", c.From, "--to", c.To, P("in"), P("out")});
    EXPECT_EQ(lossy.Status, 0) << lossy.Err;
    // With --lossy, the same text is only a warning, and the exit status is 0.
    EXPECT_EQ(lossy.Err, "kura: warning: " + message + "\n");
    EXPECT_EQ(Slurp(Dir / "out"), c.LossyOutput);
    // "out" is removed so that the next run, and the next case's check that nothing was written,
    // start without it.
    fs::remove(Dir / "out");

    // -q goes before the command name. It silences the warning but leaves the lossy conversion and
    // its status 0 as they were.
    const ToolRun quiet = Kura({"-q", "convert", "--lossy", "--from", c.From, "--to", c.To, P("in"), P("out")});
    EXPECT_EQ(quiet.Status, 0);
    EXPECT_EQ(quiet.Err, "");
    fs::remove(Dir / "out");
  }
}

// A case that must either convert exactly or be refused. An empty Refusal means the conversion is
// expected to succeed.
struct StrictCase {
  const char* Name;
  const char* From;
  const char* To;
  std::string Input;
  std::string Output;  // when converted
  std::string Refusal;  // else what is named: "at byte N: 0x.." or "U+XXXX"
};

// Input valid in --from converts exactly, characters beyond U+FFFF
// included; input that is not, and characters --to has no form for, are
// refused with the first one named, where the encodings' own rules would
// have written something else without a word.
TEST_F(KuraConvert, ConvertsExactlyOrRefuses) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600 in UTF-8
  const StrictCase cases[] = {
      {"shift_jis trail byte 0x7F", "shift_jis", "utf-8", "a\x81\x7F", "", "at byte 1: 0x81"},
      {"shift_jis trail byte below 0x40", "shift_jis", "utf-8", "\x82\x0A", "", "at byte 0: 0x82"},
      {"shift_jis single 0x80", "shift_jis", "utf-8", "\x80" "A", "", "at byte 0: 0x80"},
      {"shift_jis valid pair", "shift_jis", "utf-8", "\x81\x80", "\xC3\xB7", ""},
      {"euc-jp 0x8E without katakana", "euc-jp", "utf-8", "x\x8E\x20", "", "at byte 1: 0x8E"},
      {"euc-jp three-byte form", "euc-jp", "utf-8", "\x8F\xB0\xA1", "", "at byte 0: 0x8F"},
      {"euc-jp half-width katakana", "euc-jp", "utf-8", "\x8E\xB1", "\xEF\xBD\xB1", ""},
      {"iso-2022-jp JIS X 0212 escape", "iso-2022-jp", "utf-8", "a\x1B$(D\x30\x21\x1B(B", "", "at byte 1: 0x1B"},
      {"iso-2022-jp katakana escape", "iso-2022-jp", "utf-8", "\x1B(I\x31", "", "at byte 0: 0x1B"},
      {"iso-2022-jp 8-bit byte", "iso-2022-jp", "utf-8", "\xB1", "", "at byte 0: 0xB1"},
      {"iso-2022-jp line break in two-byte mode", "iso-2022-jp", "utf-8", "\x1B$B$\"\n\x1B(B", "", "at byte 5: 0x0A"},
      {"iso-2022-jp JIS-Roman", "iso-2022-jp", "utf-8", "\x1B(J\\~\x1B(B\\", "\xC2\xA5\xE2\x80\xBE\\", ""},
      {"utf-16 lone high surrogate", "utf-16", "utf-8", std::string("A\0\x3D\xD8", 4), "", "at byte 2: 0x3D 0xD8"},
      {"utf-16 lone low surrogate", "utf-16", "utf-8", std::string("\x00\xDE" "A\0", 4), "", "at byte 0: 0x00 0xDE"},
      {"utf-16 surrogate pair", "utf-16", "utf-8", std::string("\x3D\xD8\x00\xDE", 4), grin, ""},
      {"utf-8 four bytes to utf-16", "utf-8", "utf-16", "A" + grin, std::string("A\0\x3D\xD8\x00\xDE", 6), ""},
      {"utf-8 four bytes to utf-8", "utf-8", "utf-8", grin, grin, ""},
      {"utf-8 surrogate form", "utf-8", "utf-16", "\xED\xA0\xBD", "", "at byte 0: 0xED"},
      {"utf-8 overlong", "utf-8", "utf-16", "\xC0\xAF", "", "at byte 0: 0xC0"},
      {"utf-8 beyond U+10FFFF", "utf-8", "utf-16", "\xF4\x90\x80\x80", "", "at byte 0: 0xF4"},
      {"utf-8 cut short", "utf-8", "utf-16", "a\xE3\x81", "", "at byte 1: 0xE3 0x81"},
      {"astral character into shift_jis", "utf-8", "shift_jis", "a\n" + grin, "", "U+1F600 on line 2"},
      {"escape character into iso-2022-jp", "utf-8", "iso-2022-jp", "\x1B$B", "", "U+001B on line 1"},
      {"user-defined character into euc-jp", "utf-8", "euc-jp", "\xEE\x80\x80", "", "U+E000 on line 1"},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Dir / "in", c.Input);
    const ToolRun run = Kura({"convert", "--from", c.From, "--to", c.To, P("in"), P("out")});
    if (c.Refusal.empty()) {
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(Slurp(Dir / "out"), c.Output);
    } else {
      EXPECT_EQ(run.Status, 1);
      // Only a substring is checked, because Refusal holds just the place named, not the whole
      // message.
      EXPECT_NE(run.Err.find(c.Refusal), std::string::npos) << run.Err;
      EXPECT_FALSE(fs::exists(Dir / "out"));
    }
    // fs::remove returns false without an error when "out" is absent, so this line is harmless
    // after a refused case. It keeps a converted "out" from reaching the next case's fs::exists
    // check.
    fs::remove(Dir / "out");
  }
}

// Status is 2 for bad usage and 1 for files that cannot be read or created. Err is matched against
// the first line of standard error only.
struct ErrorCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  std::string Err;  // the first line of stderr
};

TEST_F(KuraConvert, ReportsBadUsageAndUnreadableInput) {
  WriteFile(Dir / "in", "x");
  // This path is never created, so reading it fails with "No such file or directory".
  const std::string missing = P("missing");
  const ErrorCase cases[] = {
      {"unknown source encoding", {"--from", "utf8", "--to", "utf-8"}, 2,
       "kura: unknown encoding 'utf8' (known: shift_jis, utf-8, iso-2022-jp, euc-jp, utf-16)"},
      {"unknown target encoding", {"--from", "utf-8", "--to", "latin1"}, 2,
       "kura: unknown encoding 'latin1' (known: shift_jis, utf-8, iso-2022-jp, euc-jp, utf-16)"},
      {"no target", {"--from", "utf-8", P("in")}, 2, "kura: expected --from ENC and --to ENC (or --guess)"},
      {"three paths", {"--from", "utf-8", "--to", "utf-8", P("in"), P("a"), P("b")}, 2,
       "kura: expected at most IN and OUT"},
      {"guess with a target", {"--guess", "--to", "utf-8", P("in")}, 2,
       "kura: --guess takes no --from, --to or --lossy"},
      {"missing input", {"--from", "utf-8", "--to", "utf-16", missing}, 1,
       "kura: cannot read '" + missing + "': No such file or directory"},
      {"directory as input", {"--from", "utf-8", "--to", "utf-16", Dir.string()}, 1,
       "kura: cannot read '" + Dir.string() + "': Is a directory"},
      {"output in a missing directory", {"--from", "utf-8", "--to", "utf-16", P("in"), P("no/out")}, 1,
       "kura: cannot create a file beside '" + P("no/out") + "': No such file or directory"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case's arguments follow "convert". No standard input is given, so each case must fail
    // on its arguments or paths alone.
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const ToolRun run = Kura(args);
    EXPECT_EQ(run.Status, c.Status);
    // If standard error has no newline, find returns npos and substr keeps the whole text.
    EXPECT_EQ(run.Err.substr(0, run.Err.find('\n')), c.Err);
    EXPECT_EQ(run.Out, "");
  }
  // No case may have created anything: no "out", no "a" or "b", and no temporary file, not even
  // for the output path in a missing directory.
  EXPECT_EQ(Names(), (std::vector<std::string>{"in"}));
}

// Out is the expected standard output of --guess, one encoding name and a newline, or empty when
// the guess fails with status 1.
struct GuessCase {
  const char* Name;
  std::string Input;
  int Status;
  std::string Out;
};

TEST_F(KuraConvert, GuessPrintsTheLikelyEncoding) {
  // Text that is pure ASCII fits every candidate, and shift_jis is the answer expected for it.
  // "\xF0A" fits none of the four encodings.
  const GuessCase cases[] = {
      {"pure ASCII", "<setup/>\n", 0, "shift_jis\n"},
      {"shift_jis", "\x82\xA0\x82\xA2", 0, "shift_jis\n"},
      {"utf-8", kHiraganaA + "\n", 0, "utf-8\n"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", 0, "euc-jp\n"},
      {"iso-2022-jp", "\x1B$B$\"\x1B(B", 0, "iso-2022-jp\n"},
      {"none", "\xF0" "A", 1, ""},
  };
  for (const GuessCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Dir / "in", c.Input);
    // Each input is guessed twice, once from the path and once from standard input, and both must
    // give the same status and output.
    const ToolRun fromFile = Kura({"convert", "--guess", P("in")});
    EXPECT_EQ(fromFile.Status, c.Status);
    EXPECT_EQ(fromFile.Out, c.Out);
    const ToolRun fromStdin = Kura({"convert", "--guess"}, P("in"));
    EXPECT_EQ(fromStdin.Status, c.Status);
    EXPECT_EQ(fromStdin.Out, c.Out);
    if (c.Status != 0) {
      // Only the run that reads standard input has its failure text checked, because the message
      // names "standard input" in place of a path.
      EXPECT_EQ(fromStdin.Err, "kura: standard input: the bytes fit none of shift_jis, utf-8, iso-2022-jp, euc-jp\n");
    }
  }
}

}  // namespace
