/*
 * Converts between Unix seconds and the date texts used in HTTP headers. Writing produces a single
 * form, while parsing accepts three: formOf picks one, readDate and readTimeOfDay fill a
 * DateFields through a shared Reader, and toUnix checks the ranges and computes the seconds. The
 * Reader must be consumed strictly in text order. Its failure flag is sticky, so the steps run on
 * without checks and parseHttpDate looks at the flag once at the end.
 */
#include "http/date.h"

#include <array>
#include <chrono>

#include "text/ascii.h"

namespace chrono = std::chrono;

namespace {

// Sunday comes first to agree with weekday::c_encoding(), which indexes this table when a date is
// written.
constexpr std::array<std::string_view, 7> SHORT_DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> LONG_DAYS = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Zero-padded to `width` digits; wider values keep all their digits.
void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    // Digits come out lowest first and are then emitted in reverse: 7 with width 2 is stored as
    // "70" and written as "07". The buffer holds the longest 64-bit value.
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
  // Takes exactly n digits, with no sign or blank. On failure it returns 0, a harmless placeholder
  // since ok is now false.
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

// The three forms, told apart by the byte after the first three letters.
enum class DateForm {
  ImfFixdate,  // "Sun, 06 Nov 1994 08:49:37 GMT"
  Rfc850,      // "Sunday, 06-Nov-94 08:49:37 GMT"
  Asctime,     // "Sun Nov  6 08:49:37 1994"
};

DateForm formOf(std::string_view text) {
  if (text.size() > 3 && text[3] == ',') return DateForm::ImfFixdate;
  if (text.size() > 3 && text[3] == ' ') return DateForm::Asctime;
  // In this form the fourth byte is still a letter of the long day name. Texts too short for any
  // form also come here and fail in the Reader.
  return DateForm::Rfc850;
}

struct DateFields {
  int year = 0;
  int month = 0;  // 0 for January
  int day = 0;
  int hour = 0, minute = 0, second = 0;
};

// Everything before the time of day, the blank after it included. The asctime form
// keeps its year for the end.
void readDate(Reader& r, DateForm form, int currentYear, DateFields& f) {
  switch (form) {
    case DateForm::ImfFixdate:
      // The name must be a known one, but its index is dropped, so it is not compared with the
      // date.
      r.oneOf(SHORT_DAYS);
      r.literal(", ");
      f.day = r.digits(2);
      r.literal(" ");
      f.month = r.oneOf(MONTHS);
      r.literal(" ");
      f.year = r.digits(4);
      r.literal(" ");
      return;
    case DateForm::Rfc850: {
      r.oneOf(LONG_DAYS);
      r.literal(", ");
      f.day = r.digits(2);
      r.literal("-");
      f.month = r.oneOf(MONTHS);
      r.literal("-");
      const int yy = r.digits(2);
      r.literal(" ");
      // The two-digit year starts in the current century and is then moved to within about 50
      // years of now. With currentYear 2024, 94 gives 2094, which is past 2074 and becomes 1994;
      // with 2060, 05 gives 2005 and becomes 2105.
      f.year = currentYear - currentYear % 100 + yy;
      if (f.year > currentYear + 50) f.year -= 100;
      if (f.year <= currentYear - 50) f.year += 100;
      return;
    }
    case DateForm::Asctime:
      r.oneOf(SHORT_DAYS);
      r.literal(" ");
      f.month = r.oneOf(MONTHS);
      r.literal(" ");
      // A one-digit day is padded with a blank, as in "Nov  6", so a second blank means a single
      // digit follows.
      if (!r.s.empty() && r.s.front() == ' ') {
        r.literal(" ");
        f.day = r.digits(1);
      } else {
        f.day = r.digits(2);
      }
      r.literal(" ");
      return;
  }
}

void readTimeOfDay(Reader& r, DateFields& f) {
  f.hour = r.digits(2);
  r.literal(":");
  f.minute = r.digits(2);
  r.literal(":");
  f.second = r.digits(2);
}

std::optional<std::int64_t> toUnix(const DateFields& f) {
  const chrono::year_month_day date{chrono::year{f.year}, chrono::month{static_cast<unsigned>(f.month + 1)},
                                    chrono::day{static_cast<unsigned>(f.day)}};
  // Rejects days the month does not have, such as 30 February, before the conversion to a day
  // count.
  if (!date.ok()) return std::nullopt;
  // 60 is a leap second; it is taken as the start of the next minute.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const std::int64_t days = chrono::sys_days{date}.time_since_epoch().count();
  // For 6 November 1994 08:49:37 this is 9075 * 86400 + 31777 = 784111777.
  return days * SECONDS_PER_DAY + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace

void appendHttpDate(std::string& out, std::int64_t t) {
  const chrono::sys_seconds time{chrono::seconds{t}};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 becomes
  // 23:59:59 on 31 December 1969.
  const chrono::sys_days day = chrono::floor<chrono::days>(time);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{time - day};
  out.append(SHORT_DAYS[chrono::weekday{day}.c_encoding()]);
  out.append(", ");
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back(' ');
  out.append(MONTHS[static_cast<unsigned>(date.month()) - 1]);
  out.push_back(' ');
  appendDigits(out, static_cast<int>(date.year()), 4);
  out.push_back(' ');
  appendDigits(out, clock.hours().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.minutes().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.seconds().count(), 2);
  out.append(" GMT");
}

std::string httpDate(std::int64_t unixSeconds) {
  std::string out;
  appendHttpDate(out, unixSeconds);
  return out;
}

// currentYear matters only for the form with a two-digit year; passing it in makes the result
// independent of the clock.
std::optional<std::int64_t> parseHttpDate(std::string_view text, int currentYear) {
  Reader r{text};
  DateFields fields;
  const DateForm form = formOf(text);
  readDate(r, form, currentYear, fields);
  readTimeOfDay(r, fields);
  // Only the asctime form has its year after the time of day, and it carries no zone.
  if (form == DateForm::Asctime) {
    r.literal(" ");
    fields.year = r.digits(4);
  } else {
    r.literal(" GMT");
  }
  // Leftover text is an error too, so callers must trim blanks first.
  if (!r.ok || !r.s.empty()) return std::nullopt;
  return toUnix(fields);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // The system clock counts in UTC, so the year changes at midnight UTC whatever the local zone.
  const chrono::year_month_day today{chrono::floor<chrono::days>(chrono::system_clock::now())};
  return parseHttpDate(text, static_cast<int>(today.year()));
}
