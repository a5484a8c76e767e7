#pragma once

class QWidget;

namespace app {

// Sets the application's icon once window has painted for the first time:
// reading it makes Qt load and ask every image plugin it has, which the
// first paint need not wait for.
void SetIconAfterFirstPaint(QWidget& window);

} // namespace app
