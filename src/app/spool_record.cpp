/*
 * Turns an event into the bytes of a spool file and back, and a moment into its fixed-width text
 * and back. The writer appends the fields in one set order, and the decoder asks a Reader for them
 * in the same order, each step taking its bytes off the front of what is left. The first mismatch
 * gives nothing, never an event filled in part. The time text serves both the header here and the
 * names of the spool's files.
 */
#include "app/spool_record.h"

#include <stdexcept>

#include "util/text_conversion.h"
#include "util/time_text.h"

namespace Tamsel {

namespace {

// Compared byte for byte when read, so after a change here the files that already wait would be
// set aside as damaged.
constexpr std::string_view kFormatLine = "quennick-spool 1\n";

// 0000-01-01 to 9999-12-31 would do for the text; the clock gives nothing before 1970.
constexpr std::int64_t kLatestMilliseconds = 253402300799999;  // 9999-12-31T23:59:59.999Z
constexpr std::int64_t kMillisecondsPerDay = 86400000;

// Fills from the right and pads with zeros: 7 in width 3 gives "007". Digits beyond the width
// would be lost at the front, so callers pass values that fit.
void AppendDigits(std::string& text, std::uint64_t value, int width) {
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  text += digits;
}

void AppendField(std::string& bytes, const char* name, const std::string& value) {
  bytes += name;
  bytes += ' ';
  // The length counts bytes, not characters: an "é" in UTF-8 counts as 2.
  bytes += std::to_string(value.size());
  bytes += ':';
  bytes += value;
  bytes += '\n';
}

// Reads the bytes in order, and fails for good at the first that is not as expected.
class Reader {
 public:
  // Holds a view, not a copy: the caller's bytes must outlive the reader and the views that Field
  // and Line return.
  explicit Reader(std::string_view bytes) : rest(bytes) {}

  bool Literal(std::string_view expected) {
    // substr stops at the end of the bytes, so input that is too short just compares unequal.
    // Nothing is taken on a mismatch.
    if (rest.substr(0, expected.size()) != expected) return false;
    rest.remove_prefix(expected.size());
    return true;
  }

  // Digits, with no leading zero but for 0 itself, up to the stop character, which is taken.
  std::optional<std::uint64_t> Number(char stop) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      // Nineteen digits always fit in 64 bits, while twenty might overflow, so a twentieth is
      // refused before it is added.
      if (digits == 19) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(rest[digits] - '0');
      ++digits;
    }
    // "0" passes, but "06" and an empty number do not, so that each size has one spelling.
    if (digits == 0 || (digits > 1 && rest[0] == '0')) return std::nullopt;
    if (digits >= rest.size() || rest[digits] != stop) return std::nullopt;
    rest.remove_prefix(digits + 1);
    return value;
  }

  // "name <size>:<value>\n"
  std::optional<std::string_view> Field(std::string_view name) {
    if (!Literal(name) || !Literal(" ")) return std::nullopt;
    const std::optional<std::uint64_t> size = Number(':');
    // A line feed must follow the value, so its size has to be less than what is left: for
    // "5:hello" and its line feed, 5 against 6. The test in 64 bits also comes before the cast,
    // which then loses nothing.
    if (!size || *size >= rest.size()) return std::nullopt;
    const std::string_view value = rest.substr(0, static_cast<std::size_t>(*size));
    rest.remove_prefix(value.size());
    if (!Literal("\n")) return std::nullopt;
    return value;
  }

  std::optional<std::wstring> TextField(std::string_view name) {
    const std::optional<std::string_view> value = Field(name);
    if (!value) return std::nullopt;
    // A std::range_error from a conversion counts as damaged bytes, like any other mismatch, and
    // does not reach the caller.
    try {
      std::wstring text = Utf8ToWide(std::string(*value));
      // Only the form that the writer gives: one file, one reading.
      if (WideToUtf8(text) != *value) return std::nullopt;
      return text;
    } catch (const std::range_error&) {
      return std::nullopt;
    }
  }

  // Up to the line feed, which is taken.
  std::optional<std::string_view> Line() {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  }

  bool AtEnd() const { return rest.empty(); }

 private:
  std::string_view rest;
};

}  // namespace

