/*
 * Holds the dialog's two-language texts and turns them into the wording shown. NetTestTexts cuts
 * each table entry to one language with NetTestTextHalf and keeps the order, so an index means the
 * same text in both lists. The form and the worker address texts by that number, and the worker
 * fills the placeholders with FormatNetText.
 */
#include "app/nettest/NetTestTexts.h"

#include <cctype>

namespace app {

const std::vector<std::string>& NetTestTextTable() {
  // Built on the first call and kept to the end, so the returned reference stays valid. Callers
  // use fixed indexes: the "--" entries hold their places, and a new text belongs at the end,
  // since one put in between would shift all that follow.
  static const std::vector<std::string> table = {
      "-- ENG\\-- SLO",
      "--\\--",
      "--\\--",
      "--\\--",
      "Run tests\\Za\u010dni test",
      "Press \"Run tests\" to start the test.\\Pritisnite \"Za\u010dni test\" za za\u010detek testa.",
      "Cancel\\Prekli\u010di",
      "You can press \"Cancel\" to abort the tests at any time.\\"
      "Test lahko kadarkoli prekinete s pritiskom na \"Prekli\u010di\".",
      "Aborting\\Prekinjam",
      "Aborting: Please wait for current test to complete.\\Prekinjam: po\u010dakajte, da se trenutni test kon\u010da.",
      "--\\--",
      "--\\--",
      "--\\--",
      "--\\--",
      "--\\--",
      "Starting tests (%s)\\Za\u010denjam teste (%s)",
      "WARNING: failed to get a list of local IP addresses\\"
      "OPOZORILO: seznama lokalnih IP naslovov ni bilo mogo\u010de dobiti",
      "Test #%d:\\Test #%d:",
      "Login server\\Prijavni stre\u017enik",
      "WARNING: IE is set to \"offline\"; switching to \"online\" now\\"
      "OPOZORILO: IE je nastavljen na \"offline\"; preklapljam na \"online\"",
      "trying to connect...\\povezujem...",
      "connected successfully to %1s in %2d ms\\uspe\u0161no povezan z %1s v %2d ms",
      "FAILED; could not connect to %1s (%2d ms)\\NAPAKA; povezava z %1s ni uspela (%2d ms)",
      "computer is behind NAT\\ra\u010dunalnik je za NAT",
      "FAILED; could not connect to %1s; %2s\\NAPAKA; povezava z %1s ni uspela; %2s",
      "Aborted (%s)\\Prekinjeno (%s)",
      "Done (%s)\\Kon\u010dano (%s)",
      "All tests completed successfully.\\Vsi testi so uspeli.",
      "FAILED; some tests reported errors.\\NAPAKA; nekateri testi so javili napake.",
      "Test already running\\Test \u017ee te\u010de",
      "Aborting...\\Prekinjam...",
      "GENERAL ERROR\\SPLO\u0160NA NAPAKA",
      // What a run could not test, for want of an address to test.
      "%s: not tested, no server is known for this test\\%s: ni preizku\u0161eno, stre\u017enik za ta test ni znan",
      "%s: not tested, no UDP echo server is known\\%s: ni preizku\u0161eno, odmevni stre\u017enik UDP ni znan",
      "The tests that ran completed successfully; %d could not run.\\"
      "Izvedeni testi so uspeli; %d testov ni bilo mogo\u010de izvesti.",
      "%d tests could not run.\\%d testov ni bilo mogo\u010de izvesti.",
      // The SIP server's test, and where each test looked.
      "SIP server\\SIP stre\u017enik",
      "the server answered \"%s\"\\stre\u017enik je odgovoril \"%s\"",
      "%1s at %2s\\%1s na %2s",
      // A run in which no test ran.
      "No test could run: no server is known yet. Give your server in the login dialog, or log in once, then run "
      "the tests again.\\Noben test se ni mogel izvesti: stre\u017enik \u0161e ni znan. Vpi\u0161ite stre\u017enik "
      "v prijavno okno ali se enkrat prijavite, nato znova za\u017eenite teste.",
      "No tests are set up.\\Noben test ni nastavljen.",
  };
  return table;
}

std::string NetTestTextHalf(const std::string& text, bool slovenian) {
  // Only the first backslash separates; a later one would stay in the Slovenian half. "Cancel\X"
  // gives "Cancel" or "X", and "Cancel\" gives "Cancel" in both languages.
  std::size_t slash = text.find('\\');
  if (slash == std::string::npos) return text;
  if (!slovenian || slash + 1 == text.size()) return text.substr(0, slash);
  return text.substr(slash + 1);
}

std::vector<std::string> NetTestTexts(bool slovenian) {
  std::vector<std::string> texts;
  for (const std::string& text : NetTestTextTable()) texts.push_back(NetTestTextHalf(text, slovenian));
  return texts;
}

std::string FormatNetText(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  // The argument the next plain %s or %d takes. A numbered placeholder moves it too: after %1s it
  // is 1, so a following %s takes the second argument.
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    std::size_t j = i + 1;
    std::size_t index = next;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      // One digit is read, counted from 1: "%2d" gives index 1. "%0s" gives -1, which wraps to a
      // huge unsigned value, fails the bound check below and stays as written.
      index = static_cast<std::size_t>(text[j] - '1');
      ++j;
    }
    if (j < text.size() && (text[j] == 's' || text[j] == 'd') && index < args.size()) {
      out += args[index];
      next = index + 1;
      // The loop's ++i then goes on behind the placeholder. The inserted argument is not scanned,
      // so a '%' in it stays.
      i = j;
    } else {
      // Only the sign is written here; i has not moved past it, so the characters after it are
      // copied by the next rounds.
      out += '%';
    }
  }
  return out;
}

}  // namespace app
