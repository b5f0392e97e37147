// The launcher's models publish their fields: whoever shows them is told after each change.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace vl::launcher {

// A model whose published fields change only on the user-interface thread; its observers
// are called there, right after each change, in the order they were added. A model whose
// observers learn which field changed names it by the arguments (an enumeration, say).
template <class... FieldName>
class BasicObservable {
 public:
  using Observer = std::function<void(FieldName...)>;

  BasicObservable(const BasicObservable&) = delete;
  BasicObservable& operator=(const BasicObservable&) = delete;

  // Adds an observer; the id removes it again.
  int observe(Observer observer) {
    observers_.emplace_back(++lastId_, std::move(observer));
    return lastId_;
  }
  void stopObserving(int id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
  }

 protected:
  BasicObservable() = default;
  ~BasicObservable() = default;

  // Tells every observer that a published field changed. An observer may add or remove
  // observers meanwhile; those present at the change are the ones called.
  void changed(FieldName... name) {
    const auto observers = observers_;
    for (const auto& entry : observers) entry.second(name...);
  }

  // Gives the field the value and then tells the observers, unless it had that value
  // already (so a view redraws only what is new).
  template <class Field, class Value>
  void publish(Field& field, Value&& value, FieldName... name) {
    if (field == value) return;
    field = std::forward<Value>(value);
    changed(name...);
  }

 private:
  std::vector<std::pair<int, Observer>> observers_;
  int lastId_ = 0;
};

// Observers are told that something changed, not what.
using Observable = BasicObservable<>;

}  // namespace vl::launcher
