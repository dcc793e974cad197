#pragma once
// Writing a form back into the skin document, element by element, so that reading the document again builds the
// same form: the element names the reader knows ("Image", "MenuItem", "Button" ...), the attributes it reads, each
// picture as a package entry of its own, controls of a page relative to the page control's client area. Components
// are written in the order they were made (non-visual ones among the controls), so that a reload makes them in that
// order again and look-ups by name or command find what they found before the save.
//
// Pictures are kept whole: a picture the reader cut from a source no longer knows its source, so it is written as
// an entry like any other. Entry names are "<owner name>_<picture name>.bmp" ("picture_<name>.bmp" for a picture
// control, "<list name>.bmp" for an image list's strip), made unique within the save (ignoring case) and kept
// apart from every entry that the rest of the document still names, so one form's save never replaces another
// form's picture.
#include <pugixml.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ui {

class Component;
class Control;
class Bitmap;
class TQelSkinEngine;
struct FontSpec;

// The class name of a component as the forms know it ("TQelFancyButton", "tImage2", a form's ClassName()).
std::string SkinClassNameOf(const Component& component);
// The element name for a class name: "Button" for the fancy button and "TQelBtn"; "Image" for "tImage2" and
// "MenuItem" for "tCMenuItem" (the tags the reader builds them from); otherwise the class name without a first
// "T"/"t" and then without a leading "qelfancy" or else "qel" (ignoring case).
std::string SkinElementNameOf(const std::string& className);

class SkinWriter {
 public:
  // A picture to be stored in the package: entry name and BMP file bytes.
  using Picture = std::pair<std::string, std::string>;

  // `engine` (may be null) is left out of what is written, with the popup menu it makes for "MENU:" commands.
  SkinWriter(pugi::xml_node root, const TQelSkinEngine* engine);

  // Writes `object` (once per save) under `parent` and returns its element; an empty node for no object or one
  // already written. `name`, when not empty, replaces the component's name in the element. With `intoParent` the
  // parent element itself takes the attributes. A form is written into its "Form"/"Skin" element under the root:
  // the one the reader would find (by the form's name, then by its class name), emptied of its children, keeping
  // attributes the writer does not own; raises EQelSkinException when `parent` is not the root.
  pugi::xml_node WriteSkinElement(pugi::xml_node parent, Component* object, int xOffset, int yOffset,
                                  const std::string& name, bool intoParent);

  // The pictures written, in order.
  const std::vector<Picture>& PictureList() const { return pictures_; }

 private:
  pugi::xml_node FormElement(pugi::xml_node parent, Component& form, const std::string& elementName);
  void WriteAttributes(pugi::xml_node e, Component& object, int xOffset, int yOffset);
  void WriteControl(pugi::xml_node e, Control& control, int xOffset, int yOffset, bool isForm);
  void WriteClass(pugi::xml_node e, Component& object);
  void WriteChildren(pugi::xml_node e, Component& object, int xOffset, int yOffset);
  void WriteBitmap(pugi::xml_node owner, const std::string& name, const Bitmap& picture, bool ownerQualified = true);
  std::string AddPicture(const std::string& baseName, std::string bytes);
  void ReserveOtherEntries(pugi::xml_node skin);

  class ElementOut;

  pugi::xml_node root_;
  const TQelSkinEngine* engine_;
  std::set<const Component*> visited_;
  std::vector<Picture> pictures_;
  std::set<std::string> usedEntries_;  // lower case
};

}  // namespace ui
