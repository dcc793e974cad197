/*
 * Turns attribute text of a skin document into typed values and finds elements by tag and name.
 * Integers, booleans, colours and ordinals all go through SkinInt, which applies the default for
 * empty text and leaves the parsing to SkinStrToInt. Bad text surfaces as base::EConvertError. The
 * look-ups build on FindSkinChild and signal failure with an empty node, so they can be chained
 * without checks in between. Nothing here keeps state between calls.
 */
#include "ui/skindoc/SkinValues.h"

#include <QString>
#include <cstdint>
#include <cstdio>

#include "base/Exceptions.h"

namespace ui {

namespace {

[[noreturn]] void NotAnInteger(std::string_view text) {
  throw base::EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int SkinStrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", is refused here, as is empty
  // text.
  if (i == text.size()) NotAnInteger(text);
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) NotAnInteger(text);
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checking after each digit keeps the 64-bit product from overflowing. The decimal limit is
    // one above the largest int32, so that "-2147483648" gets through.
    if (value > (hex ? 0xFFFFFFFFull : 0x80000000ull)) NotAnInteger(text);
  }
  if (hex) {
    // The 32 bits are reinterpreted as signed: "0xFF000005" gives -16777211.
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
  }
  if (!negative && value > 0x7FFFFFFFull) NotAnInteger(text);
  // Negating as unsigned avoids signed overflow for 2147483648, which has no positive int32.
  return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : static_cast<int32_t>(value);
}

std::string FormatSkinColor(TColor color) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(static_cast<uint32_t>(color)));
  return buf;
}

std::string SkinText(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

bool HasSkinValue(const pugi::xml_node& node, const char* name) { return *node.attribute(name).value() != '\0'; }

int SkinInt(const pugi::xml_node& node, const char* name, int def) {
  // pugixml gives an empty string, not null, for a missing attribute. Text of blanks alone is not
  // empty and raises.
  const char* v = node.attribute(name).value();
  return *v ? SkinStrToInt(v) : def;
}

bool SkinBool(const pugi::xml_node& node, const char* name, bool def) { return SkinInt(node, name, def) != 0; }

TColor SkinColor(const pugi::xml_node& node, const char* name, TColor def) { return SkinInt(node, name, def); }

int SkinEnum(const pugi::xml_node& node, const char* name, int def, int count) {
  // The default is held to the range as well.
  const int v = SkinInt(node, name, def);
  if (v < 0 || v >= count)
    throw base::EConvertError("'" + SkinText(node, name) + "' is not a valid value of \"" + name + "\"");
  return v;
}

bool SameSkinName(std::string_view a, std::string_view b) {
  // Identical bytes skip the two QString conversions.
  if (a.size() == b.size() && a == b) return true;
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

pugi::xml_node FindSkinChild(const pugi::xml_node& parent, std::string_view tag, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || !SameSkinName(c.name(), tag)) continue;
    // An empty `name` is not null: it matches only elements whose "name" is empty or missing.
    if (name == nullptr || SameSkinName(c.attribute("name").value(), name)) return c;
  }
  return {};
}

pugi::xml_node SkinRoot(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  return root && SameSkinName(root.name(), "Brisko_Skin") ? root : pugi::xml_node();
}

pugi::xml_node FindFormSkin(const pugi::xml_document& doc, std::string_view formName) {
  const std::string name(formName);
  // An empty root has no children, so a foreign document ends as "not found". Only the first form
  // of that name is searched.
  const pugi::xml_node form = FindSkinChild(SkinRoot(doc), "Form", name.c_str());
  return form ? FindSkinChild(form, "Skin", "Normal_View") : pugi::xml_node();
}

std::string SkinFormName(std::string_view componentName, std::string_view className) {
  if (!componentName.empty()) return std::string(componentName);
  // substr(1) would throw on an empty class name, hence the test.
  return std::string(className.empty() ? className : className.substr(1));
}

}  // namespace ui
