// Tables of texts and values for ParseNumber and FormatNumber: the syntax,
// the failure rule for unfinished numbers, special words, Unicode digits and
// spaces, range limits, exact ties and very long texts.
#include "convert/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/convert/exact_decimal.h"

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double MinSubnormal = std::numeric_limits<double>::denorm_min();
// This is the single NaN pattern ParseNumber is expected to return; the tests compare it bit for
// bit.
const double NaN = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000u});

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Copies each byte to a code unit, so only ASCII text keeps its meaning.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    // Non-ASCII units show as '?'; this output is used only in failure messages.
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

struct ParseCase {
  const char16_t* text;
  double expected;  // compared bit for bit: sign of zero and NaN pattern count
};

// Comparing bit patterns tells −0.0 from 0.0 and lets NaN equal NaN, which == would not.
void ExpectParses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    const double got = ParseNumber(c.text);
    EXPECT_EQ(Bits(got), Bits(c.expected))
        << "text \"" << Narrow(c.text) << "\": got " << got << ", expected " << c.expected;
  }
}

TEST(ParseNumber, ReadsTheNumberAtTheStartOfTheText) {
  // The longest number at the start is read and the rest ignored. A comma or a second point ends
  // it. A hexadecimal prefix counts only as "0x" at the very start, so "00x1" gives 0. A binary
  // exponent takes no fraction. 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2.
  ExpectParses({
      {u"440", 440.0},
      {u"  440", 440.0},
      {u"440Hz", 440.0},
      {u"440.0", 440.0},
      {u"3,5", 3.0},
      {u"1,500", 1.0},
      {u"1.5.2", 1.5},
      {u"12 34", 12.0},
      {u"-20", -20.0},
      {u"+7", 7.0},
      {u".5", 0.5},
      {u"5.", 5.0},
      {u"-.5", -0.5},
      {u"1.e1", 10.0},
      {u"1.5e3", 1500.0},
      {u"1E+2", 100.0},
      {u"25e-2", 0.25},
      {u"1e2x", 100.0},
      {u"0x1A", 26.0},
      {u"0X1a", 26.0},
      {u"-0x1A", -26.0},
      {u"0x1.8p1", 3.0},
      {u"0X1P-2", 0.25},
      {u"0x.8", 0.5},
      {u"0x10g", 16.0},
      {u"0x1p1.5", 2.0},
      {u"007", 7.0},
      {u"00x1", 0.0},
      {u"0.1", 0.1},
      {u"2.675", 2.675},
      {u"12.345", 12.345},
      {u"9007199254740993", 9007199254740992.0},  // a tie: the even significand
      {u"0.30000000000000004", 0.30000000000000004},
      {u"\t\n\v\f\r 7", 7.0},
  });
}

TEST(ParseNumber, NoNumberOrAnUnfinishedNumberGivesZero) {
  // A part that is opened but not completed makes the whole text zero, not the number before it:
  // "1e" gives 0 while "1e2x" gives 100, and "infin" gives 0 while "inf" gives infinity. A sign
  // must be followed directly by the number.
  ExpectParses({
      {u"", 0.0},         {u"   ", 0.0},       {u"abc", 0.0},  {u"-", 0.0},     {u".", 0.0},     {u"-.", 0.0},
      {u"- 5", 0.0},      {u"+-5", 0.0},       {u"--5", 0.0},  {u"e5", 0.0},    {u"0x", 0.0},    {u"0x.", 0.0},
      {u"0xg", 0.0},      {u"-0x", 0.0},       {u"0x1p", 0.0}, {u"0x1p-", 0.0}, {u"1e", 0.0},    {u"2.5e+", 0.0},
      {u"1ex", 0.0},      {u"-1e", 0.0},       {u"i", 0.0},    {u"in", 0.0},    {u"infin", 0.0}, {u"infinit", 0.0},
      {u"INFI", 0.0},     {u"-infinitx", 0.0}, {u"n", 0.0},    {u"na", 0.0},    {u"nan(", 0.0},  {u"nan(abc", 0.0},
      {u"nan(a b)", 0.0}, {u"nan(1.5)", 0.0},  {u"x440", 0.0},
  });
}

