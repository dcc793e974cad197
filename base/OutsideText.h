#pragma once
// Text that a peer or a file controls, shown to the user or written to a log. Besides the control characters, a
// few characters of Unicode change how the text around them reads without being seen themselves: the
// bidirectional controls turn "\u202Efdp.exe" into what looks like "exe.pdf", and the line and paragraph separators
// break a line where none is seen. Such text is shown with those characters made visible.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The byte length of a well-formed UTF-8 character at Text[At] that reorders or breaks the text around it: the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and the line and paragraph separators (U+2028, U+2029). 0 for any other character.
size_t LayoutControlLength(std::string_view Text, size_t At);

// The length of the well-formed UTF-8 character at Text[At] that can be shown as it stands: no control character
// (C0, DEL, C1), no layout control as above. 0 where there is none (a control, a layout control, a stray or
// malformed byte).
size_t ShowableUtf8Length(std::string_view Text, size_t At);

// The text with each character that cannot be shown as it stands (see ShowableUtf8Length) replaced by
// Replacement: one replacement for each control or layout character, one for each byte of a malformed sequence.
std::string ShowableText(std::string_view Text, std::string_view Replacement = "\xEF\xBF\xBD");

}  // namespace base
