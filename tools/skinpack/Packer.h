#pragma once
// Making a skin package: the skin document and the pictures of its recipe, checked against each other.
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace skinpack {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Every reference of the document that names a picture and does not hold up, one text each (empty when all hold):
//  - "src" of a "Bitmap" or an "ImageList" names no picture of `pictures` (compared exactly);
//  - "srcObjName" of a "Bitmap" names no "Image" of the same "Form", or one without a picture of its own;
//  - the rectangle (srcX, srcY, srcW, srcH) of such a picture is empty or reaches outside the source picture;
//  - an "ImageList"'s strip is lower or narrower than one of its cells.
std::vector<std::string> CheckReferences(const pugi::xml_document& doc,
                                         const std::map<std::string, PictureSize>& pictures);

// The skin document's text is plain ASCII, without control characters other than tab and line ends: the text
// declares windows-1250 and is read back by the program in that encoding. Returns what is wrong, or empty.
std::string CheckDocumentText(const std::string& text);

// Reads the document and the recipe, draws every picture, checks both and writes the package to `outPath`
// (replaced as a whole; an existing file is left as it was when anything fails). Raises std::runtime_error with
// every problem found.
void MakePackage(const std::string& documentPath, const std::string& recipePath, const std::string& outPath);

}  // namespace skinpack
