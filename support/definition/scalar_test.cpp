/*
 * Tests when Scalar leaves a text plain and when it quotes it. Two tables fix the exact output for
 * chosen texts, and ExpectRoundTrip then sends the same texts through Marshal and Unmarshal to
 * show that the reader agrees with the writer. A last test does the same with random short texts,
 * to reach combinations the tables lack.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/definition/definition.h"

namespace {

struct Case {
  // A std::string with its own length, because one row holds a NUL byte that would end a C string
  // early.
  std::string text;     // the value
  // Compared byte for byte, outer quotes included, so another valid spelling, such as \x09 for \t,
  // fails.
  std::string written;  // how Scalar writes it
};

// Texts that must stay plain: written exactly as they are.
const std::vector<std::string> kPlain = {
    "--tls=true",
    "-addr",
    "k::8080",
    "/usr/bin/x",
    "C:\\apps\\x.exe",
    "a-b",
    "127.0.0.1:7000",
    "127.0.0.1",
    "1.2.3",
    "TARNIK内网穿透",
    "中文 文本",
    "a b",
    "a:b",
    "a#b",
    "a,b",
    "a[0]",
    "x{y}",
    "it's",
    "say \"hi\"",
    "-x",
    "?x",
    ":x",
    "a - b",
    "NAME=value",
    "PATH=/bin:/usr/bin",
    "--",
    "http://host:80/p?q=1#frag",
    "yess",
    "nul",
    "truE1",
    "0x",
    "1_2_3x",
    "e3",
    "inf",
    ".",
    "...x",
    "1:60",
    "2025-03-01x",
    "~x",
    "a~",
    "a=",
    "<",
    "<<x",
    "x!",
    "a&b",
    "a*",
    "100%",
    "a@b",
    "a`b",
    "a|b",
    "a>b",
    "Ünïcödé",
    "\xC2\xA0nbsp\xC2\xA0",
    "emoji 😀",
};

// Texts that must be double-quoted, and the exact quoted form.
const std::vector<Case> kQuoted = {
    {"", R"("")"},
    {"1000", R"("1000")"},
    {"-5", R"("-5")"},
    {"+5", R"("+5")"},
    {"3.5", R"("3.5")"},
    {"1.", R"("1.")"},
    {".5", R"(".5")"},
    {"0x1F", R"("0x1F")"},
    {"0o17", R"("0o17")"},
    {"0b101", R"("0b101")"},
    {"017", R"("017")"},
    {"1_000", R"("1_000")"},
    {"1e3", R"("1e3")"},
    {"1.5E-3", R"("1.5E-3")"},
    {".inf", R"(".inf")"},
    {"-.Inf", R"("-.Inf")"},
    {".NaN", R"(".NaN")"},
    {"12:30", R"("12:30")"},
    {"true", R"("true")"},
    {"false", R"("false")"},
    {"True", R"("True")"},
    {"FALSE", R"("FALSE")"},
    {"yes", R"("yes")"},
    {"no", R"("no")"},
    {"NO", R"("NO")"},
    {"on", R"("on")"},
    {"Off", R"("Off")"},
    {"y", R"("y")"},
    {"n", R"("n")"},
    {"Y", R"("Y")"},
    {"null", R"("null")"},
    {"Null", R"("Null")"},
    {"NULL", R"("NULL")"},
    {"~", R"("~")"},
    {"2025-03-01", R"("2025-03-01")"},
    {"2025-3-1", R"("2025-3-1")"},
    {"2001-12-14t21:59:43.10-05:00", R"("2001-12-14t21:59:43.10-05:00")"},
    {"<<", R"("<<")"},
    {"=", R"("=")"},
    {"- x", R"("- x")"},
    {"-", R"("-")"},
    {"? x", R"("? x")"},
    {"?", R"("?")"},
    {": x", R"(": x")"},
    {":", R"(":")"},
    {"a: b", R"("a: b")"},
    {"a:", R"("a:")"},
    {"k::", R"("k::")"},
    {"#x", R"("#x")"},
    {"a #b", R"("a #b")"},
    {" padded ", R"(" padded ")"},
    {" lead", R"(" lead")"},
    {"trail ", R"("trail ")"},
    {"---", R"("---")"},
    {"...", R"("...")"},
    {"--- x", R"("--- x")"},
    {"[x]", R"("[x]")"},
    {"]x", R"("]x")"},
    {"{x}", R"("{x}")"},
    {"}x", R"("}x")"},
    {",x", R"(",x")"},
    {"&a", R"("&a")"},
    {"*a", R"("*a")"},
    {"!tag", R"("!tag")"},
    {"|x", R"("|x")"},
    {">x", R"(">x")"},
    {"'x'", R"("'x'")"},
    {"\"x\"", R"("\"x\"")"},
    {"%x", R"("%x")"},
    {"@x", R"("@x")"},
    {"`x", R"("`x")"},
    {"a\nb", R"("a\nb")"},
    {"a\r\nb", R"("a\r\nb")"},
    {"a\tb", R"("a\tb")"},
    {"\ttab", R"("\ttab")"},
    {"back\\slash\n", R"("back\\slash\n")"},
    {std::string("nul\0x", 5), R"("nul\x00x")"},
    {"bell\a", R"("bell\x07")"},
    {"esc\x1B", R"("esc\x1B")"},
    {"del\x7F", R"("del\x7F")"},
    {"nel\xC2\x85", R"("nel\x85")"},
    {"ls\xE2\x80\xA8", R"("ls\u2028")"},
    {"\xEF\xBB\xBF"
     "bom",
     R"("\uFEFFbom")"},
    {"bad\xFF", R"("bad\xFF")"},
};

// Many rows are near misses of a quoted form: "1:60" is no base 60 number because its last part
// passes 59, "0x" has no digits, and "--" is one dash short of a document marker.
TEST(Scalar, PlainWhereYamlAllows) {
  for (const auto& text : kPlain) EXPECT_EQ(definition::Scalar(text), text) << text;
}

// Several rows matter only to YAML 1.1 readers, which take "12:30" as 12 * 60 + 30 = 750 and "y"
// as true.
TEST(Scalar, QuotedWhereYamlRequires) {
  for (const auto& c : kQuoted) EXPECT_EQ(definition::Scalar(c.text), c.written) << c.text;
}

// Puts one text into every text and list field and reads it back.
void ExpectRoundTrip(const std::string& text) {
  // The text stands after a key and as a list item, both first and last. The fixed neighbours
  // "A=1" and "-x" would show a text that spills into the next line or item.
  definition::Definition def{text, text, {text, "A=1"}, {"-x", text}, text, true};
  std::string bytes = definition::Marshal(def);
  auto back = definition::Unmarshal(bytes);
  // ASSERT leaves only this helper, not the calling test, so a loop over texts carries on unless
  // it checks for failure itself.
  ASSERT_TRUE(back) << "text [" << text << "]\n" << bytes << "\n" << back.error().Text();
  EXPECT_EQ(*back, def) << "text [" << text << "]\n" << bytes;
}

TEST(Scalar, EveryCaseReadsBackUnchanged) {
  for (const auto& text : kPlain) ExpectRoundTrip(text);
  for (const auto& c : kQuoted) {
    if (c.text == "bad\xFF") continue;  // not UTF-8: no YAML reader keeps the byte
    ExpectRoundTrip(c.text);
  }
}

TEST(Scalar, InvalidUtf8StillGivesAReadableFile) {
  auto back = definition::Unmarshal(definition::Marshal({.Binary = "bad\xFF"}));
  ASSERT_TRUE(back) << back.error().Text();
  // One byte goes in and two come out: Scalar writes the escape \xFF, and the reader returns that
  // code point in UTF-8, C3 BF.
  EXPECT_EQ(back->Binary, "bad\xC3\xBF");  // the escape names U+00FF
}

// Random short texts over the characters that matter to YAML: whatever the
// writer decides, the reader must give the text back.
TEST(Scalar, RandomTextsReadBackUnchanged) {
  // Indicators, blanks and line breaks, plus the digits and letters to spell numbers and words
  // such as 0x1, 1e9, true, null and no. It is all ASCII, so no text here is invalid UTF-8.
  const std::string alphabet = " -?:#,[]{}&*!|>'\"%@`\\\t\n~.+_0179eExXoObBtTrRuUnNyYlL<=/";
  // The fixed seed repeats the same texts on each run with one standard library; the distributions
  // may map them differently in another.
  std::mt19937 rng(20250301);
  // Both bounds are inclusive, hence the minus 1.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 6);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
    ExpectRoundTrip(text);
    // Stops at the first bad text instead of printing up to 20000 failures. Both kinds are tested,
    // as the helper uses ASSERT and EXPECT.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

}  // namespace
