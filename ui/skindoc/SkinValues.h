#pragma once
// The value syntax of the skin document and the element look-ups both the reader and the writer use.
//
//  - Integers: optional leading blanks, an optional "-" or "+", then decimal digits, or hexadecimal digits after
//    "$", "x", "X", "0x" or "0X". Hexadecimal up to 0xFFFFFFFF wraps into the negative int32 range (colours are
//    written that way); anything else, trailing text included, raises base::EConvertError
//    "'<text>' is not a valid integer value". A missing or empty attribute gives the caller's default.
//  - Booleans are integers; non-zero is true.
//  - Colours are integers in the 0x00BBGGRR / 0xFF0000nn encoding of Colors.h; written as "0x" and at least six
//    upper-case hexadecimal digits.
//  - Enumerations are ordinals; one outside the list raises base::EConvertError naming the attribute.
//  - Attribute names are exact; named sub-elements ("Form", "Skin", "font", "Bitmap" ...) match their tag and their
//    "name" attribute ignoring case (Unicode case folding).
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "ui/core/Colors.h"

namespace ui {

// The string-to-integer conversion described above.
int SkinStrToInt(std::string_view text);
// "0x" + upper-case hex, at least six digits.
std::string FormatSkinColor(TColor color);

// The attribute's text; empty when it is missing.
std::string SkinText(const pugi::xml_node& node, const char* name);
bool HasSkinValue(const pugi::xml_node& node, const char* name);
int SkinInt(const pugi::xml_node& node, const char* name, int def);
bool SkinBool(const pugi::xml_node& node, const char* name, bool def);
TColor SkinColor(const pugi::xml_node& node, const char* name, TColor def);
// An ordinal in 0..count-1.
int SkinEnum(const pugi::xml_node& node, const char* name, int def, int count);

// Case-insensitive (Unicode) comparison of two UTF-8 texts.
bool SameSkinName(std::string_view a, std::string_view b);
// The first element child whose tag equals `tag` ignoring case and, when `name` is given, whose "name" attribute
// (missing counts as empty) equals it ignoring case. An empty node when there is none.
pugi::xml_node FindSkinChild(const pugi::xml_node& parent, std::string_view tag, const char* name = nullptr);

// The document's root when it is a skin document ("Brisko_Skin" ignoring case); empty otherwise.
pugi::xml_node SkinRoot(const pugi::xml_document& doc);
// The "Skin" element named "Normal_View" of the form element named `formName`; empty when there is none.
pugi::xml_node FindFormSkin(const pugi::xml_document& doc, std::string_view formName);
// The name a form goes by in the document: its component name, else its class name without the first character.
std::string SkinFormName(std::string_view componentName, std::string_view className);

}  // namespace ui
