#pragma once

#include <string>
#include <vector>

class QWidget;

namespace platform {

// A topic of a help file. The file is UTF-8 text; a line "@<number> <title>"
// starts the topic of that context, the lines up to the next such line are its
// text, and lines starting with "#" before the first topic are comments. Each
// line of a text is a paragraph, which the viewer wraps to its width.
struct HelpTopic {
    unsigned long context = 0;
    std::string title;
    std::string text;
};

[[nodiscard]] std::vector<HelpTopic> ParseHelpFile(const std::string& content);

// Where a help file named without a folder is found: beside the executable,
// then in the data folder found from the executable's folder (../share/vcaredit
// in the usual layout), so an installed tree still finds it when moved. ""
// when it is in neither.
[[nodiscard]] std::string FindHelpFile(const std::string& name);

// Opens (or brings forward) the help window at the topic of context; a
// missing file or topic is reported in the window's place.
void ShowHelpViewer(QWidget* owner, const std::string& helpFile, unsigned long context);

} // namespace platform
