// Writes a copy of a C++ source whose plain string literals hold their
// non-ASCII text as code page 932 byte escapes, for compilers with no
// execution character set of their own (clang). Comments, prefixed literals
// (u8, u, U, L) and raw strings stay as they are, and a #line keeps
// diagnostics and __FILE__ on the original. An #include "..." of a file
// beside the original names it by its whole path, so the copy finds it
// wherever the copy is compiled from, a unity source included. The output is
// rewritten only when it changes, so a build does not recompile what did not.
// Usage: cp932_literals INPUT OUTPUT
#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifier or number run that ends just before `at`.
std::string WordBefore(const std::string& text, std::size_t at) {
  std::size_t begin = at;
  while (begin > 0 && IsWordChar(text[begin - 1])) --begin;
  return text.substr(begin, at - begin);
}

class Converter {
 public:
  Converter() : cd_(iconv_open("CP932", "UTF-8")) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Code page 932 bytes of a UTF-8 run; false when one has no such byte.
  bool Convert(const std::string& utf8, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string buffer(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    if (iconv(cd_, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) return false;
    out.assign(buffer.data(), buffer.size() - to_left);
    return true;
  }

 private:
  iconv_t cd_;
};

// Copies the literal that opens at text[at] (a quote) into out; a plain
// string literal has its non-ASCII runs escaped. Answers the index after it.
std::size_t CopyLiteral(const std::string& text, std::size_t at, bool convert, Converter& converter,
                        std::string& out, bool& failed) {
  const char quote = text[at];
  out += quote;
  std::size_t i = at + 1;
  bool after_escape = false;
  while (i < text.size() && text[i] != quote && text[i] != '\n') {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (text[i] == '\\' && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
      after_escape = false;
      continue;
    }
    if (c < 0x80 || !convert) {
      // A hex digit straight after our escapes would extend the last one.
      if (after_escape && std::isxdigit(c)) out += "\" \"";
      out += text[i++];
      after_escape = false;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    std::string bytes;
    if (!converter.Convert(text.substr(i, end - i), bytes)) {
      failed = true;
      return text.size();
    }
    for (unsigned char b : bytes) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      out += escape;
    }
    after_escape = true;
    i = end;
  }
  if (i < text.size()) out += text[i++];
  return i;
}

// Copies a raw string literal R"delim(...)delim" opening at text[at] (the quote).
std::size_t CopyRaw(const std::string& text, std::size_t at, std::string& out) {
  const std::size_t open = text.find('(', at);
  if (open == std::string::npos) {
    out.append(text, at, std::string::npos);
    return text.size();
  }
  const std::string close = ")" + text.substr(at + 1, open - at - 1) + "\"";
  const std::size_t end = text.find(close, open);
  const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
  out.append(text, at, stop - at);
  return stop;
}

// Whether text[at] opens the name of an #include, alone on its line before it.
bool OpensIncludeName(const std::string& text, std::size_t at) {
  const std::size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
  std::string head = text.substr(line == std::string::npos ? 0 : line + 1,
                                 at - (line == std::string::npos ? 0 : line + 1));
  std::string bare;
  for (char c : head) {
    if (c != ' ' && c != '\t') bare += c;
  }
  return bare == "#include";
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

bool Transform(const std::string& text, const std::string& dir, std::string& out) {
  Converter converter;
  if (!converter.ok()) return false;
  bool failed = false;
  std::size_t i = 0;
  while (i < text.size() && !failed) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i);
      const std::size_t stop = end == std::string::npos ? text.size() : end;
      out.append(text, i, stop - i);
      i = stop;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
      out.append(text, i, stop - i);
      i = stop;
    } else if (c == '"' && OpensIncludeName(text, i) && text.find('"', i + 1) < text.find('\n', i)) {
      const std::size_t end = text.find('"', i + 1);
      const std::string name = text.substr(i + 1, end - i - 1);
      out += '"';
      out += Exists(dir + name) ? dir + name : name;
      out += '"';
      i = end + 1;
    } else if (c == '"' || c == '\'') {
      const std::string prefix = WordBefore(text, i);
      if (c == '"' && !prefix.empty() && prefix.back() == 'R') {
        i = CopyRaw(text, i, out);
      } else if (c == '\'' && !prefix.empty() && prefix != "L" && prefix != "u" && prefix != "U" &&
                 prefix != "u8") {
        out += text[i++];  // a digit separator
      } else {
        i = CopyLiteral(text, i, prefix.empty(), converter, out, failed);
      }
    } else {
      out += text[i++];
    }
  }
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cp932_literals INPUT OUTPUT\n");
    return 2;
  }
  std::string text;
  if (!ReadFile(argv[1], text)) {
    std::fprintf(stderr, "cp932_literals: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string out = "#line 1 \"";
  for (const char* p = argv[1]; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += "\"\n";
  const std::string input = argv[1];
  const std::size_t slash = input.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : input.substr(0, slash + 1);
  if (!Transform(text, dir, out)) {
    std::fprintf(stderr, "cp932_literals: %s has a literal that code page 932 cannot hold\n", argv[1]);
    return 1;
  }
  std::string old;
  if (ReadFile(argv[2], old) && old == out) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) {
    std::fprintf(stderr, "cp932_literals: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
