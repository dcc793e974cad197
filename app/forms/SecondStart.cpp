/*
 * Turns a program's command line into a single command. The program path is dropped and the first
 * argument alone is read: as a switch, as an existing file whose name is the target, as a link
 * containing "://", or as a plain target to dial. Links are decoded first and then split into
 * target and query, whose "cmd" value picks dialling or adding a contact. Nothing is run here: the
 * result tells the caller what to do, and it keeps its default Kind when the argument is empty or
 * not recognised. The test for a file is passed in; the shorter overload asks the disk.
 */
#include "app/forms/SecondStart.h"

#include <cctype>
#include <filesystem>

#include "base/CodePage.h"

namespace app {
namespace {

// Control characters count as blanks too. The unsigned casts keep UTF-8 bytes above 0x7F from
// looking negative and being trimmed away.
std::string StartTrim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

std::string StartUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Works byte by byte, so the length and all offsets stay the same; the search for "&cmd=" relies
// on that.
std::string StartLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int StartHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartIsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // i + more is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // The bytes C0 AF, for example, give 0x2F, which is below the 0x80 that a two-byte form must
    // reach.
    if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// The first argument after the program path: quoted, or up to the first blank.
std::string StartFirstArgument(const std::string& commandLine) {
  std::string rest;
  if (!commandLine.empty() && commandLine[0] == '"') {
    const size_t close = commandLine.find('"', 1);
    // Without a closing quote the whole line counts as the program path and there is no argument.
    // An unquoted path ends at its first blank, so a path containing blanks must come quoted.
    rest = close == std::string::npos ? std::string() : commandLine.substr(close + 1);
  } else {
    const size_t blank = commandLine.find(' ');
    rest = blank == std::string::npos ? std::string() : commandLine.substr(blank + 1);
  }
  rest = StartTrim(rest);
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    return StartTrim(close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1));
  }
  return StartTrim(rest.substr(0, rest.find(' ')));
}

// The switch word matches when the argument's characters after the "-" or "/" begin with it, ignoring case.
bool StartSwitchIs(const std::string& argument, const std::string& word) {
  // Only the beginning is compared, so "-execute" matches "EXEC" too. The argument must not be
  // empty, and the word must be given in capitals.
  return StartUpper(argument.substr(1, word.size())) == word;
}

}  // namespace

// Decodes "%XX" escapes in place and returns UTF-8. Going backwards, a "%" that results from
// decoding is not read again: "%2541" becomes "%41", not "A". After an erase, i + 2 can reach the
// terminating null, which is no hex digit, so that "%" stays as it is.
std::string UrlDecode(const std::string& Text) {
  std::string bytes = Text;
  // From the third-last character back to the first: an escape needs two characters after its "%".
  for (size_t i = bytes.size() >= 3 ? bytes.size() - 3 + 1 : 0; i-- > 0;) {
    if (bytes[i] != '%') continue;
    const int high = StartHexValue(bytes[i + 1]), low = StartHexValue(bytes[i + 2]);
    if (high < 0 || low < 0) continue;
    bytes[i] = static_cast<char>(high * 16 + low);
    bytes.erase(i + 1, 2);
  }
  if (StartIsValidUtf8(bytes)) return bytes;
  // Bytes that are not valid UTF-8 are taken as code page 1250: "%E9" alone becomes "é", while
  // "%C3%A9" is already UTF-8 and stays.
  return base::ConvertCodePage(bytes, 1250, base::CP_UTF8);
}

