// The launcher's fixed light appearance, whatever the desktop's own.
#pragma once

namespace vl::launcher::app {

// Gives the application the Fusion style and a light palette. Needs the application object.
void useLightAppearance();

}  // namespace vl::launcher::app
