/*
 * Draws a ContentView for the given model without showing anything: the view sits in a real
 * window, the event loop runs for the settle time so that pending work can reach it, and the
 * grabbed picture returns as PNG bytes.
 */
#include "content_camera.hpp"

#include "appearance.hpp"
#include "content_view.hpp"

#include <QBuffer>
#include <QPixmap>
#include <QVBoxLayout>

namespace vl::launcher::app {

Result<std::string> QtContentCamera::snapshot(LauncherModel& model, std::chrono::milliseconds settle) {
  useLightAppearance();
  QWidget window;
  window.setWindowTitle("Velmora");
  // The window gets its platform window and its layout, but no screen shows it.
  window.setAttribute(Qt::WA_DontShowOnScreen);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window owns the view, so each return destroys it while the model still exists.
  auto* content = new ContentView(model, {loop_, background_, workspace_, clipboard_, savePanel_}, &window);
  layout->addWidget(content);
  window.resize(content->sizeHint());
  window.show();
  layout->activate();
  loop_.runFor(settle);

  const QPixmap picture = content->grab();
  if (picture.isNull()) return fail("rendering failed");
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return fail("encoding failed");
  return std::string(png.constData(), size_t(png.size()));
}

}  // namespace vl::launcher::app
