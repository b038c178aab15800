// A print's data is its format (copied, with its terminating zero) followed by what each argument
// left behind, in the order the format takes them: one byte saying which kind of value, eight
// bytes of value, and for a string its characters after that (the value is their count).
#include "platform/kernel/dbg_format.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace kernel {
namespace {

using kernel_detail::DbgArg;
using Kind = DbgArg::Kind;

// The tag byte in front of each 8-byte held value, choosing how format_held renders that value.
enum class Held : unsigned char { Number, Pointer, Double, Text };

// One parsed conversion. Precision -1 means none was given. bits starts at 32; 'h' gives 16, 'hh'
// 8, 'll' and 'I64' 64, while 'l', 'z' and 'L' leave it as it is.
struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  int bits = 32;  // the value's width as the caller's compiler passed it
  char conversion = 0;
};

bool is_float(char c) { return c == 'f' || c == 'e' || c == 'g' || c == 'E' || c == 'G'; }

// Reads a format as printf does: plain text goes to sink.text(), a '*' width or precision comes
// from sink.star(), and each conversion goes to sink.convert().
template <class Sink>
void walk_format(const char* format, Sink& sink) {
  const char* p = format;
  while (*p != 0) {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      sink.text(p);
      return;
    }
    // Text up to the '%' goes out first; "%%" yields one literal '%'.
    sink.text(std::string_view(p, static_cast<std::size_t>(percent - p)));
    p = percent + 1;
    if (*p == '%') {
      sink.text("%");
      ++p;
      continue;
    }
    Directive directive;
    for (;; ++p) {
      if (*p == '-') directive.left = true;
      else if (*p == '+') directive.plus = true;
      else if (*p == ' ') directive.space = true;
      else if (*p == '#') directive.alt = true;
      else if (*p == '0') directive.zero = true;
      else break;
    }
    if (*p == '*') {
      // A negative '*' width left-justifies with its magnitude, as printf does: -5 gives left and
      // width 5.
      directive.width = static_cast<int>(sink.star());
      if (directive.width < 0) {
        directive.left = true;
        directive.width = -directive.width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') directive.width = directive.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      directive.precision = 0;
      if (*p == '*') {
        // A negative '*' precision stays negative, which later code treats as no precision.
        directive.precision = static_cast<int>(sink.star());
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') directive.precision = directive.precision * 10 + (*p++ - '0');
      }
    }
    for (;; ++p) {
      // Each 'h' flips between 16 and 8, so "hh" ends at 8.
      if (*p == 'h') directive.bits = directive.bits == 16 ? 8 : 16;
      else if (*p == 'l' && p[1] == 'l') { directive.bits = 64; ++p; }
      else if (*p == 'I' && p[1] == '6' && p[2] == '4') { directive.bits = 64; p += 2; }
      else if (*p != 'l' && *p != 'z' && *p != 'L') break;
    }
    // A format ending inside a directive stops there; nothing of that directive is printed.
    if (*p == 0) return;
    directive.conversion = *p++;
    // An unknown letter is echoed with its '%', losing flags and width and taking no argument of
    // its own: "%5q" prints "%q".
    if (std::strchr("diuxXocspfeEgG", directive.conversion) == nullptr) {
      sink.text("%");
      sink.text(std::string_view(&directive.conversion, 1));
      continue;
    }
    sink.convert(directive);
  }
}

void pad_and_append(std::string& out, const Directive& directive, std::string_view prefix, std::string_view body) {
  const std::size_t length = prefix.size() + body.size();
  // Fill is what the width lacks: width 6, prefix "-" and body "42" leave 3.
  const std::size_t fill = directive.width > 0 && static_cast<std::size_t>(directive.width) > length
                               ? static_cast<std::size_t>(directive.width) - length
                               : 0;
  if (directive.left) {
    out.append(prefix).append(body).append(fill, ' ');
  } else if (directive.zero && directive.precision < 0) {
    out.append(prefix).append(fill, '0').append(body);
  } else {
    out.append(fill, ' ').append(prefix).append(body);
  }
}

