/*
 * Turns a skin document and a picture recipe into one package file. MakePackage reads both texts,
 * checks the document's bytes and parses it, then draws the recipe's pictures and records their
 * sizes under their entry names. CheckReferences walks the root's Form elements and compares their
 * picture references with those sizes. All this comes before the package is opened for writing, so
 * a broken reference never touches the disk. Broken references are gathered and raised together,
 * while an unreadable file, a bad byte or a glyph without a drawing ends the run at once.
 */
#include "tools/skinpack/Packer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/skinpack/Pictures.h"
#include "tools/skinpack/Recipe.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinValues.h"

namespace skinpack {

namespace {

// Binary mode keeps the line ends as they are on disk, so the byte check and the package entry
// work on the file's exact contents.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Climbs from the node until the parent is no longer an element and puts each step in front, so an
// Image named logo in a Form named Main reads "Brisko_Skin/Form[Main]/Image[logo]". An element
// without a name shows its tag only.
std::string Where(const pugi::xml_node& node) {
  std::string path;
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    std::string step = n.name();
    if (const char* name = n.attribute("name").value(); *name) step.append("[").append(name).append("]");
    path = path.empty() ? step : step + "/" + path;
  }
  return path;
}

// The "Image" element named `name` among the descendants of `form` (names compare ignoring case).
pugi::xml_node FindImage(const pugi::xml_node& form, const std::string& name) {
  for (const pugi::xpath_node& n : form.select_nodes(".//Image")) {
    if (ui::SameSkinName(n.node().attribute("name").value(), name)) return n.node();
  }
  return {};
}

void CheckForm(const pugi::xml_node& form, const std::map<std::string, PictureSize>& pictures,
               std::vector<std::string>& problems) {
  auto sizeOf = [&](const std::string& src) -> const PictureSize* {
    const auto it = pictures.find(src);
    return it == pictures.end() ? nullptr : &it->second;
  };
  for (const pugi::xpath_node& x : form.select_nodes(".//*[@src]")) {
    const pugi::xml_node n = x.node();
    const std::string src = n.attribute("src").value();
    const PictureSize* size = sizeOf(src);
    if (size == nullptr) {
      problems.push_back(Where(n) + ": src \"" + src + "\" is not a picture of the recipe");
      continue;
    }
    if (std::string_view(n.name()) == "ImageList") {
      // One whole cell is enough and a remainder is accepted: with 16x16 cells a 40x16 strip
      // passes and a 12x16 one is reported.
      const int w = ui::SkinInt(n, "width", 16), h = ui::SkinInt(n, "height", 16);
      if (w < 1 || h < 1 || size->width < w || size->height < h)
        problems.push_back(Where(n) + ": strip \"" + src + "\" does not hold one " + std::to_string(w) + "x" +
                           std::to_string(h) + " cell");
    }
  }
  for (const pugi::xpath_node& x : form.select_nodes(".//Bitmap[@srcObjName]")) {
    const pugi::xml_node b = x.node();
    const std::string object = b.attribute("srcObjName").value();
    const pugi::xml_node image = FindImage(form, object);
    // Every step may come up empty and hands that on to the next, so the two tests below can tell
    // a missing Image from an Image whose picture is missing or unknown.
    const pugi::xml_node picture = image ? ui::FindSkinChild(image, "Bitmap") : pugi::xml_node();
    const PictureSize* size = picture ? sizeOf(picture.attribute("src").value()) : nullptr;
    if (!image) {
      problems.push_back(Where(b) + ": srcObjName \"" + object + "\" names no Image of this form");
      continue;
    }
    if (size == nullptr) {
      problems.push_back(Where(b) + ": srcObjName \"" + object + "\" has no picture to cut from");
      continue;
    }
    try {
      // Held as long long so that x0 + w cannot wrap around for huge attribute values. On a
      // picture 100 wide, srcX 90 with srcW 10 ends at 100 and fits, while srcW 11 ends at 101 and
      // is reported.
      const long long x0 = ui::SkinInt(b, "srcX", 0), y0 = ui::SkinInt(b, "srcY", 0);
      const long long w = ui::SkinInt(b, "srcW", 0), h = ui::SkinInt(b, "srcH", 0);
      if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || x0 + w > size->width || y0 + h > size->height) {
        problems.push_back(Where(b) + ": rectangle " + std::to_string(x0) + "," + std::to_string(y0) + " " +
                           std::to_string(w) + "x" + std::to_string(h) + " is not inside \"" + object + "\" (" +
                           std::to_string(size->width) + "x" + std::to_string(size->height) + ")");
      }
    } catch (const std::exception& e) {
      // An exception while the numbers are read becomes one more problem of this Bitmap, and the
      // loop goes on to the next one.
      problems.push_back(Where(b) + ": " + e.what());
    }
  }
}

}  // namespace

std::vector<std::string> CheckReferences(const pugi::xml_document& doc,
                                         const std::map<std::string, PictureSize>& pictures) {
  std::vector<std::string> problems;
  const pugi::xml_node root = ui::SkinRoot(doc);
  if (!root) return {"the document's root is not Brisko_Skin"};
  for (pugi::xml_node form = root.child("Form"); form; form = form.next_sibling("Form")) {
    CheckForm(form, pictures, problems);
  }
  return problems;
}

std::string CheckDocumentText(const std::string& text) {
  int line = 1;
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and be taken for a control
    // character below, hence the cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') ++line;
    if (c >= 0x80) return "line " + std::to_string(line) + ": a byte outside ASCII";
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
      return "line " + std::to_string(line) + ": control character " + std::to_string(c);
  }
  return {};
}

void MakePackage(const std::string& documentPath, const std::string& recipePath, const std::string& outPath) {
  const std::string text = ReadFile(documentPath);
  // Checked before parsing, so a stray byte is reported with its line number.
  if (const std::string bad = CheckDocumentText(text); !bad.empty())
    throw std::runtime_error(documentPath + ": " + bad);
  const std::unique_ptr<pugi::xml_document> doc = ui::ParseSkinDocument(text);

  const std::vector<PictureRecipe> recipe = ParseRecipe(ReadFile(recipePath), recipePath);
  std::map<std::string, PictureSize> sizes;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const PictureRecipe& r : recipe) {
    const ui::Bitmap picture = DrawPicture(r);
    sizes[r.entry] = {picture.Width(), picture.Height()};
    entries.emplace_back(r.entry, picture.SaveToBmp());
  }

  const std::vector<std::string> problems = CheckReferences(*doc, sizes);
  if (!problems.empty()) {
    std::string message = documentPath + ": broken picture references:";
    for (const std::string& p : problems) message += "\n  " + p;
    throw std::runtime_error(message);
  }

  // Written beside the target and moved over it, so a failed run leaves the old package whole.
  const std::string temp = outPath + ".part";
  // Clears what a broken run may have left; the result is ignored because usually there is nothing
  // to remove.
  std::remove(temp.c_str());
  {
    // The block ends the writer's life before its file is renamed.
    ui::SkinPackageWriter writer(temp);
    writer.AddEntry(ui::SkinPackage::kDocumentEntry, text);
    for (auto& [name, bytes] : entries) writer.AddEntry(name, std::move(bytes));
    writer.Finish();
  }
  if (std::rename(temp.c_str(), outPath.c_str()) != 0) {
    std::remove(temp.c_str());
    throw std::runtime_error("cannot write " + outPath);
  }
}

}  // namespace skinpack
