// A running task's line to the run's controlling process: a question only the controller can
// answer, because it sees every task of the run (which input claimed an output file first).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarl {

/// Asks the controller of the run. In the controlling process the answer is given at once; in a
/// worker the question travels to the controller and the task waits for its answer.
class ControllerLink {
 public:
  virtual ~ControllerLink() = default;
  /// The controller's answer to `question`. A RuntimeError when the runner was given no
  /// answerer, or when the controller can no longer be reached.
  virtual std::string ask(std::string_view question) = 0;
};

/// How the controller answers the question of the task with this index.
using QuestionAnswerer =
    std::function<std::string(std::size_t task_index, std::string_view question)>;

/// A task that asks the controller takes the link as its argument; others take none.
template <class TaskT>
decltype(auto) call_task(const TaskT& task, ControllerLink& link) {
  if constexpr (std::is_invocable_v<const TaskT&, ControllerLink&>) {
    return std::invoke(task, link);
  } else {
    return std::invoke(task);
  }
}

/// The link of a task run in the controlling process: the answerer, called directly.
class DirectLink final : public ControllerLink {
 public:
  DirectLink(const QuestionAnswerer& answerer, std::size_t task_index)
      : answerer_(answerer), task_index_(task_index) {}
  std::string ask(std::string_view question) override;

 private:
  const QuestionAnswerer& answerer_;
  std::size_t task_index_;
};

}  // namespace quarl