void format_integer(std::string& out, const Directive& directive, bool is_signed, std::uint64_t value) {
  // The value is cut to the directive's width before its sign is read: for "%hd", 0xFFFFFFFF masks
  // to 0xFFFF, whose top bit is set, and two's complement gives 1, so "-1".
  const std::uint64_t mask = directive.bits == 64 ? ~0ULL : (1ULL << directive.bits) - 1;
  value &= mask;
  bool negative = false;
  if (is_signed && directive.bits < 64 && (value >> (directive.bits - 1)) != 0) {
    negative = true;
    value = ((~value) & mask) + 1;
  } else if (is_signed && directive.bits == 64 && static_cast<std::int64_t>(value) < 0) {
    negative = true;
    // Unsigned negation yields the magnitude, also for the smallest 64-bit value.
    value = 0 - value;
  }
  const char c = directive.conversion;
  const unsigned base = c == 'o' ? 8 : (c == 'x' || c == 'X' || c == 'p') ? 16 : 10;
  const char* digits = c == 'X' || c == 'p' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string body;
  // Digits are built from the least significant end; a zero value leaves the body empty here.
  for (std::uint64_t v = value; v != 0; v /= base) body.insert(body.begin(), digits[v % base]);
  // %p is always eight uppercase hex digits: 0x81000010 prints "81000010".
  const int precision = c == 'p' ? 8 : directive.precision;
  // A zero prints "0" unless a precision was given; with precision 0 it prints nothing, as in
  // printf.
  if (precision < 0 && body.empty()) body = "0";
  if (precision >= 0 && body.size() < static_cast<std::size_t>(precision))
    body.insert(0, static_cast<std::size_t>(precision) - body.size(), '0');
  std::string prefix;
  if (negative) {
    prefix = "-";
  } else if (is_signed && directive.plus) {
    prefix = "+";
  } else if (is_signed && directive.space) {
    prefix = " ";
  }
  // "0x" or "0X" is added only to a nonzero hex value.
  if (directive.alt && value != 0 && base == 16 && c != 'p') prefix += c == 'X' ? "0X" : "0x";
  if (directive.alt && base == 8 && (body.empty() || body.front() != '0')) body.insert(0, "0");
  pad_and_append(out, directive, prefix, body);
}

// The text of one conversion from what its argument left behind.
void format_held(std::string& out, const Directive& directive, Held held, std::uint64_t value, std::string_view text) {
  const char c = directive.conversion;
  // Precision was already applied when the text was copied at print time, so only padding remains.
  if (held == Held::Text) {
    pad_and_append(out, directive, "", text);
    return;
  }
  if (c == 'c') {
    const char ch = static_cast<char>(value);
    pad_and_append(out, directive, "", std::string_view(&ch, 1));
    return;
  }
  if (held == Held::Double) {
    // Doubles rebuild a printf format from the parsed flags and let snprintf format them; anything
    // past 511 characters is cut by the buffer.
    std::string fmt = "%";
    if (directive.left) fmt += '-';
    if (directive.plus) fmt += '+';
    if (directive.space) fmt += ' ';
    if (directive.alt) fmt += '#';
    if (directive.zero) fmt += '0';
    if (directive.width > 0) fmt += std::to_string(directive.width);
    if (directive.precision >= 0) fmt += "." + std::to_string(directive.precision);
    fmt += c;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt.c_str(), std::bit_cast<double>(value));
    out += buffer;
    return;
  }
  // A %s of something that is no string shows it in hex.
  Directive as_integer = directive;
  if (c == 's') as_integer.conversion = 'x';
  bool is_signed = c == 'd' || c == 'i';
  // Pointers are always printed as 32-bit unsigned values, whatever the length modifier says.
  if (held == Held::Pointer) {
    as_integer.bits = 32;
    is_signed = false;
  }
  format_integer(out, as_integer, is_signed, value);
}

// The map is keyed by address, so a repeated value, even of memory freed and reused, gets the
// number it got first.
std::uint32_t stable_number(Kernel::Impl& k, const void* p) {
  if (p == nullptr) return 0;
  auto [it, added] = k.pointer_numbers.emplace(p, 0);
  if (added) it->second = 0x81000000u + 0x10u * ++k.pointers_numbered;
  return it->second;
}

// At print time: keeps what each argument's text will need, and tells where the text ends lines.
class Recorder {
 public:
  Recorder(Kernel::Impl& k, std::span<const DbgArg> args, std::string& data) : k_(k), args_(args), data_(data) {}

  const TextShape& shape() const { return shape_; }

  // Literal text is not copied into the data, since the whole format is stored; it only shapes the
  // line.
  void text(std::string_view text) { shape_.add(text); }

  LONGLONG star() {
    const LONGLONG value = take().s;
    hold(Held::Number, static_cast<std::uint64_t>(value));
    return value;
  }

