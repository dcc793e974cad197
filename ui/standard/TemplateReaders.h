#pragma once
// Hands the picture control (tImage2, and any TImage) and the shape control over to the fancy list box's row
// templates. Installed when the class registry is first used, so that any list box built from a skin sees them;
// calling it again does no harm.
namespace ui {

void InstallStandardTemplateReaders();

}  // namespace ui