TSecondStartCommand ParseSecondStartLine(const std::string& CommandLine,
                                         const std::function<bool(const std::string&)>& FileExists) {
  TSecondStartCommand out;
  std::string argument = StartFirstArgument(StartTrim(CommandLine));
  if (argument.empty()) return out;

  // An absolute path of an existing file is no switch, though it begins with "/".
  const bool file = FileExists && FileExists(argument);
  // A leading "-" makes a switch even if a file of that name exists. An unknown switch ends at the
  // return below with the default result and is not dialled.
  if (argument[0] == '-' || (argument[0] == '/' && !file)) {
    if (StartSwitchIs(argument, "EXEC")) {
      out.Kind = TSecondStartCommand::Dispatch;
      // Six characters are skipped: the lead character, "EXEC" and one separator, whatever it is.
      // "/EXEC:ABC" gives "ABC", and "/EXEC" alone gives an empty command. A command with blanks
      // needs the whole argument in quotes.
      out.Command = argument.size() > 6 ? argument.substr(6) : std::string();
    } else if (StartSwitchIs(argument, "DEBUG_AUTHORIZE")) {
      out.Kind = TSecondStartCommand::DebugAuthorize;
    } else if (StartSwitchIs(argument, "DEBUG_CFNR")) {
      out.Kind = TSecondStartCommand::DebugCfnr;
    } else if (StartSwitchIs(argument, "DEBUG_NEWVERSION")) {
      out.Kind = TSecondStartCommand::DebugNewVersion;
    } else if (StartSwitchIs(argument, "DEBUG_BANDWIDTH")) {
      out.Kind = TSecondStartCommand::DebugBandwidth;
    }
    return out;
  }

  const char first = argument[0];
  // An existing file stands for its name without folder and extension: "/tmp/anna.txt" gives
  // "anna". An argument that starts with a digit, "#" or "*" is kept whole, even if such a file
  // exists.
  if (first != '#' && first != '*' && !std::isdigit(static_cast<unsigned char>(first)) && file)
    argument = std::filesystem::path(argument).stem().string();

  std::string target = argument, query, verb;
  if (argument.find("://") != std::string::npos) {
    // Decoding comes before splitting, so an escaped "?", "/" or "&" separates just like a plain
    // one.
    const std::string decoded = UrlDecode(argument);
    const size_t question = decoded.find('?');
    const std::string link = decoded.substr(0, question);
    query = question == std::string::npos ? std::string() : decoded.substr(question + 1);
    // The third "/"-separated field of what follows the scheme's ":".
    const size_t colon = link.find(':');
    const std::string path = colon == std::string::npos ? link : link.substr(colon + 1);
    target.clear();
    size_t start = 0;
    for (int field = 0; field < 2 && start != std::string::npos; ++field) {
      const size_t slash = path.find('/', start);
      start = slash == std::string::npos ? std::string::npos : slash + 1;
    }
    if (start != std::string::npos) target = path.substr(start, path.find('/', start) - start);
    if (!query.empty()) {
      // The added "&" lets the first pair match like the others and keeps "xcmd=" from matching.
      // For "Cmd=add&n=1" the match is at 0, the value starts at 5 and the verb is "ADD".
      const std::string pairs = "&" + query;
      const size_t at = StartLower(pairs).find("&cmd=");
      if (at != std::string::npos) {
        const size_t from = at + 5;
        verb = StartUpper(pairs.substr(from, pairs.find('&', from) - from));
      }
    }
  }
  if (target.empty()) return out;
  if (verb.empty() || verb == "DIAL") {
    out.Kind = TSecondStartCommand::Dispatch;
    out.Command = "QVO_DIAL_NUMBER:" + target;
  } else if (verb == "ADD") {
    out.Kind = TSecondStartCommand::Dispatch;
    // The whole decoded query follows the tab, its "cmd" pair included. A verb other than these
    // two leaves the default result.
    out.Command = "QVO_ADD_CONTACT_FROM_URL:" + target + "\t" + query;
  }
  return out;
}

TSecondStartCommand ParseSecondStartLine(const std::string& CommandLine) {
  return ParseSecondStartLine(CommandLine, [](const std::string& path) {
    std::error_code ec;
    // A path that cannot be examined counts as no file; the error_code form keeps it from
    // throwing.
    return std::filesystem::is_regular_file(path, ec);
  });
}

}  // namespace app
