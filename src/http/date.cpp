#include "http/date.h"

#include <array>
#include <ctime>

#include "text/ascii.h"

namespace {

constexpr std::array<std::string_view, 7> SHORT_DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> LONG_DAYS = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), by counting
// in eras of 400 years that start on March 1st so the leap day ends each year.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) out.push_back(buf[--n]);
}

// A small cursor over the text; every read fails once one read has failed.
struct Reader {
  std::string_view s;
  bool ok = true;

  bool literal(std::string_view lit) {
    if (ok && s.substr(0, lit.size()) == lit) {
      s.remove_prefix(lit.size());
      return true;
    }
    ok = false;
    return false;
  }
  int digits(std::size_t n) {
    int v = 0;
    if (!ok || s.size() < n) {
      ok = false;
      return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!isAsciiDigit(s[i])) {
        ok = false;
        return 0;
      }
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  template <std::size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok && i < N; ++i) {
      if (s.substr(0, names[i].size()) == names[i]) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return 0;
  }
};

std::optional<std::int64_t> toUnix(std::int64_t year, int month, int day, int h, int m, int s) {
  if (month < 0 || month > 11 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month + 1)) return std::nullopt;
  // 60 is a leap second; it is taken as the start of the next minute.
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  return daysFromCivil(year, month + 1, day) * 86400 + h * 3600 + m * 60 + s;
}

}  // namespace

void appendHttpDate(std::string& out, std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t secs = t - days * 86400;
  Civil c = civilFromDays(days);
  // 1970-01-01 was a Thursday.
  auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);
  out.append(SHORT_DAYS[weekday]);
  out.append(", ");
  appendDigits(out, c.day, 2);
  out.push_back(' ');
  out.append(MONTHS[c.month - 1]);
  out.push_back(' ');
  appendDigits(out, c.year, 4);
  out.push_back(' ');
  appendDigits(out, secs / 3600, 2);
  out.push_back(':');
  appendDigits(out, secs / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, secs % 60, 2);
  out.append(" GMT");
}

std::string httpDate(std::int64_t unixSeconds) {
  std::string out;
  appendHttpDate(out, unixSeconds);
  return out;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text, int currentYear) {
  Reader r{text};
  int day = 0, month = 0, h = 0, m = 0, s = 0;
  std::int64_t year = 0;
  if (text.size() > 3 && text[3] == ',') {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    r.oneOf(SHORT_DAYS);
    r.literal(", ");
    day = r.digits(2);
    r.literal(" ");
    month = r.oneOf(MONTHS);
    r.literal(" ");
    year = r.digits(4);
    r.literal(" ");
  } else if (text.size() > 3 && text[3] == ' ') {
    // asctime: "Sun Nov  6 08:49:37 1994"
    r.oneOf(SHORT_DAYS);
    r.literal(" ");
    month = r.oneOf(MONTHS);
    r.literal(" ");
    if (!r.s.empty() && r.s.front() == ' ') {
      r.literal(" ");
      day = r.digits(1);
    } else {
      day = r.digits(2);
    }
    r.literal(" ");
    h = r.digits(2);
    r.literal(":");
    m = r.digits(2);
    r.literal(":");
    s = r.digits(2);
    r.literal(" ");
    year = r.digits(4);
    if (!r.ok || !r.s.empty()) return std::nullopt;
    return toUnix(year, month, day, h, m, s);
  } else {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    r.oneOf(LONG_DAYS);
    r.literal(", ");
    day = r.digits(2);
    r.literal("-");
    month = r.oneOf(MONTHS);
    r.literal("-");
    int yy = r.digits(2);
    r.literal(" ");
    year = currentYear - currentYear % 100 + yy;
    if (year > currentYear + 50) year -= 100;
    if (year <= currentYear - 50) year += 100;
  }
  h = r.digits(2);
  r.literal(":");
  m = r.digits(2);
  r.literal(":");
  s = r.digits(2);
  r.literal(" GMT");
  if (!r.ok || !r.s.empty()) return std::nullopt;
  return toUnix(year, month, day, h, m, s);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return parseHttpDate(text, utc.tm_year + 1900);
}
