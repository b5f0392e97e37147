// The launcher's styles: the desktop's own with a focus ring the player can see, and the
// fixed light appearance of the snapshots, whatever the desktop's.
#pragma once

namespace vl::launcher::app {

// Gives the application the desktop's style with a clear focus ring. Needs the
// application object.
void useLauncherStyle();

// Gives the application the Fusion style with the same focus ring, and a light palette.
// Needs the application object.
void useLightAppearance();

}  // namespace vl::launcher::app
