/*
 * Decides exactly whether a double is the correct rounding of a decimal value, using an unsigned
 * big integer made of 32-bit limbs. Each check turns both sides into integers, digits·10^q against
 * m·2^e, by moving negative powers to the other side, then compares them, so no step rounds.
 * IsNearestDouble compares the decimal against the midpoints to the double's neighbours.
 * IsCorrectFixedText compares the double against the half-unit bounds around the printed number.
 * ExactDecimal expands a dyadic value into all its decimal digits.
 */
#include "tests/convert/exact_decimal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// Unsigned big integer, little-endian 32-bit limbs, no leading zero limbs.
struct Big {
  // An empty vector means zero. Compare relies on there being no high zero limbs.
  std::vector<std::uint32_t> limbs;
};

void Trim(Big& a) {
  while (!a.limbs.empty() && a.limbs.back() == 0) {
    a.limbs.pop_back();
  }
}

// Computes a·factor + addend in place. t always fits 64 bits, since (2^32−1)² + (2^32−1) < 2^64.
// Trim restores the invariant when factor is 0.
void MulAdd(Big& a, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (std::uint32_t& limb : a.limbs) {
    const std::uint64_t t = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) {
    a.limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  Trim(a);
}

Big FromU64(std::uint64_t v) {
  Big a;
  a.limbs = {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
  Trim(a);
  return a;
}

// Reading a leading group of size % 9 digits leaves a multiple of nine. For 13 digits: first 1234,
// then 1234·10^9 + 567890123. An empty string gives zero, and characters other than digits are not
// checked.
Big FromDecimal(const std::string& digits) {
  // Nine digits at a time.
  Big a;
  std::size_t i = 0;
  const std::size_t head = digits.size() % 9;
  std::uint32_t chunk = 0;
  for (; i < head; ++i) {
    chunk = chunk * 10 + static_cast<std::uint32_t>(digits[i] - '0');
  }
  MulAdd(a, 1, chunk);
  while (i < digits.size()) {
    chunk = 0;
    for (const std::size_t end = i + 9; i < end; ++i) {
      chunk = chunk * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    }
    MulAdd(a, 1000000000u, chunk);
  }
  return a;
}

// bits must not be negative. The partial-limb pass is skipped when part is 0, because shifting a
// 32-bit value by 32 is undefined.
void ShiftLeft(Big& a, std::int64_t bits) {
  if (a.limbs.empty() || bits == 0) {
    return;
  }
  const std::size_t whole = static_cast<std::size_t>(bits / 32);
  const int part = static_cast<int>(bits % 32);
  a.limbs.insert(a.limbs.begin(), whole, 0);
  if (part != 0) {
    std::uint32_t carry = 0;
    for (std::size_t i = whole; i < a.limbs.size(); ++i) {
      const std::uint32_t limb = a.limbs[i];
      a.limbs[i] = (limb << part) | carry;
      carry = limb >> (32 - part);
    }
    if (carry != 0) {
      a.limbs.push_back(carry);
    }
  }
}

void MulPow10(Big& a, std::int64_t n) {
  for (; n >= 9; n -= 9) {
    MulAdd(a, 1000000000u, 0);
  }
  for (; n > 0; --n) {
    MulAdd(a, 10, 0);
  }
}

int Compare(const Big& a, const Big& b) {
  if (a.limbs.size() != b.limbs.size()) {
    return a.limbs.size() < b.limbs.size() ? -1 : 1;
  }
  // When both have the same length, the highest differing limb decides.
  for (std::size_t i = a.limbs.size(); i-- > 0;) {
    if (a.limbs[i] != b.limbs[i]) {
      return a.limbs[i] < b.limbs[i] ? -1 : 1;
    }
  }
  return 0;
}

// Sign of digits * 10^q - m * 2^e.
int CompareDecimalDyadic(const Big& digits, std::int64_t q, std::uint64_t m, std::int64_t e) {
  // For example, 5·10^-1 against 1·2^-1: lhs becomes 5·2 = 10 and rhs becomes 1·10 = 10, so the
  // result is 0.
  Big lhs = digits;
  Big rhs = FromU64(m);
  if (q >= 0) {
    MulPow10(lhs, q);
  } else {
    MulPow10(rhs, -q);
  }
  if (e >= 0) {
    ShiftLeft(rhs, e);
  } else {
    ShiftLeft(lhs, -e);
  }
  return Compare(lhs, rhs);
}

// |value| as m * 2^e, m the integer significand (subnormals included).
void Decompose(double value, std::uint64_t& m, std::int64_t& e, int& exponentField) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // Field 0 means zero or subnormal, with no implicit bit. Otherwise the bias of 1023 plus 52
  // fraction bits gives e = field − 1075; for 1.0, m = 2^52 and e = −52.
  exponentField = static_cast<int>((bits >> 52) & 0x7FF);
  m = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponentField == 0) {
    e = -1074;
  } else {
    m |= std::uint64_t{1} << 52;
    e = exponentField - 1075;
  }
}

}  // namespace

