#pragma once
// The skin properties of a component class, declared once with the class: each property's name, its type, how it
// is got and set, its default and when it is written. The skin reader, the skin writer and the skin engine's copier
// walk the same table, through the small element interfaces below, so none of them knows any control class.
//
// A property is three actions: reading it from an element, writing it into one, copying it from one component to
// another. The helpers below make them from a getter and a setter for the common types; a property that is not
// one value (a picture, a group of flags, a colour with its "parentColor") has a helper of its own, and the rare
// property of one class only is written with lambdas. A table lists its properties in the order the writer writes
// them; `readPhase` moves a property's reading after (or before) the others where setters depend on each other
// (a scroll bar's position after its range), and `copyPhase` does the same for the copier.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "ui/core/Colors.h"
#include "ui/core/Component.h"
#include "ui/core/Fonts.h"

namespace ui {

class Bitmap;

// One element of the skin document, as a property reads it. Missing or empty attributes give the default.
class SkinIn {
 public:
  virtual ~SkinIn() = default;
  virtual bool Has(const char* attr) const = 0;
  virtual std::string Text(const char* attr) const = 0;
  virtual int Int(const char* attr, int def) const = 0;
  virtual bool Bool(const char* attr, bool def) const = 0;
  virtual TColor Color(const char* attr, TColor def) const = 0;
  // An ordinal in 0..count-1.
  virtual int Enum(const char* attr, int def, int count) const = 0;
  // The first child element of the tag (and "name", when given), ignoring case; null when there is none.
  virtual std::unique_ptr<SkinIn> Child(std::string_view tag, const char* name = nullptr) const = 0;
  // The face, size, colour and style of a font element over `font`.
  virtual void ReadFont(FontSpec& font) const = 0;
  // The "Bitmap" child named `name` (the first of any name when null) over `current`, handed to `set`; `cut`
  // lets it be cut from another picture control's picture, once the whole element is read.
  virtual void Picture(const char* name, bool cut, const Bitmap& current,
                       std::function<void(const Bitmap&)> set) = 0;
  // The component the attribute names, handed to `set` once the whole element is read; `typed` gives the
  // component as the kind the property takes, or null when it is of another kind.
  virtual void Refer(const char* attr, std::function<Component*(Component*)> typed,
                     std::function<void(Component*)> set) = 0;
  // The image-list strip that the attribute names, loaded into the list.
  virtual void ImageStrip(const char* attr, Component& imageList) = 0;
  // A part of the component (a scroll bar's button) read from this child element as a component of its class.
  virtual void Part(const SkinIn& child, Component& part) = 0;
};

// One element of the skin document, as a property writes it. Setting replaces the attribute in place.
class SkinOut {
 public:
  virtual ~SkinOut() = default;
  virtual void Text(const char* attr, const std::string& value) = 0;
  virtual void Int(const char* attr, long long value) = 0;
  virtual void Bool(const char* attr, bool value) = 0;
  virtual void Color(const char* attr, TColor value) = 0;
  virtual void Remove(const char* attr) = 0;
  // A new child element.
  virtual std::unique_ptr<SkinOut> Child(const char* tag) = 0;
  // The font element's attributes.
  virtual void WriteFont(const FontSpec& font) = 0;
  // A "Bitmap" child named `name`; with `ownerQualified` its package entry is named after the element too.
  virtual void Picture(const std::string& name, const Bitmap& picture, bool ownerQualified) = 0;
  // The list's cells as one strip picture in the package, named by the attribute.
  virtual void ImageStrip(const char* attr, const Component& imageList) = 0;
  // A part of the component (a scroll bar's button) as a child element named `name`.
  virtual void Part(const Component& part, const std::string& name) = 0;
};

// Copying between two components of one class.
class SkinCopy {
 public:
  virtual ~SkinCopy() = default;
  // Sets the component named `name` (null when there is none or the name is empty), once every copy exists.
  virtual void Refer(const std::string& name, std::function<void(Component*)> set) = 0;
};

struct SkinProperty {
  enum class Type { Int, Bool, Color, Enum, Text, Reference, Picture, Font, Flags, Group };
  std::string name;
  Type type = Type::Int;
  std::function<void(Component&, SkinIn&)> read;        // empty: not read
  std::function<void(const Component&, SkinOut&)> write;  // empty: not written
  std::function<void(const Component&, Component&, SkinCopy&)> copy;  // empty: not copied
  // A value unlike the default, for tests that round-trip every property; empty when the property has none.
  std::function<void(Component&)> sample;
  // Reading and copying go by phase, then in table order: a property whose setter depends on others comes later.
  int readPhase = 0;
  int copyPhase = 0;
};

// A class as the class registry knows it: its name, how it is made, how a component is tested to be one, and its
// skin properties.
struct SkinClassInfo {
  std::type_index type = typeid(void);
  std::function<bool(const Component&)> isA;
  std::string className;
  // The element tag a skin builds the class from, beyond the reader's own catalogue; empty for none.
  std::string tag;
  std::function<Component*(Component*)> factory;  // empty: not made by name (forms)
  std::vector<SkinProperty> properties;
};

// The properties ordered by `phase` (SkinProperty::readPhase or copyPhase), table order within a phase.
inline std::vector<const SkinProperty*> InPhaseOrder(const std::vector<SkinProperty>& props,
                                                     int SkinProperty::*phase) {
  std::vector<const SkinProperty*> out;
  for (const SkinProperty& p : props) out.push_back(&p);
  std::stable_sort(out.begin(), out.end(),
                   [phase](const SkinProperty* a, const SkinProperty* b) { return a->*phase < b->*phase; });
  return out;
}

// When a value is written: always, or only when it differs from the default.
enum class SkinWrite { Always, UnlessDefault };

namespace skinprop {

template <class C>
const C& As(const Component& c) {
  return dynamic_cast<const C&>(c);
}
template <class C>
C& As(Component& c) {
  return dynamic_cast<C&>(c);
}

template <class V>
struct ValueTraits;
template <>
struct ValueTraits<int> {
  static constexpr SkinProperty::Type kType = SkinProperty::Type::Int;
};
template <>
struct ValueTraits<bool> {
  static constexpr SkinProperty::Type kType = SkinProperty::Type::Bool;
};
template <>
struct ValueTraits<std::string> {
  static constexpr SkinProperty::Type kType = SkinProperty::Type::Text;
};

// An integer, boolean or text attribute. Without a default (nullopt) a missing attribute keeps the present value
// and the value is always written. `when`, if given, decides the writing in place of `rule`.
template <class C, class V, class G, class S>
SkinProperty Value(const char* name, G get, S set, std::optional<V> def, SkinWrite rule = SkinWrite::Always,
                   std::function<bool(const C&)> when = {}) {
  SkinProperty p;
  p.name = name;
  p.type = ValueTraits<V>::kType;
  p.read = [name, get, set, def](Component& c, SkinIn& in) {
    C& o = As<C>(c);
    if (!def && !in.Has(name)) return;
    const V fallback = def ? *def : static_cast<V>(std::invoke(get, o));
    if constexpr (std::is_same_v<V, int>)
      std::invoke(set, o, in.Int(name, fallback));
    else if constexpr (std::is_same_v<V, bool>)
      std::invoke(set, o, in.Bool(name, fallback));
    else
      std::invoke(set, o, in.Has(name) ? in.Text(name) : fallback);
  };
  p.write = [name, get, def, rule, when](const Component& c, SkinOut& out) {
    const C& o = As<C>(c);
    const V v = static_cast<V>(std::invoke(get, o));
    const bool write = when ? when(o) : (rule == SkinWrite::Always || !def || v != *def);
    if (!write) return out.Remove(name);
    if constexpr (std::is_same_v<V, int>)
      out.Int(name, v);
    else if constexpr (std::is_same_v<V, bool>)
      out.Bool(name, v);
    else
      out.Text(name, v);
  };
  p.copy = [get, set](const Component& from, Component& to, SkinCopy&) {
    std::invoke(set, As<C>(to), static_cast<V>(std::invoke(get, As<C>(from))));
  };
  p.sample = [get, set](Component& c) {
    C& o = As<C>(c);
    if constexpr (std::is_same_v<V, int>)
      std::invoke(set, o, static_cast<int>(std::invoke(get, o)) + 3);
    else if constexpr (std::is_same_v<V, bool>)
      std::invoke(set, o, !static_cast<bool>(std::invoke(get, o)));
    else
      std::invoke(set, o, std::string(std::invoke(get, o)) + "x");
  };
  return p;
}

// An enumeration as its ordinal (0..count-1).
template <class C, class E, class G, class S>
SkinProperty Enum(const char* name, G get, S set, int count, std::optional<E> def,
                  SkinWrite rule = SkinWrite::Always) {
  SkinProperty p = Value<C, int>(
      name, [get](const C& o) { return static_cast<int>(std::invoke(get, o)); },
      [set](C& o, int v) { std::invoke(set, o, static_cast<E>(v)); },
      def ? std::optional<int>(static_cast<int>(*def)) : std::nullopt, rule);
  p.type = SkinProperty::Type::Enum;
  p.read = [name, get, set, count, def](Component& c, SkinIn& in) {
    C& o = As<C>(c);
    if (!def && !in.Has(name)) return;
    const int fallback = static_cast<int>(def ? *def : std::invoke(get, o));
    std::invoke(set, o, static_cast<E>(in.Enum(name, fallback, count)));
  };
  p.sample = [get, set, count](Component& c) {
    C& o = As<C>(c);
    std::invoke(set, o, static_cast<E>((static_cast<int>(std::invoke(get, o)) + 1) % count));
  };
  return p;
}

// A colour attribute.
template <class C, class G, class S>
SkinProperty ColorValue(const char* name, G get, S set, std::optional<TColor> def,
                        SkinWrite rule = SkinWrite::Always) {
  SkinProperty p;
  p.name = name;
  p.type = SkinProperty::Type::Color;
  p.read = [name, get, set, def](Component& c, SkinIn& in) {
    C& o = As<C>(c);
    if (!def && !in.Has(name)) return;
    std::invoke(set, o, in.Color(name, def ? *def : std::invoke(get, o)));
  };
  p.write = [name, get, def, rule](const Component& c, SkinOut& out) {
    const TColor v = std::invoke(get, As<C>(c));
    if (rule == SkinWrite::UnlessDefault && def && v == *def) return out.Remove(name);
    out.Color(name, v);
  };
  p.copy = [get, set](const Component& from, Component& to, SkinCopy&) {
    std::invoke(set, As<C>(to), std::invoke(get, As<C>(from)));
  };
  p.sample = [set](Component& c) { std::invoke(set, As<C>(c), TColor{0x00123456}); };
  return p;
}

// A set of flags as a child element of one boolean attribute per flag, written only when the set differs from
// `def`; read from `def`, each attribute setting or clearing its flag.
template <class C, class F, class G, class S>
SkinProperty Flags(const char* tag, G get, S set, F def, std::vector<std::pair<const char*, F>> bits) {
  SkinProperty p;
  p.name = tag;
  p.type = SkinProperty::Type::Flags;
  p.read = [tag, set, def, bits](Component& c, SkinIn& in) {
    F v = def;
    if (const std::unique_ptr<SkinIn> child = in.Child(tag)) {
      for (const auto& [attr, bit] : bits) {
        if (child->Bool(attr, (def & bit) != 0))
          v = static_cast<F>(v | bit);
        else
          v = static_cast<F>(v & ~bit);
      }
    }
    std::invoke(set, As<C>(c), v);
  };
  p.write = [tag, get, def, bits](const Component& c, SkinOut& out) {
    const F v = std::invoke(get, As<C>(c));
    if (v == def) return;
    const std::unique_ptr<SkinOut> child = out.Child(tag);
    for (const auto& [attr, bit] : bits) child->Bool(attr, (v & bit) != 0);
  };
  p.copy = [get, set](const Component& from, Component& to, SkinCopy&) {
    std::invoke(set, As<C>(to), std::invoke(get, As<C>(from)));
  };
  p.sample = [set, bits](Component& c) {
    F all{};
    for (const auto& [attr, bit] : bits) all = static_cast<F>(all | bit);
    std::invoke(set, As<C>(c), all);
  };
  return p;
}

// A "Bitmap" child named `name`: a picture kept whole in the package. `cut` pictures may be cut from another
// picture control when read.
template <class C, class G, class S>
SkinProperty Picture(const char* name, G get, S set, bool cut = true) {
  SkinProperty p;
  p.name = name;
  p.type = SkinProperty::Type::Picture;
  p.read = [name, get, set, cut](Component& c, SkinIn& in) {
    C& o = As<C>(c);
    in.Picture(name, cut, std::invoke(get, o),
               [target = &o, set](const Bitmap& b) { std::invoke(set, *target, b); });
  };
  p.write = [name, get](const Component& c, SkinOut& out) {
    out.Picture(name, std::invoke(get, As<C>(c)), true);
  };
  p.copy = [get, set](const Component& from, Component& to, SkinCopy&) {
    std::invoke(set, As<C>(to), std::invoke(get, As<C>(from)));
  };
  return p;
}

// A named "Font" child, always written; read when it is there.
template <class C, class G, class S>
SkinProperty NamedFont(const char* name, G get, S set) {
  SkinProperty p;
  p.name = name;
  p.type = SkinProperty::Type::Font;
  p.read = [name, get, set](Component& c, SkinIn& in) {
    C& o = As<C>(c);
    if (const std::unique_ptr<SkinIn> child = in.Child("Font", name)) {
      FontSpec font = std::invoke(get, o);
      child->ReadFont(font);
      std::invoke(set, o, font);
    }
  };
  p.write = [name, get](const Component& c, SkinOut& out) {
    const std::unique_ptr<SkinOut> child = out.Child("Font");
    child->Text("name", name);
    child->WriteFont(std::invoke(get, As<C>(c)));
  };
  p.copy = [get, set](const Component& from, Component& to, SkinCopy&) {
    std::invoke(set, As<C>(to), std::invoke(get, As<C>(from)));
  };
  p.sample = [get, set](Component& c) {
    FontSpec font = std::invoke(get, As<C>(c));
    font.Size += 3;
    font.Style = fsBold;
    std::invoke(set, As<C>(c), font);
  };
  return p;
}

// A reference to another component by name: written when it has one, read once the whole element is read, copied
// by name once every copy exists. `T` is the kind of component it takes.
template <class C, class T, class G, class S>
SkinProperty Reference(const char* name, G get, S set) {
  SkinProperty p;
  p.name = name;
  p.type = SkinProperty::Type::Reference;
  p.read = [name, set](Component& c, SkinIn& in) {
    C& o = As<C>(c);
    in.Refer(
        name, [](Component* found) -> Component* { return dynamic_cast<T*>(found); },
        [target = &o, set](Component* found) { std::invoke(set, *target, dynamic_cast<T*>(found)); });
  };
  p.write = [name, get](const Component& c, SkinOut& out) {
    const Component* target = std::invoke(get, As<C>(c));
    if (target != nullptr && !target->Name().empty())
      out.Text(name, target->Name());
    else
      out.Remove(name);
  };
  p.copy = [get, set](const Component& from, Component& to, SkinCopy& copy) {
    const Component* target = std::invoke(get, As<C>(from));
    copy.Refer(target != nullptr ? target->Name() : std::string(),
               [dest = &to, set](Component* found) {
                 std::invoke(set, As<C>(*dest), dynamic_cast<T*>(found));
               });
  };
  return p;
}

// Only the copier takes it (state that the skin does not carry, such as a list's items).
template <class C, class G, class S>
SkinProperty CopyOnly(const char* name, G get, S set) {
  SkinProperty p;
  p.name = name;
  p.copy = [get, set](const Component& from, Component& to, SkinCopy&) {
    std::invoke(set, As<C>(to), std::invoke(get, As<C>(from)));
  };
  return p;
}

// The property without its copying, without its reading, or with its copying only.
inline SkinProperty NotCopied(SkinProperty p) {
  p.copy = nullptr;
  return p;
}
inline SkinProperty NotRead(SkinProperty p) {
  p.read = nullptr;
  return p;
}
inline SkinProperty CopiedOnly(SkinProperty p) {
  p.read = nullptr;
  p.write = nullptr;
  return p;
}
inline SkinProperty ReadPhase(SkinProperty p, int phase) {
  p.readPhase = phase;
  return p;
}
inline SkinProperty CopyPhase(SkinProperty p, int phase) {
  p.copyPhase = phase;
  return p;
}

}  // namespace skinprop

// The colour and font groups that most controls share (ui/core/SkinGroups.cpp). Colour, as "parentColor" and
// "color":
//  - ParentColorGroup: written as "parentColor" "0" and "color" when the colour is not the parent's; read with
//    "parentColor" defaulting to `def`.
//  - TakenColorGroup: "color" when the colour is not the parent's; read as the parent's colour first, then what
//    the element gives.
//  - OptionalColorGroup: "color" when not the parent's; read each only when given, a colour of 666 counting as
//    not given.
// Font: "parentFont" always, and the "font" child when the font is not the parent's.
SkinProperty ParentColorGroup(bool def);
SkinProperty TakenColorGroup();
SkinProperty OptionalColorGroup();
SkinProperty FontGroup();

}  // namespace ui
