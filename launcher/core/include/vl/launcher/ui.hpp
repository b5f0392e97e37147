// What the launcher core asks of the user interface it runs under. The program implements
// these on its window system; the tests implement them with recorders.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vl::launcher {

// The user-interface thread's queue. Jobs posted from any thread run on that thread, one
// at a time, in the order they were posted.
class UiQueue {
 public:
  virtual ~UiQueue() = default;
  virtual void post(std::function<void()> job) = 0;
};

// The user-interface thread's queue as its own thread runs it: the headless mode runs it
// for a while itself so that posted work happens meanwhile.
class RunLoop : public UiQueue {
 public:
  // Runs posted jobs on the calling thread, as they come, for that long.
  virtual void runFor(std::chrono::milliseconds duration) = 0;
};

// Where a model's long work runs: each task on some thread other than the
// user-interface thread, the calling function returning at once.
class BackgroundExecutor {
 public:
  virtual ~BackgroundExecutor() = default;
  virtual void run(std::function<void()> task) = 0;
};

// The window system's modal folder chooser.
class OpenPanel {
 public:
  struct Request {
    std::string message;                        // the line shown above the choices
    std::string prompt;                         // the confirming button's title
    std::optional<std::filesystem::path> start; // the folder shown first; none: the system's choice
  };
  virtual ~OpenPanel() = default;
  // Shows a panel that chooses one folder, never a file, and waits for the player: the
  // folder confirmed, or none when the player cancelled.
  virtual std::optional<std::filesystem::path> chooseFolder(const Request& request) = 0;
};

// Draws the player's attention to the application (its icon), when it is not in front.
class Attention {
 public:
  enum class Level { informational, critical };
  virtual ~Attention() = default;
  virtual void request(Level level) = 0;
};

// How a model's background tasks hand their results back. The anchor is a member of the
// model, made with it; a task keeps only a link, through which work posted to the queue
// runs on the user-interface thread while the model still lives there (a model is
// destroyed on that thread too) and is dropped otherwise.
template <class Model>
class ModelAnchor {
 public:
  class Link {
   public:
    template <class Work>
    void post(Work work) const {
      // The model goes before its queue: once it is gone nothing is posted, so no task
      // can reach a queue that has gone too.
      if (model_.expired()) return;
      ui_->post([model = model_, work = std::move(work)]() mutable {
        if (const std::shared_ptr<Model*> alive = model.lock()) work(**alive);
      });
    }

   private:
    friend class ModelAnchor;
    Link(UiQueue& ui, std::weak_ptr<Model*> model) : ui_(&ui), model_(std::move(model)) {}
    UiQueue* ui_;
    std::weak_ptr<Model*> model_;
  };

  ModelAnchor(Model* model, UiQueue& ui) : model_(std::make_shared<Model*>(model)), ui_(ui) {}
  ModelAnchor(const ModelAnchor&) = delete;
  ModelAnchor& operator=(const ModelAnchor&) = delete;

  Link link() const { return Link(ui_, model_); }

 private:
  std::shared_ptr<Model*> model_;
  UiQueue& ui_;
};

// The desktop's file manager and browser.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Shows the file or folder selected in a file-manager window.
  virtual void reveal(const std::filesystem::path& location) = 0;
  // Opens the folder in a file-manager window.
  virtual void openFolder(const std::filesystem::path& folder) = 0;
  // Opens the web address in the default browser.
  virtual void openAddress(const std::string& address) = 0;
};

// A local notification, shown at once.
struct Notification {
  std::string identifier;
  std::string title;
  std::string body;

  bool operator==(const Notification&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Called on the user-interface thread; returns at once. Asking the player's permission
  // and delivering are the notifier's own: nobody waits for them, and when either fails
  // nothing further happens.
  virtual void announce(const Notification& notification) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces whatever the clipboard holds by the plain text.
  virtual void setText(const std::string& text) = 0;
};

}  // namespace vl::launcher