TEST(ParseNumber, SpecialWordsAndScannedInfinitiesAndNans) {
  // Words are case-insensitive and may be followed by other text. Every NaN, signed or tagged,
  // comes back as the same pattern. A tag holds letters, digits and underscores in parentheses.
  ExpectParses({
      {u"+Infinity", Inf}, {u"+INFINITY", Inf},   {u"+infinity", Inf},  {u"-Infinity", -Inf}, {u"-INFINITY", -Inf},
      {u"NaN", NaN},       {u"nan", NaN},         {u"NAN", NaN},        {u" NaN", NaN},       {u"NaN ", NaN},
      {u"nan(123)", NaN},  {u"nan()", NaN},       {u"NAN(_aZ9)x", NaN}, {u"nanx", NaN},       {u"-nan", NaN},
      {u"+NaN(x)", NaN},   {u"inf", Inf},         {u"Infinity", Inf},   {u"INFx", Inf},       {u"infinityx", Inf},
      {u"-inf", -Inf},     {u" -Infinity", -Inf}, {u"+inf", Inf},
  });
}

TEST(ParseNumber, RangeLimitsAndSignedZero) {
  // Overflow gives a signed infinity and underflow a signed zero, even with 23-digit exponents.
  // The ...158/...159 pair sits on either side of the midpoint between DBL_MAX and 2^1024, and the
  // ...327/...328 pair on either side of half the smallest subnormal. 0x1.fffffffffffff8p1023 is
  // exactly that upper midpoint, and DBL_MAX's significand is odd, so the tie goes to infinity.
  ExpectParses({
      {u"1e999", Inf},
      {u"-1e999", -Inf},
      {u"1e-999", 0.0},
      {u"-1e-999", -0.0},
      {u"-0", -0.0},
      {u"-0.000e5", -0.0},
      {u"-0x0p0", -0.0},
      {u"0e99999999999999999999999", 0.0},
      {u"1e99999999999999999999999", Inf},
      {u"-1e-99999999999999999999999", -0.0},
      {u"0x1p99999999999999999999", Inf},
      {u"1.7976931348623157e308", DBL_MAX},
      {u"1.7976931348623158e308", DBL_MAX},
      {u"1.7976931348623159e308", Inf},
      {u"-1.7976931348623159e308", -Inf},
      {u"2.2250738585072014e-308", DBL_MIN},
      {u"4.9406564584124654e-324", MinSubnormal},
      {u"2.4703282292062328e-324", MinSubnormal},
      {u"2.4703282292062327e-324", 0.0},
      {u"-2.4703282292062327e-324", -0.0},
      {u"0x1p-1074", MinSubnormal},
      {u"0x1p-1075", 0.0},  // the tie between 0 and the smallest: even is 0
      {u"0x1.0000000000001p-1075", MinSubnormal},
      {u"0x1.8p-1074", 2 * MinSubnormal},
      {u"0x1.fffffffffffff7p1023", DBL_MAX},
      {u"0x1.fffffffffffff8p1023", Inf},
      {u"0x1p1024", Inf},
      {u"-0x1p-1080", -0.0},
  });
}

// Each character counts as leading white space; none of the look-alikes do.
TEST(ParseNumber, LeadingWhiteSpaceSet) {
  // Each space is tried before the digits, where it is skipped, and after a sign, where it leaves
  // the number unfinished and gives zero.
  const std::vector<char16_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                        0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char16_t space : spaces) {
    const std::u16string text = std::u16string(1, space) + u"440";
    EXPECT_EQ(ParseNumber(text.c_str()), 440.0) << "space U+" << std::hex << int{space};
    const std::u16string signedText = u"-" + std::u16string(1, space) + u"440";
    EXPECT_EQ(Bits(ParseNumber(signedText.c_str())), Bits(0.0)) << "after sign U+" << std::hex << int{space};
  }
  // These are look-alikes that must not be skipped; a text starting with one has no number and
  // gives zero.
  const std::vector<char16_t> notSpaces = {0x1C, 0x1F, 0xAD, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFE};
  for (char16_t other : notSpaces) {
    const std::u16string text = std::u16string(1, other) + u"440";
    EXPECT_EQ(Bits(ParseNumber(text.c_str())), Bits(0.0)) << "U+" << std::hex << int{other};
  }
}

