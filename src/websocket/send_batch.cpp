#include "websocket/send_batch.h"

#include "websocket/connection.h"

namespace {
thread_local SendBatch* openBatch = nullptr;
}  // namespace

SendBatch::SendBatch(Connection* first) : outer_(openBatch), first_(first) {
  if (!outer_) openBatch = this;
}

SendBatch::~SendBatch() {
  if (outer_) return;
  openBatch = nullptr;
  if (first_) first_->writeBatched();
  for (const auto& conn : pending_)
    if (conn.get() != first_) conn->writeBatched();
}

SendBatch* SendBatch::current() { return openBatch; }

void SendBatch::add(std::shared_ptr<Connection> conn) { pending_.push_back(std::move(conn)); }
