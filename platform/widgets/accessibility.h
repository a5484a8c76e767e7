#pragma once

class QString;

namespace platform {

class TImage;

// Installs, once per process, what assistive tools (a screen reader, over
// AT-SPI on Linux) read the platform's windows and controls through: a form
// is a frame, a tab control a page tab list of its captions that a press on a
// tab picks from, a status bar a row of static texts, one per panel. The
// forms and these controls call it when they are made.
void InstallAccessibleInterfaces();

// For an image control whose picture shows a text drawn by hand: assistive
// tools read it as one static text, named text.
void SetAccessibleStaticText(TImage& image, const QString& text);

} // namespace platform
