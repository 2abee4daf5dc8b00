#include "websocket/send_batch.h"

#include "websocket/connection.h"

namespace {
thread_local SendBatch* openBatch = nullptr;
thread_local std::vector<std::shared_ptr<Connection>> threadPending;
}  // namespace

SendBatch::SendBatch(Connection* first) : outer_(openBatch), first_(first), pending_(threadPending) {
  if (!outer_) openBatch = this;
}

SendBatch::~SendBatch() {
  if (outer_) return;
  openBatch = nullptr;
  // Writing may open a batch of its own (a write that fails ends a connection): the list
  // is taken out first so that batch starts empty.
  std::vector<std::shared_ptr<Connection>> writing;
  writing.swap(pending_);
  if (first_) first_->writeBatched();
  for (const auto& conn : writing)
    if (conn.get() != first_) conn->writeBatched();
  writing.clear();
  if (pending_.empty()) pending_.swap(writing);
}

SendBatch* SendBatch::current() { return openBatch; }

void SendBatch::add(std::shared_ptr<Connection> conn) { pending_.push_back(std::move(conn)); }
