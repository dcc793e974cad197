#pragma once
// What the running program makes of the command line a later start left behind: the first argument becomes a
// skin command for the main window's dispatcher (a number or call link to dial, a link that adds a contact, a
// command given with EXEC) or one of the test switches. Pure text work; the main window carries it out.
#include <functional>
#include <string>

namespace app {

struct TSecondStartCommand {
  enum TKind {
    None,             // nothing to do (no argument, an unknown switch, a link with an unknown verb)
    Dispatch,         // Command goes to the dispatcher
    DebugAuthorize,   // a test watcher request
    DebugCfnr,        // call forwarding on no answer
    DebugNewVersion,  // "NEW_VERSION" into the desktop form's work queue
    DebugBandwidth,   // the bandwidth question comes again
  };
  TKind Kind = None;
  std::string Command;
};

// The command of one command line (program path first, as the start wrote it). Only the first argument counts.
// A switch ("-" or "/") is compared by as many characters as its word has, ignoring case: EXEC gives the argument
// from its seventh character on, DEBUG_AUTHORIZE, DEBUG_CFNR, DEBUG_NEWVERSION and DEBUG_BANDWIDTH their kinds.
// An argument that is not a number ("#", "*" or a digit first) and names an existing file (FileExists) stands
// for the file's name without folder and extension; an absolute path of such a file is no switch. A call link
// ("://") is decoded (UrlDecode); its target lies between "//" and the next "/", and the query's "cmd=" (name in
// any case) chooses the verb: none or DIAL gives "QVO_DIAL_NUMBER:<target>", ADD
// "QVO_ADD_CONTACT_FROM_URL:<target>" TAB <query>.
TSecondStartCommand ParseSecondStartLine(const std::string& CommandLine,
                                         const std::function<bool(const std::string&)>& FileExists);
// The same with the file system's answer.
TSecondStartCommand ParseSecondStartLine(const std::string& CommandLine);

// Decodes "%XX" escapes (hexadecimal digits in either case), going backwards so that a "%" the decoding made is
// not decoded again. The decoded bytes are taken as UTF-8 when they are valid UTF-8 and as code page 1250 (the
// web pages of the program's users that do not speak UTF-8) otherwise; the result is UTF-8.
std::string UrlDecode(const std::string& Text);

}  // namespace app
