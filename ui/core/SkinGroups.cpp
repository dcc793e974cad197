// The colour and font groups of the skin properties that most controls share.
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

namespace {

// Edit and combo box colours of this value stand for "not given".
constexpr TColor kAbsentColor = 666;

// Shared by all three colour groups. The flag travels with the colour, and nothing here is looked
// up by name, so the SkinCopy goes unused.
void CopyColor(const Component& from, Component& to, SkinCopy&) {
  const auto& source = skinprop::As<Control>(from);
  auto& dest = skinprop::As<Control>(to);
  // Setting a colour clears ParentColor: the flag goes second.
  dest.SetColor(source.Color());
  dest.SetParentColor(source.ParentColor());
}

// Setting the colour also clears ParentColor, so the writers below emit the sample.
void SampleColor(Component& c) { skinprop::As<Control>(c).SetColor(0x00345678); }

// "color" when the colour is not the parent's.
void WriteOwnColor(const Component& c, SkinOut& out) {
  const auto& control = skinprop::As<Control>(c);
  if (!control.ParentColor()) out.Color("color", control.Color());
}

// Leaves `read` and `write` empty; each group below fills in both, since an empty action is
// skipped.
SkinProperty ColorGroup() {
  SkinProperty p;
  p.name = "color";
  p.type = SkinProperty::Type::Group;
  p.copy = CopyColor;
  p.sample = SampleColor;
  return p;
}

}  // namespace

SkinProperty ParentColorGroup(bool def) {
  SkinProperty p = ColorGroup();
  p.read = [def](Component& c, SkinIn& in) {
    auto& control = skinprop::As<Control>(c);
    // A true flag leaves "color" unread. Otherwise a missing "color" sets the present colour
    // again, which still clears ParentColor.
    if (in.Bool("parentColor", def))
      control.SetParentColor(true);
    else
      control.SetColor(in.Color("color", control.Color()));
  };
  p.write = [](const Component& c, SkinOut& out) {
    const auto& control = skinprop::As<Control>(c);
    if (control.ParentColor()) {
      // Attributes are replaced in place, so an own colour from an earlier writing would stay in
      // the element unless removed.
      out.Remove("parentColor");
      out.Remove("color");
      return;
    }
    out.Bool("parentColor", false);
    out.Color("color", control.Color());
  };
  return p;
}

SkinProperty TakenColorGroup() {
  SkinProperty p = ColorGroup();
  p.read = [](Component& c, SkinIn& in) {
    auto& control = skinprop::As<Control>(c);
    // Starting from the parent's colour keeps an element with neither attribute from holding on to
    // an earlier own colour.
    control.SetParentColor(true);
    if (in.Has("color")) control.SetColor(in.Color("color", control.Color()));
    // Read last, so a given "parentColor" wins over "color"; when missing, the flag stays as the
    // lines above left it.
    control.SetParentColor(in.Bool("parentColor", control.ParentColor()));
  };
  p.write = WriteOwnColor;
  return p;
}

SkinProperty OptionalColorGroup() {
  SkinProperty p = ColorGroup();
  p.read = [](Component& c, SkinIn& in) {
    auto& control = skinprop::As<Control>(c);
    // The flag goes first here, so a given colour overrides it: "parentColor" true with a real
    // "color" ends as an own colour, but with 666 it stays on the parent's.
    if (in.Has("parentColor")) control.SetParentColor(in.Bool("parentColor", true));
    if (in.Has("color")) {
      const TColor color = in.Color("color", control.Color());
      if (color != kAbsentColor) control.SetColor(color);
    }
  };
  p.write = WriteOwnColor;
  return p;
}

SkinProperty FontGroup() {
  SkinProperty p;
  p.name = "parentFont";
  p.type = SkinProperty::Type::Group;
  p.read = [](Component& c, SkinIn& in) {
    auto& control = skinprop::As<Control>(c);
    const bool parentFont = in.Bool("parentFont", false);
    control.SetParentFont(parentFont);
    if (parentFont) return;
    if (const std::unique_ptr<SkinIn> node = in.Child("font")) {
      // ReadFont works over the present font, so it has to start from the control's own and not
      // from an empty FontSpec.
      FontSpec font = control.Font();
      node->ReadFont(font);
      control.SetFont(font);
    }
  };
  p.write = [](const Component& c, SkinOut& out) {
    const auto& control = skinprop::As<Control>(c);
    out.Bool("parentFont", control.ParentFont());
    if (!control.ParentFont()) out.Child("font")->WriteFont(control.Font());
  };
  p.copy = [](const Component& from, Component& to, SkinCopy&) {
    const auto& source = skinprop::As<Control>(from);
    auto& dest = skinprop::As<Control>(to);
    dest.SetFont(source.Font());
    // Set after the font, so the source's flag has the last word whatever SetFont does to it.
    dest.SetParentFont(source.ParentFont());
  };
  p.sample = [](Component& c) {
    auto& control = skinprop::As<Control>(c);
    FontSpec font = control.Font();
    font.Size += 2;
    font.Style = fsItalic;
    control.SetFont(font);
  };
  return p;
}

}  // namespace ui
