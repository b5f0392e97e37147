#include "qt_adapters.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>

namespace vl::launcher::app {

namespace {
constexpr int kBriefAlertMilliseconds = 1500;
}

void QtUiQueue::post(std::function<void()> job) {
  QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

std::optional<std::filesystem::path> QtOpenPanel::chooseFolder(const Request& request) {
  QFileDialog dialog(window_, QString::fromStdString(request.message));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
  if (request.start) dialog.setDirectory(QString::fromStdString(request.start->string()));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void QtAttention::request(Level level) {
  if (!window_) return;
  QApplication::alert(window_, level == Level::critical ? 0 : kBriefAlertMilliseconds);
}

}  // namespace vl::launcher::app
