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
  // No batch is open while writing, so nothing joins the list as it is walked. The walk
  // runs against the order in which the connections were sent to: a broadcast on another
  // thread, which sends in that same order, then meets this walk once instead of following
  // it connection by connection, each send waiting for the write just before it.
  if (first_) first_->writeBatched();
  for (auto conn = pending_.rbegin(); conn != pending_.rend(); ++conn)
    if (conn->get() != first_) (*conn)->writeBatched();
  pending_.clear();
}

SendBatch* SendBatch::current() { return openBatch; }

void SendBatch::add(std::shared_ptr<Connection> conn) { pending_.push_back(std::move(conn)); }