TEST(ParseNumber, UnicodeDigitBlocks) {
  // Arabic-Indic and fullwidth digits spelling 440.
  ExpectParses({{u"\u0664\u0664\u0660", 440.0}, {u"\uFF14\uFF14\uFF10", 440.0}});
  const std::vector<char16_t> zeros = {0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66, 0x0CE6,
                                       0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};
  for (char16_t zero : zeros) {
    // Returns the digit of value v in this block.
    auto d = [zero](int v) { return static_cast<char16_t>(zero + v); };
    // Integer part, fraction and exponent: 9876.5e-1 and -1.25E2.
    const std::u16string a = {d(9), d(8), d(7), d(6), u'.', d(5), u'e', u'-', d(1)};
    const std::u16string b = {u'-', d(1), u'.', d(2), d(5), u'E', d(2)};
    // The prefix's zero, hexadecimal digits and binary exponent: 0x10p3 = 128.
    const std::u16string c = {d(0), u'x', d(1), d(0), u'p', d(3)};
    // Mixed with ASCII digits; in a NaN's tag.
    const std::u16string e = {u'1', d(2), u'3'};
    const std::u16string nan = {u'n', u'a', u'n', u'(', d(7), u')'};
    // A digit of the block inside a NaN's tag still gives NaN.
    EXPECT_TRUE(std::isnan(ParseNumber(nan.c_str()))) << "block U+" << std::hex << int{zero};
    EXPECT_EQ(ParseNumber(a.c_str()), 987.65) << "block U+" << std::hex << int{zero};
    EXPECT_EQ(ParseNumber(b.c_str()), -125.0) << "block U+" << std::hex << int{zero};
    EXPECT_EQ(ParseNumber(c.c_str()), 128.0) << "block U+" << std::hex << int{zero};
    EXPECT_EQ(ParseNumber(e.c_str()), 123.0) << "block U+" << std::hex << int{zero};
    // The code points around a block are not digits.
    const std::u16string before = {u'7', static_cast<char16_t>(zero - 1)};
    const std::u16string after = {u'7', static_cast<char16_t>(zero + 10)};
    EXPECT_EQ(ParseNumber(before.c_str()), 7.0) << "block U+" << std::hex << int{zero};
    EXPECT_EQ(ParseNumber(after.c_str()), 7.0) << "block U+" << std::hex << int{zero};
  }
}

TEST(ParseNumber, NullTextGivesZero) { EXPECT_EQ(Bits(ParseNumber(nullptr)), Bits(0.0)); }

