#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* WideCharset = "UTF-16BE";
#else
constexpr const char* WideCharset = "UTF-16LE";
#endif
constexpr const char* DefaultCharset = "UTF-8";
constexpr char16_t UndecodableByte = 0xFFFD;
constexpr char DefaultCharacter = '?';

using LeadByteTable = std::array<bool, 256>;

std::string NormalisedName(const std::string& name) {
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folded;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The Windows code page a charset name stands for; 0 for others. Names
// are compared without case, '-' and '_'.
int WindowsCodePageOf(const std::string& charset) {
  const std::string name = NormalisedName(charset);
  if (IsOneOf(name, {"CP932", "SHIFTJIS", "SJIS", "MS932", "WINDOWS31J", "MSKANJI", "CSSHIFTJIS", "IBM943"})) return 932;
  if (IsOneOf(name, {"CP936", "GBK", "GB2312", "EUCCN"})) return 936;
  if (IsOneOf(name, {"CP949", "UHC", "EUCKR"})) return 949;
  if (IsOneOf(name, {"CP950", "BIG5", "BIG5HKSCS"})) return 950;
  return 0;
}

// iconv has no notion of lead bytes, so the double-byte code pages Windows
// knows are listed here with the ranges Windows reports for them.
LeadByteTable LeadBytesOf(int codePage) {
  LeadByteTable table{};
  if (codePage == 932) {
    for (int b = 0x81; b <= 0x9F; ++b) table[b] = true;
    for (int b = 0xE0; b <= 0xFC; ++b) table[b] = true;
  } else if (codePage == 936 || codePage == 949 || codePage == 950) {
    for (int b = 0x81; b <= 0xFE; ++b) table[b] = true;
  }
  return table;
}

std::mutex Guard;

// The converters installed from above, by code page. Callers hold Guard.
struct InstalledConverter {
  int CodePage;
  const AnsiConverter* Converter;
};
std::vector<InstalledConverter> Installed;

const AnsiConverter* InstalledForLocked(const std::string& charset) {
  const int codePage = WindowsCodePageOf(charset);
  if (codePage == 0) return nullptr;
  for (const InstalledConverter& i : Installed)
    if (i.CodePage == codePage) return i.Converter;
  return nullptr;
}

bool IsKnownCharset(const std::string& charset) {
  iconv_t cd = iconv_open(WideCharset, charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Callers hold Guard.
std::string LocaleCharsetLocked() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!locale) return DefaultCharset;
  // Read through uselocale rather than nl_langinfo_l: a statically linked
  // glibc answers nl_langinfo_l with the C locale's ASCII for every locale
  // made by newlocale, which would take a Shift_JIS user for a UTF-8 one.
  const locale_t previous = uselocale(locale);
  std::string charset = nl_langinfo(CODESET);
  uselocale(previous);
  freelocale(locale);
  // The C locale reports ASCII; treat it as the UTF-8 default.
  if (charset.empty() || charset == "ANSI_X3.4-1968") return DefaultCharset;
  if (!InstalledForLocked(charset) && !IsKnownCharset(charset)) return DefaultCharset;
  return charset;
}

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// The converters are opened once and kept: opening one looks the charset
// up in the module cache and can load a module, which cost more than the
// conversion itself for every name of an archive.
// An installed converter, where there is one, takes the place of both.
struct CodePage {
  std::string Charset;
  LeadByteTable LeadBytes{};
  const AnsiConverter* Own = nullptr;
  iconv_t ToWide = NoConverter;
  iconv_t FromWide = NoConverter;

  // Callers hold Guard.
  void Select(const std::string& charset) {
    CloseConverters();
    Charset = charset;
    LeadBytes = LeadBytesOf(WindowsCodePageOf(charset));
    Own = InstalledForLocked(charset);
  }
  void CloseConverters() {
    if (ToWide != NoConverter) iconv_close(ToWide);
    if (FromWide != NoConverter) iconv_close(FromWide);
    ToWide = FromWide = NoConverter;
  }
};

// The process's code page, read from the locale on first use. Callers hold
// Guard.
CodePage& CurrentLocked() {
  static CodePage page;
  if (page.Charset.empty()) page.Select(LocaleCharsetLocked());
  return page;
}

// The converter to or from UTF-16, opened on first use; NoConverter when
// it cannot be. Callers hold Guard while they use it.
iconv_t ConverterLocked(bool toWide) {
  CodePage& page = CurrentLocked();
  iconv_t& cd = toWide ? page.ToWide : page.FromWide;
  if (cd == NoConverter) {
    cd = toWide ? iconv_open(WideCharset, page.Charset.c_str()) : iconv_open(page.Charset.c_str(), WideCharset);
  }
  return cd;
}

// Collects converted units, counting all of them and keeping what fits.
template <class Unit>
struct Sink {
  Unit* Destination;
  int Capacity;
  int Count = 0;

  void Put(const Unit* units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++Count)
      if (Destination && Count < Capacity) Destination[Count] = units[i];
  }
};