bool IsNearestDouble(const std::string& digits, std::int64_t decimalExponent, bool negative, double r) {
  // A NaN never matches, and the sign must match even for zero.
  if (std::isnan(r) || std::signbit(r) != negative) {
    return false;
  }
  const Big t = FromDecimal(digits);
  const double magnitude = std::fabs(r);
  if (std::isinf(magnitude)) {
    // At or above the midpoint between the largest double (odd) and 2^1024.
    return CompareDecimalDyadic(t, decimalExponent, (std::uint64_t{1} << 54) - 1, 970) >= 0;
  }
  std::uint64_t m = 0;
  std::int64_t e = 0;
  int field = 0;
  Decompose(magnitude, m, e, field);
  const bool even = (m % 2) == 0;
  // Upper midpoint: toward the next double up (2^1024 past the largest).
  const int above = CompareDecimalDyadic(t, decimalExponent, 2 * m + 1, e - 1);
  if (above > 0 || (above == 0 && !even)) {
    return false;
  }
  if (m == 0) {
    return true;  // zero: no double lies between it and the text's zero side
  }
  // Lower midpoint: a power of two above the subnormals has a finer binade below.
  const bool finerBelow = m == (std::uint64_t{1} << 52) && field > 1;
  const int below = finerBelow ? CompareDecimalDyadic(t, decimalExponent, 4 * m - 1, e - 2)
                               : CompareDecimalDyadic(t, decimalExponent, 2 * m - 1, e - 1);
  return below > 0 || (below == 0 && even);
}

// For example, "-12.50" with decimals 2 gives negative = true and digits "1250". An empty integer
// part, a leading zero as in "01", or a missing or short fraction makes it fail.
bool SplitFixedText(const std::string& text, int decimals, bool& negative, std::string& digits) {
  std::size_t i = 0;
  negative = !text.empty() && text[0] == '-';
  i = negative ? 1 : 0;
  const std::size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
  }
  const std::size_t intLen = i - intStart;
  if (intLen == 0 || (intLen > 1 && text[intStart] == '0')) {
    return false;
  }
  digits = text.substr(intStart, intLen);
  if (decimals == 0) {
    return i == text.size();
  }
  if (i >= text.size() || text[i] != '.') {
    return false;
  }
  const std::string fraction = text.substr(i + 1);
  if (fraction.size() != static_cast<std::size_t>(decimals) ||
      fraction.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  digits += fraction;
  return true;
}

bool IsCorrectFixedText(const std::string& text, int decimals, double value) {
  bool negative = false;
  std::string digits;
  if (!SplitFixedText(text, decimals, negative, digits) || !std::isfinite(value)) {
    return false;
  }
  const Big n = FromDecimal(digits);
  if (value == 0.0) {
    // A zero value must print unsigned, with all digits zero.
    return !negative && n.limbs.empty();
  }
  if (negative != std::signbit(value)) {
    return false;
  }
  std::uint64_t m = 0;
  std::int64_t e = 0;
  int field = 0;
  Decompose(std::fabs(value), m, e, field);
  // |value| must lie within (N -+ 1/2) * 10^-decimals, a bound allowed only
  // for an even N. Those bounds are (2N -+ 1) * 5 * 10^-(decimals + 1).
  const bool even = digits.empty() || (digits.back() - '0') % 2 == 0;
  Big upper = n;
  MulAdd(upper, 2, 1);
  MulAdd(upper, 5, 0);
  // For example, text "1.2" with decimals 1 gives N = 12 and upper = 125 at 10^-2, i.e. 1.25. A
  // result below zero means the value lies above that bound.
  const int vsUpper = CompareDecimalDyadic(upper, -(decimals + 1), m, e);
  if (vsUpper < 0 || (vsUpper == 0 && !even)) {
    return false;
  }
  // For N = 0 the lower bound is negative, so any magnitude that passed the upper check fits.
  if (n.limbs.empty()) {
    return true;
  }
  // 2N - 1 = 2(N - 1) + 1, built without a subtraction.
  std::string below = digits;
  // Borrowing turns trailing zeros into nines, so "100" becomes "099", which FromDecimal reads as
  // 99.
  for (std::size_t k = below.size(); k-- > 0;) {
    if (below[k] != '0') {
      --below[k];
      break;
    }
    below[k] = '9';
  }
  Big lower = FromDecimal(below);
  // For N = 12 this gives 11, then 23·5 = 115 at 10^-2, i.e. 1.15.
  MulAdd(lower, 2, 1);
  MulAdd(lower, 5, 0);
  const int vsLower = CompareDecimalDyadic(lower, -(decimals + 1), m, e);
  return vsLower < 0 || (vsLower == 0 && even);
}

void ExactDecimal(std::uint64_t m, std::int64_t e, std::string& digits, std::int64_t& decimalExponent) {
  // m * 2^e = m * 5^-e * 10^e for negative e.
  Big a = FromU64(m);
  if (e >= 0) {
    ShiftLeft(a, e);
    decimalExponent = 0;
  } else {
    // Multiplying by 5 once per halving keeps the value an integer. For example, m = 1 and e = −1
    // give digits "5" with exponent −1.
    for (std::int64_t i = 0; i < -e; ++i) {
      MulAdd(a, 5, 0);
    }
    decimalExponent = e;
  }
  digits.clear();
  // Repeated division by 10 (quadratic, fine for a few thousand bits).
  while (!a.limbs.empty()) {
    std::uint64_t rest = 0;
    for (std::size_t i = a.limbs.size(); i-- > 0;) {
      // rest is below 10, so (rest << 32) | limb stays below 10·2^32.
      const std::uint64_t t = (rest << 32) | a.limbs[i];
      a.limbs[i] = static_cast<std::uint32_t>(t / 10);
      rest = t % 10;
    }
    Trim(a);
    // Digits come out least significant first and are reversed below. A zero input gives "0".
    digits.push_back(static_cast<char>('0' + rest));
  }
  if (digits.empty()) {
    digits.push_back('0');
  }
  std::reverse(digits.begin(), digits.end());
}