// Texts that lie exactly on, just above and just below the midpoint between a
// double and its successor, up to 750 significant digits and with up to a few
// thousand further zeros before the deciding digit.
TEST(ParseNumber, ExactMidpointsRoundToEven) {
  // Covers subnormals, the largest subnormal just below DBL_MIN, the first normal, 2^53 where the
  // spacing becomes 2, and DBL_MAX, whose successor is infinity.
  const std::vector<double> lows = {
      MinSubnormal, 2 * MinSubnormal, DBL_MIN - MinSubnormal,     DBL_MIN, 0.1, 1.0, 9007199254740992.0,
      1e300,        DBL_MAX,          std::nextafter(1e-310, 0.0)};
  for (double low : lows) {
    const double high = std::nextafter(low, Inf);
    const std::uint64_t bits = Bits(low);
    const int field = static_cast<int>(bits >> 52);
    // This is the same split as the reference's Decompose: subnormals have no implicit bit and use
    // e = −1074.
    const std::uint64_t m = field == 0 ? bits : (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const std::int64_t e = field == 0 ? -1074 : field - 1075;
    std::string digits;
    std::int64_t q = 0;
    // Gets the exact digits of the midpoint (2m + 1)·2^(e − 1) between low and high.
    ExactDecimal(2 * m + 1, e - 1, digits, q);
    // A tie goes to the neighbour with the even significand. For DBL_MAX, whose significand is
    // odd, that is infinity.
    const double even = (m % 2 == 0) ? low : high;
    for (int zeros : {0, 60, 3000}) {
      // Appending zeros and lowering the exponent by as many keeps the value while lengthening the
      // text, e.g. "25e-1" becomes "2500e-3".
      const std::string padded = digits + std::string(zeros, '0');
      const std::string exponent = "e" + std::to_string(q - zeros);
      std::string below = padded;
      // Subtracts one in the last place, borrowing through trailing zeros: "2500" becomes "2499",
      // just below the tie.
      for (std::size_t k = below.size(); k-- > 0;) {
        if (below[k] != '0') {
          --below[k];
          break;
        }
        below[k] = '9';
      }
      const std::u16string tie = Widen(padded + exponent);
      // A 1 after all the digits, one place further down, lies just above the tie.
      const std::u16string above = Widen(padded + "1" + "e" + std::to_string(q - zeros - 1));
      const std::u16string under = Widen(below + exponent);
      EXPECT_EQ(Bits(ParseNumber(tie.c_str())), Bits(even)) << "tie above " << low << " +" << zeros;
      EXPECT_EQ(Bits(ParseNumber(above.c_str())), Bits(high)) << "above " << low << " +" << zeros;
      EXPECT_EQ(Bits(ParseNumber(under.c_str())), Bits(low)) << "below " << low << " +" << zeros;
      const std::u16string negativeTie = u"-" + tie;
      // Negative texts must round symmetrically, to −even.
      EXPECT_EQ(Bits(ParseNumber(negativeTie.c_str())), Bits(-even)) << "-tie " << low;
    }
  }
}

TEST(ParseNumber, VeryLongTexts) {
  // These 100000-character runs check that long texts are read exactly, without losing digits or
  // overflowing counters.
  const std::string zeros(100000, '0');
  const std::string nines(100000, '9');
  const std::string threes(100000, '3');
  // The tie 2^53 + 1 still rounds to 2^53 after 100000 zeros, but a single 1 after them breaks the
  // tie upward. In "0x0." + zeros + "1p400004" the 1 sits in hexadecimal place 100001, which is
  // 2^−400004, scaled back to 1. 0x1.00000000000008 is 1 + 2^−53, halfway between 1 and 1 +
  // DBL_EPSILON.
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {zeros + "440", 440.0},
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"1" + zeros, Inf},
      {"-1" + zeros + ".5", -Inf},
      {"1" + zeros + "e-100000", 1.0},
      {"9007199254740993." + zeros, 9007199254740992.0},
      {"9007199254740993." + zeros + "1", 9007199254740994.0},
      {"9007199254740993" + zeros + "1e-100001", 9007199254740994.0},
      {"0." + threes, 1.0 / 3.0},
      {threes + "e-99999", 10.0 / 3.0},
      {"1e" + zeros + "5", 1e5},
      {"1e-" + nines, 0.0},
      {"1e" + nines, Inf},
      {"0e" + nines, 0.0},
      {"0x" + zeros + "1p0", 1.0},
      {"0x1" + zeros, Inf},
      {"0x0." + zeros + "1p400004", 1.0},
      {"0x1.00000000000008" + zeros + "1p0", 1.0 + DBL_EPSILON},
      {"0x1.00000000000008" + zeros + "p0", 1.0},
      {"  " + zeros + "." + zeros, 0.0},
      {zeros + "e", 0.0},
  };
  for (const auto& c : cases) {
    const std::u16string text = Widen(c.text);
    EXPECT_EQ(Bits(ParseNumber(text.c_str())), Bits(c.expected))
        << "text of " << c.text.size() << " characters starting " << c.text.substr(0, 20);
  }
}

struct FormatCase {
  double value;
  std::int32_t decimals;
  const char16_t* expected;
};