// Runs iconv over the whole input. `onBadInput` is told how many input bytes
// are left and returns how many to skip after emitting a replacement.
template <class OutUnit, class OnBad>
int Convert(bool toWide, const char* input, std::size_t inputBytes, OutUnit* destination, int capacity,
            OnBad onBadInput) {
  std::lock_guard<std::mutex> lock(Guard);
  iconv_t cd = ConverterLocked(toWide);
  if (cd == NoConverter) return 0;
  // Each conversion starts in the initial state, as a new converter would.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  Sink<OutUnit> sink{destination, capacity};
  OutUnit chunk[256];
  char* in = const_cast<char*>(input);
  std::size_t inLeft = inputBytes;
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(chunk);
    std::size_t outLeft = sizeof(chunk);
    std::size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    int error = r == static_cast<std::size_t>(-1) ? errno : 0;
    sink.Put(chunk, (sizeof(chunk) - outLeft) / sizeof(OutUnit));
    if (error == EILSEQ || error == EINVAL) {
      std::size_t skip = onBadInput(in, inLeft, sink);
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else if (error != 0 && error != E2BIG) {
      break;
    }
  }
  return sink.Count;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The installed converter of the current code page, or null. It is
// stateless and outlives its installation, so it is called unlocked.
const AnsiConverter* OwnConverter() {
  std::lock_guard<std::mutex> lock(Guard);
  return CurrentLocked().Own;
}

}  // namespace

int AnsiToWide(const char* source, int sourceLength, char16_t* destination, int capacity) {
  if (!source) return 0;
  if (const AnsiConverter* own = OwnConverter()) return own->ToWide(source, sourceLength, destination, capacity);
  std::size_t bytes = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
  if (bytes == 0) return 0;
  return Convert<char16_t>(true, source, bytes, destination, capacity,
                           [](const char*, std::size_t, Sink<char16_t>& sink) -> std::size_t {
                             sink.Put(&UndecodableByte, 1);
                             return 1;
                           });
}

int WideToAnsi(const char16_t* source, int sourceLength, char* destination, int capacity) {
  if (!source) return 0;
  if (const AnsiConverter* own = OwnConverter()) return own->FromWide(source, sourceLength, destination, capacity);
  std::size_t units = 0;
  if (sourceLength < 0) {
    while (source[units]) ++units;
    ++units;
  } else {
    units = static_cast<std::size_t>(sourceLength);
  }
  if (units == 0) return 0;
  return Convert<char>(false, reinterpret_cast<const char*>(source), units * sizeof(char16_t), destination, capacity,
                       [](const char* at, std::size_t left, Sink<char>& sink) -> std::size_t {
                         sink.Put(&DefaultCharacter, 1);
                         if (left < 2 * sizeof(char16_t)) return left < sizeof(char16_t) ? left : sizeof(char16_t);
                         char16_t pair[2];
                         std::memcpy(pair, at, sizeof(pair));
                         // A whole surrogate pair is one character and gets one replacement.
                         return IsHighSurrogate(pair[0]) && IsLowSurrogate(pair[1]) ? sizeof(pair) : sizeof(char16_t);
                       });
}

bool IsLeadByte(unsigned char byte) {
  std::lock_guard<std::mutex> lock(Guard);
  const CodePage& page = CurrentLocked();
  return page.Own ? page.Own->IsLeadByte(byte) : page.LeadBytes[byte];
}

void InstallAnsiConverter(int codePage, const AnsiConverter* converter) {
  std::lock_guard<std::mutex> lock(Guard);
  std::erase_if(Installed, [codePage](const InstalledConverter& i) { return i.CodePage == codePage; });
  if (converter) Installed.push_back({codePage, converter});
  CodePage& page = CurrentLocked();
  if (WindowsCodePageOf(page.Charset) == codePage) page.Select(page.Charset);
}

bool SelectAnsiCodePage(const char* name) {
  std::lock_guard<std::mutex> lock(Guard);
  std::string charset = name ? std::string(name) : LocaleCharsetLocked();
  if (!InstalledForLocked(charset)) {
    if (!IsKnownCharset(charset)) return false;
    iconv_t back = iconv_open(charset.c_str(), WideCharset);
    if (back == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(back);
  }
  CurrentLocked().Select(charset);
  return true;
}

}  // namespace platform
