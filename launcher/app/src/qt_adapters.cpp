/*
 * Carries out the launcher core's user-interface services with Qt. Both queue classes post through
 * one helper, so a job runs later on the application's thread, once an event loop is running
 * there. The panels block their caller in a modal dialog and answer nothing when it is cancelled.
 */
#include "qt_adapters.hpp"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFileDialog>
#include <QMetaObject>
#include <QTimer>

namespace vl::launcher::app {

namespace {

constexpr int kBriefAlertMilliseconds = 1500;

void postToEventLoop(std::function<void()> job) {
  // The queued connection applies on the application's own thread too, so post returns before the
  // job has run.
  QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

}  // namespace

void QtUiQueue::post(std::function<void()> job) { postToEventLoop(std::move(job)); }

void QtRunLoop::post(std::function<void()> job) { postToEventLoop(std::move(job)); }

void QtRunLoop::runFor(std::chrono::milliseconds duration) {
  // A nested loop handles posted jobs and other events while the caller waits; the timer ends it
  // after the duration.
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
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

std::optional<std::filesystem::path> QtSavePanel::chooseFile(const Request& request) {
  QFileDialog dialog(window_, QString::fromStdString(request.message));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QString::fromStdString("*." + request.extension));
  // With the extension "zip" the filter is "*.zip", and a typed "report" comes back as
  // "report.zip".
  dialog.setDefaultSuffix(QString::fromStdString(request.extension));
  dialog.selectFile(QString::fromStdString(request.proposedName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void QtClipboard::setText(const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }

void QtAttention::request(Level level) {
  // The pointer is null before setWindow and again once the window is destroyed.
  if (!window_) return;
  QApplication::alert(window_, level == Level::critical ? 0 : kBriefAlertMilliseconds);
}

}  // namespace vl::launcher::app
