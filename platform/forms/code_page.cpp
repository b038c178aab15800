#include "platform/forms/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/forms/design.h"

namespace forms {
namespace {

class Converter {
 public:
  explicit Converter(const char* code_page) : cd_(iconv_open("UTF-8", code_page)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::invalid_argument(std::string("unknown code page ") + code_page);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Opening a converter loads the code page's tables: each thread keeps the ones it opened.
iconv_t converter_for(const char* code_page) {
  thread_local std::map<std::string, std::unique_ptr<Converter>, std::less<>> converters;
  auto it = converters.find(std::string_view(code_page));
  if (it == converters.end()) it = converters.emplace(code_page, std::make_unique<Converter>(code_page)).first;
  iconv(it->second->get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  return it->second->get();
}

}  // namespace

const char* code_page_of_charset(std::uint8_t charset, const char* ansi_code_page) {
  return charset == kChineseBig5Charset ? kBig5CodePage : ansi_code_page;
}

std::string to_utf8(std::string_view text, const char* code_page) {
  iconv_t converter = converter_for(code_page);
  std::string out;
  char buffer[256];
  // iconv's interface takes non-const input; it only reads through it.
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    const std::size_t r = iconv(converter, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // An undefined or cut-off sequence: show one replacement and go on after its first byte.
    out += '?';
    ++in;
    --in_left;
  }
  return out;
}

}  // namespace forms