TEST(FormatNumber, PrintsExactDigitsRoundedHalfToEven) {
  // The double nearest 2.675 lies below it and the one nearest 12.345 lies above, so they round
  // down and up; 0.35 and −0.05 likewise round from their stored values. 0.125, 0.375, 0.25 and
  // 2.5 are exact ties and go to the even digit. A negative zero prints unsigned, but −0.004 keeps
  // its sign. Negative decimal counts print no point.
  const FormatCase cases[] = {
      {440.0, 2, u"440.00"},
      {0.125, 2, u"0.12"},
      {0.375, 2, u"0.38"},
      {2.675, 2, u"2.67"},
      {12.345, 2, u"12.35"},
      {1e21, 2, u"1000000000000000000000.00"},
      {-20.0, 2, u"-20.00"},
      {27.5, 1, u"27.5"},
      {0.25, 1, u"0.2"},
      {0.35, 1, u"0.3"},
      {99.95, 1, u"100.0"},
      {0x1p70, 2, u"1180591620717411303424.00"},
      {-0.0, 2, u"0.00"},
      {0.0, 1, u"0.0"},
      {-0.0, 0, u"0"},
      {-0.004, 2, u"-0.00"},
      {-0.05, 1, u"-0.1"},
      {MinSubnormal, 2, u"0.00"},
      {-MinSubnormal, 1, u"-0.0"},
      {0.5, 0, u"0"},
      {1.5, 0, u"2"},
      {2.5, 0, u"2"},
      {440.0, -1, u"440"},
      {440.4, std::numeric_limits<std::int32_t>::min(), u"440"},
      {0.1, 20, u"0.10000000000000000555"},
      {DBL_MAX, 1,
       u"1797693134862315708145274237317043567980705675258449965989174768031572607800285387605"
       u"8955863276687817154045895351438246423432132688946418276846754670353751698604991057655"
       u"1282076245490090389328944075868508455133942304583236903222948165808559332123348274797"
       u"826204144723168738177180919299881250404026184124858368.0"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.decimals), c.expected)
        << "value " << c.value << " with " << c.decimals << " decimals";
  }
}

TEST(FormatNumber, LongestTexts) {
  // DBL_MAX has 309 integer digits, so with a minus sign, a point and 2 decimals the text is 313
  // long; with 712 decimals it is 1023.
  const std::u16string two = FormatNumber(-DBL_MAX, 2);
  EXPECT_EQ(two.size(), 313u);
  EXPECT_TRUE(IsCorrectFixedText(Narrow(two), 2, -DBL_MAX));
  // Decimals are capped at 712: every digit of the smallest subnormal would
  // need 1074, so its text shows the exact value rounded at the 712th.
  const std::u16string widest = FormatNumber(-DBL_MAX, 712);
  EXPECT_EQ(widest.size(), 1023u);
  EXPECT_TRUE(IsCorrectFixedText(Narrow(widest), 712, -DBL_MAX));
  // Counts above 712 print as 712.
  EXPECT_EQ(FormatNumber(-DBL_MAX, std::numeric_limits<std::int32_t>::max()), widest);
  EXPECT_EQ(FormatNumber(0.1, 100000), FormatNumber(0.1, 712));
  EXPECT_TRUE(IsCorrectFixedText(Narrow(FormatNumber(0.1, 712)), 712, 0.1));
  const std::u16string smallest = FormatNumber(MinSubnormal, 712);
  // This is "0." followed by 712 decimals.
  EXPECT_EQ(smallest.size(), 714u);
  EXPECT_TRUE(IsCorrectFixedText(Narrow(smallest), 712, MinSubnormal));
  // A value near the bottom of the normal range, whose exact expansion runs well past 400
  // decimals.
  const double tiny = 0x1.8p-1020;
  EXPECT_TRUE(IsCorrectFixedText(Narrow(FormatNumber(tiny, 400)), 400, tiny));
}

TEST(FormatNumber, NonFiniteValuesPrintAsWordsForEveryCount) {
  // Quiet and signalling NaNs of both signs, with and without payloads.
  const std::uint64_t nanPatterns[] = {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u,
                                       0xFFFFFFFFFFFFFFFFu, 0x7FF4000000000123u};
  // The decimal count, whether negative or above the cap, does not change the words.
  for (std::int32_t decimals : {1, 2, 0, -3, 1000}) {
    EXPECT_EQ(FormatNumber(Inf, decimals), u"+Infinity");
    EXPECT_EQ(FormatNumber(-Inf, decimals), u"-Infinity");
    for (std::uint64_t pattern : nanPatterns) {
      EXPECT_EQ(FormatNumber(std::bit_cast<double>(pattern), decimals), u"NaN") << std::hex << pattern;
    }
  }
}

TEST(FormatNumber, WordsReadBackAsTheirValues) {
  EXPECT_EQ(ParseNumber(FormatNumber(Inf, 2).c_str()), Inf);
  EXPECT_EQ(ParseNumber(FormatNumber(-Inf, 1).c_str()), -Inf);
  // A signalling pattern prints as "NaN" and reads back as the single parsed pattern.
  const double signalling = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001u});
  const double nanBack = ParseNumber(FormatNumber(signalling, 2).c_str());
  EXPECT_EQ(Bits(nanBack), 0xFFF8000000000000u);
}

}  // namespace