  void convert(const Directive& directive) {
    const DbgArg arg = take();
    const char c = directive.conversion;
    // A null pointer under %s prints "(null)"; precision limits the copy through strnlen, and the
    // held count says how many characters follow.
    if (c == 's' && (arg.kind == Kind::String || (arg.kind == Kind::Pointer && arg.p == nullptr))) {
      const char* text = arg.p == nullptr ? "(null)" : static_cast<const char*>(arg.p);
      const std::size_t length = directive.precision >= 0
                                     ? strnlen(text, static_cast<std::size_t>(directive.precision))
                                     : std::strlen(text);
      hold(Held::Text, length);
      data_.append(text, length);
      shape_padded(directive, std::string_view(text, length));
    } else if (c == 'c') {
      const char ch = static_cast<char>(arg.kind == Kind::Signed ? arg.s : static_cast<LONGLONG>(arg.u));
      hold(Held::Number, static_cast<unsigned char>(ch));
      shape_padded(directive, std::string_view(&ch, 1));
    } else if (is_float(c)) {
      // Integers given to a float conversion become doubles now, so the read side only ever
      // formats doubles.
      const double d = arg.kind == Kind::Double   ? arg.d
                       : arg.kind == Kind::Signed ? static_cast<double>(arg.s)
                                                  : static_cast<double>(arg.u);
      hold_number(directive, Held::Double, std::bit_cast<std::uint64_t>(d));
    } else if (arg.kind == Kind::Pointer || arg.kind == Kind::String) {
      // Any other conversion of a pointer or string records its stable number, never the host
      // address.
      hold_number(directive, Held::Pointer, stable_number(k_, arg.p));
    } else if (arg.kind == Kind::Double) {
      // A double under an integer conversion is truncated toward zero through int64.
      hold_number(directive, Held::Number, static_cast<std::uint64_t>(static_cast<std::int64_t>(arg.d)));
    } else {
      hold_number(directive, Held::Number, arg.u);
    }
  }

 private:
  // Arguments beyond those passed read as signed zero, so a format asking for more prints zeros.
  DbgArg take() { return next_ < args_.size() ? args_[next_++] : DbgArg{Kind::Signed, 0, 0, nullptr, 0}; }

  void hold(Held held, std::uint64_t value) {
    data_.push_back(static_cast<char>(held));
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    data_.append(bytes, sizeof bytes);
  }

  // A number's text never ends a line, and has characters unless it is a zero with precision 0.
  void hold_number(const Directive& directive, Held held, std::uint64_t value) {
    hold(held, value);
    // With a width, or a precision other than 0, the text cannot be empty; only precision 0 needs
    // a trial format, where a zero gives "".
    if (directive.width > 0 || directive.precision != 0) {
      shape_.add_visible();
      return;
    }
    std::string text;
    format_held(text, directive, held, value, {});
    if (!text.empty()) shape_.add_visible();
  }

  void shape_padded(const Directive& directive, std::string_view body) {
    // Padding counts as visible text, on the side the '-' flag puts it.
    const bool filled = directive.width > 0 && static_cast<std::size_t>(directive.width) > body.size();
    if (filled && !directive.left) shape_.add_visible();
    shape_.add(body);
    if (filled && directive.left) shape_.add_visible();
  }

  Kernel::Impl& k_;
  std::span<const DbgArg> args_;
  std::size_t next_ = 0;
  std::string& data_;
  TextShape shape_;
};

// When the log is read: makes the text from the print's data.
class Formatter {
 public:
  Formatter(std::string_view held, std::string& out) : held_(held), out_(out) {}

  void text(std::string_view text) { out_.append(text); }

  LONGLONG star() { return static_cast<LONGLONG>(read().value); }

  void convert(const Directive& directive) {
    const Value v = read();
    std::string_view text;
    if (v.held == Held::Text) {
      // A held string's characters follow its count in the data and are taken from there.
      text = held_.substr(0, v.value);
      held_.remove_prefix(v.value);
    }
    format_held(out_, directive, v.held, v.value, text);
  }

 private:
  struct Value {
    Held held;
    std::uint64_t value;
  };

  Value read() {
    // One tag byte, then eight value bytes in host order, as hold() wrote them.
    Value v{static_cast<Held>(held_[0]), 0};
    std::memcpy(&v.value, held_.data() + 1, sizeof v.value);
    held_.remove_prefix(1 + sizeof v.value);
    return v;
  }

  std::string_view held_;
  std::string& out_;
};

void format_print(std::string_view data, std::string& out) {
  const char* format = data.data();
  // Held values begin right after the format's terminating zero.
  Formatter formatter(data.substr(std::strlen(format) + 1), out);
  walk_format(format, formatter);
}

}  // namespace

void log_print(Kernel::Impl& k, const char* format, std::span<const DbgArg> args) {
  // The kernel's own buffer, reused: the log copies the data.  Not a thread_local: a machine may
  // still print while it is torn down after the host thread's locals are gone.
  std::string& data = k.print_record;
  // The data starts with the format and its zero, which format_print relies on to find the held
  // values.
  data.assign(format, std::strlen(format) + 1);
  Recorder recorder(k, args, data);
  walk_format(format, recorder);
  // The shape is used now; format_print is kept with a copy of the data and makes the text when
  // the log is read.
  k.log.write_later(&format_print, data, recorder.shape());
}

}  // namespace kernel