std::string EncodeSpooledEvent(const SpooledEvent& event) {
  std::string bytes;
  // 256 is only a guess at the room for the header lines; longer metadata makes the string grow.
  bytes.reserve(event.event.size() + 256);
  bytes += kFormatLine;
  bytes += "given " + UtcTimeText(event.givenAt) + "\n";
  AppendField(bytes, "host", WideToUtf8(event.host));
  AppendField(bytes, "index", WideToUtf8(event.index));
  AppendField(bytes, "source", WideToUtf8(event.source));
  AppendField(bytes, "sourcetype", WideToUtf8(event.sourcetype));
  AppendField(bytes, "event", event.event);
  return bytes;
}

std::optional<SpooledEvent> DecodeSpooledEvent(std::string_view bytes) {
  Reader reader(bytes);
  SpooledEvent event;
  if (!reader.Literal(kFormatLine) || !reader.Literal("given ")) return std::nullopt;
  const std::optional<std::string_view> given = reader.Line();
  const std::optional<std::int64_t> givenAt = given ? ParseUtcTimeText(*given) : std::nullopt;
  if (!givenAt) return std::nullopt;
  event.givenAt = *givenAt;
  // Each field is read only if the one before it was found. So a text that is set proves that all
  // four fields before it are set, which the dereferences below rely on.
  std::optional<std::wstring> host = reader.TextField("host");
  std::optional<std::wstring> index = host ? reader.TextField("index") : std::nullopt;
  std::optional<std::wstring> source = index ? reader.TextField("source") : std::nullopt;
  std::optional<std::wstring> sourcetype = source ? reader.TextField("sourcetype") : std::nullopt;
  const std::optional<std::string_view> text = sourcetype ? reader.Field("event") : std::nullopt;
  // Bytes after the event's line feed also make the file no spool file.
  if (!text || !reader.AtEnd()) return std::nullopt;
  event.host = std::move(*host);
  event.index = std::move(*index);
  event.source = std::move(*source);
  event.sourcetype = std::move(*sourcetype);
  // Copied, since text points into bytes that belong to the caller.
  event.event.assign(text->data(), text->size());
  return event;
}

std::string UtcTimeText(std::int64_t milliseconds) {
  // Keeping the moment within 1970 to 9999 avoids negative remainders and a fifth digit in the
  // year, so the text always has 24 characters.
  if (milliseconds < 0) milliseconds = 0;
  if (milliseconds > kLatestMilliseconds) milliseconds = kLatestMilliseconds;
  const CivilDate date = CivilFromDays(milliseconds / kMillisecondsPerDay);
  // 90061001 ms is day 1 with 3661001 ms left, which gives 1970-01-02T01:01:01.001Z.
  const auto ofDay = static_cast<std::uint64_t>(milliseconds % kMillisecondsPerDay);
  std::string text;
  AppendDigits(text, static_cast<std::uint64_t>(date.year), 4);
  text += '-';
  AppendDigits(text, date.month, 2);
  text += '-';
  AppendDigits(text, date.day, 2);
  text += 'T';
  AppendDigits(text, ofDay / 3600000, 2);
  text += ':';
  AppendDigits(text, ofDay / 60000 % 60, 2);
  text += ':';
  AppendDigits(text, ofDay / 1000 % 60, 2);
  text += '.';
  AppendDigits(text, ofDay % 1000, 3);
  text += 'Z';
  return text;
}

std::optional<std::int64_t> ParseUtcTimeText(std::string_view text) {
  // A "d" stands for any digit and every other character for itself. Once the text has this shape,
  // number can read at fixed places without checks of its own.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [text](std::size_t at, std::size_t width) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + unsigned(text[i] - '0');
    return value;
  };
  const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The day has only its lower limit here, as the upper one depends on the month and is tested
  // below. A leap second, written as 60, is refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(year, month, day);
  // A day past its month's end would count on into the next month: the text is not the date.
  const CivilDate date = CivilFromDays(days);
  // 2027-02-30 would come back as 2 March, and the month differs.
  if (date.month != month || date.day != day) return std::nullopt;
  return days * kMillisecondsPerDay + (hour * 3600 + minute * 60 + second) * 1000ll +
         number(20, 3);
}

std::int64_t UnixMillisecondsOfFileTime(std::uint64_t fileTime) {
  constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
  // An earlier time gives 0, as the unsigned subtraction would wrap round to a huge value.
  if (fileTime < kUnixEpochAsFileTime) return 0;
  // A millisecond has 10000 units of 100 ns, and the remainder is dropped: 15000 units after the
  // epoch give 1.
  return static_cast<std::int64_t>((fileTime - kUnixEpochAsFileTime) / 10000);
}

}  // namespace Tamsel
