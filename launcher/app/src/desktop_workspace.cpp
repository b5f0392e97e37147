#include "desktop_workspace.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace vl::launcher::app {

void DesktopWorkspace::reveal(const std::filesystem::path& location) { openFolder(location.parent_path()); }

void DesktopWorkspace::openFolder(const std::filesystem::path& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.native())));
}

void DesktopWorkspace::openAddress(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (url.isValid()) QDesktopServices::openUrl(url);
}

}  // namespace vl::launcher::app
