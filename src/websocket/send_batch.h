#pragma once
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class Connection;

// What a batch may run: a plain call. A coroutine would return to the event loop in the
// middle of the batch, and a connection left waiting for the batch's end would never be
// written; a body whose result can be awaited is therefore refused at compile time.
template <class T>
concept Awaitable = !std::is_void_v<T> && requires(T& result) { result.await_ready(); };
template <class Fn>
concept BatchBody = std::invocable<Fn&> && !Awaitable<std::invoke_result_t<Fn&>>;

// While a batch runs on a thread, the sends made on that thread only queue; when it ends,
// every connection it collected is written, `first` before the others, with one gathered
// write each. A handler that sends several messages to one connection, or the same
// broadcast to many, thus writes outside every lock taken inside the batch, and a joiner
// hears its own answer before the crowd does. A batch run inside another joins it.
class SendBatch {
 public:
  template <BatchBody Fn>
  static decltype(auto) run(Connection* first, Fn&& body) {
    static_assert(!std::is_reference_v<std::invoke_result_t<Fn&>>,
                  "a batch's result outlives the locks taken inside it: return a value");
    SendBatch batch(first);
    return body();
  }

  // The batch running on this thread, if any.
  static SendBatch* current();
  void add(std::shared_ptr<Connection> conn);

  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;
  ~SendBatch();

 private:
  explicit SendBatch(Connection* first);

  SendBatch* outer_;
  Connection* first_;
  // The connections to write at the end: the thread's one list, kept between batches so
  // that a broadcast to thousands allocates nothing.
  std::vector<std::shared_ptr<Connection>>& pending_;
};
